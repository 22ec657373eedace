// Cookie-to-URL rules shared by the cookie store.
#ifndef KQENGINE_BRIDGE_COOKIES_H_
#define KQENGINE_BRIDGE_COOKIES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge_url.h"
#include "include/cef_cookie.h"

namespace kqengine {

// One stored cookie in the form the store keys and matches on.
struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;  // host cookies: the host; domain cookies: ".domain"
  std::string path;
  bool host_only = true;
  bool secure = false;
  bool httponly = false;
  cef_time_t creation = {};
  cef_time_t last_access = {};
  bool has_expires = false;
  cef_time_t expires = {};
};

// Whether a request to |host| carries a cookie of |domain| (as stored).
bool DomainMatches(const StoredCookie& cookie, const std::string& host);
// RFC 6265 path-match of a request path against a cookie path.
bool PathMatches(const std::string& cookie_path, const std::string& request_path);
// The default cookie path of a request path (its directory).
std::string DefaultCookiePath(const std::string& request_path);
// Whether a request to |url| carries |cookie| (domain, path and secure).
bool CookieMatchesUrl(const StoredCookie& cookie, const ParsedUrl& url,
                      bool include_httponly);
// Turns |cookie| set through |url| into its stored form; false when a
// browser would refuse it.
bool CanonicalizeCookie(const ParsedUrl& url, const CefCookie& cookie,
                        StoredCookie& out);

// A page engine that keeps cookies of its own (Chromium): the store is
// brought up to date from it before each cookie operation and written back
// after each change, so the pages' cookies and the client's are one set.
class CookieMirror {
 public:
  virtual ~CookieMirror() {}
  // IO thread: |done| runs later on the IO thread with the engine's cookies,
  // or with ok false when it could not tell.
  virtual void Pull(std::function<void(bool ok, std::vector<StoredCookie> cookies)> done) = 0;
  // Any thread: the engine's cookies become |cookies|.
  virtual void Push(const std::vector<StoredCookie>& cookies) = 0;
};

// Set while such an engine runs; null afterwards.
void SetCookieMirror(std::shared_ptr<CookieMirror> mirror);

}  // namespace kqengine

#endif  // KQENGINE_BRIDGE_COOKIES_H_
