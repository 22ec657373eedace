/*
 * Stands between a client and the page engine for one browser. Many client calls are recorded and
 * then posted to the UI thread for the page, while the page's reports come back through the
 * observer methods and go on to the client's handlers. State that getters return is kept in fields
 * under mutex_, which is released before page or client code is called, since that code may call
 * back in. A registry with a mutex of its own holds a reference to each browser from Create until
 * CloseNow takes it out. CloseNow is the single end of that life, whether the client, the page or
 * an inspected browser started the close.
 */
#include "src/browser/browser_impl.h"

#include <algorithm>

#include "include/base/cef_logging.h"
#include "src/bridge/hooks.h"
#include "src/bridge/render.h"
#include "src/core/context.h"
#include "src/bridge/focused_frame.h"
#include "src/core/threads.h"

namespace kqengine {
namespace {

// Guards the registry alone. Browser fields have their own mutex_, and the two are not held
// together here.
std::mutex g_registry_mutex;
std::vector<CefRefPtr<BrowserImpl>>& Registry() {
  // Allocated once and not deleted, so no destructor of the vector runs at process exit while a
  // thread might still look up a browser.
  static auto* registry = new std::vector<CefRefPtr<BrowserImpl>>();
  return *registry;
}

// The colour a page shows without a document. A windowless browser may be
// transparent (alpha 0); otherwise only the colour's RGB counts and it is
// drawn opaque. A windowed browser's colour must be opaque to count. A colour
// that does not qualify falls back to the engine's setting, then to white.
bool ResolveColor(cef_color_t color, bool windowless, cef_color_t* out) {
  // A half-transparent 0x80112233 is refused here for a windowed browser, but a windowless one
  // takes it as opaque 0xFF112233.
  if (!windowless && CefColorGetA(color) != 0xFF)
    return false;
  if (windowless && CefColorGetA(color) == 0) {
    *out = 0;
    return true;
  }
  *out = CefColorSetARGB(0xFF, CefColorGetR(color), CefColorGetG(color), CefColorGetB(color));
  return true;
}

// Tries the browser's colour, then the engine's. A windowed browser with 0 falls through to an
// engine setting such as 0xFF202020; a windowless browser with 0 gets 0 at once, because
// transparent is a real choice there.
cef_color_t BackgroundColor(cef_color_t browser_color, cef_color_t global_color, bool windowless) {
  cef_color_t out = 0xFFFFFFFF;
  if (ResolveColor(browser_color, windowless, &out))
    return out;
  if (ResolveColor(global_color, windowless, &out))
    return out;
  return 0xFFFFFFFF;
}

// The main frame of a browser. Frames are light handles: every call goes to
// the browser, which owns the state.
class FrameImpl : public CefFrame {
 public:
  // |valid| false: a handle that reports itself no longer valid.
  explicit FrameImpl(CefRefPtr<BrowserImpl> browser, bool valid = true) : browser_(browser), valid_(valid) {}

