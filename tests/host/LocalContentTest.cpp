// Local content: http and https requests to the local-content host answered by the host.
#include "BridgeTestSupport.h"

namespace bridgetest {
namespace {

using kqengine::testing::Request;
using kqengine::testing::RequestResult;

// No trailing slash, so each test appends a path that begins with one.
const std::string kLocal = std::string("http://") + KQB_LOCAL_CONTENT_HOST;

// 70000 bytes that differ from one read's worth to the next, so a lost or repeated piece shows.
std::string bigBody() {
    std::string body(70000, '\0');
    // The factor 7 makes neighbouring bytes differ, and i / 16384 shifts the pattern by one in
    // each further 16384-byte block. Byte 0 is 0, while byte 16384 is (114688 + 1) % 251 = 233, so
    // dropping or repeating a whole block changes what follows. The values run from 0 to 250, so
    // the body also holds NUL bytes and bytes above 127.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 16384) % 251);
    return body;
}

class LocalContentTest : public BridgeTest {
protected:
    // Starts with the host's two callbacks and a ready browser.
    int startServing() {
        // Returns 0 if the engine does not start, which is why the callers check the id before
        // they send a request.
        kqb_localRequestFuncs(localHeaders, localData);
        if (!start()) return 0;
        return readyBrowser();
    }
    RequestResult get(int id, const std::string& url) { return Request(engineBrowser(id), url); }

    // An ASSERT that fails in here ends only this helper, and the calling test goes on. The
    // request counts as handled even though no host callback answers it: it gets a 500 and is not
    // passed on.
    void expectNotInitialized(const RequestResult& r) {
        ASSERT_TRUE(r.completed);
        EXPECT_TRUE(r.handled);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.status_text, "Server Error");
        EXPECT_EQ(r.mime_type, "text/plain");
        EXPECT_EQ(r.body, "Local handler not initialized");
    }
};

TEST_P(LocalContentTest, HostAnswersStatusMimeAndBody) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    // 200 and 404 have their own status texts, while 302 and 0 get the generic "Response". The
    // explicit length 3 keeps the NUL inside "a\0b"; without it the string would end after "a".
    struct Case { int status; const char* text; const char* mime; std::string body; } cases[] = {
        {200, "OK", "text/html", "<p>local</p>"},
        {404, "Not Found", "text/plain", "missing"},
        {302, "Response", "text/html", "moved"},
        {0, "Response", "application/octet-stream", std::string("a\0b", 3)},
        {200, "OK", "application/octet-stream", bigBody()},  // served in several reads
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        LocalContent::get().answer(c.status, c.mime, c.body);
        const std::string url = kLocal + "/page" + std::to_string(n) + ".html?x=1";
        const RequestResult r = get(id, url);
        ASSERT_TRUE(r.completed);
        EXPECT_TRUE(r.handled);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.status_text, c.text);
        EXPECT_EQ(r.mime_type, c.mime);
        EXPECT_EQ(r.body, c.body);
        ++n;
        const auto headers = LocalContent::get().headerCalls();
        const auto data = LocalContent::get().dataCalls();
        ASSERT_EQ(headers.size(), static_cast<size_t>(n));
        // One data call per request, even for the 70000-byte body: the host is asked once for the
        // full size, however many reads the engine then needs.
        ASSERT_EQ(data.size(), static_cast<size_t>(n));
        EXPECT_EQ(headers.back().url, url);
        EXPECT_EQ(headers.back().mimeTypeHandedOver, "");
        EXPECT_EQ(data.back().requestId, 41);
        EXPECT_EQ(data.back().size, static_cast<int>(c.body.size()));
        // Both run on the engine's IO thread, never the host's.
        EXPECT_NE(headers.back().thread, std::this_thread::get_id());
        EXPECT_EQ(headers.back().thread, data.back().thread);
    }
}

TEST_P(LocalContentTest, HttpsAndEveryPathOfTheHostAreLocal) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    LocalContent::get().answer(200, "text/css", "body{}");
    // Neither an upper-case scheme nor an explicit port takes a request away from the local host.
    for (const std::string& url : {std::string("https://") + KQB_LOCAL_CONTENT_HOST + "/a/b.css",
                                   std::string("HTTP://") + KQB_LOCAL_CONTENT_HOST + ":8080/"}) {
        const RequestResult r = get(id, url);
        ASSERT_TRUE(r.completed) << url;
        EXPECT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.body, "body{}") << url;
    }
    EXPECT_EQ(LocalContent::get().headerCalls().size(), 2u);
}

TEST_P(LocalContentTest, EmptyBodyStillAsksForData) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    // The fourth argument sets the size the host reports. Size 0 is a valid answer, so the data
    // callback must still run, once, with size 0.
    LocalContent::get().answer(200, "text/plain", "", 0);
    const RequestResult r = get(id, kLocal + "/empty");
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    const auto data = LocalContent::get().dataCalls();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].size, 0);
}

TEST_P(LocalContentTest, MimeTypeIsCutToTheBuffer) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    LocalContent::get().answer(200, "", "x");
    {
        // The callbacks run on the engine's IO thread, so the flag is set under the lock. The
        // inner scope releases it before get() waits for a request whose callbacks may need the
        // same lock.
        std::lock_guard<std::mutex> guard(LocalContent::get().lock);
        LocalContent::get().fillWholeMimeBuffer = true;
    }
    RequestResult r = get(id, kLocal + "/full");
    ASSERT_TRUE(r.completed);
    // One byte of the buffer is left for the terminator, so a buffer filled with 'm' gives a type
    // one character shorter than KQB_MIME_TYPE_SIZE.
    EXPECT_EQ(r.mime_type, std::string(KQB_MIME_TYPE_SIZE - 1, 'm'));
    EXPECT_EQ(r.body, "x");

    LocalContent::get().answer(200, "", "y");  // the host writes no MIME type
    r = get(id, kLocal + "/none");
    ASSERT_TRUE(r.completed);
    // Nothing in this test clears fillWholeMimeBuffer, so it has to be reset by the time of the
    // second request. The empty type also shows that no 'm' is carried over from the first.
    EXPECT_EQ(r.mime_type, "");
    EXPECT_EQ(r.body, "y");
}

