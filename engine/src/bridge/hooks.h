// Points where the page bridge (JavaScript contexts in this process) joins
// the browser objects.
#ifndef KQ_ENGINE_SRC_BRIDGE_HOOKS_H_
#define KQ_ENGINE_SRC_BRIDGE_HOOKS_H_

#include "include/cef_frame.h"
#include "include/cef_v8.h"

namespace kqengine {

// The JavaScript context of |frame|, or null when it has none.
CefRefPtr<CefV8Context> FrameV8Context(CefRefPtr<CefFrame> frame);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_HOOKS_H_
