// The render side of the engine. It runs in-process on the UI thread: each
// new document gets a script context, announced to the application's render
// process handler, and process messages travel between the two sides as
// posted UI tasks.
#ifndef KQ_ENGINE_SRC_BRIDGE_RENDER_H_
#define KQ_ENGINE_SRC_BRIDGE_RENDER_H_

#include <functional>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "src/bridge/hooks.h"

namespace kqengine {

// Value model hooks (bridge_v8.cpp).
CefRefPtr<CefV8Context> NewScriptContext(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame);
void InvalidateScriptContext(CefRefPtr<CefV8Context> context);
// The names of |object|'s properties that hold functions, hidden ones too.
std::vector<std::string> FunctionPropertyNames(CefRefPtr<CefV8Value> object);
// Page-script assignment: ignored (false) for a read-only property.
bool AssignProperty(CefRefPtr<CefV8Value> object, const CefString& key,
                    CefRefPtr<CefV8Value> value);

// The application whose render process handler the render side calls: set by
// CefInitialize, cleared by CefShutdown.
void SetRenderApplication(CefRefPtr<CefApp> app);

// UI thread. Makes a fresh context for the document now in |frame|: the
// frame's previous context is released (OnContextReleased) and the new one
// announced (OnContextCreated) to the render process handler of the
// application given to CefInitialize.
CefRefPtr<CefV8Context> CreateFrameContext(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame);
// FrameV8Context (src/bridge/hooks.h) gives the frame's current context.
// UI thread. What |function| throws when it is given too few arguments, by
// argument count: it is called in |context| with 0, 1, ... undefined
// arguments up to the first count at which it does not throw, and the process
// messages it sends meanwhile are dropped. Empty when it throws at no count,
// or still throws at |most| arguments.
std::vector<std::string> TooFewArgumentsTexts(CefRefPtr<CefV8Context> context,
                                              CefRefPtr<CefV8Value> function,
                                              int most);
// UI thread. Releases every context of the browser (it is closing).
void ReleaseBrowserContexts(CefRefPtr<CefBrowser> browser);

// CefBrowser::SendProcessMessage: PID_BROWSER delivers to the client's
// OnProcessMessageReceived, PID_RENDERER to the render process handler's,
// each as a later UI task with a read-only copy of the message. A message
// for the browser side is dropped when |wanted| says no by then.
bool SendProcessMessage(CefRefPtr<CefBrowser> browser,
                        CefProcessId target_process,
                        CefRefPtr<CefProcessMessage> message,
                        std::function<bool()> wanted = nullptr);
// A read-only copy of |message| for its receiver (bridge_process_message.cpp).
CefRefPtr<CefProcessMessage> MakeReceivedMessage(
    CefRefPtr<CefProcessMessage> message);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_RENDER_H_