  // A handle made invalid stays so; an ordinary one turns invalid once its browser is closed.
  bool IsValid() override { return valid_ && !browser_->IsClosed(); }
  void Undo() override { Edit("Undo", EditCommand::kUndo); }
  void Redo() override { Edit("Redo", EditCommand::kRedo); }
  void Cut() override { Edit("Cut", EditCommand::kCut); }
  void Copy() override { Edit("Copy", EditCommand::kCopy); }
  void Paste() override { Edit("Paste", EditCommand::kPaste); }
  void Delete() override { Edit("Delete", EditCommand::kDelete); }
  void SelectAll() override { Edit("SelectAll", EditCommand::kSelectAll); }
  void ViewSource() override { Edit("ViewSource", EditCommand::kViewSource); }
  void GetSource(CefRefPtr<CefStringVisitor> visitor) override {
    if (!visitor)
      return;
    // The closures hold a reference to the visitor, so it lives until the page answers. If the
    // browser has closed before the task runs, the visitor is not called.
    browser_->RunOnPage([visitor](Page* page) {
      page->GetSource([visitor](const std::string& source) { visitor->Visit(source); });
    });
  }
  void GetText(CefRefPtr<CefStringVisitor> visitor) override {
    if (!visitor)
      return;
    browser_->RunOnPage([visitor](Page* page) {
      page->GetText([visitor](const std::string& text) { visitor->Visit(text); });
    });
  }
  // The call is recorded even for a null request, with an empty URL, but then nothing is sent to
  // the page.
  void LoadRequest(CefRefPtr<CefRequest> request) override {
    std::string url = request ? request->GetURL().ToString() : std::string();
    browser_->RecordCall("LoadRequest", [&](CallRecord& r) { r.url = url; });
    if (!request)
      return;
    browser_->RunOnPage([url, request](Page* page) { page->Navigate(url, request, TT_EXPLICIT); });
  }
  // Converts the text before posting, so that the task owns its string and does not depend on the
  // caller's argument, which may be gone when the task runs.
  void LoadURL(const CefString& url) override {
    std::string u = url.ToString();
    browser_->RecordCall("LoadURL", [&](CallRecord& r) { r.url = u; });
    browser_->RunOnPage([u](Page* page) { page->Navigate(u, nullptr, TT_EXPLICIT); });
  }
  void LoadString(const CefString& string_val, const CefString& url) override {
    std::string html = string_val.ToString();
    std::string u = url.ToString();
    browser_->RecordCall("LoadString", [&](CallRecord& r) {
      r.url = u;
      r.text = html;
    });
    browser_->RunOnPage([html, u](Page* page) { page->LoadString(html, u); });
  }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override {
    std::string c = code.ToString();
    std::string u = script_url.ToString();
    browser_->RecordCall("ExecuteJavaScript", [&](CallRecord& r) {
      r.text = c;
      r.url = u;
      r.line = start_line;
    });
    browser_->RunOnPage([c, u, start_line](Page* page) { page->ExecuteJavaScript(c, u, start_line); });
  }
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  // The identifier depends on the browser alone, so separate handles to the same main frame give
  // the same value.
  int64 GetIdentifier() override { return browser_->MainFrameId(); }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return browser_->MainFrameUrl(); }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }
  CefRefPtr<CefV8Context> GetV8Context() override { return FrameV8Context(this); }

 private:
  // Shared path of the editing calls: the method name goes into the record at once, the command to
  // the page later.
  void Edit(const char* method, EditCommand command) {
    browser_->RecordCall(method);
    browser_->RunOnPage([command](Page* page) { page->RunEditCommand(command); });
  }

  CefRefPtr<BrowserImpl> browser_;
  const bool valid_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace

// Copies member by member, so a field added to CreateParams must be added here as well. Otherwise
// copies, such as the one captured in ShowDevTools, would silently carry that field's default.
BrowserImpl::CreateParams::CreateParams(const CreateParams& other)
    : window_info(other.window_info),
      client(other.client),
      url(other.url),
      settings(other.settings),
      request_context(other.request_context),
      is_devtools(other.is_devtools),
      is_popup(other.is_popup),
      related(other.related),
      inspect_element_at(other.inspect_element_at) {}

// Fills gaps in the parameters: no related browser gives id 0, no request context gives the global
// one, and a frame rate of zero or less gives 30. Only the related browser's id is kept, so
// developer tools do not keep the inspected browser alive.
BrowserImpl::BrowserImpl(int id, const CreateParams& params)
    : id_(id),
      windowless_(params.window_info.windowless_rendering_enabled != 0),
      is_devtools_(params.is_devtools),
      is_popup_(params.is_popup),
      related_id_(params.related ? params.related->GetIdentifier() : 0),
      request_context_(params.request_context ? params.request_context : CefRequestContext::GetGlobalContext()),
      client_(params.client),
      frame_rate_(params.settings.windowless_frame_rate > 0 ? params.settings.windowless_frame_rate : 30) {}

BrowserImpl::~BrowserImpl() {}

// Builds a browser on the UI thread while the engine runs; otherwise it returns null. The order is
// fixed: register, create the page, tell the client, start the page. The client thus learns of the
// browser before the first page reports about it.
CefRefPtr<BrowserImpl> BrowserImpl::Create(const CreateParams& params) {
  if (!context::Running() || !threads::CurrentlyOn(TID_UI))
    return nullptr;
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(context::NextBrowserId(), params);
  {
    // Registered before the client is told, so a lookup by id from OnAfterCreated already finds
    // the browser.
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry().push_back(browser);
  }
  PageConfig config;
  config.browser_id = browser->id_;
  config.windowless = browser->windowless_;
  config.is_devtools = params.is_devtools;
  config.is_popup = params.is_popup;
  config.related_browser_id = browser->related_id_;
  config.inspect_element_at = params.inspect_element_at;
  config.background_color =
      BackgroundColor(params.settings.background_color, context::Settings().background_color, browser->windowless_);
  config.frame_rate = browser->frame_rate_;
  config.initial_url = params.url;
  // The browser itself is passed as the page's observer, which is how reports reach the methods at
  // the end of this file.
  browser->page_ = CurrentPageBackend().CreatePage(config, browser.get());
  // Creation may run outside a task (CreateBrowserSync); the page's first
  // reports come from inside Start.
  threads::ReleaseScope in_page;
  if (params.client) {
    if (CefRefPtr<CefLifeSpanHandler> handler = params.client->GetLifeSpanHandler())
      handler->OnAfterCreated(browser.get());
  }
  // A client that closed the browser with force from OnAfterCreated gets no
  // page: starting one would only make work (a Chromium target) to undo.
  bool start;
  {
    // CloseBrowser(true) sets close_forced_ at once but does the closing in a posted task, so
    // closed_ alone could still be false here. An unforced close leaves both flags false and the
    // page starts.
    std::lock_guard<std::mutex> lock(browser->mutex_);
    start = !browser->closed_ && !browser->close_forced_;
  }
  // Start runs outside the lock because the page reports from inside it, and the observer methods
  // lock mutex_ themselves.
  if (browser->page_ && start)
    browser->page_->Start();
  return browser;
}

// Returns a copy, so CloseAllNow can walk it while each CloseNow erases from the registry. The
// copied references also keep the browsers alive during the walk.
std::vector<CefRefPtr<BrowserImpl>> BrowserImpl::AllBrowsers() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return Registry();
}

