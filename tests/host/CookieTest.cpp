// Cookies through the C interface: set, list, delete and clear, with dates as texts.
#include "BridgeTestSupport.h"

namespace bridgetest {
namespace {

using hosttest::CookieCall;
using hosttest::recorder;

// A host-owned record: texts point at the strings, which outlive the call.
struct HostCookie {
    std::string name = "n", value = "v", domain = "example.com", path = "/";
    std::string creation = "2020-01-02 03:04:05.006", lastAccess = "2021-11-12 13:14:15.016";
    std::string expires = "2030-12-31 23:59:58.999";
    bool hasExpires = true;
    bool secure = false, httpOnly = false;
    // The record borrows its texts: each pointer leads into this object's strings, so it is good
    // only while the HostCookie lives and its strings are left alone. An empty string still gives
    // a pointer to its terminator, so an empty domain is passed as "" and not as null.
    BrowserCookie record() {
        BrowserCookie c{};
        c.name = &name[0];
        c.value = &value[0];
        c.domain = &domain[0];
        c.path = &path[0];
        c.creation = &creation[0];
        c.lastAccess = &lastAccess[0];
        // A null expiry marks a session cookie. The other texts are non-null here, so tests for
        // null fields have to clear them in the record itself.
        c.expires = hasExpires ? &expires[0] : nullptr;
        c.secure = secure;
        c.httpOnly = httpOnly;
        return c;
    }
};

class CookieTest : public BridgeTest {
protected:
    // Returns 0 when the library does not start, so a test needs only one check of the id before
    // it goes on.
    int startBrowser() {
        if (!start()) return 0;
        return readyBrowser();
    }

    // The cookie is taken by value, so the record's pointers lead into this copy, which lives
    // until kqb_editCookie has returned.
    void edit(int id, HostCookie cookie, int action = COOKIE_SET) {
        BrowserCookie record = cookie.record();
        kqb_editCookie(id, &record, action);
    }

    // Lists the cookies and waits for the end of the list; returns the cookies (end excluded).
    std::vector<CookieCall> list(int id) {
        // The recorder keeps the calls of every listing in a test. This count marks where the new
        // ones begin: after a first empty listing it is 1, and only calls from index 1 on belong
        // to the second.
        const size_t before = recorder().cookies().size();
        kqb_getCookies(id, hosttest::recordCookie);
        const bool ended = pumpUntil([&] {
            const auto calls = recorder().cookies();
            // The size is tested first. Without it, back() could be called on an empty vector, and
            // the end mark of an earlier listing would stop the wait at once.
            return calls.size() > before && calls.back().end;
        });
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The code below therefore also has to cope with a wait that failed.
        EXPECT_TRUE(ended) << "no end of the cookie list";
        const auto calls = recorder().cookies();
        std::vector<CookieCall> cookies(calls.begin() + static_cast<long>(before), calls.end());
        EXPECT_FALSE(cookies.empty());
        // The last call is the end mark. The guard keeps pop_back off an empty vector when nothing
        // arrived.
        if (!cookies.empty()) cookies.pop_back();
        for (const CookieCall& c : cookies) EXPECT_FALSE(c.end) << "more than one end of list";
        return cookies;
    }

    // Returns a pointer into the given vector, so the vector must outlive it. The first match
    // wins, and a missing name gives null, which callers assert on before they dereference it.
    static const CookieCall* byName(const std::vector<CookieCall>& cookies, const std::string& name) {
        for (const CookieCall& c : cookies)
            if (c.name == name.c_str()) return &c;
        return nullptr;
    }
};

TEST_P(CookieTest, NoCookiesGivesOnlyTheEndOfList) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    EXPECT_TRUE(list(id).empty());
    const auto calls = recorder().cookies();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].end);
    // Visits run in order, so a second end of the first listing would show before this one's.
    EXPECT_TRUE(list(id).empty());
    // Each empty listing adds exactly one call, its end mark, so two listings make 2.
    EXPECT_EQ(recorder().cookies().size(), 2u);
}

