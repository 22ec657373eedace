// Process-wide engine state: started by CefInitialize, ended by CefShutdown.
#ifndef KQ_ENGINE_SRC_CORE_CONTEXT_H_
#define KQ_ENGINE_SRC_CORE_CONTEXT_H_

#include "include/cef_app.h"

namespace kqengine {
namespace context {

// True from a successful CefInitialize until CefShutdown begins.
bool Running();
bool MultiThreaded();
CefSettings Settings();
// The application given to CefInitialize; null outside that time.
CefRefPtr<CefApp> App();
// Browser identifiers count up from 1 for the life of the process.
int NextBrowserId();

}  // namespace context
}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_CONTEXT_H_
