// Cookie-to-URL rules shared by the cookie store, and the page engine's jar
// it works on.
#ifndef KQ_ENGINE_SRC_BRIDGE_COOKIES_H_
#define KQ_ENGINE_SRC_BRIDGE_COOKIES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/bridge/url.h"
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
  // The page engine's partition of a partitioned cookie, in its own words;
  // empty for other cookies.
  std::string partition;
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

// A page engine that keeps a cookie jar of its own (Chromium). While one
// runs, the managers work on that jar: a listing reads it, and a change
// removes or sets only the cookies it names, so cookies that pages or other
// clients set meanwhile stay, with every attribute the jar keeps of them.
// The managers ask one thing at a time, each once the one before is answered.
class CookieJar {
 public:
  virtual ~CookieJar() {}
  // IO thread: |done| runs later on the IO thread with the jar's cookies, or
  // with ok false when it could not tell.
  virtual void List(std::function<void(bool ok, std::vector<StoredCookie> cookies)> done) = 0;
  // IO thread: removes exactly the cookies of |remove| (same name, domain,
  // path and partition), then sets those of |set|; |done| runs later on the
  // IO thread.
  virtual void Change(const std::vector<StoredCookie>& remove, const std::vector<StoredCookie>& set,
                      std::function<void(bool ok)> done) = 0;
};

// Set while such an engine runs; null afterwards.
void SetCookieJar(std::shared_ptr<CookieJar> jar);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_COOKIES_H_
