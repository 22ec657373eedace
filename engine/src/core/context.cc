// Engine start-up and shutdown, the message loop entry points and browser
// creation.
#include "src/core/context.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "include/base/cef_logging.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "src/bridge/render.h"
#include "src/browser/browser_impl.h"
#include "src/core/call_record.h"
#include "src/core/command_line.h"
#include "src/core/logging.h"
#include "src/browser/page_backend.h"
#include "src/browser/page_backend_choice.h"
#include "src/core/threads.h"

namespace kqengine {
namespace context {
namespace {

// A successful run goes from kNotStarted through kShuttingDown to kRunning, then through
// kShuttingDown again to kShutDown. Nothing leads back to kNotStarted, so the engine can be
// initialized only once in a process, even if that one attempt failed.
enum class State { kNotStarted, kRunning, kShuttingDown, kShutDown };

std::mutex g_mutex;
State g_state = State::kNotStarted;           // guarded by g_mutex
// Kept after Shutdown, so Settings() goes on returning what Initialize received.
CefSettings* g_settings = nullptr;            // guarded by g_mutex
// Null before Initialize and again after Shutdown or a failed start, which is when App() returns
// null.
CefRefPtr<CefApp>* g_app = nullptr;           // guarded by g_mutex
bool g_multi_threaded = false;                // guarded by g_mutex
std::thread::id g_init_thread;                // guarded by g_mutex
std::atomic<int> g_next_browser_id{1};
std::atomic<bool> g_quit_loop{false};

// Matches the exact lower-case words; any other value, such as "INFO", keeps |fallback|.
cef_log_severity_t SeverityFromSwitch(const std::string& value, cef_log_severity_t fallback) {
  if (value == "verbose")
    return LOGSEVERITY_VERBOSE;
  if (value == "info")
    return LOGSEVERITY_INFO;
  if (value == "warning")
    return LOGSEVERITY_WARNING;
  if (value == "error")
    return LOGSEVERITY_ERROR;
  if (value == "disable")
    return LOGSEVERITY_DISABLE;
  return fallback;
}

// Before Initialize the stored id is the default one, which matches no running thread, so this is
// false.
bool OnInitThread() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_init_thread == std::this_thread::get_id();
}

}  // namespace

bool Running() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state == State::kRunning;
}

bool MultiThreaded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_multi_threaded;
}

CefSettings Settings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings ? *g_settings : CefSettings();
}

CefRefPtr<CefApp> App() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_app ? *g_app : nullptr;
}

int NextBrowserId() { return g_next_browser_id.fetch_add(1); }

