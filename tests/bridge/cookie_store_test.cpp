// The engine's cookie managers with the engine running: visits, deletions and
// callbacks on the IO thread, one store per request context, and the work on a
// page engine's own jar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "testing/engine_testing.h"
#include "include/cef_cookie.h"
#include "include/cef_request_context.h"
#include "src/bridge/cookies.h"
#include "src/core/threads.h"

namespace {

// Waits for something that happens on the IO thread.
class Latch {
 public:
  // Notifies under the lock: the waiter may destroy the latch as soon as it
  // sees it open.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers an Open that came before the Wait. After 20 seconds this returns false,
    // so a lost callback fails the test instead of hanging it.
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// One visited cookie, with the position and total the engine reported and whether the visit ran on
// the IO thread.
struct Seen {
  std::string name, domain, path;
  int count, total;
  bool on_io;
};

// Records every visit; deletes the ones named |doomed|; stops after |limit|.
class Visitor : public CefCookieVisitor {
 public:
  Visitor(std::vector<Seen>* seen, Latch* done, std::string doomed = "", int limit = 1000)
      : seen_(seen), done_(done), doomed_(doomed), limit_(limit) {}
  // Opening the latch here and not in Visit also covers an empty store, where Visit is not called
  // at all.
  ~Visitor() override { done_->Open(); }  // the manager lets go after the last visit
  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
    const std::string name = CefString(&cookie.name).ToString();
    seen_->push_back({name, CefString(&cookie.domain).ToString(), CefString(&cookie.path).ToString(),
                      count, total, CefCurrentlyOn(TID_IO)});
    deleteCookie = name == doomed_;
    // The cookie just seen is already counted: with a limit of 1 the first visit compares 1 < 1
    // and stops.
    return static_cast<int>(seen_->size()) < limit_;
  }

 private:
  std::vector<Seen>* seen_;
  Latch* done_;
  std::string doomed_;
  int limit_;
  IMPLEMENT_REFCOUNTING(Visitor);
};

class SetDone : public CefSetCookieCallback {
 public:
  explicit SetDone(Latch* latch) : latch_(latch) {}
  void OnComplete(bool ok) override {
    // Written before the latch opens; the latch's mutex then makes the value visible to the test
    // thread.
    success = ok;
    latch_->Open();
  }
  bool success = false;

 private:
  Latch* latch_;
  IMPLEMENT_REFCOUNTING(SetDone);
};

class DeleteDone : public CefDeleteCookiesCallback {
 public:
  explicit DeleteDone(Latch* latch) : latch_(latch) {}
  void OnComplete(int n) override {
    deleted = n;
    latch_->Open();
  }
  // Starts at -1 so that a callback that did not run differs from one that deleted 0 cookies.
  int deleted = -1;

 private:
  Latch* latch_;
  IMPLEMENT_REFCOUNTING(DeleteDone);
};

// Starts the engine before each test and shuts it down afterwards. The exact counts below rely on
// each test beginning with an empty store.
class CookieStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests play the page themselves: the built-in pages, also where Chromium is installed.
    kqengine::testing::PreferBuiltinPages();
    CefSettings settings;
    // The engine runs its message loop on a thread of its own, so the test thread can block on a
    // latch without stalling the callbacks it waits for.
    settings.multi_threaded_message_loop = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  }
  void TearDown() override { CefShutdown(); }

  static CefCookie Cookie(const std::string& name, const std::string& domain, const std::string& path) {
    CefCookie c;
    CefString(&c.name) = name;
    CefString(&c.value) = "v";
    CefString(&c.domain) = domain;
    CefString(&c.path) = path;
    return c;
  }

  static bool Set(CefRefPtr<CefCookieManager> m, const std::string& url, const CefCookie& c) {
    Latch latch;
    CefRefPtr<SetDone> done = new SetDone(&latch);
    // A refused call returns at once, without waiting out the latch for a callback.
    if (!m->SetCookie(url, c, done.get()))
      return false;
    return latch.Wait() && done->success;
  }

  static std::vector<Seen> VisitAll(CefRefPtr<CefCookieManager> m, const std::string& doomed = "",
                                    int limit = 1000) {
    std::vector<Seen> seen;
    Latch latch;
    // The visitor holds plain pointers to both locals, so the wait for its destructor comes before
    // they go out of scope.
    EXPECT_TRUE(m->VisitAllCookies(new Visitor(&seen, &latch, doomed, limit)));
    EXPECT_TRUE(latch.Wait());
    return seen;
  }

  static std::vector<std::string> Names(const std::vector<Seen>& seen) {
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.name);
    return names;
  }

  // Returns the number of cookies the engine reports as deleted, or -1 when the callback did not
  // come.
  static int Delete(CefRefPtr<CefCookieManager> m, const std::string& url, const std::string& name) {
    Latch latch;
    CefRefPtr<DeleteDone> done = new DeleteDone(&latch);
    EXPECT_TRUE(m->DeleteCookies(url, name, done.get()));
    EXPECT_TRUE(latch.Wait());
    return done->deleted;
  }
};

