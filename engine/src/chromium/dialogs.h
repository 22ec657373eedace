// What a page asks the client to decide: its JavaScript dialogs (alert,
// confirm, prompt, leave-page), the windows it opens (offered as popups),
// and its context menus. Each goes to the client's handler; an unanswered
// one is settled as a browser without such a handler would.
#ifndef KQ_ENGINE_SRC_CHROMIUM_DIALOGS_H_
#define KQ_ENGINE_SRC_CHROMIUM_DIALOGS_H_

#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_jsdialog_handler.h"
#include "src/browser/event_objects.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

class PageCore;

// The JavaScript dialog of a page.
class Dialogs {
 public:
  explicit Dialogs(PageCore& page) : page_(page) {}

  // UI.
  void Open(const std::string& type, const std::string& message, const std::string& default_prompt,
            const std::string& url);
  // Chromium closed the dialog (also itself, when the page navigates away).
  void Closed();
  // The open dialog has ended. Unless the client answered it (or
  // |closing|, which ends it whatever the answer), the client is told to
  // reset its dialog state and a late answer goes nowhere.
  void End(bool closing);

 private:
  CefRefPtr<CefJSDialogHandler> Handler();

  PageCore& page_;
  // The page's dialog the client was offered, until Chromium reports it closed. UI.
  std::shared_ptr<AnswerRecord> open_;
};

// The context menu of a page, as a browser shows it for what is under the point.
class ContextMenu {
 public:
  explicit ContextMenu(PageCore& page) : page_(page) {}

  // UI: the helper world's report of a menu asked for.
  void Show(const Json& report);

 private:
  void RunCommand(CefRefPtr<CefContextMenuParams> params, const std::string& link, int command, int flags);

  PageCore& page_;
};

// A window the page opened, offered to the client on the IO thread as any
// popup; the window itself is closed already.
void OfferPopup(CefRefPtr<CefBrowser> opener, const std::string& url, const std::string& name, bool user_gesture);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_DIALOGS_H_
