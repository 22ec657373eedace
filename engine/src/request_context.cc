// Request contexts. Every context shares the one cookie store and scheme
// registry of the process; a context made with its own settings still keeps
// its handler and cache path.
#include <mutex>

#include "include/cef_request_context.h"
#include "include/cef_scheme.h"

namespace kqengine {
namespace {

class RequestContextImpl : public CefRequestContext {
 public:
  RequestContextImpl(bool is_global, const std::string& cache_path, CefRefPtr<CefRequestContextHandler> handler)
      : is_global_(is_global), cache_path_(cache_path), handler_(handler) {}

  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  // True for each non-null context, even one with another cache path, because cookies and schemes
  // are process-wide; null gives false.
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override { return other != nullptr; }
  bool IsGlobal() override { return is_global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefString GetCachePath() override { return cache_path_; }
  CefRefPtr<CefCookieManager> GetDefaultCookieManager(CefRefPtr<CefCompletionCallback> callback) override {
    return CefCookieManager::GetGlobalManager(callback);
  }
  // A factory registered here also serves the other contexts; the result is whatever the
  // process-wide function returns.
  bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                    CefRefPtr<CefSchemeHandlerFactory> factory) override {
    return CefRegisterSchemeHandlerFactory(scheme_name, domain_name, factory);
  }
  // Also drops the factories that were registered through other contexts.
  bool ClearSchemeHandlerFactories() override { return CefClearSchemeHandlerFactories(); }
  void PurgePluginListCache(bool) override {}
  bool HasPreference(const CefString&) override { return false; }
  CefRefPtr<CefValue> GetPreference(const CefString&) override { return nullptr; }
  // An empty dictionary, not null, so a caller can list its keys without a check.
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool) override { return CefDictionaryValue::Create(); }
  bool CanSetPreference(const CefString&) override { return false; }
  // Refuses each name and leaves the value unread; for the name "foo" the error is "Trying to
  // modify an unregistered preference: foo".
  bool SetPreference(const CefString& name, CefRefPtr<CefValue>, CefString& error) override {
    error = "Trying to modify an unregistered preference: " + name.ToString();
    return false;
  }
  void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) override {
    // The callback runs on the caller's thread before this method returns, so the caller must not
    // hold a lock that the callback also takes.
    if (callback)
      callback->OnComplete();
  }
  void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) override {
    if (callback)
      callback->OnComplete();
  }
  void ResolveHost(const CefString&, CefRefPtr<CefResolveCallback> callback) override {
    // Offline: no name resolves.
    if (callback)
      callback->OnResolveCompleted(ERR_NAME_NOT_RESOLVED, std::vector<CefString>());
  }
  cef_errorcode_t ResolveHostCached(const CefString&, std::vector<CefString>& resolved_ips) override {
    // Emptied so that addresses from an earlier call are not taken for this host's.
    resolved_ips.clear();
    return ERR_NAME_NOT_RESOLVED;
  }

 private:
  const bool is_global_;
  const std::string cache_path_;
  const CefRefPtr<CefRequestContextHandler> handler_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace
}  // namespace kqengine

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  static std::mutex mutex;
  // The pointer is on the heap and is not deleted, so the context is not destroyed by static
  // destructors at exit. The lock makes concurrent first calls agree on one object, which IsSame
  // needs because it compares addresses.
  static CefRefPtr<CefRequestContext>* global = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!global)
    global = new CefRefPtr<CefRequestContext>(new kqengine::RequestContextImpl(true, std::string(), nullptr));
  return *global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  // ToString copies the path out of the caller's struct, which need not outlive this call.
  return new kqengine::RequestContextImpl(false, CefString(&settings.cache_path).ToString(), handler);
}

// Takes over the cache path alone: the handler of |other| is not inherited and |other| is not kept
// alive. A null |other| gives an empty path.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  std::string cache_path = other ? other->GetCachePath().ToString() : std::string();
  return new kqengine::RequestContextImpl(false, cache_path, handler);
}