TEST_P(CookieTest, SetCookieIsListedWithItsTextsFlagsAndDates) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie cookie;
    cookie.name = "sid";
    // The space and the second equals sign have to come back as part of the value, neither cut nor
    // escaped.
    cookie.value = "a b=c";
    cookie.httpOnly = true;
    edit(id, cookie);
    const auto cookies = list(id);
    ASSERT_EQ(cookies.size(), 1u);
    const CookieCall& c = cookies[0];
    EXPECT_TRUE(c.name == "sid");
    EXPECT_TRUE(c.value == "a b=c");
    EXPECT_TRUE(c.domain == ".example.com");  // a named domain makes a domain cookie
    EXPECT_TRUE(c.path == "/");
    EXPECT_TRUE(c.creation == "2020-01-02 03:04:05.006");
    EXPECT_TRUE(c.lastAccess == "2021-11-12 13:14:15.016");
    EXPECT_TRUE(c.expires == "2030-12-31 23:59:58.999");
    EXPECT_FALSE(c.secure);
    EXPECT_TRUE(c.httpOnly);
    // A refused cookie would leave a warning among the debug texts, so an empty list shows that
    // the set went through.
    EXPECT_TRUE(recorder().debugTexts().empty());
}

TEST_P(CookieTest, SessionSecureAndUnicodeCookies) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie session;
    session.name = "session";
    session.hasExpires = false;
    edit(id, session);
    HostCookie secure;
    secure.name = "secure";
    secure.secure = true;  // refused through an http URL, so this shows the https one
    edit(id, secure);
    HostCookie unicode;
    unicode.name = "u";
    // UTF-8 written out as bytes, with two-byte and three-byte characters, so a conversion that
    // takes bytes for characters would change the text.
    unicode.value = "gr\xc3\xbc\xc3\x9f \xe2\x82\xac";
    unicode.domain = "www.example.org";
    unicode.path = "/docs";
    edit(id, unicode);
    const auto cookies = list(id);
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_TRUE(recorder().debugTexts().empty());
    ASSERT_TRUE(byName(cookies, "session"));
    // A session cookie is listed with a null expiry, the same form in which it was set.
    EXPECT_TRUE(byName(cookies, "session")->expires == nullptr);
    ASSERT_TRUE(byName(cookies, "secure"));
    EXPECT_TRUE(byName(cookies, "secure")->secure);
    const CookieCall* u = byName(cookies, "u");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->value == "gr\xc3\xbc\xc3\x9f \xe2\x82\xac");
    EXPECT_TRUE(u->path == "/docs");
    EXPECT_TRUE(u->domain == ".www.example.org");
    // Longest path first, as browsers send them.
    EXPECT_TRUE(cookies[0].name == "u");
}

// Each date breaks the expected form in a different way. The cookie is still stored and nothing is
// reported; only the dates are dropped.
TEST_P(CookieTest, MalformedDatesAreIgnored) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie cookie;
    cookie.creation = "2020-01-02 03:04:05";       // no milliseconds
    cookie.lastAccess = "x2021-11-12 13:14:15.016";  // not the whole text
    cookie.expires = "2030-12-31 23:59:58,999";     // no full stop before the milliseconds
    edit(id, cookie);
    const auto cookies = list(id);
    ASSERT_EQ(cookies.size(), 1u);
    const CookieCall& c = cookies[0];
    EXPECT_TRUE(recorder().debugTexts().empty());
    // The creation and last access were left unset; the store filled them in with its own time.
    EXPECT_EQ(c.creation.value.size(), 23u);
    // A reader that accepted the text as far as the seconds would have produced this value, with
    // zero milliseconds.
    EXPECT_FALSE(c.creation == "2020-01-02 03:04:05.000");
    // Equal texts show that the last access given above was not used either, since it named
    // another day.
    EXPECT_EQ(c.lastAccess.value, c.creation.value);
    // The expiry stays marked, at the all-zero time.
    EXPECT_TRUE(c.expires == "0000-00-00 00:00:00.000");
}

