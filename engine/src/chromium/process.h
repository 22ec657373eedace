// The Chromium browser process an engine runs: its private profile, its
// launch with the engine's switches, the DevTools connection to it, the
// pages on it, and the service and shared workers that serve every page of
// their origin.
#ifndef KQ_ENGINE_SRC_CHROMIUM_PROCESS_H_
#define KQ_ENGINE_SRC_CHROMIUM_PROCESS_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "src/chromium/backend.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

class PageCore;

class ChromiumProcess : public std::enable_shared_from_this<ChromiumProcess> {
 public:
  explicit ChromiumProcess(const ChromiumOptions& options) : options_(options) {}
  ~ChromiumProcess() { Stop(); }

  bool Start(std::string* error);
  void Stop();

  DevToolsConnection& connection() { return connection_; }
  const ChromiumOptions& options() const { return options_; }
  const std::string& binding_name() const { return binding_name_; }
  const std::string& helper_binding_name() const { return helper_binding_name_; }
  const std::string& tools_binding_name() const { return tools_binding_name_; }
  bool stopping() const { return stopping_.load(); }
  // The browser went away by itself (not stopped by us).
  bool gone() const { return gone_.load(); }

  void AddPage(int id, std::weak_ptr<PageCore> page);
  std::shared_ptr<PageCore> FindPage(int id);
  void RemovePage(int id);

 private:
  void Gone();
  // Reader thread: a service or shared worker, held at its start.
  void AttachWorker(const std::string& session, const Json& info);
  void OnWorkerEvent(const std::string& session, const std::string& method, const Json& params);

  ChromiumOptions options_;
  DevToolsConnection connection_;
  bool made_dir_ = false;
  bool started_ = false;
  std::string binding_name_;
  std::string helper_binding_name_;
  std::string tools_binding_name_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::map<int, std::weak_ptr<PageCore>> pages_;  // guarded by mutex_
  std::set<std::string> workers_;                  // their sessions; guarded by mutex_
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_PROCESS_H_
