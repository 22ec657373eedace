// Test support for frames, input and cursors: raise a page's paints, popup widget, cursor
// and focus requests in a browser, and read back the input the client sent it.
//
// Each Raise* runs on the UI thread with the page observer of |browser|, as the page itself
// would report, and returns once the client's handler has returned: at once when called on
// the UI thread (the host's thread in single-threaded mode), else after waiting for it.
// They return false when the browser does not exist or has closed.
#ifndef KQ_ENGINE_TESTING_RENDER_TESTING_H_
#define KQ_ENGINE_TESTING_RENDER_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_render_handler.h"
#include "src/core/call_record.h"

namespace kqengine {
namespace testing {

// |bgra|: width * height pixels, top row first.
bool RaisePaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                const std::vector<CefRect>& dirty_rects, const std::vector<uint8_t>& bgra, int width,
                int height);
bool RaisePopupShow(CefRefPtr<CefBrowser> browser, bool show);
bool RaisePopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
// |bgra| empty: the cursor info carries no image buffer.
bool RaiseCursorChange(CefRefPtr<CefBrowser> browser, cef_cursor_type_t type,
                       const std::vector<uint8_t>& bgra, int width, int height, int hotspot_x,
                       int hotspot_y);
// What the focus handler answered: true refuses the focus.
bool RaiseSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source);
// The view rectangle as the render handler reports it; false when it reports none.
bool AskViewRect(CefRefPtr<CefBrowser> browser, CefRect* rect);

// The input sent to the browser's host (SendKeyEvent, SendMouseClickEvent,
// SendMouseMoveEvent, SendMouseWheelEvent, SendFocusEvent), in order, with every argument.
using InputCall = CallRecord;
std::vector<InputCall> InputCalls(CefRefPtr<CefBrowser> browser);
// Calls of one method on the browser, its host or its frames.
size_t CallCount(CefRefPtr<CefBrowser> browser, const std::string& method);
// Edit commands run on the browser's frames (Undo ... ViewSource).
size_t EditCallCount(CefRefPtr<CefBrowser> browser);

// What GetFocusedFrame hands out from now on: the main frame (the default), a frame that is
// no longer valid, or none.
enum class FocusedFrame { kMain, kInvalid, kNone };
void SetFocusedFrame(CefRefPtr<CefBrowser> browser, FocusedFrame frame);

}  // namespace testing
}  // namespace kqengine

#endif  // KQ_ENGINE_TESTING_RENDER_TESTING_H_