TEST_P(CookieTest, DeleteRemovesOnlyTheNamedCookie) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie keep;
    keep.name = "keep";
    HostCookie drop;
    drop.name = "drop";
    drop.path = "/docs";
    HostCookie secureDrop;
    secureDrop.name = "sdrop";
    // A secure cookie is reached only through an https URL, so its delete has to carry the flag as
    // well. The record passed below is the one it was set with.
    secureDrop.secure = true;
    for (const HostCookie& c : {keep, drop, secureDrop}) edit(id, c);
    ASSERT_EQ(list(id).size(), 3u);
    edit(id, drop, COOKIE_DELETE);
    edit(id, secureDrop, COOKIE_DELETE);
    const auto cookies = list(id);
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(cookies[0].name == "keep");
}

TEST_P(CookieTest, ListedRecordsDeleteTheirOwnCookies) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie root;
    root.name = "root";
    HostCookie docs;
    docs.name = "docs";
    docs.path = "/docs";
    HostCookie secure;
    secure.name = "secure";
    secure.secure = true;
    for (const HostCookie& c : {root, docs, secure}) edit(id, c);
    const auto listed = list(id);
    ASSERT_EQ(listed.size(), 3u);
    // A host deletes what it listed by handing the listed texts back, domain dot included.
    for (const CookieCall& c : listed) {
        // This holds in both loop modes, so a host's cookie callback must be ready to run on a
        // thread other than its own.
        EXPECT_NE(c.thread, std::this_thread::get_id()) << "cookies are visited on the IO thread";
        HostCookie back;
        back.name = c.name.value;
        back.value = c.value.value;
        // The listed domain is ".example.com", although "example.com" was set. The delete has to
        // accept the dotted form.
        back.domain = c.domain.value;
        back.path = c.path.value;
        // Without the flag the delete would go through an http URL and leave the secure cookie in
        // place.
        back.secure = c.secure;
        edit(id, back, COOKIE_DELETE);
    }
    EXPECT_TRUE(list(id).empty());
    EXPECT_TRUE(recorder().debugTexts().empty());
}

TEST_P(CookieTest, FlagBytesAreTestedOnTheirLowestBit) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie cookie;
    // The record points into cookie, which therefore has to stay alive for all three edits below.
    BrowserCookie record = cookie.record();
    // A host's bytes other than 0 and 1: 3 is set, 2 is not.
    const unsigned char three = 3, two = 2;
    // Copied as a raw byte, since assigning a bool could store only 0 or 1. In binary 3 is 11,
    // lowest bit set, and 2 is 10, lowest bit clear.
    memcpy(&record.secure, &three, 1);
    memcpy(&record.httpOnly, &two, 1);
    kqb_editCookie(id, &record, COOKIE_SET);
    const auto cookies = list(id);
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(cookies[0].secure);  // so it went through an https URL
    EXPECT_FALSE(cookies[0].httpOnly);
    EXPECT_TRUE(recorder().debugTexts().empty());
    memcpy(&record.secure, &two, 1);  // not secure: the delete's http URL cannot reach it
    kqb_editCookie(id, &record, COOKIE_DELETE);
    EXPECT_EQ(list(id).size(), 1u);
    memcpy(&record.secure, &three, 1);
    kqb_editCookie(id, &record, COOKIE_DELETE);
    EXPECT_TRUE(list(id).empty());
}

TEST_P(CookieTest, ClearRemovesEveryCookie) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie a;
    a.name = "a";
    HostCookie b;
    b.name = "b";
    // A second domain shows that clearing is not limited to one site.
    b.domain = "other.test";
    edit(id, a);
    edit(id, b);
    ASSERT_EQ(list(id).size(), 2u);
    kqb_clearCookies(id);
    EXPECT_TRUE(list(id).empty());
}

