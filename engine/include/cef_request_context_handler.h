#ifndef CEF_INCLUDE_CEF_REQUEST_CONTEXT_HANDLER_H_
#define CEF_INCLUDE_CEF_REQUEST_CONTEXT_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_cookie.h"

class CefRequestContext;

// Customises a request context.
class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_plugin_policy_t PluginPolicy;

  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> /*request_context*/) {}
  // The cookie manager for this context; null uses the context's default.
  virtual CefRefPtr<CefCookieManager> GetCookieManager() { return nullptr; }
};

#endif  // CEF_INCLUDE_CEF_REQUEST_CONTEXT_HANDLER_H_