// Claims the single start, builds the command line and lets the app edit it, then sets up logging,
// the page backend and the threads in that order. Only after that does the state become kRunning.
// The result is recorded both on success and when the backend cannot be selected, but a repeated
// call returns before it touches the record.
bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state != State::kNotStarted) {
      LOG(ERROR) << "CefInitialize called more than once";
      return false;
    }
    // Claiming the state under the lock makes a second call fail at once, while Running() stays
    // false during the unlocked setup that follows.
    g_state = State::kShuttingDown;  // not running until set up below
    g_settings = new CefSettings(settings);
    g_app = new CefRefPtr<CefApp>(application);
    g_multi_threaded = settings.multi_threaded_message_loop != 0;
    g_init_thread = std::this_thread::get_id();
  }

  InitRecord init;
  init.called = true;
  init.settings = settings;
  init.app_given = application != nullptr;
  // A null entry becomes an empty string, so the pointers built from this list below are never
  // null.
  for (int i = 0; args.argv && i < args.argc; ++i)
    init.argv.push_back(args.argv[i] ? args.argv[i] : "");

  // The browser process's command line: the program name alone when the
  // process's own arguments are to be ignored.
  CefRefPtr<CommandLineImpl> command_line = new CommandLineImpl(false);
  // Points into init.argv, which must not change until InitFromArgv has copied the strings.
  std::vector<const char*> argv;
  for (const std::string& a : init.argv)
    argv.push_back(a.c_str());
  int argc = static_cast<int>(argv.size());
  // With "app --a x" only "app" is parsed, while init.argv still records all three.
  if (settings.command_line_args_disabled && argc > 1)
    argc = 1;
  command_line->InitFromArgv(argc, argv.data());
  if (application)
    application->OnBeforeCommandLineProcessing(CefString(), command_line.get());
  // Follows the app's edits, because the global is a read-only copy and would not pick up later
  // changes. The record below is taken at this point for the same reason.
  CommandLineImpl::SetGlobal(command_line.get());
  init.program = command_line->GetProgram().ToString();
  init.switches = command_line->SwitchTexts();

  // Switches may name the log file and severity, as the settings do.
  std::string log_file = CefString(&settings.log_file).ToString();
  if (command_line->HasSwitch("log-file"))
    log_file = command_line->GetSwitchValue("log-file").ToString();
  cef_log_severity_t severity = settings.log_severity;
  // An unknown severity name leaves the one from the settings in place.
  if (command_line->HasSwitch("log-severity"))
    severity = SeverityFromSwitch(command_line->GetSwitchValue("log-severity").ToString(), severity);
  logging::Configure(log_file, severity);

  // The engine threads have not been started at this point, so a failure has only the app
  // reference and the state to undo.
  if (!SelectPageBackend(command_line.get(), settings)) {
    SetRenderApplication(nullptr);
    CefRefPtr<CefApp> app;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // The local reference outlives the lock, so if it is the last one the app is destroyed with
      // g_mutex free.
      app = *g_app;
      delete g_app;
      g_app = nullptr;
      g_state = State::kShutDown;
    }
    init.result = false;
    record::SetInit(init);
    return false;
  }

  SetRenderApplication(application);
  // An embedder whose scheme handler factories wait for their answers asks
  // for them to run side by side.
  threads::Start(settings.multi_threaded_message_loop != 0,
                 command_line->HasSwitch("kq-concurrent-scheme-handlers"));
  if (settings.multi_threaded_message_loop == 0 && command_line->HasSwitch("kq-pump-timer-fd"))
    threads::SetUiPumpTimer(std::atoi(command_line->GetSwitchValue("kq-pump-timer-fd").ToString().c_str()));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Set once the threads are started and before the app is told, so that OnContextInitialized
    // can already call CreateBrowser and have it accepted.
    g_state = State::kRunning;
  }
  init.result = true;
  record::SetInit(init);

  // The context exists: the app hears it on the UI thread before this
  // returns, in either loop mode.
  CefRefPtr<CefBrowserProcessHandler> handler = application ? application->GetBrowserProcessHandler() : nullptr;
  // g_mutex must not be held here: the handler may call back into functions that lock it, and it
  // is not recursive.
  if (handler)
    threads::RunAndWait(TID_UI, [handler]() { handler->OnContextInitialized(); });
  return true;
}

// Order matters: browsers close while the threads can still run their work, then the threads stop,
// then the page backend shuts down, and the app reference and the log file go last.
void Shutdown() {
  // An engine thread cannot join itself: refuse rather than end the process.
  if (threads::CurrentlyOn(TID_IO) || threads::CurrentlyOn(TID_FILE) ||
      (!threads::UiOnHostThread() && threads::CurrentlyOn(TID_UI))) {
    LOG(ERROR) << "CefShutdown called on an engine thread; ignored";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only a call before CefInitialize is logged. A repeated call, or one after a failed start,
    // returns quietly.
    if (g_state != State::kRunning) {
      if (g_state == State::kNotStarted)
        LOG(ERROR) << "CefShutdown called before CefInitialize";
      return;
    }
    // The wrong thread is only reported; shutdown still goes ahead.
    if (g_init_thread != std::this_thread::get_id())
      LOG(ERROR) << "CefShutdown called on another thread than CefInitialize";
    // From here Running() is false, so CreateBrowser refuses new requests and RunMessageLoop ends
    // at its next check.
    g_state = State::kShuttingDown;
  }
  // Browsers still open close now, on the UI thread, after what is queued.
  if (threads::UiOnHostThread()) {
    // Runs the queue first, so a browser whose creation was already posted exists by the time
    // CloseAllNow looks for it.
    threads::RunUiTasks();
    BrowserImpl::CloseAllNow();
  } else {
    threads::RunAndWait(TID_UI, []() { BrowserImpl::CloseAllNow(); });
  }
  threads::Stop();
  CurrentPageBackend().Shutdown();
  UseBuiltinPageBackend();
  SetRenderApplication(nullptr);
  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_app) {
      // Takes over the reference, so that deleting the holder does not destroy the app under the
      // lock.
      app = *g_app;
      delete g_app;
      g_app = nullptr;
    }
    g_state = State::kShutDown;
  }
  // The app is released outside the lock: its destructor may log.
  app = nullptr;
  // Comes after the app's release, so that what its destructor logs can still reach the file.
  logging::CloseFile();
}