TEST_P(CookieTest, NullFieldsAreReportedInOrder) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    kqb_editCookie(id, nullptr, COOKIE_SET);
    // Most cases clear two fields, to show which one is reported: value comes before name, domain
    // before path, and name before path. The lambdas capture nothing, so they convert to plain
    // function pointers.
    struct Case { void (*clear)(BrowserCookie&); const char* text; } cases[] = {
        {[](BrowserCookie& c) { c.value = nullptr; c.name = nullptr; }, "Cookie with null value"},
        {[](BrowserCookie& c) { c.domain = nullptr; c.path = nullptr; }, "Cookie with null domain"},
        {[](BrowserCookie& c) { c.name = nullptr; c.path = nullptr; }, "Cookie with null name"},
        {[](BrowserCookie& c) { c.path = nullptr; }, "Cookie with null path"},
    };
    for (const auto& c : cases) {
        HostCookie cookie;
        BrowserCookie record = cookie.record();
        c.clear(record);
        kqb_editCookie(id, &record, COOKIE_SET);
    }
    // Five calls give five texts, so checking stops at the first null field and each call reports
    // one problem.
    EXPECT_EQ(recorder().debugTexts(),
              (std::vector<std::string>{"Null cookie", "Cookie with null value", "Cookie with null domain",
                                        "Cookie with null name", "Cookie with null path"}));
    EXPECT_TRUE(list(id).empty());
}

TEST_P(CookieTest, OtherActionsAndRefusedCookies) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    HostCookie cookie;
    // An action that is neither set nor delete is dropped without a report, and the listing below
    // shows that nothing was stored.
    edit(id, cookie, 2);
    EXPECT_TRUE(recorder().debugTexts().empty());
    EXPECT_TRUE(list(id).empty());
    HostCookie refused;
    refused.domain = "";  // "http:///": no host to set it for
    edit(id, refused);
    HostCookie badName;
    badName.name = "a;b";  // a browser refuses a name with a separator in it
    edit(id, badName);
    EXPECT_EQ(recorder().debugTexts(),
              (std::vector<std::string>{"Warning: Set cookie failed", "Warning: Set cookie failed"}));
    EXPECT_TRUE(list(id).empty());
}

TEST_P(CookieTest, ListingIsNotGatedAndCookiesAreShared) {
    const int id = startBrowser();
    ASSERT_NE(id, 0);
    const int other = readyBrowser();
    ASSERT_NE(other, 0);
    HostCookie cookie;
    edit(id, cookie);
    // The switch silences registered callbacks, but the listing callback is handed over with the
    // call itself and is still called.
    kqb_setCallbacksEnabled(false);
    kqb_getCookies(id, nullptr);  // nothing to call
    const auto cookies = list(other);  // one request context for all browsers
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(cookies[0].name == "n");
}

TEST_P(CookieTest, BrowserNotReadyYetDoesNothing) {
    if (multiThreaded()) GTEST_SKIP() << "the engine's own thread may make the browser ready at once";
    ASSERT_TRUE(start());
    const int id = createBrowser();  // no kqb_tick yet, so the engine has not made it
    ASSERT_NE(id, 0);
    kqb_getCookies(id, hosttest::recordCookie);
    // For a ready browser this null record is reported. The silence here shows that readiness is
    // checked before the record is.
    kqb_editCookie(id, nullptr, COOKIE_SET);
    kqb_clearCookies(id);
    EXPECT_TRUE(recorder().cookies().empty());
    EXPECT_TRUE(recorder().debugTexts().empty());
    kqb_setReadyCallback(id, hosttest::recordReady);
    ASSERT_TRUE(waitReady(id));
    // The same call as before, now reported, so the earlier silence came from the browser not
    // being ready.
    kqb_editCookie(id, nullptr, COOKIE_SET);
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{"Null cookie"});
}

TEST_P(CookieTest, UnknownBrowserIsReported) {
    ASSERT_TRUE(start());
    // Not even an end of list is sent for an unknown id, so a host must not wait for one.
    kqb_getCookies(99, hosttest::recordCookie);
    kqb_clearCookies(98);
    EXPECT_EQ(recorder().debugTexts(),
              (std::vector<std::string>{"Tried to access invalid browser 99 in kqb_getCookies, command ignored",
                                        "Tried to access invalid browser 98 in kqb_clearCookies, command ignored"}));
    EXPECT_TRUE(recorder().cookies().empty());
}

// Runs each test once per loop mode. A test that suits only one of them has to skip itself.
INSTANTIATE_TEST_SUITE_P(Loop, CookieTest, hosttest::kBothLoopModes, hosttest::loopModeName);

}  // namespace
}  // namespace bridgetest
