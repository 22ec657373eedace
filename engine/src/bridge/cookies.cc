// In-memory cookie stores, one per request context, with the matching rules
// browsers apply. The store changes only on the IO thread; visitors and
// completion callbacks run there too. While a page engine with a jar of its
// own runs, the store holds what the jar last listed.
#include "src/bridge/cookies.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "src/core/threads.h"

namespace kqengine {
namespace {

std::string StripLeadingDots(std::string host) {
  const size_t first = host.find_first_not_of('.');
  return first == std::string::npos ? std::string() : host.substr(first);
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool HasForbiddenChars(const std::string& text, bool is_name) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == ';' || (is_name && c == '='))
      return true;
  }
  return false;
}

std::string ToUtf8(const cef_string_t& s) {
  return CefString(&s).ToString();
}

void SetString(const std::string& from, cef_string_t& to) {
  cef_string_utf8_to_utf16(from.data(), from.size(), &to);
}

bool IsExpired(const StoredCookie& cookie, double now) {
  double expires = 0;
  // An expiry that is not a valid time (the all-zero record) never passes.
  return cookie.has_expires && cef_time_to_doublet(&cookie.expires, &expires) &&
         expires <= now;
}

double Now() {
  cef_time_t now = {};
  double seconds = 0;
  cef_time_now(&now);
  cef_time_to_doublet(&now, &seconds);
  return seconds;
}

bool IsValidTime(const cef_time_t& time) {
  double ignored = 0;
  return cef_time_to_doublet(&time, &ignored) != 0;
}

void ToCefCookie(const StoredCookie& from, CefCookie& to) {
  SetString(from.name, to.name);
  SetString(from.value, to.value);
  SetString(from.domain, to.domain);
  SetString(from.path, to.path);
  to.secure = from.secure ? 1 : 0;
  to.httponly = from.httponly ? 1 : 0;
  to.creation = from.creation;
  to.last_access = from.last_access;
  to.has_expires = from.has_expires ? 1 : 0;
  to.expires = from.expires;
}

bool SameKey(const StoredCookie& a, const StoredCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path && a.partition == b.partition;
}

struct CookieStore {
  std::mutex lock;
  std::vector<StoredCookie> cookies;

  // Longest path first, then oldest first: the order browsers send them in.
  std::vector<StoredCookie> Snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<StoredCookie> copy = cookies;
    std::stable_sort(copy.begin(), copy.end(),
                     [](const StoredCookie& a, const StoredCookie& b) {
                       if (a.path.size() != b.path.size())
                         return a.path.size() > b.path.size();
                       double ca = 0, cb = 0;
                       cef_time_to_doublet(&a.creation, &ca);
                       cef_time_to_doublet(&b.creation, &cb);
                       return ca < cb;
                     });
    return copy;
  }

  void DropExpired() {
    const double now = Now();
    std::lock_guard<std::mutex> guard(lock);
    cookies.erase(std::remove_if(cookies.begin(), cookies.end(),
                                 [now](const StoredCookie& c) {
                                   return IsExpired(c, now);
                                 }),
                  cookies.end());
  }

  // The cookies |pred| picks, taken out of the store.
  template <class Pred>
  std::vector<StoredCookie> TakeIf(Pred pred) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<StoredCookie> taken;
    auto keep = std::stable_partition(cookies.begin(), cookies.end(),
                                      [&pred](const StoredCookie& c) { return !pred(c); });
    taken.assign(keep, cookies.end());
    cookies.erase(keep, cookies.end());
    return taken;
  }

  // The store becomes what a page engine's jar holds. Times the jar does not
  // keep stay as the store had them.
  void Replace(std::vector<StoredCookie> listed) {
    std::lock_guard<std::mutex> guard(lock);
    for (StoredCookie& c : listed) {
      for (const StoredCookie& old : cookies)
        if (SameKey(old, c)) {
          c.creation = old.creation;
          break;
        }
    }
    cookies = std::move(listed);
  }
};

// What one operation changed in the store, for the page engine's jar.
struct Changes {
  std::vector<StoredCookie> removed;
  std::vector<StoredCookie> set;
};