// Returns null for an unknown id and for a browser that CloseNow has already taken out, even if
// someone still holds it.
CefRefPtr<BrowserImpl> BrowserImpl::FindBrowser(int id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  for (auto& b : Registry()) {
    if (b->id_ == id)
      return b;
  }
  return nullptr;
}

void BrowserImpl::CloseAllNow() {
  // Developer tools close with the browser they inspect; the rest in order.
  for (auto& browser : AllBrowsers())
    browser->CloseNow();
}

// Takes mutex_, which is not recursive, so it must not be called with that lock held.
bool BrowserImpl::IsClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// Returns a reference of its own, so the client stays alive through the handler call even if the
// browser closes meanwhile. It is null after CloseNow has finished, and the observer methods then
// drop their reports.
CefRefPtr<CefClient> BrowserImpl::CurrentClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_;
}

// Puts the browser id in the upper 32 bits, so main frames of different browsers differ. Browser 3
// gives 12884901889, which is 3 times 2^32 plus 1.
int64 BrowserImpl::MainFrameId() const { return (static_cast<int64>(id_) << 32) + 1; }

std::string BrowserImpl::MainFrameUrl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

// Fills the record on the calling thread and adds it before returning. Thus the record shows that
// a call was made, even when the page later drops it.
void BrowserImpl::RecordCall(const char* method, const std::function<void(CallRecord&)>& fill) {
  CallRecord r;
  r.method = method;
  r.browser_id = id_;
  if (fill)
    fill(r);
  record::Add(r);
}

// The test is made when the task runs, not when it is posted, so a call overtaken by a close is
// dropped quietly. The closure holds a reference, which keeps the browser alive until then.
void BrowserImpl::RunOnPage(std::function<void(Page*)> fn) {
  CefRefPtr<BrowserImpl> self = this;
  threads::PostClosure(TID_UI, [self, fn]() {
    if (self->page_ && !self->IsClosed())
      fn(self->page_.get());
  });
}