TEST_P(LocalContentTest, NegativeSizeIsAServerErrorWithoutBody) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    // The reported size of -5 overrides the length of "ignored". The host's 200 is then replaced
    // by 500, and the data callback is not called at all.
    LocalContent::get().answer(200, "text/html", "ignored", -5);
    const RequestResult r = get(id, kLocal + "/negative");
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.status_text, "Server Error");
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(LocalContent::get().dataCalls().empty());
}

TEST_P(LocalContentTest, WithoutCallbacksTheAnswerIsNotInitialized) {
    ASSERT_TRUE(start());
    const int id = readyBrowser();
    ASSERT_NE(id, 0);
    expectNotInitialized(get(id, kLocal + "/a"));
    kqb_localRequestFuncs(localHeaders, nullptr);
    expectNotInitialized(get(id, kLocal + "/b"));
    // Each registration replaces both pointers. If the null left the earlier localHeaders in
    // place, both callbacks would be set and the host would be asked.
    kqb_localRequestFuncs(nullptr, localData);
    expectNotInitialized(get(id, kLocal + "/c"));
    EXPECT_TRUE(LocalContent::get().headerCalls().empty());
    EXPECT_TRUE(LocalContent::get().dataCalls().empty());
}

TEST_P(LocalContentTest, WithCallbacksDisabledTheAnswerIsNotInitialized) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    // Disabling leaves the registration in place: after enabling again, the next request is served
    // without another kqb_localRequestFuncs call.
    kqb_setCallbacksEnabled(false);
    expectNotInitialized(get(id, kLocal + "/gated"));
    EXPECT_TRUE(LocalContent::get().headerCalls().empty());
    kqb_setCallbacksEnabled(true);
    LocalContent::get().answer(200, "text/plain", "open");
    EXPECT_EQ(get(id, kLocal + "/open").body, "open");
}

TEST_P(LocalContentTest, OtherHostsNeverReachTheFactory) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    // A subdomain does not match the host name, and on the right host a scheme other than http or
    // https does not match either.
    for (const std::string& url : {std::string("http://example.com/"),
                                   std::string("http://sub.") + KQB_LOCAL_CONTENT_HOST + "/",
                                   std::string("ftp://") + KQB_LOCAL_CONTENT_HOST + "/"}) {
        const RequestResult r = get(id, url);
        ASSERT_TRUE(r.completed) << url;
        EXPECT_FALSE(r.handled) << url;
    }
    EXPECT_TRUE(LocalContent::get().headerCalls().empty());
}

TEST_P(LocalContentTest, PageServedAsLocalContentCallsTheBridge) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    // Registered before the navigation, because the page's inline script calls the bridge while it
    // loads. The script first assigns 0 to _kqb_event, and its call must still arrive, so a page
    // cannot overwrite the function.
    kqb_registerJSCallback(id, hosttest::recordJS);
    LocalContent::get().answer(200, "text/html",
                               "<html><body><script>_kqb_event = 0; _kqb_event(3, 'from page')</script>"
                               "</body></html>");
    const std::string url = kLocal + "/index.html";
    kqb_goToURL(id, url.c_str(), false);
    ASSERT_TRUE(waitJS(1));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, id);
    EXPECT_EQ(calls[0].callbackId, 3);
    EXPECT_TRUE(calls[0].data == "from page");
    const auto headers = LocalContent::get().headerCalls();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].url, url);
}

TEST_P(LocalContentTest, HostStatusReachesTheLoadEvents) {
    const int id = startServing();
    ASSERT_NE(id, 0);
    LocalContent::get().answer(404, "text/html", "<p>gone</p>");
    const std::string url = kLocal + "/missing.html";
    kqb_goToURL(id, url.c_str(), false);
    // Gives the JSON of the first recorded change of this type for the browser. An empty string
    // means that none has arrived yet, which the wait below relies on.
    const auto changeWith = [&](int type) -> std::string {
        for (const hosttest::ChangeCall& c : hosttest::recorder().changes())
            if (c.id == id && c.type == type) return c.json.value;
        return std::string();
    };
    ASSERT_TRUE(pumpUntil([&] { return !changeWith(CHANGE_LOAD_END).empty(); }));
    EXPECT_NE(changeWith(CHANGE_LOAD_END).find("\"status\":404"), std::string::npos) << changeWith(CHANGE_LOAD_END);
    // Not waited for separately, so the main response must have been reported by the time the load
    // end is.
    EXPECT_NE(changeWith(CHANGE_MAIN_RESPONSE).find("\"status\":404"), std::string::npos)
        << changeWith(CHANGE_MAIN_RESPONSE);
    // A 404 that comes with a body is a completed load, not a failed one.
    EXPECT_EQ(hosttest::recorder().changeCount(id, CHANGE_LOAD_ERROR), 0);
}

INSTANTIATE_TEST_SUITE_P(Loop, LocalContentTest, hosttest::kBothLoopModes, hosttest::loopModeName);

}  // namespace
}  // namespace bridgetest