// The page engine's jar and its line of operations, which is worked through
// on the IO thread only.
struct JarLine {
  std::shared_ptr<CookieJar> jar;
  std::deque<std::function<void(std::function<void()> finished)>> waiting;
  bool busy = false;
};

std::mutex g_jar_lock;
std::shared_ptr<JarLine>& JarSlot() {
  static auto* slot = new std::shared_ptr<JarLine>();
  return *slot;
}
std::shared_ptr<JarLine> CurrentJar() {
  std::lock_guard<std::mutex> guard(g_jar_lock);
  return JarSlot();
}

// IO thread.
void RunNext(std::shared_ptr<JarLine> line) {
  if (line->busy || line->waiting.empty())
    return;
  line->busy = true;
  auto step = std::move(line->waiting.front());
  line->waiting.pop_front();
  step([line] {
    line->busy = false;
    RunNext(line);
  });
}

// IO thread: runs |op| on |store| and hands |done| whether its changes were
// made. With a page engine's jar, |op| waits for the jar's earlier work; when
// |refresh| is set the store first takes the jar's cookies; afterwards the
// cookies |op| removed or set are changed in the jar, and nothing else.
void InTurn(std::shared_ptr<CookieStore> store, bool refresh, std::function<Changes()> op,
            std::function<void(bool ok)> done) {
  std::shared_ptr<JarLine> line = CurrentJar();
  if (!line) {
    op();
    if (done)
      done(true);
    return;
  }
  std::shared_ptr<CookieJar> jar = line->jar;
  line->waiting.push_back([store, refresh, op, done, jar](std::function<void()> finished) {
    auto run = [store, op, done, jar, finished]() {
      const Changes changes = op();
      if (changes.removed.empty() && changes.set.empty()) {
        if (done)
          done(true);
        finished();
        return;
      }
      jar->Change(changes.removed, changes.set, [done, finished](bool ok) {
        if (done)
          done(ok);
        finished();
      });
    };
    if (!refresh) {
      run();
      return;
    }
    jar->List([store, run](bool ok, std::vector<StoredCookie> cookies) {
      // A jar that could not tell leaves the store as it last was.
      if (ok)
        store->Replace(std::move(cookies));
      run();
    });
  });
  RunNext(line);
}

// Which cookies a deletion of |name| through |url| reaches: all for an empty
// URL, the host's own for an empty name.
std::function<bool(const StoredCookie&)> DeletedBy(const std::string& url_text, const std::string& name,
                                                   const ParsedUrl& parsed) {
  if (url_text.empty())
    return [](const StoredCookie&) { return true; };
  if (name.empty()) {
    const std::string host = StripLeadingDots(parsed.host);
    return [host](const StoredCookie& c) { return c.host_only && c.domain == host; };
  }
  return [name, parsed](const StoredCookie& c) {
    return c.name == name && DomainMatches(c, parsed.host) && PathMatches(c.path, parsed.path) &&
           (!c.secure || parsed.secure);
  };
}

class CookieManagerImpl : public CefCookieManager {
 public:
  CookieManagerImpl() : store_(std::make_shared<CookieStore>()) {}

  void SetSupportedSchemes(const std::vector<CefString>& schemes,
                           CefRefPtr<CefCompletionCallback> callback) override {
    (void)schemes;  // http and https are always served; others keep none
    Complete(callback);
  }

  bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override {
    if (!visitor)
      return false;
    auto store = store_;
    return threads::PostClosure(TID_IO, [store, visitor] {
      InTurn(store, true, [store, visitor] {
        store->DropExpired();
        return Changes{Visit(*store, store->Snapshot(), visitor), {}};
      }, nullptr);
    });
  }

