/*
 * Carries one page from its creation as a target in Chromium to its close, joining a UI thread
 * that gives orders with a reader thread that delivers replies and events. Start asks for the
 * target, Attached finishes the job once a session exists, and commands given before then wait in
 * a queue that Attached sends or fails. Document loads can wait a second time, until the set-up
 * steps are answered. Events enter through OnEvent, which hands them to the page's parts, mostly
 * as UI tasks that are skipped after Close. The mutex guards the target, the session and both
 * waiting lists.
 */
#include "src/chromium/page.h"

#include <set>

#include "include/base/cef_logging.h"
#include "src/bridge/render.h"
#include "src/chromium/page_scripts.h"
#include "src/chromium/process.h"
#include "src/core/threads.h"

namespace kqengine {
namespace {

// The helper world: the backend's own page-side script (scripts/helper.js)
// in a world of its own that the page's script cannot see.
const char* const kHelperWorld = "kq-helper";

}  // namespace

// The connection is held by reference and belongs to the process, so the shared pointer in
// process_ must live as long as the page does. For a tools page the relay gets a lookup rather
// than a fixed target: the inspected page is searched for at each call, and the answer is an empty
// string when it is not found or has no target yet.
PageCore::PageCore(const PageConfig& config, PageObserver* observer, std::shared_ptr<ChromiumProcess> process)
    : config_(config), observer_(observer), process_(process), conn_(process->connection()) {
  if (config_.is_devtools) {
    const int inspected = config_.related_browser_id;
    tools_ = std::make_shared<ToolsRelay>(conn_, process_->tools_binding_name(), [process, inspected] {
      std::shared_ptr<PageCore> page = process->FindPage(inspected);
      return page ? page->target() : std::string();
    });
  }
}

std::string PageCore::target() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return target_;
}

std::string PageCore::session() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return session_;
}

CefRefPtr<CefBrowser> PageCore::io_browser() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return io_browser_;
}

// Needs no lock, since tools_ is set in the constructor and not replaced later. |traffic| is left
// untouched when the answer is false.
bool PageCore::Traffic(ToolsTraffic* traffic) {
  if (!tools_)
    return false;
  *traffic = tools_->Traffic();
  return true;
}

// Posts whatever Admit answers, so these tasks are not dropped for a backlog; Report below gives
// up when it gets no ticket.
void PageCore::Ui(std::function<void(PageCore&)> fn) { Post(std::move(fn), pending_.Admit(0, false)); }

void PageCore::Report(size_t bytes, std::function<void(PageCore&)> fn) {
  PendingReports::Ticket ticket = pending_.Admit(bytes, true);
  if (ticket)
    Post(std::move(fn), std::move(ticket));
}

// The task holds a strong reference to the core and the ticket, so both last until it has run or
// been discarded. shared_from_this needs a core already owned by a shared_ptr, so nothing may be
// posted from the constructor.
void PageCore::Post(std::function<void(PageCore&)> fn, PendingReports::Ticket ticket) {
  std::shared_ptr<PageCore> self = shared_from_this();
  threads::PostClosure(TID_UI, [self, fn, ticket]() {
    // Tested when the task runs, not when it is posted: a page can close while its tasks are still
    // waiting.
    if (self->closed_ || self->observer_->ReportsStopped())
      return;
    // The browser stays alive through the report even if the client
    // closes it from inside.
    CefRefPtr<CefBrowser> keep = self->browser_;
    fn(*self);
  });
}

// Has three outcomes: queue while the attach is still open, fail at once when it failed, otherwise
// send on the session. The mutex is held throughout, so a command cannot slip between Attached
// storing the session and sending the queue, which would put it ahead of older ones.
void PageCore::Command(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (session_.empty() && !attach_failed_) {
    queued_.emplace_back(method, params);
    // Pushed even when null, because queued_ and queued_done_ are matched by index.
    queued_done_.push_back(std::move(done));
    return;
  }
  if (session_.empty()) {
    if (done) {
      DevToolsReply reply;
      reply.error = "page has no session";
      // Runs on the caller's thread, inside this call and with the mutex held; a callback that
      // sends again relies on the mutex being recursive.
      done(reply);
    }
    return;
  }
  conn_.Send(method, params, session_, std::move(done));
}

void PageCore::LoadCommand(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // With no step counted the command goes straight to Command. Before the attach that means the
  // queue, which Attached sends after its own set-up commands, so the order still holds.
  if (setup_pending_ > 0) {
    held_.push_back(HeldCommand{method, params, std::move(done)});
    return;
  }
  Command(method, params, std::move(done));
}

