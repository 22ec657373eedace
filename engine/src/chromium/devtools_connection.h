// A client of Chromium's DevTools protocol over --remote-debugging-pipe: it
// starts the browser process with the pipe on fds 3 (commands to it) and 4
// (messages from it), frames each JSON text with a NUL byte, matches replies
// to commands by id and hands events to the handler of their session.
//
// Threads: a reader thread parses what the browser sends and runs reply
// callbacks and event handlers on itself; they must not block and never wait
// for a reply (a dialog can hold a reply back for ever). A writer thread
// writes queued commands, so a stalled browser never blocks the caller.
// Stop() ends both threads and reaps the process.
#ifndef KQ_ENGINE_SRC_CHROMIUM_DEVTOOLS_CONNECTION_H_
#define KQ_ENGINE_SRC_CHROMIUM_DEVTOOLS_CONNECTION_H_

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kqengine {

using Json = nlohmann::json;

// A member of a protocol message; empty or 0 when it is missing or of
// another type.
inline std::string StringField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
inline int IntField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// The outcome of one command: |result| on success, else |error| (the
// browser's error message, or a text of ours when the browser went away).
struct DevToolsReply {
  bool ok = false;
  Json result;
  std::string error;
  int error_code = 0;  // the browser's code of |error|; 0 for failures of ours
};

class DevToolsConnection {
 public:
  using ReplyCallback = std::function<void(const DevToolsReply&)>;
  // |method| and |params| of an event on the session it belongs to.
  using EventHandler = std::function<void(const std::string& method, const Json& params)>;

  DevToolsConnection();
  ~DevToolsConnection();  // Stop()s

  // Starts |program| with |args| and the pipe. False (with |error| set) when
  // the program cannot be run.
  bool Launch(const std::string& program, const std::vector<std::string>& args, std::string* error);

  // Sends a command; |done| (may be null) runs on the reader thread with the
  // reply, or with a failure once the browser is gone. An empty |session| is
  // the browser's own. Returns the command id, 0 when the connection is down
  // (|done| has then already run with the failure).
  int Send(const std::string& method, const Json& params, const std::string& session = std::string(),
           ReplyCallback done = nullptr);

  // Waits up to |timeout_ms| for the reply of a command. Never call this on
  // the reader thread.
  DevToolsReply SendAndWait(const std::string& method, const Json& params, const std::string& session,
                            int timeout_ms);

  // Events of |session| go to |handler| (replacing any before). Events of a
  // session without a handler, and of the browser session without one, are
  // dropped. After RemoveSessionHandler returns, the handler is not running
  // and never runs again.
  void SetSessionHandler(const std::string& session, EventHandler handler);
  void RemoveSessionHandler(const std::string& session);

  // Runs once on the reader thread when the browser's end of the pipe
  // closes (the process died or exited).
  void SetDisconnectHandler(std::function<void()> handler);

  bool Connected();
  pid_t Pid() const { return pid_; }

  // Asks the browser to close, waits up to |grace_ms| for it to go, then
  // kills it; joins both threads and reaps the process. Safe to call twice.
  void Stop(int grace_ms);

  // Parses one message as the reader does (tests feed it malformed texts).
  void HandleMessage(const std::string& text);

 private:
  struct Pending {
    ReplyCallback done;
  };

  void ReadLoop();
  void WriteLoop();
  void Disconnected();
  void FailAllPending(const std::string& why);

  pid_t pid_ = -1;
  int to_browser_ = -1;    // our end of fd 3
  int from_browser_ = -1;  // our end of fd 4
  int wake_pipe_[2] = {-1, -1};  // wakes the reader at Stop

  std::thread reader_;
  std::thread writer_;

  std::mutex mutex_;
  std::condition_variable write_cv_;
  std::deque<std::string> outbox_;  // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  bool connected_ = false;          // guarded by mutex_
  bool reaped_ = false;
  int next_id_ = 1;                 // guarded by mutex_
  std::map<int, Pending> pending_;  // guarded by mutex_
  std::function<void()> on_disconnect_;  // guarded by mutex_

  // Session handlers: guarded by handlers_mutex_; a running handler is
  // marked so removal can wait for it.
  std::mutex handlers_mutex_;
  std::condition_variable handlers_cv_;
  std::map<std::string, std::shared_ptr<EventHandler>> handlers_;
  std::shared_ptr<EventHandler> running_handler_;
  std::thread::id reader_id_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_DEVTOOLS_CONNECTION_H_
