// A small application and client that record what the engine tells them,
// and a fixture that starts the engine in either loop mode.
#ifndef KQ_TESTS_ENGINE_ENGINE_FIXTURE_H_
#define KQ_TESTS_ENGINE_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_v8.h"
#include "testing/engine_testing.h"

namespace kqtest {

// One notification a client or app received.
struct Event {
  // Name of the callback, the key that Named and Count search by.
  std::string what;
  // Stays 0 for notifications that belong to no browser, such as OnContextInitialized.
  int browser_id = 0;
  // Filled in by EventLog::Add together with on_ui; values set by a caller are overwritten.
  std::thread::id thread;
  bool on_ui = false;
  // Meaning depends on the event: an HTTP status, an error code, a set of flag bits or a script
  // argument.
  int number = 0;
  std::string text;
};

// Collects events from whichever threads the callbacks run on. The mutex guards the list, and
// readers get copies, so a test can walk a result while the engine goes on adding.
class EventLog {
 public:
  void Add(const std::string& what, int browser_id = 0, int number = 0, const std::string& text = "") {
    Event e;
    e.what = what;
    e.browser_id = browser_id;
    e.number = number;
    e.text = text;
    Add(e);
  }
  // Stamps the event with the calling thread, so it must be called from within the callback being
  // recorded, not handed to another thread. Both this and the overload above end here.
  void Add(Event e) {
    e.thread = std::this_thread::get_id();
    e.on_ui = CefCurrentlyOn(TID_UI);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // Returns a snapshot; events added afterwards do not show up in it.
  std::vector<Event> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Filters a snapshot from All, so the lock is not held during the comparison, and keeps the
  // order of arrival.
  std::vector<Event> Named(const std::string& what) {
    std::vector<Event> out;
    for (auto& e : All())
      if (e.what == what)
        out.push_back(e);
    return out;
  }
  size_t Count(const std::string& what) { return Named(what).size(); }
  // The names alone in order of arrival, for comparing a whole run of callbacks at once.
  std::vector<std::string> Sequence() {
    std::vector<std::string> out;
    for (auto& e : All())
      out.push_back(e.what);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// A native function for page script: logs each call with its first argument.
class PingHandler : public CefV8Handler {
 public:
  // Keeps a plain pointer without ownership, so the log must outlive each script context that
  // still holds the function.
  explicit PingHandler(EventLog* log) : log_(log) {}
  // Returning true marks the call as handled. Neither the return value nor the exception is set,
  // so script gets undefined.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>&, CefString&) override {
    // A call without arguments is logged as -1, so ping() and ping(0) can be told apart, but
    // ping(-1) looks like ping().
    log_->Add("ping", 0, arguments.empty() ? -1 : arguments[0]->GetIntValue(), name.ToString());
    return true;
  }

 private:
  EventLog* log_;
  IMPLEMENT_REFCOUNTING(PingHandler);
};

class TestApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  explicit TestApp(EventLog* log) : log_(log) {}

  // The app serves as its own handler for both process roles, so one object and one log see all
  // these callbacks.
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  // Every new document gets a global function "ping".
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context> context) override {
    log_->Add("OnContextCreated", browser->GetIdentifier());
    context->GetGlobal()->SetValue("ping", CefV8Value::CreateFunction("ping", new PingHandler(log_)),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
  }

  // Runs while the engine is being initialized, so switches_to_add must be filled before
  // EngineTest::Start. program_seen keeps the program of the latest call.
  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override {
    log_->Add("OnBeforeCommandLineProcessing", 0, 0, process_type.ToString());
    program_seen = command_line->GetProgram().ToString();
    for (const auto& s : switches_to_add)
      command_line->AppendSwitch(s);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { log_->Add("OnContextInitialized"); }

  std::vector<std::string> switches_to_add;
  std::string program_seen;

 private:
  EventLog* log_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRenderHandler,
                   public CefDisplayHandler,
                   public CefJSDialogHandler,
                   public CefFocusHandler,
                   public CefRequestHandler {
 public:
  explicit TestClient(EventLog* log) : log_(log) {}

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  // Returning null makes the client look as if it had no render handler at all.
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return offer_render_handler ? this : nullptr; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  // With take_dialogs false the client offers no dialog handler, so OnBeforeUnloadDialog below is
  // not reached through it.
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return take_dialogs ? this : nullptr; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                              CefRefPtr<CefResponse> response, URLRequestStatus status,
                              int64 received) override {
    // The status code goes into number and the rest into text as "url status received", with the
    // request status as its enum number.
    Event e;
    e.what = "OnResourceLoadComplete";
    e.browser_id = browser->GetIdentifier();
    e.number = response->GetStatus();
    e.text = request->GetURL().ToString() + " " + std::to_string(status) + " " + std::to_string(received);
    log_->Add(e);
  }
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override {
    log_->Add("OnSetFocus", browser->GetIdentifier(), static_cast<int>(source));
    // False lets the focus change go ahead.
    return false;
  }

  // Keeps the callback for the test to answer.
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message, bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override {
    log_->Add("OnBeforeUnloadDialog", browser->GetIdentifier(), is_reload ? 1 : 0, message.ToString());
    std::lock_guard<std::mutex> lock(dialog_mutex);
    // Only the latest callback is kept; a dialog that arrives before the previous one was answered
    // replaces it. Returning true tells the engine that the answer will come through the callback.
    pending_dialog = callback;
    return true;
  }
  // Answers the kept leave-page dialog.
  void AnswerDialog(bool ok) {
    CefRefPtr<CefJSDialogCallback> callback;
    {
      std::lock_guard<std::mutex> lock(dialog_mutex);
      // Swapping empties the slot, so one dialog is answered once and a second call fails the
      // assertion below. Continue then runs outside the lock, which lets a callback made from
      // inside it take dialog_mutex again.
      callback.swap(pending_dialog);
    }
    ASSERT_TRUE(callback);
    callback->Continue(ok, CefString());
  }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    log_->Add("OnAfterCreated", browser->GetIdentifier());
  }
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    log_->Add("DoClose", browser->GetIdentifier());
    // False lets the normal close go on, which leads to OnBeforeClose.
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    log_->Add("OnBeforeClose", browser->GetIdentifier());
  }

  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override {
    // Packs the three flags into bits: loading is 1, back is 2, forward is 4. A finished load with
    // only a way back gives 2; the same page while loading gives 3.
    log_->Add("OnLoadingStateChange", browser->GetIdentifier(),
              (isLoading ? 1 : 0) | (canGoBack ? 2 : 0) | (canGoForward ? 4 : 0));
  }
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType type) override {
    log_->Add("OnLoadStart", browser->GetIdentifier(), static_cast<int>(type), frame->GetURL());
  }
  // Here number is the HTTP status, while OnLoadStart puts the transition type there and
  // OnLoadError the error code.
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    log_->Add("OnLoadEnd", browser->GetIdentifier(), status, frame->GetURL());
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, ErrorCode code, const CefString&,
                   const CefString& failedUrl) override {
    log_->Add("OnLoadError", browser->GetIdentifier(), static_cast<int>(code), failedUrl);
  }

  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override {
    log_->Add("GetViewRect", browser->GetIdentifier());
    // The size is read afresh at each call, so a test can change view_width or view_height and
    // then report a resize.
    rect = CefRect(0, 0, view_width.load(), view_height.load());
    return true;
  }
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo&) override {
    log_->Add("GetScreenInfo", browser->GetIdentifier());
    // False says that no screen information was supplied, so the engine falls back on its own
    // values.
    return false;
  }
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirty, const void* buffer,
               int width, int height) override {
    Event e;
    e.what = "OnPaint";
    e.browser_id = browser->GetIdentifier();
    e.number = static_cast<int>(type);
    e.text = std::to_string(width) + "x" + std::to_string(height);
    // The dirty area is noted only when there is exactly one rectangle. A full paint of the
    // default view reads "64x32 dirty 0,0,64,32"; with several rectangles the text is just
    // "64x32".
    if (dirty.size() == 1)
      e.text += " dirty " + std::to_string(dirty[0].x) + "," + std::to_string(dirty[0].y) + "," +
                std::to_string(dirty[0].width) + "," + std::to_string(dirty[0].height);
    {
      std::lock_guard<std::mutex> lock(paint_mutex);
      const auto* bytes = static_cast<const unsigned char*>(buffer);
      // The buffer is valid only during this call, so it is copied. It has four bytes per pixel,
      // so 64x32 gives 8192 bytes; the cast makes the product size_t before it can overflow int.
      last_paint.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
    }
    // Logged after the copy, so a test that has seen the event finds last_paint already filled.
    log_->Add(e);
  }

  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                        int line) override {
    // The text is "message@source" and number is the line in that source. Returning true tells the
    // engine that the message was handled.
    log_->Add("OnConsoleMessage", browser->GetIdentifier(), line, message.ToString() + "@" + source.ToString());
    return true;
  }

  // Atomic because the test may change the size while the engine's UI thread reads it in
  // GetViewRect.
  std::atomic<int> view_width{64};
  std::atomic<int> view_height{32};
  // Plain flags without a lock, so set them before the client is handed to a browser.
  bool offer_render_handler = true;
  bool take_dialogs = true;
  // Guards pending_dialog.
  std::mutex dialog_mutex;
  CefRefPtr<CefJSDialogCallback> pending_dialog;
  // Guards last_paint; hold it when reading the pixels while the engine may still paint.
  std::mutex paint_mutex;
  std::vector<unsigned char> last_paint;

 private:
  EventLog* log_;
  IMPLEMENT_REFCOUNTING(TestClient);
};