void PageCore::Start() {
  browser_ = observer_->Browser();
  {
    // browser_ is for the UI thread alone; other threads read this second reference under the
    // mutex.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    io_browser_ = browser_;
  }
  std::weak_ptr<PageCore> weak = shared_from_this();
  screencast_.Start();
  process_->AddPage(config_.browser_id, weak);
  bridge_.Start();
  screencast_.ReadView();
  // Not focused for real: focus emulation (on from the start) then gives
  // the page its focus, and turning it off takes the focus away.
  Json create = {{"url", "about:blank"}, {"newWindow", true}, {"focus", false}};
  // Sent only when both are positive; otherwise the size is left out and Chromium chooses.
  if (screencast_.view_width() > 0 && screencast_.view_height() > 0) {
    create["width"] = screencast_.view_width();
    create["height"] = screencast_.view_height();
  }
  if (gone_ || !conn_.Connected()) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // From here on Command answers with an error instead of queueing for a session that will not
    // come.
    attach_failed_ = true;
    Ui([](PageCore& p) { p.observer_->OnRenderProcessTerminated(TS_ABNORMAL_TERMINATION); });
    return;
  }
  // The target does not exist yet, so whatever these calls send through Command waits in the queue
  // until Attached.
  screencast_.StartCast();
  if (tools_) {
    // The tools run Chromium's own frontend, whatever the engine named.
    navigation_.Navigate(ToolsRelay::FrontendUrl(), TT_EXPLICIT);
  } else if (!config_.initial_url.empty()) {
    navigation_.Navigate(config_.initial_url, TT_EXPLICIT);
  }
  // The connection outlives its callbacks: it runs them.
  DevToolsConnection* conn = &conn_;
  // The empty session addresses the browser itself, not a page. The callback holds a weak
  // reference, so a pending reply does not keep a closed page alive.
  conn_.Send("Target.createTarget", create, "", [weak, conn](const DevToolsReply& reply) {
    const std::string target = reply.ok ? StringField(reply.result, "targetId") : std::string();
    auto self = weak.lock();
    if (!self || self->closed_) {
      // Closed before its target existed: nothing else knows the target.
      if (!target.empty())
        conn->Send("Target.closeTarget", {{"targetId", target}});
      return;
    }
    if (target.empty()) {
      LOG(ERROR) << "Chromium made no page: " << reply.error;
      // Two empty strings take the same failure path as a refused attach, so queued callers are
      // answered in both cases.
      self->Attached(std::string(), std::string());
      return;
    }
    {
      // Stored before the attach is asked for, so that Close can already find the target. Close
      // sets closed_ before it reads target_: either it sees the target, or Attached sees closed_
      // and closes the target itself.
      std::lock_guard<std::recursive_mutex> lock(self->mutex_);
      self->target_ = target;
    }
    self->conn_.Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
                     [weak, conn, target](const DevToolsReply& attach) {
                       if (auto page = weak.lock())
                         page->Attached(target, attach.ok ? StringField(attach.result, "sessionId") : "");
                       else
                         conn->Send("Target.closeTarget", {{"targetId", target}});
                     });
  });
  interception_.Refresh();
}