  bool VisitUrlCookies(const CefString& url,
                       bool includeHttpOnly,
                       CefRefPtr<CefCookieVisitor> visitor) override {
    const ParsedUrl parsed = ParseUrl(url.ToString());
    if (!visitor || !parsed.valid || parsed.host.empty())
      return false;
    auto store = store_;
    return threads::PostClosure(TID_IO, [store, visitor, parsed, includeHttpOnly] {
      InTurn(store, true, [store, visitor, parsed, includeHttpOnly] {
        store->DropExpired();
        std::vector<StoredCookie> matching;
        for (const StoredCookie& c : store->Snapshot()) {
          if (CookieMatchesUrl(c, parsed, includeHttpOnly))
            matching.push_back(c);
        }
        return Changes{Visit(*store, matching, visitor), {}};
      }, nullptr);
    });
  }

  bool SetCookie(const CefString& url,
                 const CefCookie& cookie,
                 CefRefPtr<CefSetCookieCallback> callback) override {
    StoredCookie stored;
    if (!CanonicalizeCookie(ParseUrl(url.ToString()), cookie, stored))
      return false;
    auto store = store_;
    return threads::PostClosure(TID_IO, [store, stored, callback] {
      InTurn(store, false, [store, stored] {
        store->TakeIf([&stored](const StoredCookie& c) { return SameKey(c, stored); });
        if (!IsExpired(stored, Now())) {
          std::lock_guard<std::mutex> guard(store->lock);
          store->cookies.push_back(stored);
        }
        // The jar replaces its cookie of the same name, domain and path, and
        // drops it for an expiry in the past.
        return Changes{{}, {stored}};
      }, [callback](bool ok) {
        if (callback)
          callback->OnComplete(ok);
      });
    });
  }

  bool DeleteCookies(const CefString& url,
                     const CefString& cookie_name,
                     CefRefPtr<CefDeleteCookiesCallback> callback) override {
    const std::string url_text = url.ToString();
    const ParsedUrl parsed = ParseUrl(url_text);
    if (!url_text.empty() && (!parsed.valid || parsed.host.empty()))
      return false;
    const auto pred = DeletedBy(url_text, cookie_name.ToString(), parsed);
    auto store = store_;
    return threads::PostClosure(TID_IO, [store, pred, callback] {
      auto deleted = std::make_shared<int>(0);
      InTurn(store, true, [store, pred, deleted] {
        Changes changes;
        changes.removed = store->TakeIf(pred);
        *deleted = static_cast<int>(changes.removed.size());
        return changes;
      }, [callback, deleted](bool ok) {
        if (callback)
          callback->OnComplete(ok ? *deleted : 0);
      });
    });
  }

  bool SetStoragePath(const CefString& path,
                      bool persist_session_cookies,
                      CefRefPtr<CefCompletionCallback> callback) override {
    (void)path;  // cookies are kept in memory only
    (void)persist_session_cookies;
    Complete(callback);
    return true;
  }

  bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override {
    Complete(callback);
    return true;
  }

 private:
  static void Complete(CefRefPtr<CefCompletionCallback> callback) {
    if (callback)
      threads::PostClosure(TID_IO, [callback] { callback->OnComplete(); });
  }

  // Runs on the IO thread. No lock is held while the visitor runs, so it may
  // use the manager again. Returns the cookies the visitor deleted.
  static std::vector<StoredCookie> Visit(CookieStore& store,
                                         const std::vector<StoredCookie>& cookies,
                                         CefRefPtr<CefCookieVisitor> visitor) {
    const int total = static_cast<int>(cookies.size());
    std::vector<StoredCookie> doomed;
    for (int i = 0; i < total; ++i) {
      CefCookie cookie;
      ToCefCookie(cookies[i], cookie);
      bool delete_cookie = false;
      const bool go_on = visitor->Visit(cookie, i, total, delete_cookie);
      if (delete_cookie)
        doomed.push_back(cookies[i]);
      if (!go_on)
        break;
    }
    std::vector<StoredCookie> removed;
    for (const StoredCookie& d : doomed) {
      std::vector<StoredCookie> gone = store.TakeIf([&d](const StoredCookie& c) { return SameKey(c, d); });
      removed.insert(removed.end(), gone.begin(), gone.end());
    }
    return removed;
  }

  const std::shared_ptr<CookieStore> store_;

  IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

}  // namespace

