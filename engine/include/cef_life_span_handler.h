#ifndef CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_
#define CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefClient;

// Browser life span. Called on the UI thread unless noted.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_window_open_disposition_t WindowOpenDisposition;

  // A page asks for a popup; called on the IO thread. |windowInfo|, |client|
  // and |settings| may be changed for the popup. Return true to cancel it.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             const CefString& /*target_url*/, const CefString& /*target_frame_name*/,
                             WindowOpenDisposition /*target_disposition*/, bool /*user_gesture*/,
                             const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                             CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                             bool* /*no_javascript_access*/) {
    return false;
  }
  // The browser exists.
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // A close was asked for. Return false to let the engine close the browser.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  // The last call for this browser; drop every reference to it here.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

#endif  // CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_