void PageCore::Attached(const std::string& target, const std::string& session) {
  // Reader thread. A page closed meanwhile may have missed its target.
  if (closed_ && !target.empty())
    conn_.Send("Target.closeTarget", {{"targetId", target}});
  // The flag is set and the callbacks are taken under one lock, so a concurrent Command is either
  // in the list taken or sees the flag. The callbacks then run without the lock.
  if (session.empty()) {
    std::vector<DevToolsConnection::ReplyCallback> dropped;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      attach_failed_ = true;
      queued_.clear();
      dropped.swap(queued_done_);
    }
    DevToolsReply failed;
    failed.error = "page has no session";
    for (auto& done : dropped)
      if (done)
        done(failed);
    if (!closed_)
      Ui([](PageCore& p) { p.observer_->OnRenderProcessTerminated(TS_PROCESS_CRASHED); });
    return;
  }
  if (closed_)
    return;
  std::weak_ptr<PageCore> weak = shared_from_this();
  // Installed before the first command on the session, so that events set off by the enable
  // commands find a handler.
  conn_.SetSessionHandler(session, [weak](const std::string& method, const Json& params) {
    if (auto self = weak.lock())
      self->OnEvent(method, params);
  });
  const std::string& script = bridge_.script();
  // Held to the end of the method: other threads' commands wait until the set-up and the queue
  // have gone out. SetupStep also needs it for its count.
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  session_ = session;
  if (closed_) {
    // Close read no session: the handler must not stay behind.
    lock.unlock();
    conn_.RemoveSessionHandler(session);
    return;
  }
  // Set-up first, in this order: the binding and the script exist before
  // any document of ours loads.
  conn_.Send("Page.enable", Json::object(), session, SetupStep());
  conn_.Send("Runtime.addBinding", {{"name", process_->binding_name()}}, session, SetupStep());
  conn_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session, SetupStep());
  conn_.Send("Runtime.addBinding",
             {{"name", process_->helper_binding_name()}, {"executionContextName", kHelperWorld}}, session,
             SetupStep());
  conn_.Send("Page.addScriptToEvaluateOnNewDocument",
             {{"source", HelperScript(process_->helper_binding_name())}, {"worldName", kHelperWorld}}, session,
             SetupStep());
  if (tools_) {
    conn_.Send("Runtime.addBinding", {{"name", tools_->binding()}}, session, SetupStep());
    conn_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", tools_->FrontendScript()}}, session,
               SetupStep());
    tools_->SetFrontend(session, target);
  }
  conn_.Send("Runtime.enable", Json::object(), session, SetupStep());
  // The page's own targets are held until their requests pass through us.
  conn_.Send("Target.setAutoAttach", AutoAttachParams(false), session, SetupStep());
  // Scripts added for new documents do not run in the one already loaded, so the blank page gets
  // the bridge script this way.
  conn_.Send("Runtime.evaluate", {{"expression", script}}, session);
  conn_.Send("Network.enable", Json::object(), session);
  conn_.Send("Security.enable", Json::object(), session);
  conn_.Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session);
  if (config_.windowless) {
    // The protocol takes colours as 0 to 255 but alpha as 0 to 1: an alpha of 128 is sent as about
    // 0.5, and 0 is fully transparent.
    const cef_color_t c = config_.background_color;
    conn_.Send("Emulation.setDefaultBackgroundColorOverride",
               {{"color",
                 {{"r", CefColorGetR(c)}, {"g", CefColorGetG(c)}, {"b", CefColorGetB(c)},
                  {"a", CefColorGetA(c) / 255.0}}}},
               session);
  }
  // Sent directly in the order given. session_ is already set, so a callback that runs inside Send
  // and calls Command sends at once and does not grow the list being walked.
  for (size_t i = 0; i < queued_.size(); ++i)
    conn_.Send(queued_[i].first, queued_[i].second, session, std::move(queued_done_[i]));
  queued_.clear();
  queued_done_.clear();
}

void PageCore::Close() {
  // The exchange lets one call through; a second finds true and returns. From here waiting UI
  // tasks are skipped when their turn comes.
  if (closed_.exchange(true))
    return;
  dialogs_.End(true);
  // The browser is going: no report, its image goes with it.
  select_.Close();
  process_->RemovePage(config_.browser_id);
  std::string session, target;
  std::set<std::string> children;
  {
    // The ids are copied out so that the sends and handler removals below run without the mutex.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    session = session_;
    target = target_;
    io_browser_ = nullptr;
  }
  children = interception_.TakeChildren();
  for (const std::string& child : children)
    conn_.RemoveSessionHandler(child);
  if (!session.empty())
    conn_.RemoveSessionHandler(session);
  if (!target.empty())
    conn_.Send("Target.closeTarget", {{"targetId", target}});
  screencast_.Stop();
  if (tools_)
    tools_->Stop();
  ReleaseBrowserContexts(browser_);
  // The last reference to the browser may be ours: let it go after this
  // call has returned to the browser that is closing us.
  CefRefPtr<CefBrowser> browser = browser_;
  browser_ = nullptr;
  threads::PostClosure(TID_UI, [browser]() {});
}

void PageCore::ProcessGone() {
  // Only a browser that went by itself gets here, never one we stopped.
  if (gone_.exchange(true) || closed_)
    return;
  Ui([](PageCore& p) {
    p.navigation_.RendererEnded();
    p.observer_->OnRenderProcessTerminated(TS_ABNORMAL_TERMINATION);
  });
}

DevToolsConnection::ReplyCallback PageCore::SetupStep() {
  // Counted when the callback is made, before its command is sent, so a quick reply cannot take
  // the count below zero. Attached adds seven steps for an ordinary page and nine for a tools
  // page.
  ++setup_pending_;
  std::weak_ptr<PageCore> weak = shared_from_this();
  // The reply is not looked at: a step that failed also counts as finished, else one error would
  // hold back loads for good.
  return [weak](const DevToolsReply&) {
    auto self = weak.lock();
    if (!self)
      return;
    std::lock_guard<std::recursive_mutex> lock(self->mutex_);
    if (--self->setup_pending_ > 0)
      return;
    std::vector<HeldCommand> release;
    // Emptied first, so that a callback run inside Command that adds a held command does not
    // change the list being walked.
    release.swap(self->held_);
    for (HeldCommand& c : release)
      self->Command(c.method, c.params, std::move(c.done));
  };
}

