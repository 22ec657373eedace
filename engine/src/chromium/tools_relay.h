// Developer tools on Chromium: the browser's own DevTools frontend runs in a
// page of its own and inspects another page through our pipe. The frontend
// is loaded with a WebSocket address of ours; a script added to its
// documents puts a socket in place of that one WebSocket whose messages
// reach us through a binding. We send them on a session of our own with the
// inspected page and evaluate the replies and events into the frontend.
// Only the frontend's own top document (a devtools: origin) is heard.
//
// Threads: everything runs on the connection's reader thread except Stop(),
// which the page calls when it closes.
#ifndef KQ_ENGINE_SRC_CHROMIUM_TOOLS_RELAY_H_
#define KQ_ENGINE_SRC_CHROMIUM_TOOLS_RELAY_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/chromium/devtools_connection.h"

namespace kqengine {

// What one relay has carried, for tests.
struct ToolsTraffic {
  std::map<std::string, int> commands;  // method -> commands the frontend sent
  int replies = 0;                      // replies handed to the frontend
  std::map<std::string, int> events;    // method -> events handed to the frontend
  int refused = 0;                      // messages dropped: wrong sender or shape
};

class ToolsRelay : public std::enable_shared_from_this<ToolsRelay> {
 public:
  // |binding| is the frontend's binding name; |inspected_target| gives the
  // inspected page's target id, empty while it has none.
  ToolsRelay(DevToolsConnection& connection, std::string binding, std::function<std::string()> inspected_target);

  // The document the tools page loads, and the script for its documents.
  static std::string FrontendUrl();
  std::string FrontendScript() const;
  const std::string& binding() const { return binding_; }

  // The tools page's session and main frame, once it is attached.
  void SetFrontend(const std::string& session, const std::string& frame);
  // Runtime.executionContextCreated of the tools page: the one context the
  // relay hears is the default context of its main frame with a devtools:
  // origin.
  void ContextCreated(const Json& context);
  // Runtime.bindingCalled of the frontend's binding.
  void FromFrontend(int context_id, const std::string& payload);

  // The tools page closed: no more messages either way.
  void Stop();

  ToolsTraffic Traffic();

 private:
  void AttachIfNeeded();
  void Attached(const std::string& session, int epoch);
  void Forward(const Json& message);
  void WatchSession(const std::string& session);
  void OnSessionEvent(const std::string& session, const std::string& method, const Json& params);
  // To the frontend, unless our session changed since |epoch|.
  void Deliver(const Json& message, int epoch);
  // Leaves the inspected page (for good when |stop|).
  void Detach(bool stop);

  DevToolsConnection& conn_;
  const std::string binding_;
  const std::function<std::string()> inspected_target_;

  std::recursive_mutex mutex_;
  bool stopped_ = false;
  std::string frontend_session_;
  std::string frontend_frame_;
  int frontend_context_ = 0;
  bool attaching_ = false;
  int epoch_ = 0;  // counts the sessions given up, so late replies find theirs gone
  std::string session_;                 // ours with the inspected page
  std::set<std::string> child_sessions_;  // sessions the frontend attached below ours
  std::vector<Json> waiting_;           // frontend messages before our session exists
  ToolsTraffic traffic_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_TOOLS_RELAY_H_
