// Request contexts. Every context shares the one scheme registry of the
// process. Cookies are kept per context, as in a browser: the global context
// has the global store, a context made with its own settings a store of its
// own, and a context made from another shares that one's.
#include <mutex>

#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "src/core/threads.h"

namespace kqengine {
namespace {

// A context is fixed at construction: its fields are const, so the getters need no lock.
// Preferences, connections and certificate exceptions are not kept, so those methods give fixed
// answers.
class RequestContextImpl : public CefRequestContext {
 public:
  RequestContextImpl(bool is_global, const std::string& cache_path, CefRefPtr<CefRequestContextHandler> handler,
                     CefRefPtr<CefCookieManager> cookies)
      : is_global_(is_global), cache_path_(cache_path), handler_(handler), cookies_(cookies) {}

  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override {
    // Sharing is judged by the cookie store alone: a context and one made from it match, two with
    // separate managers do not. A null context shares with nobody.
    return other && other->GetDefaultCookieManager(nullptr).get() == cookies_.get();
  }
  bool IsGlobal() override { return is_global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefString GetCachePath() override { return cache_path_; }
  CefRefPtr<CefCookieManager> GetDefaultCookieManager(CefRefPtr<CefCompletionCallback> callback) override {
    // The store is returned at once and the callback runs as a task on the IO thread; the callers
    // in this file pass null and post nothing.
    if (callback)
      threads::PostClosure(TID_IO, [callback]() { callback->OnComplete(); });
    return cookies_;
  }
  bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                    CefRefPtr<CefSchemeHandlerFactory> factory) override {
    return CefRegisterSchemeHandlerFactory(scheme_name, domain_name, factory);
  }
  // Clears the registry for every context, not just the factories registered through this one.
  bool ClearSchemeHandlerFactories() override { return CefClearSchemeHandlerFactories(); }
  void PurgePluginListCache(bool) override {}
  bool HasPreference(const CefString&) override { return false; }
  CefRefPtr<CefValue> GetPreference(const CefString&) override { return nullptr; }
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool) override { return CefDictionaryValue::Create(); }
  bool CanSetPreference(const CefString&) override { return false; }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue>, CefString& error) override {
    // Every name counts as unregistered, so a write fails with its reason in |error|.
    error = "Trying to modify an unregistered preference: " + name.ToString();
    return false;
  }
  void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) override {
    // Nothing is kept to clear, so the callback runs before this returns, on the caller's thread.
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
    // Clears what the caller left in the list, so a failed lookup cannot be read as old addresses.
    resolved_ips.clear();
    return ERR_NAME_NOT_RESOLVED;
  }

 private:
  const bool is_global_;
  const std::string cache_path_;
  const CefRefPtr<CefRequestContextHandler> handler_;
  const CefRefPtr<CefCookieManager> cookies_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace
}  // namespace kqengine

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  static std::mutex mutex;
  // Made on the first call and never deleted, so no static destructor releases the context at
  // process exit. The mutex keeps two first callers from each making one.
  static CefRefPtr<CefRequestContext>* global = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!global)
    global = new CefRefPtr<CefRequestContext>(new kqengine::RequestContextImpl(
        true, std::string(), nullptr, CefCookieManager::GetGlobalManager(nullptr)));
  return *global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  // The cache path goes both to the context, which only reports it, and to the cookie manager.
  const std::string cache_path = CefString(&settings.cache_path).ToString();
  return new kqengine::RequestContextImpl(
      false, cache_path, handler,
      CefCookieManager::CreateManager(cache_path, settings.persist_session_cookies != 0, nullptr));
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  // Takes over the path and cookie store of |other| but not its handler: the new context has just
  // the one passed in. Without |other| it gets an empty path and a manager created without
  // persistent session cookies.
  std::string cache_path = other ? other->GetCachePath().ToString() : std::string();
  CefRefPtr<CefCookieManager> cookies =
      other ? other->GetDefaultCookieManager(nullptr) : CefCookieManager::CreateManager(cache_path, false, nullptr);
  return new kqengine::RequestContextImpl(false, cache_path, handler, cookies);
}