// Closes without asking the page. The sequence is: mark closed, close the developer tools, ask the
// client through DoClose, close the page, leave the registry, report OnBeforeClose, and last let
// go of page and client. The client can call back at several of these points, and the flags set
// first keep such calls from starting a second close.
void BrowserImpl::CloseNow() {
  CefRefPtr<BrowserImpl> devtools;
  CefRefPtr<CefClient> client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested and set under one lock, so of several calls, nested or from another thread, just one
    // goes on past this point.
    if (closed_)
      return;
    closed_ = true;
    closing_ = true;
    reports_stopped_ = true;
    // Taken out under the lock but closed after it. The tools' own CloseNow locks this browser's
    // mutex_ to unlink itself, which would deadlock if it were still held.
    devtools = devtools_;
    devtools_ = nullptr;
    client = client_;
  }
  if (devtools)
    devtools->CloseNow();
  // The other direction of the link: tools that close by themselves clear the inspected browser's
  // pointer, so that ShowDevTools can open new ones. The comparison leaves a different tools
  // browser in place.
  if (is_devtools_) {
    if (CefRefPtr<BrowserImpl> inspected = FindBrowser(related_id_)) {
      std::lock_guard<std::mutex> lock(inspected->mutex_);
      if (inspected->devtools_.get() == this)
        inspected->devtools_ = nullptr;
    }
  }
  CefRefPtr<CefLifeSpanHandler> handler = client ? client->GetLifeSpanHandler() : nullptr;
  // There is no native window to wait for, so the close goes on whatever
  // DoClose answers.
  if (handler)
    handler->DoClose(this);
  if (page_)
    page_->Close();
  // A closed browser is nobody's to find, from before the client hears of
  // the close: whoever still holds it keeps it.
  focused_frame::Set(id_, focused_frame::State::kMain);
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), CefRefPtr<BrowserImpl>(this)), registry.end());
  }
  // At this moment the browser is closed and no longer in the registry, but client_ is still set,
  // so GetClient answers inside the callback.
  if (handler)
    handler->OnBeforeClose(this);
  // The close may come from inside one of the page's own reports (a client
  // that shut down or closed from its handler): the page is destroyed once
  // the thread has left its code.
  std::shared_ptr<Page> closed(std::move(page_));
  // The move has already emptied page_, so queued RunOnPage tasks find no page, while the closure
  // keeps the object until it is released.
  threads::ReleaseWhenUnwound([closed]() mutable { closed.reset(); });
  handler = nullptr;
  {
    // The local variable still holds the client here, so clearing client_ does not drop the last
    // reference under the lock. The final release follows below, where a client destructor may
    // call into the browser.
    std::lock_guard<std::mutex> lock(mutex_);
    loading_ = false;
    client_ = nullptr;
  }
  client = nullptr;
}

void BrowserImpl::FinishClose() { CloseNow(); }

// CefBrowser.

CefRefPtr<CefBrowserHost> BrowserImpl::GetHost() { return this; }

// Answers from the flag that the page last reported through OnLoadingStateChange. It does not ask
// the page, so it can lag behind a GoBack that has just been posted.
bool BrowserImpl::CanGoBack() {
  std::lock_guard<std::mutex> lock(mutex_);
  return can_go_back_;
}

// Returns before the page has moved. The cached can_go_back_ is not consulted; the page decides
// when the task runs.
void BrowserImpl::GoBack() {
  RecordCall("GoBack");
  RunOnPage([](Page* page) { page->GoBack(); });
}

bool BrowserImpl::CanGoForward() {
  std::lock_guard<std::mutex> lock(mutex_);
  return can_go_forward_;
}

void BrowserImpl::GoForward() {
  RecordCall("GoForward");
  RunOnPage([](Page* page) { page->GoForward(); });
}

bool BrowserImpl::IsLoading() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loading_;
}

void BrowserImpl::Reload() {
  RecordCall("Reload");
  RunOnPage([](Page* page) { page->Reload(false); });
}

void BrowserImpl::ReloadIgnoreCache() {
  RecordCall("ReloadIgnoreCache");
  // The true argument is what sets this apart from Reload: it asks the page to bypass the cache.
  RunOnPage([](Page* page) { page->Reload(true); });
}

void BrowserImpl::StopLoad() {
  RecordCall("StopLoad");
  RunOnPage([](Page* page) { page->Stop(); });
}

int BrowserImpl::GetIdentifier() { return id_; }

// Compares ids rather than pointers; a null argument is not the same browser.
bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) { return that && that->GetIdentifier() == id_; }

bool BrowserImpl::IsPopup() { return is_popup_; }

bool BrowserImpl::HasDocument() {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_document_;
}

// Makes a new handle on each call, so two results for the same frame are different objects and
// must be compared by GetIdentifier.
CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return new FrameImpl(this); }

// Follows the state set for this browser id: kNone gives null, kInvalid a handle whose IsValid is
// false, and kMain the usual main frame handle.
CefRefPtr<CefFrame> BrowserImpl::GetFocusedFrame() {
  switch (focused_frame::Get(GetIdentifier())) {
    case focused_frame::State::kNone:
      return nullptr;
    case focused_frame::State::kInvalid:
      return new FrameImpl(this, false);
    case focused_frame::State::kMain:
      break;
  }
  return new FrameImpl(this);
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64 identifier) {
  return identifier == MainFrameId() ? GetMainFrame() : nullptr;
}

// The main frame's name is empty, so just the empty name finds a frame.
CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  return name.empty() ? GetMainFrame() : nullptr;
}

size_t BrowserImpl::GetFrameCount() { return 1; }