TEST_F(CookieStore, VisitsInBrowserOrderOnTheIOThread) {
  CefRefPtr<CefCookieManager> m = CefCookieManager::GetGlobalManager(nullptr);
  ASSERT_TRUE(Set(m, "http://example.com/", Cookie("root", "", "/")));
  ASSERT_TRUE(Set(m, "http://example.com/", Cookie("deep", "", "/a/b")));
  ASSERT_TRUE(Set(m, "http://example.com/", Cookie("mid", "", "/a")));
  const std::vector<Seen> seen = VisitAll(m);
  // The cookies were set as root, deep, mid, so this order comes from the paths: /a/b before /a
  // before /, the longest first.
  EXPECT_EQ(Names(seen), (std::vector<std::string>{"deep", "mid", "root"}));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].on_io);
    // count starts at 0, while total is the size of the whole listing: 0, 1 and 2 out of 3.
    EXPECT_EQ(seen[i].count, static_cast<int>(i));
    EXPECT_EQ(seen[i].total, 3);
  }
  // Setting a cookie of the same name, domain and path replaces it.
  ASSERT_TRUE(Set(m, "http://example.com/", Cookie("mid", "", "/a")));
  // Still three and not four.
  EXPECT_EQ(VisitAll(m).size(), 3u);
}