// Starts the engine in the loop mode of the test's parameter (true:
// multi-threaded) with its log file in a fresh directory.
class EngineTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // These tests play the page themselves: the built-in pages, also where Chromium is installed.
    kqengine::testing::PreferBuiltinPages();
    // Like the page choice above, this is set before any test body can start the engine.
    kqengine::testing::RecordCalls(true);
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal.
    char dir_template[] = "/tmp/kq_engine_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    log_path_ = dir_ + "/engine.log";
    app_ = new TestApp(&log_);
  }

  // Shuts the engine down before the directory goes, since the log file lies in it. A test that
  // has already called CefShutdown must set started_ to false, or a second shutdown would follow
  // here.
  void TearDown() override {
    if (started_)
      CefShutdown();
    app_ = nullptr;
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  bool MultiThreaded() const { return GetParam(); }

  // Does not assert, so the caller must check the result. Fill app_->switches_to_add before
  // calling, as the command line callback runs during initialization.
  bool Start(cef_log_severity_t severity = LOGSEVERITY_DEFAULT) {
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = MultiThreaded() ? 1 : 0;
    // The argv below carries a switch, so a test can see whether it has any effect while arguments
    // are disabled.
    settings.command_line_args_disabled = 1;
    settings.log_severity = severity;
    CefString(&settings.log_file) = log_path_;
    // Writable static arrays, since argv takes char* and the strings then stay valid for the rest
    // of the process.
    static char program[] = "./prog";
    static char arg[] = "--from-argv";
    static char* argv[] = {program, arg, nullptr};
    CefMainArgs args(2, argv);
    started_ = CefInitialize(args, settings, app_.get(), nullptr);
    return started_;
  }

  // Pumps in single-threaded mode, waits in the other, until |cond| holds.
  bool WaitFor(const std::function<bool()>& cond) { return kqengine::testing::WaitUntil(cond); }

  CefRefPtr<TestClient> NewClient() { return new TestClient(&log_); }

  // True means only that the request was accepted. Wait for OnAfterCreated in the log before using
  // the browser.
  bool CreateWindowless(CefRefPtr<TestClient> client, cef_color_t color, const std::string& url = "") {
    CefWindowInfo info;
    info.SetAsWindowless(kNullWindowHandle);
    CefBrowserSettings settings;
    settings.background_color = color;
    return CefBrowserHost::CreateBrowser(info, client.get(), url, settings, nullptr);
  }

  // Returns an empty string both for a missing file and for an empty one, so a test cannot tell
  // these apart by the result.
  std::string ReadLog() {
    FILE* f = std::fopen(log_path_.c_str(), "r");
    if (!f)
      return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    std::fclose(f);
    return out;
  }

  // The app and the clients point to this log without owning it. Declared before app_, it is
  // destroyed after it.
  EventLog log_;
  CefRefPtr<TestApp> app_;
  std::string dir_;
  std::string log_path_;
  // Tells TearDown whether there is an engine to shut down.
  bool started_ = false;
};

}  // namespace kqtest

#endif  // KQ_TESTS_ENGINE_ENGINE_FIXTURE_H_