// Replaces whatever the caller's vector held with the single main frame id.
void BrowserImpl::GetFrameIdentifiers(std::vector<int64>& identifiers) {
  identifiers.assign(1, MainFrameId());
}

void BrowserImpl::GetFrameNames(std::vector<CefString>& names) { names.assign(1, CefString()); }

// Recorded first, even for a null message or a closed browser, both of which then return false.
bool BrowserImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  std::string name = message ? message->GetName().ToString() : std::string();
  RecordCall("SendProcessMessage", [&](CallRecord& r) {
    r.process = target_process;
    r.message_name = name;
  });
  if (!message || IsClosed())
    return false;
  CefRefPtr<BrowserImpl> self = this;
  // The namespace is spelled out because the member of the same name would hide the free function.
  // The last argument holds a reference to the browser and asks ReportsStopped when it is called,
  // instead of fixing the answer now.
  return kqengine::SendProcessMessage(this, target_process, message,
                                      [self]() { return !self->ReportsStopped(); });
}

// CefBrowserHost.

CefRefPtr<CefBrowser> BrowserImpl::GetBrowser() { return this; }

// Starts a close and returns before it is done. The posted task lets the page decide through
// RequestClose; CloseNow does the work once the page agrees.
void BrowserImpl::CloseBrowser(bool force_close) {
  RecordCall("CloseBrowser", [&](CallRecord& r) { r.flag = force_close; });
  // A forced close always goes through: the page need not start, and what it
  // still has queued is of no use to the client any more.
  if (force_close) {
    // These flags are set on the calling thread, ahead of the posted task, so Create can skip
    // starting the page and queued reports can be held back at once.
    std::lock_guard<std::mutex> lock(mutex_);
    close_forced_ = true;
    reports_stopped_ = true;
  }
  CefRefPtr<BrowserImpl> self = this;
  threads::PostClosure(TID_UI, [self, force_close]() {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // While an earlier request waits for the page's answer, closing_ is true and a further one
      // ends here, so the page is not asked twice.
      if (self->closing_ || self->closed_)
        return;
      self->closing_ = true;
    }
    // Without a page there is nobody to ask, so the close goes through directly.
    if (!self->page_) {
      self->FinishClose();
      return;
    }
    self->page_->RequestClose(force_close, [self](bool proceed) {
      if (proceed) {
        self->FinishClose();
      } else {
        // The page refused, so the browser stays open. Resetting closing_ lets a later
        // CloseBrowser ask again. The lock is confined to this branch because FinishClose takes it
        // itself.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->closing_ = false;
      }
    });
  });
}

// True means that the browser is already closed. Otherwise it starts an unforced close and returns
// false, and the caller has to ask again later to learn how it ended.
bool BrowserImpl::TryCloseBrowser() {
  if (IsClosed())
    return true;
  CloseBrowser(false);
  return false;
}

void BrowserImpl::SetFocus(bool focus) {
  RecordCall("SetFocus", [&](CallRecord& r) { r.flag = focus; });
  RunOnPage([focus](Page* page) { page->SetFocus(focus); });
}

CefWindowHandle BrowserImpl::GetWindowHandle() { return kNullWindowHandle; }

CefWindowHandle BrowserImpl::GetOpenerWindowHandle() { return kNullWindowHandle; }

bool BrowserImpl::HasView() { return false; }

CefRefPtr<CefClient> BrowserImpl::GetClient() { return CurrentClient(); }

CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext() { return request_context_; }

double BrowserImpl::GetZoomLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return zoom_level_;
}

void BrowserImpl::SetZoomLevel(double zoomLevel) {
  RecordCall("SetZoomLevel", [&](CallRecord& r) { r.number = zoomLevel; });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the task is posted, so GetZoomLevel returns the new level at once although the
    // page applies it later.
    zoom_level_ = zoomLevel;
  }
  RunOnPage([zoomLevel](Page* page) { page->SetZoomLevel(zoomLevel); });
}

void BrowserImpl::RunFileDialog(FileDialogMode, const CefString& title, const CefString&,
                                const std::vector<CefString>&, int, CefRefPtr<CefRunFileDialogCallback> callback) {
  RecordCall("RunFileDialog", [&](CallRecord& r) { r.text = title.ToString(); });
  // No dialog can be shown; it counts as dismissed.
  if (callback) {
    // Posted rather than called here, so the callback does not run inside the caller's own
    // RunFileDialog call. The empty list says that no file was chosen.
    threads::PostClosure(TID_UI, [callback]() { callback->OnFileDialogDismissed(0, std::vector<CefString>()); });
  }
}

