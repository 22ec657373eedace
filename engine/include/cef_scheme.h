#ifndef CEF_INCLUDE_CEF_SCHEME_H_
#define CEF_INCLUDE_CEF_SCHEME_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/cef_response.h"

class CefSchemeHandlerFactory;

// Registers a factory for |scheme_name| and, for standard schemes, the host
// |domain_name| (empty matches every host). Replaces an earlier registration
// of the same pair; a null factory removes it.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);

// Removes every registered factory.
bool CefClearSchemeHandlerFactories();

// Registers custom schemes during start-up.
class CefSchemeRegistrar : public CefBaseScoped {
 public:
  virtual bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                               bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                               bool is_csp_bypassing) = 0;
};

// Makes the resource handlers of a scheme. Called on the IO thread.
class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // |browser| and |frame| are null for requests that no browser made. A null
  // result leaves the request to the default handling.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name,
                                               CefRefPtr<CefRequest> request) = 0;
};

#endif  // CEF_INCLUDE_CEF_SCHEME_H_
