// The client's input to a page: keys, mouse and wheel (from the view's
// pixels to the page's zoomed CSS pixels), focus, edit commands; and the
// cursor the page shows under the mouse, as the helper world reports it.
// Input goes to the open select list first.
#ifndef KQ_ENGINE_SRC_CHROMIUM_INPUT_H_
#define KQ_ENGINE_SRC_CHROMIUM_INPUT_H_

#include "include/cef_browser.h"
#include "src/browser/page_backend.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

class PageCore;

class Input {
 public:
  explicit Input(PageCore& page) : page_(page) {}

  // UI.
  void Key(const CefKeyEvent& event);
  void MouseClick(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up, int clicks);
  void MouseMove(const CefMouseEvent& event);
  void MouseWheel(const CefMouseEvent& event, int dx, int dy);
  void Focus(bool focus);
  void Edit(EditCommand command);
  // The helper world's report of the cursor under the mouse.
  void OnCursorReport(const Json& report);

 private:
  PageCore& page_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_INPUT_H_