void BrowserImpl::StartDownload(const CefString& url) {
  RecordCall("StartDownload", [&](CallRecord& r) { r.url = url.ToString(); });
}

void BrowserImpl::Print() { RecordCall("Print"); }

void BrowserImpl::Find(int identifier, const CefString& searchText, bool forward, bool, bool) {
  RecordCall("Find", [&](CallRecord& r) {
    // The field count carries the search identifier here, but a click count, frame rate or paint
    // type for other methods, so records must be read together with their method name.
    r.count = identifier;
    r.text = searchText.ToString();
    r.flag = forward;
  });
}

void BrowserImpl::StopFinding(bool clearSelection) {
  RecordCall("StopFinding", [&](CallRecord& r) { r.flag = clearSelection; });
}

// Gathers the parameters on the calling thread and opens the tools in a UI task, as Create
// demands. HasDevTools therefore stays false until that task has run.
void BrowserImpl::ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings, const CefPoint& inspect_element_at) {
  RecordCall("ShowDevTools", [&](CallRecord& r) {
    r.window_info = windowInfo;
    r.settings = settings;
    r.point = inspect_element_at;
    r.client = client.get();
  });
  CreateParams params;
  params.window_info = windowInfo;
  params.client = client;
  params.url = "chrome-devtools://devtools/devtools.html";
  params.settings = settings;
  params.is_devtools = true;
  // The tools browser keeps this one's id as related_id_, by which CloseNow later finds the
  // browser it inspects.
  params.related = this;
  params.inspect_element_at = inspect_element_at;
  CefRefPtr<BrowserImpl> self = this;
  threads::PostClosure(TID_UI, [self, params]() {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Tools already open for this browser stay as they are; the new client
      // is not used.
      if (self->closed_ || self->devtools_)
        return;
    }
    // Called without the lock, because Create runs the client's OnAfterCreated, which may call
    // back into this browser.
    CefRefPtr<BrowserImpl> devtools = Create(params);
    // OnAfterCreated may have closed the tools already. A closed browser must not be stored, or
    // ShowDevTools would take it for open tools and do nothing.
    if (!devtools || devtools->IsClosed())
      return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Tested again because the lock was free during Create and this browser may have closed in the
    // meantime.
    if (!self->closed_)
      self->devtools_ = devtools;
  });
}

void BrowserImpl::CloseDevTools() {
  RecordCall("CloseDevTools");
  CefRefPtr<BrowserImpl> self = this;
  threads::PostClosure(TID_UI, [self]() {
    CefRefPtr<BrowserImpl> devtools;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Copies the pointer and leaves the lock before closing: the tools' CloseNow takes this same
      // mutex_ to clear devtools_.
      devtools = self->devtools_;
    }
    if (devtools)
      devtools->CloseNow();
  });
}

bool BrowserImpl::HasDevTools() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devtools_ != nullptr;
}

void BrowserImpl::GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor>, bool) {
  RecordCall("GetNavigationEntries");
}

void BrowserImpl::SetMouseCursorChangeDisabled(bool disabled) {
  RecordCall("SetMouseCursorChangeDisabled", [&](CallRecord& r) { r.flag = disabled; });
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes effect in OnCursorChange, which drops cursor reports while this is set; the page is not
  // told.
  cursor_change_disabled_ = disabled;
}

bool BrowserImpl::IsMouseCursorChangeDisabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_change_disabled_;
}

void BrowserImpl::ReplaceMisspelling(const CefString& word) {
  RecordCall("ReplaceMisspelling", [&](CallRecord& r) { r.text = word.ToString(); });
}

void BrowserImpl::AddWordToDictionary(const CefString& word) {
  RecordCall("AddWordToDictionary", [&](CallRecord& r) { r.text = word.ToString(); });
}

// The answer is the windowless flag fixed at creation, which also decides whether the render
// reports below reach the client.
bool BrowserImpl::IsWindowRenderingDisabled() { return windowless_; }

void BrowserImpl::WasResized() {
  RecordCall("WasResized");
  RunOnPage([](Page* page) { page->WasResized(); });
}

void BrowserImpl::WasHidden(bool hidden) {
  RecordCall("WasHidden", [&](CallRecord& r) { r.flag = hidden; });
  RunOnPage([hidden](Page* page) { page->WasHidden(hidden); });
}

void BrowserImpl::NotifyScreenInfoChanged() {
  RecordCall("NotifyScreenInfoChanged");
  RunOnPage([](Page* page) { page->ScreenInfoChanged(); });
}

