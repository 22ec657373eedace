/*
 * Carries DevTools protocol messages between a frontend page and the page it inspects, over one
 * shared connection. Commands enter at FromFrontend, wait until a session to the inspected page is
 * attached, and leave through Forward; replies and session events return through Deliver, which
 * calls a function in the frontend's script context. mutex_ guards the shared state. Detach raises
 * epoch_, and pending callbacks carry the epoch they started in, so late results of an earlier
 * session are dropped. The relay must be owned by a shared_ptr, since its callbacks hold weak
 * pointers to it.
 */
#include "src/chromium/tools_relay.h"

#include <cstring>
#include <utility>

#include "include/base/cef_logging.h"
#include "src/chromium/page_scripts.h"

namespace kqengine {

namespace {

// The WebSocket address the frontend is given; nothing listens there.
const char* const kSocketHost = "kq-tools.invalid";
// ContextCreated compares this with a context's whole origin, so a trailing slash here would leave
// the frontend unheard.
const char* const kFrontendOrigin = "devtools://devtools";

// FrontendScript passes this name to the page and Deliver calls it; both must build it here to
// meet.
std::string DeliverName(const std::string& binding) { return binding + "_in"; }

}  // namespace

ToolsRelay::ToolsRelay(DevToolsConnection& connection, std::string binding,
                       std::function<std::string()> inspected_target)
    : conn_(connection), binding_(std::move(binding)), inspected_target_(std::move(inspected_target)) {}

std::string ToolsRelay::FrontendUrl() {
  return std::string(kFrontendOrigin) + "/bundled/devtools_app.html?ws=" + kSocketHost + "/page";
}

std::string ToolsRelay::FrontendScript() const {
  return ToolsFrontendScript(binding_, kFrontendOrigin, kSocketHost, DeliverName(binding_));
}

void ToolsRelay::SetFrontend(const std::string& session, const std::string& frame) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    frontend_session_ = session;
    frontend_frame_ = frame;
  }
  // The attach starts before the first command; commands that arrive meanwhile queue in waiting_.
  AttachIfNeeded();
}

void ToolsRelay::ContextCreated(const Json& context) {
  const Json& aux = context.value("auxData", Json::object());
  bool replaced;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Contexts of other frames and isolated worlds are passed over; they neither replace the
    // frontend nor end its session.
    if (!aux.value("isDefault", false) || aux.value("frameId", std::string()) != frontend_frame_)
      return;
    // A new top document: only the frontend's own is heard.
    replaced = frontend_context_ != 0;
    // A document of another origin sets 0. FromFrontend then refuses its messages and Deliver
    // sends it nothing, until the frontend's own document is back.
    frontend_context_ = context.value("origin", std::string()) == kFrontendOrigin ? context.value("id", 0) : 0;
  }
  // A frontend that reloaded starts afresh: the old one's session, with
  // what it enabled or paused there, goes.
  if (replaced)
    Detach(false);
}

void ToolsRelay::AttachIfNeeded() {
  int epoch;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stopped_ || attaching_ || !session_.empty())
      return;
    // Set under the same lock as the test, so two threads cannot both start an attach.
    attaching_ = true;
    epoch = epoch_;
  }
  // Called without the lock, so the callback's own work does not run while mutex_ is held.
  const std::string target = inspected_target_();
  if (target.empty()) {
    // The inspected page is not attached yet: try again with the next
    // message of the frontend.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    attaching_ = false;
    return;
  }
  std::weak_ptr<ToolsRelay> weak = shared_from_this();
  // The connection outlives its callbacks: it runs them.
  DevToolsConnection* conn = &conn_;
  conn_.Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
             [weak, epoch, conn](const DevToolsReply& reply) {
               const std::string session =
                   reply.ok ? reply.result.value("sessionId", std::string()) : std::string();
               auto self = weak.lock();
               if (!self) {
                 // The tools closed while the attach was on its way.
                 if (!session.empty())
                   conn->Send("Target.detachFromTarget", {{"sessionId", session}});
                 return;
               }
               if (session.empty())
                 LOG(WARNING) << "Developer tools could not attach to the inspected page: " << reply.error;
               self->Attached(session, epoch);
             });
}

void ToolsRelay::Attached(const std::string& session, int epoch) {
  std::vector<Json> waiting;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Detach has already cleared the flag for an older epoch, and a newer attach may be running.
    // If an attach begun in epoch 0 answers in epoch 1, the flag belongs to the second one and
    // stays set.
    if (epoch == epoch_)
      attaching_ = false;
    // The queued commands are kept after a failure; the frontend's next command tries the attach
    // again.
    if (session.empty())
      return;
    if (stopped_ || epoch != epoch_) {
      // Stopped or detached while the attach was on its way.
      conn_.Send("Target.detachFromTarget", {{"sessionId", session}});
      return;
    }
    // Stored in the same locked step that takes the queue, so a command is either in this batch or
    // finds the session set and is forwarded directly.
    session_ = session;
    waiting.swap(waiting_);
  }
  // The handler goes in before the queued commands are sent, so events they cause are heard.
  WatchSession(session);
  for (const Json& message : waiting)
    Forward(message);
}

void ToolsRelay::FromFrontend(int context_id, const std::string& payload) {
  // Parses without exceptions: bad JSON gives a discarded value, which fails the shape test and is
  // counted as refused.
  Json message = Json::parse(payload, nullptr, false);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stopped_)
      return;
    // Forward reads these fields without checking their types, so a message of another shape must
    // stop here.
    const bool shaped = message.is_object() && message.contains("id") && message["id"].is_number_integer() &&
                        message.contains("method") && message["method"].is_string() &&
                        (!message.contains("params") || message["params"].is_object()) &&
                        (!message.contains("sessionId") || message["sessionId"].is_string());
    if (context_id == 0 || context_id != frontend_context_ || !shaped) {
      ++traffic_.refused;
      return;
    }
    ++traffic_.commands[message["method"].get<std::string>()];
    if (session_.empty()) {
      waiting_.push_back(std::move(message));
      // Null marks the message as queued. A shaped message is an object, so the test below cannot
      // mistake one for it.
      message = Json();
    }
  }
  if (message.is_null()) {
    AttachIfNeeded();
    return;
  }
  Forward(message);
}

