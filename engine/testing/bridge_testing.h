// Test support for the page bridge, local content and cookies: play the page's
// script side and issue requests the way a page would.
//
// The render side runs on the engine's UI thread. The functions here hop there
// and wait (they run at once when called on it, as a host thread inside or
// outside kqb_tick is in single-threaded mode), so they may be called from the
// test's thread in either loop mode.
#ifndef KQENGINE_TESTING_BRIDGE_TESTING_H_
#define KQENGINE_TESTING_BRIDGE_TESTING_H_

#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"

namespace kqengine {
namespace testing {

struct PageScriptResult {
  bool ran = false;        // the frame had a live script context
  int calls = 0;           // function calls made
  bool threw = false;      // the script ended with an exception
  std::string exception;   // its message
};

// Starts a new document in the main frame: the frame's old script context is
// released and a new one announced to the application's render process
// handler (OnContextCreated). False when there is no main frame.
bool NewMainFrameContext(CefRefPtr<CefBrowser> browser);

// Runs page script in the main frame's current context. The script is a list
// of calls of global functions with literal arguments and assignments of
// literals to globals, e.g. _kqb_event(5, "hello"); _kqb_event = 0
PageScriptResult RunMainFrameScript(CefRefPtr<CefBrowser> browser,
                                    const std::string& script);

struct GlobalProperty {
  bool present = false;
  bool function = false;
  bool enumerable = false;  // listed by the page's for-in over the global object
  std::string function_name;
};

GlobalProperty InspectMainFrameGlobal(CefRefPtr<CefBrowser> browser,
                                      const std::string& name);

// The page's `delete name` on the global object; false when refused.
bool DeleteMainFrameGlobal(CefRefPtr<CefBrowser> browser,
                           const std::string& name);

// Hands a process message with these arguments to the browser's client as the
// render side would, on the UI thread; returns what the client's
// OnProcessMessageReceived returned.
bool DeliverToClient(CefRefPtr<CefBrowser> browser, const std::string& name,
                     int int_argument, const std::string& string_argument);

struct RequestResult {
  bool completed = false;  // false: no answer within the timeout
  bool handled = false;    // a scheme handler factory answered
  cef_errorcode_t error = ERR_NONE;  // the handler failed or cancelled
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::string body;
};

// Issues a GET for |url| through the registered scheme handler factories on
// the IO thread, as a page of |browser| (may be empty) would, and waits.
RequestResult Request(CefRefPtr<CefBrowser> browser, const std::string& url,
                      int timeout_ms = 20000);

}  // namespace testing
}  // namespace kqengine

#endif  // KQENGINE_TESTING_BRIDGE_TESTING_H_
