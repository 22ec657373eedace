/*
 * Plays a page's paints, popup widget, cursor and focus requests through its observer, and reads
 * the client's input and edit commands back from the engine's call record. The reading functions
 * find calls only if RecordCalls(true) came before them.
 */
#include "testing/render_testing.h"

#include "src/bridge/focused_frame.h"
#include "testing/engine_testing.h"

namespace kqengine {
namespace testing {

namespace {

// A null browser becomes identifier 0, so the reading functions need no null check of their own.
int IdOf(CefRefPtr<CefBrowser> browser) { return browser ? browser->GetIdentifier() : 0; }

bool Raise(CefRefPtr<CefBrowser> browser, const std::function<void(PageObserver&)>& event) {
  return browser && InjectPageEvent(IdOf(browser), event);
}

// Compared by exact text with the recorded method names; a call whose name is not listed is left
// out of InputCalls.
const char* const kInputMethods[] = {"SendKeyEvent", "SendMouseClickEvent", "SendMouseMoveEvent",
                                     "SendMouseWheelEvent", "SendFocusEvent"};
const char* const kEditMethods[] = {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "SelectAll", "ViewSource"};

// The array's length is deduced as N, so a table can grow without a count or end marker.
template <size_t N>
bool OneOf(const std::string& method, const char* const (&names)[N]) {
  for (const char* name : names)
    if (method == name)
      return true;
  return false;
}

}  // namespace

// The buffer's size is not compared with the dimensions: at four bytes a pixel, a 2 by 2 paint
// needs 16 bytes.
bool RaisePaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                const std::vector<CefRect>& dirty_rects, const std::vector<uint8_t>& bgra, int width,
                int height) {
  return Raise(browser, [&](PageObserver& page) { page.OnPaint(type, dirty_rects, bgra.data(), width, height); });
}

bool RaisePopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  return Raise(browser, [&](PageObserver& page) { page.OnPopupShow(show); });
}

bool RaisePopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  return Raise(browser, [&](PageObserver& page) { page.OnPopupSize(rect); });
}

bool RaiseCursorChange(CefRefPtr<CefBrowser> browser, cef_cursor_type_t type,
                       const std::vector<uint8_t>& bgra, int width, int height, int hotspot_x,
                       int hotspot_y) {
  // The info's buffer is writable in the API; the handler gets a copy it may not keep.
  std::vector<uint8_t> image = bgra;
  CefCursorInfo info;
  info.hotspot.x = hotspot_x;
  info.hotspot.y = hotspot_y;
  info.image_scale_factor = 1.0f;
  // An empty vector's data() may be non-null, so the missing image is made an explicit null. The
  // copy outlives the event because Raise waits for it.
  info.buffer = image.empty() ? nullptr : image.data();
  info.size.width = width;
  info.size.height = height;
  return Raise(browser, [&](PageObserver& page) { page.OnCursorChange(type, info); });
}

bool RaiseSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) {
  bool refused = false;
  // Raise's own result is dropped: false means either that the focus was accepted or that there
  // was no open browser to ask.
  Raise(browser, [&](PageObserver& page) { refused = page.OnSetFocus(source); });
  return refused;
}

bool AskViewRect(CefRefPtr<CefBrowser> browser, CefRect* rect) {
  bool given = false;
  // With no open browser the event does not run and the caller's rectangle keeps its old contents.
  Raise(browser, [&](PageObserver& page) { given = page.GetViewRect(*rect); });
  return given;
}

std::vector<InputCall> InputCalls(CefRefPtr<CefBrowser> browser) {
  std::vector<InputCall> out;
  for (const CallRecord& call : CallsOf(IdOf(browser)))
    if (OneOf(call.method, kInputMethods))
      out.push_back(call);
  return out;
}

// An empty method name counts every call on the browser, as CallsOf then does not filter.
size_t CallCount(CefRefPtr<CefBrowser> browser, const std::string& method) {
  return CallsOf(IdOf(browser), method).size();
}

size_t EditCallCount(CefRefPtr<CefBrowser> browser) {
  size_t n = 0;
  // Each match adds 1: recorded calls Undo, SendKeyEvent and Copy give 2.
  for (const CallRecord& call : CallsOf(IdOf(browser)))
    n += OneOf(call.method, kEditMethods);
  return n;
}

// Set directly on the calling thread, not through the observer. Any value other than kNone and
// kInvalid selects the main frame.
void SetFocusedFrame(CefRefPtr<CefBrowser> browser, FocusedFrame frame) {
  focused_frame::Set(IdOf(browser), frame == FocusedFrame::kNone      ? focused_frame::State::kNone
                                    : frame == FocusedFrame::kInvalid ? focused_frame::State::kInvalid
                                                                      : focused_frame::State::kMain);
}

}  // namespace testing
}  // namespace kqengine
