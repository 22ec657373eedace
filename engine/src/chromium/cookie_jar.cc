/*
 * Reads and changes the browser's cookies with DevTools Storage commands, translating between the
 * protocol's JSON and StoredCookie. A read turns each object in the reply into a StoredCookie, and
 * a change sends removals and new values together as one list of entries. Results that depend on a
 * reply are handed on through the IO thread, while a command that could not be sent is answered at
 * once on the caller's thread.
 */
#include "src/chromium/cookie_jar.h"

#include "src/core/threads.h"

namespace kqengine {
namespace {

class ChromiumCookieJar : public CookieJar {
 public:
  explicit ChromiumCookieJar(BrowserCommand send) : send_(std::move(send)) {}

  void List(std::function<void(bool, std::vector<StoredCookie>)> done) override {
    const bool sent = send_("Storage.getCookies", Json::object(), [done](const DevToolsReply& reply) {
      std::vector<StoredCookie> cookies;
      if (reply.ok) {
        const Json& list = reply.result.value("cookies", Json::array());
        for (const Json& c : list)
          if (c.is_object())
            cookies.push_back(CookieFromProtocol(c));
      }
      // The stores work on the IO thread; once that has stopped, nothing is left to answer.
      const bool ok = reply.ok;
      threads::PostClosure(TID_IO, [done, ok, cookies]() { done(ok, cookies); });
    });
    // A false return means the reply callback never runs, so the failure has to be reported here
    // or |done| would never be called.
    if (!sent)
      done(false, {});
  }

  void Change(const std::vector<StoredCookie>& remove, const std::vector<StoredCookie>& set,
              std::function<void(bool)> done) override {
    const bool sent = send_("Storage.setCookies", {{"cookies", CookieChangeEntries(remove, set)}},
                            [done](const DevToolsReply& reply) {
                              const bool ok = reply.ok;
                              threads::PostClosure(TID_IO, [done, ok]() { done(ok); });
                            });
    if (!sent)
      done(false);
  }

 private:
  const BrowserCommand send_;
};

// The cookie's own path, "/" when it has none.
std::string PathOf(const StoredCookie& c) { return c.path.empty() ? "/" : c.path; }

// The entry that names |c|: a host cookie through its URL, a domain cookie
// by its domain (with its leading dot).
Json EntryFor(const StoredCookie& c) {
  Json entry = {{"name", c.name}, {"value", c.value}, {"path", PathOf(c)}, {"secure", c.secure},
                {"httpOnly", c.httponly}};
  // Naming a domain would let the cookie match subdomains too, so a host cookie gives a URL
  // instead. A secure cookie with path "/a" gets https, its host and then "/a"; the scheme follows
  // the secure flag.
  if (c.host_only)
    entry["url"] = std::string(c.secure ? "https://" : "http://") + c.domain + PathOf(c);
  else
    entry["domain"] = c.domain;
  if (!c.partition.empty()) {
    // The text is the dump() made by CookieFromProtocol, so parsing restores the same key. Text
    // that does not parse leaves the entry without a partitionKey.
    try {
      entry["partitionKey"] = Json::parse(c.partition);
    } catch (const std::exception&) {
    }
  }
  return entry;
}

}  // namespace

std::shared_ptr<CookieJar> NewChromiumCookieJar(BrowserCommand send) {
  return std::make_shared<ChromiumCookieJar>(std::move(send));
}

StoredCookie CookieFromProtocol(const Json& c) {
  StoredCookie s;
  s.name = StringField(c, "name");
  s.value = StringField(c, "value");
  s.domain = StringField(c, "domain");
  s.path = StringField(c, "path");
  // ".a.test" is a domain cookie, "a.test" a host cookie. The dot stays in |domain|, because
  // EntryFor sends it back as it is.
  s.host_only = s.domain.empty() || s.domain[0] != '.';
  auto flag = [&c](const char* key) {
    auto it = c.find(key);
    return it != c.end() && it->is_boolean() && it->get<bool>();
  };
  s.secure = flag("secure");
  s.httponly = flag("httpOnly");
  // Chromium keeps no creation time the protocol tells: the store keeps its own.
  cef_time_now(&s.creation);
  s.last_access = s.creation;
  auto expires = c.find("expires");
  // A session cookie, or one whose expiry is missing or not above 0, gets no expiry here; a failed
  // conversion also leaves has_expires false.
  if (!flag("session") && expires != c.end() && expires->is_number() && expires->get<double>() > 0)
    s.has_expires = cef_time_from_doublet(expires->get<double>(), &s.expires) != 0;
  auto partition = c.find("partitionKey");
  if (partition != c.end() && !partition->is_null())
    s.partition = partition->dump();
  return s;
}

Json CookieChangeEntries(const std::vector<StoredCookie>& remove, const std::vector<StoredCookie>& set) {
  Json entries = Json::array();
  // Removals come first, so that a cookie in both lists ends up set when the entries are applied
  // in order.
  for (const StoredCookie& c : remove) {
    Json entry = EntryFor(c);
    entry["value"] = "";
    entry["expires"] = 1;  // 1970: long gone
    entries.push_back(entry);
  }
  for (const StoredCookie& c : set) {
    Json entry = EntryFor(c);
    double expires = 0;
    // Without an "expires" member the entry describes a session cookie.
    if (c.has_expires && cef_time_to_doublet(&c.expires, &expires))
      entry["expires"] = expires;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace kqengine
