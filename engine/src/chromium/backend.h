// The page backend on Debian's Chromium: one headless Chromium process per
// engine, driven over its DevTools pipe (src/chromium/devtools_connection.h), one target per
// page. Frames come from the page's screencast (src/chromium/frames.h); the page
// bridge, local content and the reports of page_backend.h are built from the
// protocol's events.
#ifndef KQ_ENGINE_SRC_CHROMIUM_BACKEND_H_
#define KQ_ENGINE_SRC_CHROMIUM_BACKEND_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/chromium/frames.h"
#include "src/browser/page_backend.h"

namespace kqengine {

struct ChromiumOptions {
  std::string program;        // the browser binary
  std::string user_data_dir;  // made private; removed at shutdown when we made it
  FrameFormat frame_format = FrameFormat::kPng;
  int jpeg_quality = 80;
  int remote_debugging_port = 0;  // 0: none
  std::string user_agent;
  // Host names the client serves itself (through request interception):
  // never resolved, so that a request Chromium makes past the interception
  // (a service worker's update check) fails instead of leaving the machine.
  std::vector<std::string> local_hosts;
  std::vector<std::string> extra_switches;  // tests: appended to the launch switches
};

class ChromiumProcess;
struct ToolsTraffic;

// Frame counts of one page, for the benchmark.
struct ChromiumFrameStats {
  uint64_t received = 0;  // screencast frames Chromium sent
  uint64_t decoded = 0;
  uint64_t painted = 0;   // frames handed to OnPaint
  // Arrival of the screencast frame last handed to OnPaint, steady clock.
  std::chrono::steady_clock::time_point painted_arrival;
  std::string last_encoded;  // the newest frame as sent (kept only when asked)
};

class ChromiumPageBackend : public PageBackend {
 public:
  // Starts the browser; null (with |error| set) when it cannot be started.
  static std::unique_ptr<ChromiumPageBackend> Start(const ChromiumOptions& options, std::string* error);
  ~ChromiumPageBackend() override;

  std::unique_ptr<Page> CreatePage(const PageConfig& config, PageObserver* observer) override;
  void Shutdown() override;

  // The browser's process id, for tests that end it.
  int ProcessId() const;
  // Tests: sends a command (|params| a JSON object) on the browser's own
  // session when |browser_id| is 0, else on the session of that browser's
  // page, and waits up to |timeout_ms| for the reply. False when there is no
  // such page or session, or the command failed; |reply| gets the result,
  // or the error text.
  bool Command(int browser_id, const std::string& method, const std::string& params, int timeout_ms,
               std::string* reply);
  // False when no page of that browser id runs here. |keep_encoded| makes
  // the page keep a copy of each frame as sent from now on.
  bool FrameStats(int browser_id, bool keep_encoded, ChromiumFrameStats* stats);
  // False unless that browser is developer tools running here.
  bool Traffic(int browser_id, ToolsTraffic* traffic);

 private:
  ChromiumPageBackend(const ChromiumOptions& options, std::shared_ptr<ChromiumProcess> process);
  // The browser new pages go to: a new one when the last one has gone.
  std::shared_ptr<ChromiumProcess> LiveProcess();
  std::shared_ptr<ChromiumProcess> CurrentProcess() const;

  const ChromiumOptions options_;  // as given: a restart makes its own profile again
  mutable std::mutex mutex_;
  std::shared_ptr<ChromiumProcess> process_;  // guarded by mutex_
  bool shut_down_ = false;                    // guarded by mutex_
};

// The browser binary the engine would use: |path_switch| when not empty
// (empty result when it is not executable), else Debian's binary, else
// "chromium" on PATH.
std::string FindChromiumProgram(const std::string& path_switch);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_BACKEND_H_