void BrowserImpl::Invalidate(PaintElementType type) {
  RecordCall("Invalidate", [&](CallRecord& r) { r.count = type; });
  RunOnPage([type](Page* page) { page->Invalidate(type); });
}

void BrowserImpl::SendKeyEvent(const CefKeyEvent& event) {
  RecordCall("SendKeyEvent", [&](CallRecord& r) { r.key = event; });
  // The task runs after this call may have returned, so it carries a copy of the event instead of
  // the caller's reference. The mouse calls below do the same.
  CefKeyEvent copy = event;
  RunOnPage([copy](Page* page) { page->SendKeyEvent(copy); });
}

void BrowserImpl::SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                      int clickCount) {
  RecordCall("SendMouseClickEvent", [&](CallRecord& r) {
    r.mouse = event;
    r.button = type;
    r.flag = mouseUp;
    r.count = clickCount;
  });
  CefMouseEvent copy = event;
  RunOnPage([copy, type, mouseUp, clickCount](Page* page) {
    page->SendMouseClickEvent(copy, type, mouseUp, clickCount);
  });
}

void BrowserImpl::SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) {
  RecordCall("SendMouseMoveEvent", [&](CallRecord& r) {
    r.mouse = event;
    r.flag = mouseLeave;
  });
  CefMouseEvent copy = event;
  RunOnPage([copy, mouseLeave](Page* page) { page->SendMouseMoveEvent(copy, mouseLeave); });
}

void BrowserImpl::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
  RecordCall("SendMouseWheelEvent", [&](CallRecord& r) {
    r.mouse = event;
    r.delta_x = deltaX;
    r.delta_y = deltaY;
  });
  CefMouseEvent copy = event;
  RunOnPage([copy, deltaX, deltaY](Page* page) { page->SendMouseWheelEvent(copy, deltaX, deltaY); });
}

void BrowserImpl::SendFocusEvent(bool setFocus) {
  RecordCall("SendFocusEvent", [&](CallRecord& r) { r.flag = setFocus; });
  RunOnPage([setFocus](Page* page) { page->SendFocusEvent(setFocus); });
}

void BrowserImpl::SendCaptureLostEvent() {
  RecordCall("SendCaptureLostEvent");
  RunOnPage([](Page* page) { page->SendCaptureLostEvent(); });
}

void BrowserImpl::NotifyMoveOrResizeStarted() { RecordCall("NotifyMoveOrResizeStarted"); }

int BrowserImpl::GetWindowlessFrameRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_rate_;
}

void BrowserImpl::SetWindowlessFrameRate(int frame_rate) {
  // The record keeps the number as it was passed, before clamping: a request for 144 is recorded
  // as 144 but stored as 60, and 0 is stored as 1.
  RecordCall("SetWindowlessFrameRate", [&](CallRecord& r) { r.count = frame_rate; });
  std::lock_guard<std::mutex> lock(mutex_);
  // The engine's range: 1 to 60 frames a second.
  frame_rate_ = std::max(1, std::min(60, frame_rate));
}

void BrowserImpl::ImeSetComposition(const CefString& text, const std::vector<CefCompositionUnderline>&,
                                    const CefRange&, const CefRange&) {
  RecordCall("ImeSetComposition", [&](CallRecord& r) { r.text = text.ToString(); });
}

void BrowserImpl::ImeCommitText(const CefString& text, const CefRange&, int) {
  RecordCall("ImeCommitText", [&](CallRecord& r) { r.text = text.ToString(); });
}

void BrowserImpl::ImeFinishComposingText(bool keep_selection) {
  RecordCall("ImeFinishComposingText", [&](CallRecord& r) { r.flag = keep_selection; });
}

void BrowserImpl::ImeCancelComposition() { RecordCall("ImeCancelComposition"); }

CefRefPtr<CefNavigationEntry> BrowserImpl::GetVisibleNavigationEntry() { return nullptr; }

void BrowserImpl::SetAccessibilityState(cef_state_t accessibility_state) {
  RecordCall("SetAccessibilityState", [&](CallRecord& r) { r.count = accessibility_state; });
}

// PageObserver: each report goes to the client's handler for it.

void BrowserImpl::OnAddressChange(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the client is called, so GetURL on the frame passed to the handler already
    // returns the new address.
    url_ = url;
  }
  CefRefPtr<CefClient> client = CurrentClient();
  // The handler is called with no lock held, so it may use the browser freely. With no client or
  // no display handler the report ends here.
  if (CefRefPtr<CefDisplayHandler> handler = client ? client->GetDisplayHandler() : nullptr)
    handler->OnAddressChange(this, GetMainFrame(), url);
}

