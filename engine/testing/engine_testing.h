// Test support: lets a test find the engine's browsers, run code on the
// engine's threads, play a page's events and read back what clients asked of
// the engine. Exported from kq_cef so that a test and the library under test
// share the one engine of the process.
//
// Threads: in single-threaded mode the UI thread is the thread that called
// CefInitialize (the host's); call the UI functions below from it, where they
// run at once. In multi-threaded mode they post to the engine's UI thread
// and wait.
#ifndef KQ_ENGINE_TESTING_ENGINE_TESTING_H_
#define KQ_ENGINE_TESTING_ENGINE_TESTING_H_

#include <functional>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "src/core/call_record.h"
#include "src/browser/event_objects.h"
#include "src/chromium/backend.h"
#include "src/chromium/tools_relay.h"
#include "src/browser/page_backend.h"

namespace kqengine {
namespace testing {

using kqengine::CallRecord;
using kqengine::InitRecord;
using kqengine::PageObserver;

// Engine state.
bool EngineRunning();
bool MultiThreadedLoop();
// The threads of this process whose name marks them as the engine's. The
// kernel can list a thread for a moment after its join returned; entries of
// threads the engine joined are waited out (within seconds), so the count is
// exact: a thread that was not joined always counts.
size_t EngineThreadCount();

// Page backends. Without a "--kq-page-backend" switch an engine runs on
// Chromium when it is installed; tests that play the page themselves call
// PreferBuiltinPages() before the engine starts to keep the built-in pages.
void PreferBuiltinPages();
// Switches added to the command line of the Chromium browsers that engines
// started from now on launch (e.g. a net log); empty to add none.
void SetExtraChromiumSwitches(const std::vector<std::string>& switches);
// The Chromium browser's process id while the engine runs on Chromium,
// else -1.
int ChromiumProcessId();
// A DevTools command to the Chromium browser itself (|identifier| 0) or to
// the page of engine browser |identifier|, |params| a JSON object; waits up
// to |timeout_ms| for the reply (0: sends without waiting). |reply| gets the result as JSON, or the
// error text. False when the command failed or there is no such page.
bool ChromiumCommand(int identifier, const std::string& method, const std::string& params, std::string* reply,
                     int timeout_ms = 10000);
// Frame counts of the Chromium page of engine browser |identifier| (see
// src/chromium/backend.h); false when it has none.
bool ChromiumFrameCounts(int identifier, bool keep_encoded, kqengine::ChromiumFrameStats* stats);
// What the Chromium developer tools of engine browser |identifier| relayed
// (see src/chromium/tools_relay.h); false when it is not such a page.
bool ChromiumToolsTraffic(int identifier, kqengine::ToolsTraffic* traffic);

// The open browsers, in creation order: a closed one is no longer found.
std::vector<CefRefPtr<CefBrowser>> AllBrowsers();
CefRefPtr<CefBrowser> FindBrowser(int identifier);
CefRefPtr<CefBrowser> NewestBrowser();
CefRefPtr<CefBrowser> BrowserAt(size_t creation_index);
// The newest browser made for |client|; null when none was.
CefRefPtr<CefBrowser> BrowserOfClient(const CefClient* client);
size_t OpenBrowserCount();
bool IsClosed(int identifier);
bool IsWindowless(int identifier);
bool IsDevTools(int identifier);
// For a developer-tools browser: the browser it inspects (0 otherwise).
int InspectedBrowserOf(int identifier);

// Threads. RunOnThread returns once |fn| ran (false when the thread takes no
// tasks). PumpEngine runs the pending UI work in single-threaded mode and
// does nothing otherwise. WaitUntil checks |condition|, running |pump|
// (PumpEngine when null) between checks, until it holds or |timeout_ms|
// passes.
bool RunOnThread(CefThreadId thread, std::function<void()> fn);
void PumpEngine();
bool WaitUntil(const std::function<bool()>& condition, const std::function<void()>& pump = nullptr,
               int timeout_ms = 10000);

// Page events: runs |event| on the UI thread with the observer of browser
// |identifier|'s page, as the page itself would report. False when that
// browser does not exist or has closed.
bool InjectPageEvent(int identifier, const std::function<void(PageObserver&)>& event);
// The document the page of |identifier| holds (the HTML given to LoadString
// or the body a scheme handler served); empty when it has none.
std::string DocumentOf(int identifier);

// Leave-page handlers of built-in pages (UI thread, as InjectPageEvent):
// gives the current document of |browser| a handler with |message|, so the
// next navigation, reload, history move or unforced close asks the client's
// OnBeforeUnloadDialog first. False when the browser has no built-in page.
bool SetBeforeUnloadHandler(CefRefPtr<CefBrowser> browser, const std::string& message);
bool ClearBeforeUnloadHandler(CefRefPtr<CefBrowser> browser);
// The answers the client gave those dialogs, in order.
std::vector<kqengine::Answer> BeforeUnloadAnswers(CefRefPtr<CefBrowser> browser);

// What clients asked: every call on browsers, hosts and frames, in order,
// from RecordCalls(true) on (the engine keeps none otherwise; the test
// fixtures ask for them in their set-up).
void RecordCalls(bool on);
std::vector<CallRecord> Calls();
// The calls on one browser, of one method when |method| is not empty.
std::vector<CallRecord> CallsOf(int identifier, const std::string& method = std::string());
// The calls of one method on any browser.
std::vector<CallRecord> CallsNamed(const std::string& method);
void ClearCalls();
// The URLs that |browser|'s main frame was asked to load (LoadURL,
// LoadRequest and LoadString), in order.
std::vector<std::string> LoadsOf(CefRefPtr<CefBrowser> browser);
// What CefInitialize received, and the switches on the command line after
// the application's OnBeforeCommandLineProcessing.
InitRecord GetInitRecord();
// The switches of the browser process's command line, in order.
std::vector<std::string> CommandLineSwitches();

}  // namespace testing
}  // namespace kqengine

#endif  // KQ_ENGINE_TESTING_ENGINE_TESTING_H_
