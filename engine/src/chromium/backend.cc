/*
 * Joins the engine's page interface to a running Chromium process. Each ChromiumPage passes what
 * it is told to the navigation, screencast, input or bridge part of its PageCore, while
 * ChromiumPageBackend creates the pages and holds the process they run in. Creating a page
 * replaces a process that has gone; the calls that take a browser id only look in the current one.
 * The engine's cookie jar follows the process: it is set up again for each replacement and taken
 * away before shutdown stops the browser.
 */
#include "src/chromium/backend.h"

#include "include/base/cef_logging.h"
#include "src/chromium/cookie_jar.h"
#include "src/chromium/page.h"
#include "src/chromium/process.h"

namespace kqengine {

// ---- The Page the engine holds ----

namespace {

// The core is shared because lookups by browser id hand it out as well, so it may outlive this
// object. Close() and the destructor both close it, so PageCore::Close must bear being called
// twice.
class ChromiumPage : public Page {
 public:
  explicit ChromiumPage(std::shared_ptr<PageCore> core) : core_(std::move(core)) {}
  ~ChromiumPage() override { core_->Close(); }

  void Start() override { core_->Start(); }
  void Navigate(const std::string& url, CefRefPtr<CefRequest>, cef_transition_type_t transition) override {
    if (url.empty())
      return;
    core_->navigation().Navigate(url, transition);
  }
  void LoadString(const std::string& html, const std::string& url) override {
    core_->navigation().LoadString(html, url);
  }
  void Stop() override { core_->navigation().Stop(); }
  void Reload(bool ignore_cache) override { core_->navigation().Reload(ignore_cache); }
  void GoBack() override { core_->navigation().MoveInHistory(-1); }
  void GoForward() override { core_->navigation().MoveInHistory(1); }
  void WasResized() override { core_->screencast().Resize(); }
  void WasHidden(bool hidden) override { core_->screencast().SetHidden(hidden); }
  // A change of screen takes the same path as a change of size.
  void ScreenInfoChanged() override { core_->screencast().Resize(); }
  void Invalidate(cef_paint_element_type_t type) override {
    // Only the view is repainted; a request for the popup element does nothing.
    if (type == PET_VIEW)
      core_->screencast().Repaint();
  }
  void SetZoomLevel(double level) override { core_->screencast().SetZoom(level); }
  void SendKeyEvent(const CefKeyEvent& event) override { core_->input().Key(event); }
  void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouse_up,
                           int click_count) override {
    core_->input().MouseClick(event, button, mouse_up, click_count);
  }
  void SendMouseMoveEvent(const CefMouseEvent& event, bool) override { core_->input().MouseMove(event); }
  void SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) override {
    core_->input().MouseWheel(event, delta_x, delta_y);
  }
  void SendFocusEvent(bool set_focus) override { core_->input().Focus(set_focus); }
  void SendCaptureLostEvent() override {}
  void SetFocus(bool focus) override { core_->input().Focus(focus); }
  void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) override {
    core_->bridge().Evaluate(code, script_url, start_line);
  }
  void RunEditCommand(EditCommand command) override { core_->input().Edit(command); }
  // outerHTML leaves out the doctype, so that is serialized separately and put in front. Either
  // half is an empty string when the document lacks it.
  void GetSource(std::function<void(const std::string&)> done) override {
    core_->bridge().ReadDocument(
        "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
        "(document.documentElement ? document.documentElement.outerHTML : '')",
        std::move(done));
  }
  void GetText(std::function<void(const std::string&)> done) override {
    core_->bridge().ReadDocument("document.body ? document.body.innerText : ''", std::move(done));
  }
  // The answer is given before this returns, so the caller's callback must be ready to run inside
  // the call.
  void RequestClose(bool, std::function<void(bool)> done) override { done(true); }
  void Close() override { core_->Close(); }

 private:
  std::shared_ptr<PageCore> core_;
};

}  // namespace

// ---- The backend ----

std::unique_ptr<ChromiumPageBackend> ChromiumPageBackend::Start(const ChromiumOptions& options,
                                                                std::string* error) {
  auto process = std::make_shared<ChromiumProcess>(options);
  if (!process->Start(error)) {
    // A start that failed may have got part of the way, so the process is stopped here as well.
    process->Stop();
    return nullptr;
  }
  // The constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<ChromiumPageBackend>(new ChromiumPageBackend(options, process));
}