void BrowserImpl::OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The three flags change under one lock before the handler runs, so IsLoading, CanGoBack and
    // CanGoForward agree with the arguments when asked from inside it.
    loading_ = is_loading;
    can_go_back_ = can_go_back;
    can_go_forward_ = can_go_forward;
  }
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr)
    handler->OnLoadingStateChange(this, is_loading, can_go_back, can_go_forward);
}

void BrowserImpl::OnLoadStart(cef_transition_type_t transition) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first load start is what makes HasDocument true, and it is already so when the client's
    // OnLoadStart runs.
    has_document_ = true;
  }
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr)
    handler->OnLoadStart(this, GetMainFrame(), transition);
}

void BrowserImpl::OnLoadEnd(int http_status) {
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr)
    handler->OnLoadEnd(this, GetMainFrame(), http_status);
}

void BrowserImpl::OnLoadError(cef_errorcode_t error, const std::string& error_text, const std::string& failed_url) {
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr)
    handler->OnLoadError(this, GetMainFrame(), error, error_text, failed_url);
}

void BrowserImpl::OnResourceLoadComplete(CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                         cef_urlrequest_status_t status, int64 received_content_length) {
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr)
    handler->OnResourceLoadComplete(this, GetMainFrame(), request, response, status, received_content_length);
}

// Asks the client for the view's rectangle on the page's behalf. False means that no answer was
// given: the browser is windowed, there is no render handler, or the handler declined.
bool BrowserImpl::GetViewRect(CefRect& rect) {
  if (!windowless_)
    return false;
  CefRefPtr<CefClient> client = CurrentClient();
  CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr;
  return handler && handler->GetViewRect(this, rect);
}

bool BrowserImpl::GetScreenInfo(CefScreenInfo& screen_info) {
  if (!windowless_)
    return false;
  CefRefPtr<CefClient> client = CurrentClient();
  CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr;
  return handler && handler->GetScreenInfo(this, screen_info);
}

void BrowserImpl::OnPaint(cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
                          const void* buffer, int width, int height) {
  // Painted pixels go to the client for windowless browsers alone. The buffer is passed on without
  // a copy, so this class does nothing to keep it alive after the call.
  if (!windowless_)
    return;
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr)
    handler->OnPaint(this, type, dirty_rects, buffer, width, height);
}

void BrowserImpl::OnPopupShow(bool show) {
  if (!windowless_)
    return;
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr)
    handler->OnPopupShow(this, show);
}

void BrowserImpl::OnPopupSize(const CefRect& rect) {
  if (!windowless_)
    return;
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr)
    handler->OnPopupSize(this, rect);
}

void BrowserImpl::OnCursorChange(cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) {
  // IsMouseCursorChangeDisabled locks and releases mutex_ by itself, so the lock is free again
  // when the handler is called.
  if (!windowless_ || IsMouseCursorChangeDisabled())
    return;
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr)
    handler->OnCursorChange(this, kNullCursorHandle, type, custom_cursor_info);
}

bool BrowserImpl::OnSetFocus(cef_focus_source_t source) {
  CefRefPtr<CefClient> client = CurrentClient();
  CefRefPtr<CefFocusHandler> handler = client ? client->GetFocusHandler() : nullptr;
  // In CEF, true from the handler cancels the focus change. With no client or handler the result
  // is false, so the focus goes ahead.
  return handler && handler->OnSetFocus(this, source);
}

bool BrowserImpl::OnConsoleMessage(const std::string& message, const std::string& source, int line) {
  CefRefPtr<CefClient> client = CurrentClient();
  CefRefPtr<CefDisplayHandler> handler = client ? client->GetDisplayHandler() : nullptr;
  // True means that the client dealt with the message and default output should be suppressed;
  // without a handler the answer is false.
  return handler && handler->OnConsoleMessage(this, message, source, line);
}

void BrowserImpl::OnRenderProcessTerminated(cef_termination_status_t status) {
  CefRefPtr<CefClient> client = CurrentClient();
  if (CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr)
    handler->OnRenderProcessTerminated(this, status);
}

// Process messages go to the client object itself rather than to one of its handlers. The result
// says whether it was handled, and is false when the client is gone.
bool BrowserImpl::OnProcessMessageReceived(CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefClient> client = CurrentClient();
  return client && client->OnProcessMessageReceived(this, source_process, message);
}

}  // namespace kqengine
