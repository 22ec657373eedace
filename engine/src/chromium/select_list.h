// A page's open drop-down select list: the helper world reports the select
// (scripts/select_popup.js), SelectPopup places it and follows the input,
// and this part paints it as the popup widget through the helper world and
// hands the user's choice back to the page.
#ifndef KQ_ENGINE_SRC_CHROMIUM_SELECT_LIST_H_
#define KQ_ENGINE_SRC_CHROMIUM_SELECT_LIST_H_

#include <cstdint>
#include <functional>
#include <string>

#include "include/internal/cef_types_wrappers.h"
#include "src/chromium/devtools_connection.h"
#include "src/chromium/select_popup.h"

namespace kqengine {

class PageCore;

class SelectList {
 public:
  explicit SelectList(PageCore& page) : page_(page) {}

  // UI: a report of the helper world |context|: a list opened or changed
  // ("select"), or closed by the page ("selectclose").
  void OnReport(const std::string& kind, const Json& report, int context);
  // Applies an input event to the open list; true when the page does not get the event.
  bool Input(const SelectPopup::Outcome& outcome);
  SelectPopup& popup() { return popup_; }
  // Closes the list, telling the client when it showed; |tell_helper| when
  // the helper world may still hold it.
  void Hide(bool tell_helper);
  // A helper world has gone: a list it held closes.
  void ContextDestroyed(int context);
  // The page is closing: the list goes with no report.
  void Close() { popup_.Close(); }

 private:
  void Open(const Json& report, int context);
  void Paint();
  // Evaluates in the helper world of the open list; |done| gets the value, or null.
  void EvaluateInWorld(const std::string& expression, std::function<void(PageCore&, const Json*)> done);

  PageCore& page_;
  // UI.
  SelectPopup popup_;
  int context_ = 0;     // the helper world that reported the open list
  bool shown_ = false;  // the client was told the popup shows
  CefRect reported_;    // and where
  uint64_t paints_ = 0, painted_ = 0;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_SELECT_LIST_H_
