#ifndef CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_
#define CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_

#include <vector>

#include "include/cef_callback.h"
#include "include/cef_cookie.h"
#include "include/cef_request_context_handler.h"
#include "include/cef_values.h"

class CefSchemeHandlerFactory;

// Told the result of a host name lookup.
class CefResolveCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnResolveCompleted(cef_errorcode_t result, const std::vector<CefString>& resolved_ips) = 0;
};

// The state shared by a group of browsers: cookies, scheme handlers,
// preferences.
class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // The context browsers use when given none.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);
  // A context that shares storage with |other|.
  static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsSharingWith(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsGlobal() = 0;
  virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
  virtual CefString GetCachePath() = 0;
  // The context's cookie manager; |callback| runs on the IO thread once the
  // store is ready.
  virtual CefRefPtr<CefCookieManager> GetDefaultCookieManager(CefRefPtr<CefCompletionCallback> callback) = 0;
  virtual bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                            CefRefPtr<CefSchemeHandlerFactory> factory) = 0;
  virtual bool ClearSchemeHandlerFactories() = 0;
  virtual void PurgePluginListCache(bool reload_pages) = 0;
  virtual bool HasPreference(const CefString& name) = 0;
  virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) = 0;
  virtual bool CanSetPreference(const CefString& name) = 0;
  virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
  virtual void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) = 0;
  virtual void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) = 0;
  virtual void ResolveHost(const CefString& origin, CefRefPtr<CefResolveCallback> callback) = 0;
  virtual cef_errorcode_t ResolveHostCached(const CefString& origin, std::vector<CefString>& resolved_ips) = 0;
};

#endif  // CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_