void PageCore::OnEvent(const std::string& method, const Json& p) {
  // Reader thread: acknowledge and hand on; the UI thread does the rest.
  if (method == "Page.screencastFrame") {
    screencast_.OnFrame(p);
    return;
  }
  std::string main, session;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    main = target_;
    session = session_;
  }
  // The bridge sees only what navigation did not take, and the branches below only what neither
  // took.
  if (navigation_.OnEvent(method, p, main) || bridge_.OnEvent(method, p))
    return;
  if (method == "Fetch.requestPaused") {
    interception_.OnRequestPaused(p, session);
  } else if (method == "Target.attachedToTarget") {
    interception_.AttachChild(StringField(p, "sessionId"), p.value("targetInfo", Json::object()));
  } else if (method == "Target.detachedFromTarget") {
    interception_.OnChildEvent(StringField(p, "sessionId"), method, p);
  } else if (method == "Fetch.authRequired") {
    interception_.OnAuthRequired(p);
  } else if (method == "Runtime.executionContextCreated") {
    const Json& context = p.value("context", Json::object());
    const Json& aux = context.value("auxData", Json::object());
    if (tools_)
      tools_->ContextCreated(context);
    // Isolated worlds, such as the helper's, are not default contexts, and subframes have another
    // frame id; neither sets off OnContext. The target id serves as the main frame's id.
    if (aux.value("isDefault", false) && StringField(aux, "frameId") == main)
      Ui([](PageCore& c) { c.bridge_.OnContext(); });
  } else if (method == "Runtime.bindingCalled") {
    const std::string name = StringField(p, "name");
    const std::string payload = StringField(p, "payload");
    const int context = IntField(p, "executionContextId");
    // The name tells which script is calling. Helper calls are charged by payload size and may be
    // dropped under load, while the tools' messages are passed on right here on the reader thread.
    if (name == process_->binding_name())
      bridge_.OnBinding(payload);
    else if (name == process_->helper_binding_name())
      Report(payload.size(), [payload, context](PageCore& c) { c.OnHelperCall(payload, context); });
    else if (tools_ && name == tools_->binding())
      tools_->FromFrontend(context, payload);
  } else if (method == "Runtime.executionContextDestroyed") {
    const int id = IntField(p, "executionContextId");
    Ui([id](PageCore& c) { c.select_.ContextDestroyed(id); });
  } else if (method == "Runtime.executionContextsCleared") {
    Ui([](PageCore& c) { c.select_.Hide(false); });
  } else if (method == "Page.windowOpen") {
    // Uses io_browser() because browser_ must not be read on this thread; it is null once the page
    // has closed.
    OfferPopup(io_browser(), StringField(p, "url"), StringField(p, "windowName"), p.value("userGesture", false));
  } else if (method == "Page.javascriptDialogOpening") {
    const std::string type = StringField(p, "type");
    const std::string message = StringField(p, "message");
    const std::string prompt = StringField(p, "defaultPrompt");
    const std::string url = StringField(p, "url");
    // Goes through Ui and not Report: a dropped opening would leave the page waiting on a dialog
    // nobody was shown.
    Ui([type, message, prompt, url](PageCore& c) { c.dialogs_.Open(type, message, prompt, url); });
  } else if (method == "Page.javascriptDialogClosed") {
    Ui([](PageCore& c) { c.dialogs_.Closed(); });
  } else if (method == "Inspector.targetCrashed") {
    // Every crash counts: a reload gives the page a new renderer, which
    // can crash again. Only the browser's own end is reported once.
    if (!gone_)
      Ui([](PageCore& c) {
        c.navigation_.RendererEnded();
        c.observer_->OnRenderProcessTerminated(TS_PROCESS_CRASHED);
      });
  }
}

void PageCore::OnHelperCall(const std::string& payload, int context) {
  Json m;
  try {
    // Text that is not JSON throws and is ignored, so the exception does not escape the UI task.
    // Valid JSON that is no object, such as 3 or [], is turned away by the next test.
    m = Json::parse(payload);
  } catch (const std::exception&) {
    return;
  }
  if (!m.is_object())
    return;
  // Picks the part that gets the report; an unknown or absent kind matches no branch and is
  // ignored. The select list also gets the context id, since it is told by that id when a context
  // is destroyed.
  const std::string kind = StringField(m, "t");
  if (kind == "menu")
    menu_.Show(m);
  else if (kind == "select" || kind == "selectclose")
    select_.OnReport(kind, m, context);
  else if (kind == "cursor")
    input_.OnCursorReport(m);
}

}  // namespace kqengine