void SetCookieJar(std::shared_ptr<CookieJar> jar) {
  std::shared_ptr<JarLine> line;
  if (jar) {
    line = std::make_shared<JarLine>();
    line->jar = std::move(jar);
  }
  std::lock_guard<std::mutex> guard(g_jar_lock);
  JarSlot() = line;
}

bool DomainMatches(const StoredCookie& cookie, const std::string& host) {
  const std::string h = StripLeadingDots(ToLowerAscii(host));
  if (cookie.host_only)
    return h == cookie.domain;
  const std::string d = cookie.domain.substr(1);
  return h == d || EndsWith(h, "." + d);
}

bool PathMatches(const std::string& cookie_path, const std::string& request_path) {
  if (request_path == cookie_path)
    return true;
  if (cookie_path.empty() || request_path.compare(0, cookie_path.size(), cookie_path) != 0)
    return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

std::string DefaultCookiePath(const std::string& request_path) {
  if (request_path.empty() || request_path[0] != '/')
    return "/";
  const size_t last = request_path.rfind('/');
  return last == 0 ? "/" : request_path.substr(0, last);
}

bool CookieMatchesUrl(const StoredCookie& cookie, const ParsedUrl& url,
                      bool include_httponly) {
  return url.valid && DomainMatches(cookie, url.host) &&
         PathMatches(cookie.path, url.path) && (!cookie.secure || url.secure) &&
         (include_httponly || !cookie.httponly) && !IsExpired(cookie, Now());
}

bool CanonicalizeCookie(const ParsedUrl& url, const CefCookie& cookie,
                        StoredCookie& out) {
  if (!url.valid || url.host.empty() ||
      (url.scheme != "http" && url.scheme != "https"))
    return false;
  out.name = ToUtf8(cookie.name);
  out.value = ToUtf8(cookie.value);
  if (HasForbiddenChars(out.name, true) || HasForbiddenChars(out.value, false) ||
      (out.name.empty() && out.value.empty()))
    return false;
  // Secure cookies may only be set from secure origins.
  if (cookie.secure && !url.secure)
    return false;

  const std::string host = StripLeadingDots(url.host);
  const std::string domain_attr = ToLowerAscii(ToUtf8(cookie.domain));
  if (domain_attr.empty()) {
    out.host_only = true;
    out.domain = host;
  } else {
    const std::string d = StripLeadingDots(domain_attr);
    if (d.empty() || (host != d && !EndsWith(host, "." + d)))
      return false;
    // A single label other than the host itself would be a top-level domain.
    if (d != host && d.find('.') == std::string::npos)
      return false;
    out.host_only = false;
    out.domain = "." + d;
  }

  const std::string path = ToUtf8(cookie.path);
  out.path = (!path.empty() && path[0] == '/') ? path : DefaultCookiePath(url.path);
  out.secure = cookie.secure != 0;
  out.httponly = cookie.httponly != 0;

  if (IsValidTime(cookie.creation)) {
    out.creation = cookie.creation;
  } else {
    cef_time_now(&out.creation);
  }
  out.last_access = IsValidTime(cookie.last_access) ? cookie.last_access : out.creation;
  out.has_expires = cookie.has_expires != 0;
  out.expires = out.has_expires ? cookie.expires : cef_time_t();
  return true;
}

}  // namespace kqengine

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(
    CefRefPtr<CefCompletionCallback> callback) {
  static CefRefPtr<CefCookieManager>* global =
      new CefRefPtr<CefCookieManager>(new kqengine::CookieManagerImpl());
  if (callback)
    kqengine::threads::PostClosure(TID_IO, [callback] { callback->OnComplete(); });
  return *global;
}

CefRefPtr<CefCookieManager> CefCookieManager::CreateManager(
    const CefString& path,
    bool persist_session_cookies,
    CefRefPtr<CefCompletionCallback> callback) {
  (void)path;
  (void)persist_session_cookies;
  if (callback)
    kqengine::threads::PostClosure(TID_IO, [callback] { callback->OnComplete(); });
  return new kqengine::CookieManagerImpl();
}

// Cookie access does not block here: the global manager serves both.
CefRefPtr<CefCookieManager> CefCookieManager::GetBlockingManager() {
  return GetGlobalManager(nullptr);
}