namespace {

// The engine's cookie stores work on the jar of |process|.
void UseCookieJarOf(std::shared_ptr<ChromiumProcess> process) {
  // The jar outlives this call, and a strong pointer in its callback would keep the process object
  // alive after the backend has let go of it.
  std::weak_ptr<ChromiumProcess> weak = process;
  SetCookieJar(NewChromiumCookieJar(
      [weak](const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done) {
        std::shared_ptr<ChromiumProcess> p = weak.lock();
        // False means the command was not sent, and done is not called in that case.
        if (!p || p->stopping())
          return false;
        // The empty session addresses the browser itself rather than a page.
        p->connection().Send(method, params, "", std::move(done));
        return true;
      }));
}

}  // namespace

ChromiumPageBackend::ChromiumPageBackend(const ChromiumOptions& options, std::shared_ptr<ChromiumProcess> process)
    : options_(options), process_(process) {
  UseCookieJarOf(process);
}

ChromiumPageBackend::~ChromiumPageBackend() { Shutdown(); }

std::shared_ptr<ChromiumProcess> ChromiumPageBackend::CurrentProcess() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_;
}

std::shared_ptr<ChromiumProcess> ChromiumPageBackend::LiveProcess() {
  std::shared_ptr<ChromiumProcess> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After shutdown the last process is returned even if it has gone, so no new browser is
    // started then.
    if (shut_down_ || !process_ || !process_->gone())
      return process_;
    // The lock is released before the slow stop and start below; until the new process is stored,
    // CurrentProcess still returns the old one.
    old = process_;
  }
  // The pages of the old browser have heard that it went; it is reaped
  // (and its profile removed) before the new one starts.
  const int old_pid = old->connection().Pid();
  old->Stop();
  auto process = std::make_shared<ChromiumProcess>(options_);
  std::string error;
  if (!process->Start(&error)) {
    process->Stop();
    LOG(ERROR) << "Chromium (pid " << old_pid << ") is gone and a new one did not start: " << error;
    return old;  // its pages end at once; the next page tries again
  }
  LOG(WARNING) << "Chromium (pid " << old_pid << ") was gone; started a new one (pid " << process->connection().Pid()
               << ")";
  UseCookieJarOf(process);
  std::lock_guard<std::mutex> lock(mutex_);
  process_ = process;
  return process;
}

std::unique_ptr<Page> ChromiumPageBackend::CreatePage(const PageConfig& config, PageObserver* observer) {
  return std::unique_ptr<Page>(new ChromiumPage(std::make_shared<PageCore>(config, observer, LiveProcess())));
}

// May run twice, once by the owner and again from the destructor. process_ stays set, so Stop is
// then called again and must allow it.
void ChromiumPageBackend::Shutdown() {
  std::shared_ptr<ChromiumProcess> process;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock that LiveProcess checks, so a later page finds the flag and does not
    // restart the browser.
    shut_down_ = true;
    process = process_;
  }
  if (!process)
    return;
  // The jar goes first, so that cookie calls stop reaching this process before it is stopped.
  SetCookieJar(nullptr);
  process->Stop();
}

bool ChromiumPageBackend::FrameStats(int browser_id, bool keep_encoded, ChromiumFrameStats* stats) {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  // The shared pointer keeps the page alive while it is read, as the lock is no longer held. Pages
  // of a replaced browser are not found.
  std::shared_ptr<PageCore> page = process ? process->FindPage(browser_id) : nullptr;
  if (!page)
    return false;
  page->screencast().Stats(keep_encoded, stats);
  return true;
}

bool ChromiumPageBackend::Traffic(int browser_id, ToolsTraffic* traffic) {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  std::shared_ptr<PageCore> page = process ? process->FindPage(browser_id) : nullptr;
  return page && page->Traffic(traffic);
}

bool ChromiumPageBackend::Command(int browser_id, const std::string& method, const std::string& params,
                                  int timeout_ms, std::string* reply) {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  if (!process)
    return false;
  std::string session;
  if (browser_id != 0) {
    std::shared_ptr<PageCore> page = process->FindPage(browser_id);
    session = page ? page->session() : std::string();
    // An empty session would send the command to the browser itself, so a page without a session
    // is refused.
    if (session.empty())
      return false;
  }
  // Parsing is told not to throw: malformed text gives a discarded value, which is not an object
  // and fails the next test. The reply is left untouched on these early returns.
  Json parsed = Json::parse(params.empty() ? "{}" : params, nullptr, false);
  if (!parsed.is_object())
    return false;
  // Blocks the calling thread until the reply comes or the timeout passes.
  DevToolsReply answer = process->connection().SendAndWait(method, parsed, session, timeout_ms);
  *reply = answer.ok ? answer.result.dump() : answer.error;
  return answer.ok;
}

int ChromiumPageBackend::ProcessId() const {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  return process ? process->connection().Pid() : -1;
}

}  // namespace kqengine
