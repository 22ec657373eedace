// URL parsing and the cookie-to-URL rules of the engine's cookie store.
#include <gtest/gtest.h>

#include "src/bridge/cookies.h"
#include "src/bridge/url.h"

namespace kqengine {
namespace {

TEST(ParseUrl, SplitsSchemeHostAndPath) {
  struct Case {
    const char* url;
    bool valid;
    const char* scheme;
    const char* host;
    const char* path;
    bool secure;
  } cases[] = {
      {"http://Example.COM/a/b?q=1#f", true, "http", "example.com", "/a/b", false},
      {"HTTPS://user:pw@kqb.localhost:8443", true, "https", "kqb.localhost", "/", true},
      {"https://[::1]:80/x", true, "https", "::1", "/x", true},
      {"http://host?x", true, "http", "host", "/", false},
      {"http://.example.com//docs", true, "http", ".example.com", "//docs", false},
      {"about:blank", true, "about", "", "blank", false},
      {"http:///path", false, "http", "", "/path", false},
      {"no-scheme", false, "", "", "", false},
      {"://x", false, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ParsedUrl p = ParseUrl(c.url);
    EXPECT_EQ(p.valid, c.valid);
    // For a URL that is not valid the other fields are not compared, so their columns in the table
    // promise nothing.
    if (!c.valid)
      continue;
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.secure, c.secure);
  }
}

// A cookie path matches as a prefix that ends at a slash. "/docs" covers "/docs/a" because a slash
// follows, but not "/docsx"; "/docs/" brings its own slash. "//docs" does not start with "/docs"
// and fails.
TEST(CookieRules, PathMatchFollowsRfc6265) {
  struct Case {
    const char* cookie;
    const char* request;
    bool match;
  } cases[] = {
      {"/", "/", true},         {"/", "/anything", true},
      {"/docs", "/docs", true}, {"/docs", "/docs/a", true},
      {"/docs", "/docsx", false}, {"/docs/", "/docs/a", true},
      {"/docs", "/", false},    {"/docs", "//docs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cookie) + " vs " + c.request);
    EXPECT_EQ(PathMatches(c.cookie, c.request), c.match);
  }
}

// The default is everything before the last slash: "/a/b/page" gives "/a/b". Where that leaves
// nothing, as with "/page", or the path does not begin with a slash, it is "/".
TEST(CookieRules, DefaultPathIsTheDirectory) {
  EXPECT_EQ(DefaultCookiePath(""), "/");
  EXPECT_EQ(DefaultCookiePath("/"), "/");
  EXPECT_EQ(DefaultCookiePath("/page"), "/");
  EXPECT_EQ(DefaultCookiePath("/a/b/page"), "/a/b");
  EXPECT_EQ(DefaultCookiePath("relative"), "/");
}

// An empty domain asks for a cookie bound to the URL's host, and an empty path for the default
// path. The time fields stay unset.
CefCookie MakeCookie(const std::string& name, const std::string& domain,
                     const std::string& path, bool secure = false) {
  CefCookie c;
  // A CefString made from the address of a struct's string works on that string itself, so the
  // assignment writes into the cookie.
  CefString(&c.name) = name;
  CefString(&c.value) = "v";
  CefString(&c.domain) = domain;
  CefString(&c.path) = path;
  c.secure = secure ? 1 : 0;
  return c;
}

TEST(CookieRules, HostAndDomainCookies) {
  StoredCookie host;
  ASSERT_TRUE(CanonicalizeCookie(ParseUrl("http://www.example.com/a/page"),
                                 MakeCookie("h", "", ""), host));
  // With no domain given the cookie takes the URL's host and belongs to it alone: neither a
  // subdomain nor the parent domain gets it. The path "/a" comes from "/a/page".
  EXPECT_TRUE(host.host_only);
  EXPECT_EQ(host.domain, "www.example.com");
  EXPECT_EQ(host.path, "/a");
  EXPECT_TRUE(DomainMatches(host, "www.example.com"));
  EXPECT_FALSE(DomainMatches(host, "sub.www.example.com"));
  EXPECT_FALSE(DomainMatches(host, "example.com"));

  StoredCookie domain;
  ASSERT_TRUE(CanonicalizeCookie(ParseUrl("http://www.example.com/"),
                                 MakeCookie("d", "Example.com", "/"), domain));
  EXPECT_FALSE(domain.host_only);
  // A given domain is put in lower case and gets a leading dot, which marks a cookie that
  // subdomains share too.
  EXPECT_EQ(domain.domain, ".example.com");
  EXPECT_TRUE(DomainMatches(domain, "example.com"));
  EXPECT_TRUE(DomainMatches(domain, "a.b.example.com"));
  EXPECT_TRUE(DomainMatches(domain, ".example.com"));
  // The dot counts in the comparison: "badexample.com" ends in "example.com" but not in
  // ".example.com".
  EXPECT_FALSE(DomainMatches(domain, "badexample.com"));
}

TEST(CookieRules, RefusesWhatBrowsersRefuse) {
  StoredCookie out;
  const ParsedUrl http = ParseUrl("http://www.example.com/");
  EXPECT_FALSE(CanonicalizeCookie(http, MakeCookie("x", "other.com", "/"), out));
  // The host does end in ".com", yet a domain of one label is refused, since such a cookie would
  // reach every site below it.
  EXPECT_FALSE(CanonicalizeCookie(http, MakeCookie("x", "com", "/"), out));
  EXPECT_FALSE(CanonicalizeCookie(http, MakeCookie("x", ".", "/"), out));
  // A semicolon or an equals sign in the name would be read as a separator in a cookie header.
  EXPECT_FALSE(CanonicalizeCookie(http, MakeCookie("a;b", "", "/"), out));
  EXPECT_FALSE(CanonicalizeCookie(http, MakeCookie("a=b", "", "/"), out));
  // A secure cookie needs a secure origin.
  EXPECT_FALSE(CanonicalizeCookie(http, MakeCookie("x", "", "/", true), out));
  EXPECT_TRUE(CanonicalizeCookie(ParseUrl("https://www.example.com/"),
                                 MakeCookie("x", "", "/", true), out));
  // A URL that is not valid, or that has no host, has nothing to bind a cookie to.
  EXPECT_FALSE(CanonicalizeCookie(ParseUrl("http:///"), MakeCookie("x", "", "/"), out));
  EXPECT_FALSE(CanonicalizeCookie(ParseUrl("about:blank"), MakeCookie("x", "", "/"), out));
}

TEST(CookieRules, UrlMatchingChecksSecureAndHttpOnly) {
  StoredCookie c;
  CefCookie secure = MakeCookie("s", "example.com", "/docs", true);
  secure.httponly = 1;
  ASSERT_TRUE(CanonicalizeCookie(ParseUrl("https://example.com/"), secure, c));
  // The last argument says whether http-only cookies are wanted. Each line after this one changes
  // a single condition, first that flag, then the scheme, then the path, and each change alone is
  // enough to lose the match.
  EXPECT_TRUE(CookieMatchesUrl(c, ParseUrl("https://example.com/docs/x"), true));
  EXPECT_FALSE(CookieMatchesUrl(c, ParseUrl("https://example.com/docs/x"), false));
  EXPECT_FALSE(CookieMatchesUrl(c, ParseUrl("http://example.com/docs/x"), true));
  EXPECT_FALSE(CookieMatchesUrl(c, ParseUrl("https://example.com/other"), true));
}

TEST(CookieRules, TimesAreKeptOrFilledIn) {
  CefCookie given = MakeCookie("t", "", "/");
  // The fields run year, month, day of week, day of month, hour, minute, second, millisecond: 2
  // January 2020, 03:04:05.006.
  given.creation = {2020, 1, 0, 2, 3, 4, 5, 6};
  given.has_expires = 1;  // all-zero expiry: not a valid time, so it never passes
  StoredCookie c;
  ASSERT_TRUE(CanonicalizeCookie(ParseUrl("http://example.com/"), given, c));
  EXPECT_EQ(c.creation.year, 2020);
  EXPECT_EQ(c.creation.millisecond, 6);
  EXPECT_EQ(c.last_access.year, 2020);  // a missing last access is the creation
  EXPECT_TRUE(c.has_expires);
  EXPECT_EQ(c.expires.year, 0);
  EXPECT_TRUE(CookieMatchesUrl(c, ParseUrl("http://example.com/"), true));

  // A past expiry does not stop the cookie from being accepted; it is the URL match that leaves it
  // out.
  given.expires = {2001, 1, 0, 1, 0, 0, 0, 0};  // in the past
  ASSERT_TRUE(CanonicalizeCookie(ParseUrl("http://example.com/"), given, c));
  EXPECT_FALSE(CookieMatchesUrl(c, ParseUrl("http://example.com/"), true));

  CefCookie untimed = MakeCookie("u", "", "/");
  ASSERT_TRUE(CanonicalizeCookie(ParseUrl("http://example.com/"), untimed, c));
  // A cookie without a creation time gets the current one, so the test can give just a lower
  // bound.
  EXPECT_GE(c.creation.year, 2024);  // now
}

TEST(CefTime, ConvertsBothWays) {
  CefTime t;
  t.SetTimeT(0);
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day_of_month, 1);
  EXPECT_EQ(t.day_of_week, 4);  // a Thursday
  // The quarter second becomes 250 milliseconds. A quarter has an exact binary form, so the way
  // back gives the very same double.
  t.SetDoubleT(1600000000.25);
  EXPECT_EQ(t.GetTimeT(), 1600000000);
  EXPECT_EQ(t.millisecond, 250);
  EXPECT_DOUBLE_EQ(t.GetDoubleT(), 1600000000.25);
  CefTime later(static_cast<time_t>(1600000001));
  // From 1600000000.250 to 1600000001.000 is 1000 - 250 = 750 milliseconds.
  EXPECT_EQ(t.Delta(later), 750);

  // Even 1e19 is beyond a signed 64-bit count of seconds, which ends near 9.2e18. The conversion
  // must return 0 and leave the output as it was.
  for (double huge : {1e300, -1e300, 1e19}) {
    cef_time_t kept = t;
    EXPECT_EQ(cef_time_from_doublet(huge, &kept), 0) << huge;
    EXPECT_EQ(kept.year, t.year);
  }

  // Month 0 and day 0 are no date, so the conversion fails and out keeps its 123.
  cef_time_t zero = {};
  time_t out = 123;
  EXPECT_EQ(cef_time_to_timet(&zero, &out), 0);
  EXPECT_EQ(out, 123);
}

}  // namespace
}  // namespace kqengine
