/*
 * Decides at engine start which backend runs the pages and forwards Chromium-specific calls to it
 * afterwards. SelectPageBackend weighs switches, a backend set earlier and the host's preference,
 * then either starts Chromium or installs the built-in backend. The preference and the extra
 * switches are read during that call, so they must be set before it. The forwarding functions at
 * the end rely on g_chromium and report failure while it is null.
 */
#include "src/browser/page_backend_choice.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "include/base/cef_logging.h"
#include "src/builtin/builtin_page.h"
#include "src/chromium/backend.h"

namespace kqengine {
namespace {

// A null command line, an absent switch and a switch without a value all give an empty string, so
// callers treat them alike.
std::string Switch(CefRefPtr<CefCommandLine> command_line, const char* name) {
  return command_line && command_line->HasSwitch(name) ? command_line->GetSwitchValue(name).ToString()
                                                       : std::string();
}

std::atomic<bool> g_prefer_builtin{false};
std::mutex g_extra_switches_mutex;
std::vector<std::string> g_extra_switches;  // guarded by g_extra_switches_mutex
ChromiumPageBackend* g_chromium = nullptr;  // the current backend when it is Chromium; UI and start-up only

}  // namespace

// False means the engine must not start. A Chromium failure is fatal only when a switch asked for
// Chromium by name or by path; otherwise the built-in backend takes over.
bool SelectPageBackend(CefRefPtr<CefCommandLine> command_line, const CefSettings& settings) {
  const std::string choice = Switch(command_line, "kq-page-backend");
  const std::string path = Switch(command_line, "kq-chromium-path");
  if (!choice.empty() && choice != "chromium" && choice != "builtin") {
    LOG(ERROR) << "Unknown page backend \"" << choice << "\" (chromium or builtin)";
    return false;
  }
  // A backend the engine's own code set before the start stays, unless a
  // switch names one.
  if (choice.empty() && path.empty() && PageBackendWasSet()) {
    VLOG(2) << "Page backend: as set before the start";
    return true;
  }
  // The automatic choice is logged at INFO; one the host pinned is no news.
  if (choice == "builtin" || (choice.empty() && path.empty() && g_prefer_builtin.load())) {
    VLOG(2) << "Page backend: builtin";
    UseBuiltinPageBackend();
    return true;
  }
  const bool forced = choice == "chromium";
  ChromiumOptions options;
  // An empty result means no program was found.
  options.program = FindChromiumProgram(path);
  if (options.program.empty()) {
    if (forced || !path.empty()) {
      LOG(ERROR) << "Chromium not found" << (path.empty() ? std::string() : " at " + path)
                 << "; the engine does not start";
      return false;
    }
    LOG(INFO) << "Page backend: builtin (no Chromium found)";
    UseBuiltinPageBackend();
    return true;
  }
  const std::string format = Switch(command_line, "kq-chromium-frame-format");
  if (format == "jpeg") {
    options.frame_format = FrameFormat::kJpeg;
  } else if (!format.empty() && format != "png") {
    LOG(WARNING) << "Unknown frame format \"" << format << "\"; frames stay lossless (png)";
  }
  const std::string quality = Switch(command_line, "kq-chromium-jpeg-quality");
  if (!quality.empty()) {
    // atoi gives 0 for text that is not a number, so "abc" ends in the warning, while "85x" is
    // read as 85.
    const int q = std::atoi(quality.c_str());
    if (q >= 1 && q <= 100)
      options.jpeg_quality = q;
    else
      LOG(WARNING) << "JPEG quality \"" << quality << "\" is not 1 to 100; using " << options.jpeg_quality;
  }
  const std::string cache = CefString(&settings.cache_path).ToString();
  if (!cache.empty())
    options.user_data_dir = cache + "/chromium-profile";
  options.remote_debugging_port = settings.remote_debugging_port;
  options.user_agent = CefString(&settings.user_agent).ToString();
  {
    // Held only for the copy, so starting Chromium below does not block SetExtraChromiumSwitches.
    std::lock_guard<std::mutex> lock(g_extra_switches_mutex);
    options.extra_switches = g_extra_switches;
  }
  std::stringstream hosts(Switch(command_line, "kq-local-hosts"));
  // Empty parts are skipped but blanks are kept: "a,, b" gives "a" and " b".
  for (std::string host; std::getline(hosts, host, ',');)
    if (!host.empty())
      options.local_hosts.push_back(host);

  std::string error;
  std::unique_ptr<ChromiumPageBackend> backend = ChromiumPageBackend::Start(options, &error);
  if (!backend) {
    if (forced || !path.empty()) {
      LOG(ERROR) << "Chromium at " << options.program << " did not start: " << error
                 << "; the engine does not start";
      return false;
    }
    LOG(ERROR) << "Chromium at " << options.program << " did not start: " << error
               << "; using the built-in page backend";
    UseBuiltinPageBackend();
    return true;
  }
  if (forced)
    VLOG(1) << "Page backend: chromium (" << options.program << ")";
  else
    LOG(INFO) << "Page backend: chromium (" << options.program << ")";
  // Taken before the move, which leaves backend null. The pointer does not own the object;
  // ownership goes to SetPageBackend.
  g_chromium = backend.get();
  SetPageBackend(std::move(backend));
  return true;
}

void PreferBuiltinPageBackend() { g_prefer_builtin = true; }

// Replaces the whole list; it does not add to earlier switches.
void SetExtraChromiumSwitches(const std::vector<std::string>& switches) {
  std::lock_guard<std::mutex> lock(g_extra_switches_mutex);
  g_extra_switches = switches;
}

void UseBuiltinPageBackend() {
  // Cleared before the reset so that the pointer does not outlast Chromium's time as the current
  // backend.
  g_chromium = nullptr;
  ResetPageBackend();
}

int ChromiumProcessId() { return g_chromium ? g_chromium->ProcessId() : -1; }

// Without Chromium this returns false and leaves the reply untouched; the two functions below
// treat their outputs the same way.
bool ChromiumCommand(int browser_id, const std::string& method, const std::string& params, int timeout_ms,
                     std::string* reply) {
  return g_chromium && g_chromium->Command(browser_id, method, params, timeout_ms, reply);
}

bool ChromiumPageFrameStats(int browser_id, bool keep_encoded, ChromiumFrameStats* stats) {
  return g_chromium && g_chromium->FrameStats(browser_id, keep_encoded, stats);
}

bool ChromiumToolsTraffic(int browser_id, ToolsTraffic* traffic) {
  return g_chromium && g_chromium->Traffic(browser_id, traffic);
}

}  // namespace kqengine