TEST_F(CookieStore, VisitorsDeleteAndStop) {
  CefRefPtr<CefCookieManager> m = CefCookieManager::GetGlobalManager(nullptr);
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(Set(m, "http://example.com/", Cookie(name, "", "/")));
  // The visit that deletes "b" still passes over all three cookies; the deletion shows in the next
  // listing.
  EXPECT_EQ(VisitAll(m, "b").size(), 3u);
  EXPECT_EQ(Names(VisitAll(m)), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(VisitAll(m, "", 1).size(), 1u);  // false from Visit ends the visit
}

TEST_F(CookieStore, DeleteByUrlAndName) {
  CefRefPtr<CefCookieManager> m = CefCookieManager::GetGlobalManager(nullptr);
  ASSERT_TRUE(Set(m, "http://www.example.com/", Cookie("host", "", "/")));
  ASSERT_TRUE(Set(m, "http://www.example.com/", Cookie("dom", "example.com", "/")));
  ASSERT_TRUE(Set(m, "http://www.example.com/", Cookie("docs", "", "/docs")));
  ASSERT_TRUE(Set(m, "http://other.test/", Cookie("other", "", "/")));
  // A name and URL: the cookies of that name that the URL would carry.
  EXPECT_EQ(Delete(m, "http://www.example.com/", "docs"), 0);  // not on this path
  EXPECT_EQ(Delete(m, "http://www.example.com/docs/x", "docs"), 1);
  EXPECT_EQ(Delete(m, "http://sub.example.com/", "dom"), 1);  // domain cookies reach sub-domains
  // A URL alone: the host cookies of its host.
  EXPECT_EQ(Delete(m, "http://www.example.com/", ""), 1);
  EXPECT_EQ(Names(VisitAll(m)), (std::vector<std::string>{"other"}));
  // Nothing: everything.
  EXPECT_EQ(Delete(m, "", ""), 1);
  EXPECT_TRUE(VisitAll(m).empty());
  // A malformed URL is refused by the return value itself, so there is no callback to wait for.
  EXPECT_FALSE(m->DeleteCookies("not a url", "x", nullptr));
}

TEST_F(CookieStore, UrlVisitsSeeWhatARequestCarries) {
  CefRefPtr<CefCookieManager> m = CefCookieManager::GetGlobalManager(nullptr);
  CefCookie secure = Cookie("secure", "", "/");
  secure.secure = 1;
  CefCookie http_only = Cookie("httponly", "", "/");
  http_only.httponly = 1;
  ASSERT_TRUE(Set(m, "https://example.com/", secure));
  ASSERT_TRUE(Set(m, "https://example.com/", http_only));
  ASSERT_TRUE(Set(m, "https://example.com/", Cookie("plain", "", "/")));
  std::vector<Seen> seen;
  Latch latch;
  // Two filters act at once: the http scheme leaves out "secure", and the false argument leaves
  // out "httponly". Only "plain" passes both.
  ASSERT_TRUE(m->VisitUrlCookies("http://example.com/page", false, new Visitor(&seen, &latch)));
  ASSERT_TRUE(latch.Wait());
  EXPECT_EQ(Names(seen), (std::vector<std::string>{"plain"}));
}

TEST_F(CookieStore, EachRequestContextKeepsItsOwnCookies) {
  CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
  CefRequestContextSettings settings;
  CefRefPtr<CefRequestContext> own = CefRequestContext::CreateContext(settings, nullptr);
  // Built from another context instead of from settings, so it shares that context's cookie store;
  // the checks below expect the very same manager object.
  CefRefPtr<CefRequestContext> sharing = CefRequestContext::CreateContext(own, nullptr);
  CefRefPtr<CefCookieManager> g = global->GetDefaultCookieManager(nullptr);
  CefRefPtr<CefCookieManager> o = own->GetDefaultCookieManager(nullptr);
  EXPECT_EQ(g.get(), CefCookieManager::GetGlobalManager(nullptr).get());
  EXPECT_NE(g.get(), o.get());
  EXPECT_EQ(sharing->GetDefaultCookieManager(nullptr).get(), o.get());
  EXPECT_TRUE(sharing->IsSharingWith(own));
  EXPECT_FALSE(own->IsSharingWith(global));

  ASSERT_TRUE(Set(g, "http://example.com/", Cookie("in-global", "", "/")));
  ASSERT_TRUE(Set(o, "http://example.com/", Cookie("in-own", "", "/")));
  EXPECT_EQ(Names(VisitAll(g)), (std::vector<std::string>{"in-global"}));
  // Set through one context and read through the one that shares with it.
  EXPECT_EQ(Names(VisitAll(sharing->GetDefaultCookieManager(nullptr))), (std::vector<std::string>{"in-own"}));
}

// A page engine's jar that answers later on the IO thread, and in which a page
// sets a cookie of its own, with a partition, before each listing is answered.
class PageJar : public kqengine::CookieJar {
 public:
  // Adds the page's cookie before copying, so a listing contains the cookie set just ahead of it.
  // The callback gets that copy on the IO thread, after the lock is released, and may call back
  // into the jar without deadlock.
  void List(std::function<void(bool, std::vector<kqengine::StoredCookie>)> done) override {
    std::vector<kqengine::StoredCookie> copy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kqengine::StoredCookie page;
      page.name = "page" + std::to_string(++pages_);
      page.value = "p";
      page.domain = "example.com";
      page.path = "/";
      page.partition = "{\"topLevelSite\":\"http://example.com\"}";
      cookies_.push_back(page);
      copy = cookies_;
    }
    kqengine::threads::PostClosure(TID_IO, [done, copy] { done(true, copy); });
  }
  void Change(const std::vector<kqengine::StoredCookie>& remove, const std::vector<kqengine::StoredCookie>& set,
              std::function<void(bool)> done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The partition is part of a cookie's identity: a removal that names the right cookie
      // without its partition leaves it in the jar.
      auto same = [](const kqengine::StoredCookie& a, const kqengine::StoredCookie& b) {
        return a.name == b.name && a.domain == b.domain && a.path == b.path && a.partition == b.partition;
      };
      for (const kqengine::StoredCookie& r : remove) {
        // Noted even when nothing matches, so the test sees each removal asked for, in order.
        removed_.push_back(r.name);
        cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                      [&](const kqengine::StoredCookie& c) { return same(c, r); }),
                       cookies_.end());
      }
      for (const kqengine::StoredCookie& c : set) {
        // An equal cookie is taken out first, so setting one again replaces it and moves it to the
        // end.
        cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                      [&](const kqengine::StoredCookie& o) { return same(o, c); }),
                       cookies_.end());
        cookies_.push_back(c);
      }
    }
    kqengine::threads::PostClosure(TID_IO, [done] { done(true); });
  }
  std::vector<std::string> removed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
  }
  std::vector<kqengine::StoredCookie> cookies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cookies_;
  }

 private:
  std::mutex mutex_;
  std::vector<kqengine::StoredCookie> cookies_;
  std::vector<std::string> removed_;
  int pages_ = 0;
};

