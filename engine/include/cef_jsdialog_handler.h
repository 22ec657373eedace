#ifndef CEF_INCLUDE_CEF_JSDIALOG_HANDLER_H_
#define CEF_INCLUDE_CEF_JSDIALOG_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Answers a JavaScript dialog, now or later.
class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  // |user_input| is used only for prompts.
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

// JavaScript dialogs. Called on the UI thread.
class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_jsdialog_type_t JSDialogType;

  // Return true to handle the dialog (now or later through |callback|); false
  // shows the default dialog. Set |suppress_message| to answer false at once.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*origin_url*/,
                          JSDialogType /*dialog_type*/, const CefString& /*message_text*/,
                          const CefString& /*default_prompt_text*/,
                          CefRefPtr<CefJSDialogCallback> /*callback*/, bool& /*suppress_message*/) {
    return false;
  }
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*message_text*/,
                                    bool /*is_reload*/, CefRefPtr<CefJSDialogCallback> /*callback*/) {
    return false;
  }
  // Pending dialogs are cancelled, for instance by a navigation.
  virtual void OnResetDialogState(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual void OnDialogClosed(CefRefPtr<CefBrowser> /*browser*/) {}
};

#endif  // CEF_INCLUDE_CEF_JSDIALOG_HANDLER_H_