// For hosts that run their own loop. It does nothing unless the engine is running, the UI tasks
// belong to the host's thread and the caller is the thread that called Initialize.
void DoMessageLoopWork() {
  if (!Running() || !threads::UiOnHostThread() || !OnInitThread())
    return;
  threads::RunUiTasks();
}

void RunMessageLoop() {
  if (!Running() || !OnInitThread())
    return;
  if (!threads::UiOnHostThread()) {
    LOG(ERROR) << "CefRunMessageLoop is not used with multi_threaded_message_loop";
    return;
  }
  // Cleared on entry, so the loop can be run again after a quit; a quit requested before this line
  // has no effect.
  g_quit_loop = false;
  while (!g_quit_loop.load() && Running()) {
    threads::RunUiTasks();
    // A task just run may have asked to quit, and checking here avoids waiting for more work
    // first.
    if (g_quit_loop.load())
      break;
    threads::WaitForUiWork();
  }
}

void QuitMessageLoop() {
  // The flag is set before the wake-up, so the woken loop finds it already true.
  g_quit_loop = true;
  threads::WakeUi();
}

}  // namespace context
}  // namespace kqengine

// By CEF's convention -1 tells the host that this is the browser process and that it should carry
// on with its own start-up.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) {
  // Pages run in this process; there are no sub-processes to run.
  return -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void*) {
  return kqengine::context::Initialize(args, settings, application);
}

void CefShutdown() { kqengine::context::Shutdown(); }

void CefDoMessageLoopWork() { kqengine::context::DoMessageLoopWork(); }

void CefRunMessageLoop() { kqengine::context::RunMessageLoop(); }

void CefQuitMessageLoop() { kqengine::context::QuitMessageLoop(); }

void CefSetOSModalLoop(bool) {}

void CefEnableHighDPISupport() {}

extern "C" struct _XDisplay* cef_get_xdisplay(void) {
  return nullptr;
}

namespace {

// Records the request and makes the parameters of a new browser.
kqengine::BrowserImpl::CreateParams CreationRequest(const char* method, const CefWindowInfo& windowInfo,
                                                    CefRefPtr<CefClient> client, const CefString& url,
                                                    const CefBrowserSettings& settings,
                                                    CefRefPtr<CefRequestContext> request_context) {
  kqengine::CallRecord r;
  r.method = method;
  r.url = url.ToString();
  r.window_info = windowInfo;
  r.settings = settings;
  r.client = client.get();
  kqengine::record::Add(r);
  kqengine::BrowserImpl::CreateParams params;
  params.window_info = windowInfo;
  params.client = client;
  params.url = r.url;
  params.settings = settings;
  params.request_context = request_context;
  return params;
}

}  // namespace

// The request is recorded before the checks, so refused ones show up too. A true result means only
// that the creation was queued for the UI thread, not that a browser exists.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext> request_context) {
  kqengine::BrowserImpl::CreateParams params =
      CreationRequest("CreateBrowser", windowInfo, client, url, settings, request_context);
  if (!kqengine::context::Running() || !client)
    return false;
  // |params| is captured by value, which keeps the client and the request context referenced until
  // the task runs.
  return kqengine::threads::PostClosure(TID_UI, [params]() { kqengine::BrowserImpl::Create(params); });
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& settings,
                                                        CefRefPtr<CefRequestContext> request_context) {
  kqengine::BrowserImpl::CreateParams params =
      CreationRequest("CreateBrowserSync", windowInfo, client, url, settings, request_context);
  // Creation happens directly in this call rather than through a posted task, so it is allowed
  // only on the UI thread. Other threads get null, as does a call without a client.
  if (!client || !CefCurrentlyOn(TID_UI))
    return nullptr;
  return kqengine::BrowserImpl::Create(params).get();
}