// Edits asked for in a burst reach the jar in order, each naming only its own
// cookie: the page's cookies stay, with their partition, and a listing that
// deletes takes only what it visited.
TEST_F(CookieStore, APageEnginesJarIsChangedOneCookieAtATime) {
  // The test keeps its own reference to the jar so that it can look at the contents behind the
  // manager's back.
  auto jar = std::make_shared<PageJar>();
  kqengine::SetCookieJar(jar);
  CefRefPtr<CefCookieManager> m = CefCookieManager::GetGlobalManager(nullptr);
  // No callbacks and no waiting: the edits are issued back to back, which is what puts their order
  // to the test.
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(m->SetCookie("http://example.com/", Cookie(name, "", "/"), nullptr));
  ASSERT_TRUE(m->DeleteCookies("http://example.com/", "b", nullptr));
  ASSERT_TRUE(m->SetCookie("http://example.com/", Cookie("d", "", "/"), nullptr));
  ASSERT_TRUE(m->DeleteCookies("http://example.com/", "d", nullptr));
  ASSERT_TRUE(m->SetCookie("http://example.com/", Cookie("d", "", "/"), nullptr));
  // This visit also deletes "a", which is still listed because a visit reports what it deletes.
  std::vector<std::string> seen = Names(VisitAll(m, "a"));
  std::sort(seen.begin(), seen.end());
  // Each listing adds one page cookie, so page1 to page3 show that the jar was listed three times
  // by now. "d" is present because it was set, deleted and set again in that order.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "d", "page1", "page2", "page3"}));
  // The removals in the order asked for: the two DeleteCookies calls, then the one from the visit.
  // No page cookie is among them.
  EXPECT_EQ(jar->removed(), (std::vector<std::string>{"b", "d", "a"}));
  std::vector<std::string> kept;
  for (const kqengine::StoredCookie& c : jar->cookies()) {
    kept.push_back(c.name);
    if (c.name.compare(0, 4, "page") == 0) {
      // An edit that wrote the page's cookies back without their partition would fail here.
      EXPECT_EQ(c.partition, "{\"topLevelSite\":\"http://example.com\"}");
    }
  }
  std::sort(kept.begin(), kept.end());
  // "a" is gone after the visit, and the page's cookies are untouched although the visit listed
  // them too.
  EXPECT_EQ(kept, (std::vector<std::string>{"c", "d", "page1", "page2", "page3"}));
  // The jar is set outside the manager, so it is taken out again before the next test.
  kqengine::SetCookieJar(nullptr);
}

}  // namespace
