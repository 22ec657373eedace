#ifndef CEF_INCLUDE_CEF_PRINT_HANDLER_H_
#define CEF_INCLUDE_CEF_PRINT_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Printing on Linux. This engine does not print; kept for the handler shape.
class CefPrintHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnPrintStart(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual void OnPrintReset() {}
};

#endif  // CEF_INCLUDE_CEF_PRINT_HANDLER_H_