void ToolsRelay::Forward(const Json& message) {
  const Json id = message["id"];
  std::string session;
  std::string child;
  bool known = true;
  int epoch;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Never the browser's own session: without ours nothing goes.
    if (stopped_ || session_.empty())
      return;
    session = session_;
    // Read together with the session, so the reply is matched to the session the command went out
    // on.
    epoch = epoch_;
    if (message.contains("sessionId")) {
      child = message["sessionId"].get<std::string>();
      // The frontend may speak only on sessions it opened below ours.
      known = child_sessions_.count(child) > 0;
      session = child;
    }
  }
  if (!known) {
    // Answered here, so the frontend's request does not stay open for a command that is not sent.
    Deliver({{"id", id},
             {"sessionId", child},
             {"error", {{"code", -32001}, {"message", "Session with given id not found."}}}},
            epoch);
    return;
  }
  std::weak_ptr<ToolsRelay> weak = shared_from_this();
  // The frontend's id is not passed to the connection; the callback keeps it and puts it on the
  // reply.
  conn_.Send(message["method"].get<std::string>(), message.value("params", Json::object()), session,
             [weak, id, child, epoch](const DevToolsReply& reply) {
               auto self = weak.lock();
               if (!self)
                 return;
               Json out = {{"id", id}};
               if (reply.ok)
                 out["result"] = reply.result;
               else
                 out["error"] = {{"code", reply.error_code ? reply.error_code : -32000}, {"message", reply.error}};
               // Replies and events of the main session carry no sessionId; those of a child name
               // it, so the frontend can tell them apart.
               if (!child.empty())
                 out["sessionId"] = child;
               self->Deliver(out, epoch);
             });
}

void ToolsRelay::WatchSession(const std::string& session) {
  std::weak_ptr<ToolsRelay> weak = shared_from_this();
  conn_.SetSessionHandler(session, [weak, session](const std::string& method, const Json& params) {
    if (auto self = weak.lock())
      self->OnSessionEvent(session, method, params);
  });
  // Checked after the handler is set: a Detach that ran in between found no handler to remove, so
  // it is removed here.
  bool current;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    current = !stopped_ && (session == session_ || child_sessions_.count(session));
  }
  // Stopped or detached meanwhile: the handler must not stay behind.
  if (!current)
    conn_.RemoveSessionHandler(session);
}

void ToolsRelay::OnSessionEvent(const std::string& session, const std::string& method, const Json& params) {
  bool ours;
  int epoch;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ours = session == session_;
    if (stopped_ || (!ours && !child_sessions_.count(session)))
      return;
    // Taken before the work below, so if a Detach comes in the middle, Deliver drops this event.
    epoch = epoch_;
  }
  if (method == "Target.attachedToTarget") {
    const std::string child = params.value("sessionId", std::string());
    if (!child.empty()) {
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Inserted before WatchSession, which would otherwise find the child unknown and remove
        // its handler again. It also comes before Deliver, so the frontend's first command on the
        // child is accepted.
        child_sessions_.insert(child);
      }
      WatchSession(child);
    }
  } else if (method == "Target.detachedFromTarget") {
    const std::string child = params.value("sessionId", std::string());
    bool known;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      known = child_sessions_.erase(child) > 0;
    }
    if (known)
      conn_.RemoveSessionHandler(child);
  }
  Json out = {{"method", method}, {"params", params}};
  if (!ours)
    out["sessionId"] = session;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++traffic_.events[method];
  }
  Deliver(out, epoch);
}

void ToolsRelay::Deliver(const Json& message, int epoch) {
  std::string session;
  int context;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // What belongs to an earlier frontend's session is not this one's.
    if (stopped_ || frontend_context_ == 0 || epoch != epoch_)
      return;
    session = frontend_session_;
    context = frontend_context_;
    if (message.contains("id"))
      ++traffic_.replies;
  }
  // Invalid UTF-8 is replaced; the default handling would throw.
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The second dump makes the text a quoted and escaped string literal, so the function gets one
  // string argument and nothing in the message runs as script. No callback is given, so the result
  // is not looked at.
  conn_.Send("Runtime.evaluate",
             {{"expression", DeliverName(binding_) + "(" + Json(text).dump() + ")"},
              {"contextId", context},
              {"silent", true}},
             session);
}

void ToolsRelay::Stop() { Detach(true); }

void ToolsRelay::Detach(bool stop) {
  std::string session;
  std::set<std::string> children;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stopped_)
      return;
    // Stopping is final: later calls return above, and attaches and commands are turned away.
    // Without stop, the frontend's next command attaches afresh.
    stopped_ = stop;
    ++epoch_;
    attaching_ = false;
    // Taken out under the lock, so of two calls at once only one finds the session and sends the
    // detach. The connection is called after the lock is released.
    session.swap(session_);
    children.swap(child_sessions_);
    waiting_.clear();
  }
  for (const std::string& child : children)
    conn_.RemoveSessionHandler(child);
  if (!session.empty()) {
    conn_.RemoveSessionHandler(session);
    conn_.Send("Target.detachFromTarget", {{"sessionId", session}});
  }
}

ToolsTraffic ToolsRelay::Traffic() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return traffic_;
}

}  // namespace kqengine
