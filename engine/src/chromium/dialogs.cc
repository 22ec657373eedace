/*
 * Puts a page's JavaScript dialogs, context menus and popup requests to the client's CEF handlers
 * and carries the decision back. For dialogs and menus the client receives a callback built on an
 * AnswerRecord, whose hook turns the answer into a protocol command or a menu action. The hooks
 * hold the page weakly, since an answer can come after it has gone. When the client declines, the
 * hook is cleared and a default outcome applies. A popup is instead decided within a single call
 * on the IO thread.
 */
#include "src/chromium/dialogs.h"

#include <cmath>

#include "include/cef_menu_model.h"
#include "src/browser/popups.h"
#include "src/chromium/page.h"
#include "src/core/threads.h"

namespace kqengine {
namespace {

// The menu command that opens the link under the point.
const int kOpenLinkCommand = MENU_ID_USER_FIRST;

}  // namespace

// Asks the client anew each time instead of keeping the handler; null when there is no client or
// it offers none.
CefRefPtr<CefJSDialogHandler> Dialogs::Handler() {
  CefRefPtr<CefClient> client = page_.observer()->Client();
  return client ? client->GetJSDialogHandler() : nullptr;
}

void Dialogs::Open(const std::string& type, const std::string& message, const std::string& default_prompt,
                   const std::string& url) {
  const bool leave_page = type == "beforeunload";
  const bool is_reload = page_.navigation().TakeReloadAsked();
  // The page waits until the dialog is answered; the client may answer on
  // any thread, later.
  auto record = std::make_shared<AnswerRecord>();
  std::weak_ptr<PageCore> weak = page_.weak();
  record->SetOnAnswer([weak](const Answer& answer) {
    auto self = weak.lock();
    if (!self || self->closed())
      return;
    // Only a continued answer with |ok| set accepts; a cancelled one refuses the dialog.
    const bool accept = answer.state == Answer::State::kContinued && answer.ok;
    self->Command("Page.handleJavaScriptDialog", {{"accept", accept}, {"promptText", answer.text}});
  });
  CefRefPtr<CefJSDialogCallback> callback = NewJSDialogCallback(record);
  CefRefPtr<CefJSDialogHandler> handler = Handler();
  bool handled = false;
  bool suppress = false;
  if (handler && leave_page) {
    handled = handler->OnBeforeUnloadDialog(page_.browser(), message, is_reload, callback);
  } else if (handler) {
    // A type that is neither confirm nor prompt is shown as an alert.
    const cef_jsdialog_type_t kind = type == "confirm"  ? JSDIALOGTYPE_CONFIRM
                                     : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                                        : JSDIALOGTYPE_ALERT;
    handled = handler->OnJSDialog(page_.browser(), url, kind, message, default_prompt, callback, suppress);
  }
  if (handled && !suppress) {
    // Kept so that End() can detach the record if the dialog goes away before the client answers.
    open_ = record;
    return;
  }
  // No dialog can be shown here: an unhandled alert or leave-page dialog
  // goes ahead, a question is answered no, a suppressed one false.
  record->SetOnAnswer(nullptr);
  // The hook is already cleared, so a client that kept the callback cannot answer a second time.
  // An alert gives true and a confirm false; with |suppress| set both give false.
  const bool accept = !suppress && (leave_page || type == "alert");
  page_.Command("Page.handleJavaScriptDialog", {{"accept", accept}});
}

// Detaches any unanswered dialog first, so the client is told to reset before it hears that the
// dialog has closed.
void Dialogs::Closed() {
  End(false);
  if (CefRefPtr<CefJSDialogHandler> handler = Handler())
    handler->OnDialogClosed(page_.browser());
}

void Dialogs::End(bool closing) {
  // open_ is emptied before the client is called, so a call that leads back here finds nothing
  // left to end.
  std::shared_ptr<AnswerRecord> open = std::move(open_);
  open_ = nullptr;
  if (!open)
    return;
  const Answer::State state = open->Get().state;
  // An answered dialog needs no reset while the page lives on. When the page is closing, the
  // client is told to reset in either case.
  if (!closing && (state == Answer::State::kContinued || state == Answer::State::kCancelled))
    return;
  // A late answer must not reach the page, where it could settle a different dialog that has
  // opened since.
  open->SetOnAnswer(nullptr);
  if (CefRefPtr<CefJSDialogHandler> handler = Handler())
    handler->OnResetDialogState(page_.browser());
}

void ContextMenu::Show(const Json& m) {
  ContextMenuParamsData d;
  // The page's CSS pixels to the view's.
  d.x = static_cast<int>(std::lround(m.value("x", 0.0) * page_.screencast().ZoomFactor()));
  // Rounded to the nearest pixel: y 10.5 at a zoom factor of 1.25 is 13.125 and becomes 13. A
  // missing coordinate counts as 0.
  d.y = static_cast<int>(std::lround(m.value("y", 0.0) * page_.screencast().ZoomFactor()));
  d.link_url = StringField(m, "link");
  d.source_url = StringField(m, "image");
  d.selection_text = StringField(m, "selection");
  d.editable = m.value("editable", false);
  d.frame_url = StringField(m, "frame");
  d.page_url = page_.observer()->MainFrame() ? page_.observer()->MainFrame()->GetURL().ToString() : std::string();
  d.type_flags = CM_TYPEFLAG_PAGE;
  // The main frame is recognised only by its URL, so a subframe with the same URL as the page does
  // not get the flag.
  if (d.frame_url != d.page_url)
    d.type_flags |= CM_TYPEFLAG_FRAME;
  if (!d.link_url.empty())
    d.type_flags |= CM_TYPEFLAG_LINK;
  if (!d.source_url.empty()) {
    d.type_flags |= CM_TYPEFLAG_MEDIA;
    d.media_type = CM_MEDIATYPE_IMAGE;
  }
  if (!d.selection_text.empty())
    d.type_flags |= CM_TYPEFLAG_SELECTION;
  if (d.editable) {
    // Every edit is announced as possible; neither the undo history nor the clipboard is
    // consulted.
    d.type_flags |= CM_TYPEFLAG_EDITABLE;
    d.edit_state_flags = CM_EDITFLAG_CAN_UNDO | CM_EDITFLAG_CAN_REDO | CM_EDITFLAG_CAN_CUT | CM_EDITFLAG_CAN_COPY |
                         CM_EDITFLAG_CAN_PASTE | CM_EDITFLAG_CAN_DELETE | CM_EDITFLAG_CAN_SELECT_ALL;
  }
  CefRefPtr<CefContextMenuParams> params = NewContextMenuParams(d);
  // The menu a browser shows for what is under the point.
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
  // The first match decides the menu: an editable field, then selected text, then everything else.
  // A link inside selected text therefore gets only "Copy", without the item that opens it.
  if (d.editable) {
    model->AddItem(MENU_ID_UNDO, "Undo");
    model->AddItem(MENU_ID_REDO, "Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, "Cut");
    model->AddItem(MENU_ID_COPY, "Copy");
    model->AddItem(MENU_ID_PASTE, "Paste");
    model->AddItem(MENU_ID_DELETE, "Delete");
    model->AddSeparator();
    model->AddItem(MENU_ID_SELECT_ALL, "Select All");
  } else if (!d.selection_text.empty()) {
    model->AddItem(MENU_ID_COPY, "Copy");
  } else {
    if (!d.link_url.empty()) {
      model->AddItem(kOpenLinkCommand, "Open " + d.link_url);
      model->AddSeparator();
    }
    model->AddItem(MENU_ID_BACK, "Back");
    model->SetEnabled(MENU_ID_BACK, page_.navigation().can_go_back());
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->SetEnabled(MENU_ID_FORWARD, page_.navigation().can_go_forward());
    model->AddItem(MENU_ID_RELOAD, "Reload");
    model->AddSeparator();
    model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
    // Shown but disabled, as RunCommand has no action of its own for it.
    model->SetEnabled(MENU_ID_VIEW_SOURCE, false);
  }
  CefRefPtr<CefClient> client = page_.observer()->Client();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  if (!handler)
    return;
  CefRefPtr<CefFrame> frame = page_.observer()->MainFrame();
  handler->OnBeforeContextMenu(page_.browser(), frame, params, model);
  // The client may have closed the page during the call, or emptied the model to say that it wants
  // no menu.
  if (page_.closed() || model->GetCount() == 0)
    return;
  auto record = std::make_shared<AnswerRecord>();
  std::weak_ptr<PageCore> weak = page_.weak();
  const std::string link = d.link_url;
  record->SetOnAnswer([weak, params, link](const Answer& answer) {
    auto self = weak.lock();
    if (!self)
      return;
    const bool chosen = answer.state == Answer::State::kContinued;
    const int command = answer.command_id, flags = answer.event_flags;
    // The answer's fields are copied out beforehand because the work passed to Ui() may run after
    // the reference to |answer| has ended.
    self->Ui([params, link, chosen, command, flags](PageCore& c) {
      if (chosen)
        c.menu().RunCommand(params, link, command, flags);
      // The command may have closed the page, in which case the dismissal is not reported.
      if (c.closed())
        return;
      CefRefPtr<CefClient> cl = c.observer()->Client();
      CefRefPtr<CefContextMenuHandler> h = cl ? cl->GetContextMenuHandler() : nullptr;
      if (h)
        h->OnContextMenuDismissed(c.browser(), c.observer()->MainFrame());
    });
  });
  if (!handler->RunContextMenu(page_.browser(), frame, params, model, NewRunContextMenuCallback(record))) {
    // No menu of our own can be shown: it is dismissed.
    record->SetOnAnswer(nullptr);
    handler->OnContextMenuDismissed(page_.browser(), frame);
  }
}

void ContextMenu::RunCommand(CefRefPtr<CefContextMenuParams> params, const std::string& link, int command,
                             int flags) {
  CefRefPtr<CefClient> client = page_.observer()->Client();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  // The client goes first and by returning true replaces the built-in action. This also lets it
  // use the id of kOpenLinkCommand, which lies in the user range, for an item of its own.
  if (handler && handler->OnContextMenuCommand(page_.browser(), page_.observer()->MainFrame(), params, command,
                                               static_cast<cef_event_flags_t>(flags)))
    return;
  // The client's handler may have closed the page without claiming the command.
  if (page_.closed())
    return;
  switch (command) {
    case MENU_ID_BACK: page_.navigation().MoveInHistory(-1); break;
    case MENU_ID_FORWARD: page_.navigation().MoveInHistory(1); break;
    case MENU_ID_RELOAD: page_.navigation().Reload(false); break;
    case MENU_ID_RELOAD_NOCACHE: page_.navigation().Reload(true); break;
    case MENU_ID_STOPLOAD: page_.navigation().Stop(); break;
    case MENU_ID_UNDO: page_.input().Edit(EditCommand::kUndo); break;
    case MENU_ID_REDO: page_.input().Edit(EditCommand::kRedo); break;
    case MENU_ID_CUT: page_.input().Edit(EditCommand::kCut); break;
    case MENU_ID_COPY: page_.input().Edit(EditCommand::kCopy); break;
    case MENU_ID_PASTE: page_.input().Edit(EditCommand::kPaste); break;
    case MENU_ID_DELETE: page_.input().Edit(EditCommand::kDelete); break;
    case MENU_ID_SELECT_ALL: page_.input().Edit(EditCommand::kSelectAll); break;
    case kOpenLinkCommand:
      if (!link.empty())
        page_.navigation().Navigate(link, TT_LINK);
      break;
    default: break;
  }
}

void OfferPopup(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& name, bool user_gesture) {
  if (!browser)
    return;
  // Chromium names the blank page when the page gave no URL: the client
  // hears an empty one, and the popup shows the blank page all the same.
  const std::string target_url = url == "about:blank" ? std::string() : url;
  // The captured reference keeps the browser object alive until the task runs.
  threads::PostClosure(TID_IO, [browser, url, target_url, name, user_gesture]() {
    CefRefPtr<CefClient> opener = browser->GetHost()->GetClient();
    CefRefPtr<CefLifeSpanHandler> handler = opener ? opener->GetLifeSpanHandler() : nullptr;
    if (!handler)
      return;
    CefPopupFeatures features;
    CefWindowInfo window_info;
    CefBrowserSettings settings;
    // The popup shares its opener's client unless OnBeforePopup puts another in its place; the
    // window info and settings can be changed the same way.
    CefRefPtr<CefClient> client = opener;
    bool no_javascript_access = false;
    const bool cancelled = handler->OnBeforePopup(browser, browser->GetMainFrame(), target_url, name, WOD_NEW_POPUP,
                                                  user_gesture, features, window_info, client, settings,
                                                  &no_javascript_access);
    // OnBeforePopup returns true to refuse the popup, and then no browser is created.
    if (!cancelled)
      CreatePopupBrowser(browser, window_info, client, url, settings);
  });
}

}  // namespace kqengine
