// libKQStudioRelay with the real KQBrowser child: a host written for libKQPageHost, unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FloodSupport.h"
#include "ProcessSupport.h"
#include "PumpSupport.h"
#include "kqb/kqb_api.h"

using relaytest::pumpUntil;

namespace {

// Names come back without a leading "/", as readdir gives them, so a caller puts one in front
// before shm_unlink. A directory that cannot be opened gives an empty list, the same as a channel
// with no objects.
std::vector<std::string> shmOf(pid_t pid) {
    std::vector<std::string> names;
    const std::string prefix = "kqb_proxyChannel-" + std::to_string(pid);
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}
// Frame memory only (the two queues have the channel's name plus "s" or "r").
std::vector<std::string> framesOf(pid_t pid) {
    std::vector<std::string> out;
    // The prefix and the digits of the pid hold no "-f", so a match comes from what follows them:
    // kqb_proxyChannel-123-f1 is kept, kqb_proxyChannel-123s is not.
    for (const std::string& n : shmOf(pid))
        if (n.find("-f") != std::string::npos) out.push_back(n);
    return out;
}

// onHeaders compares whole URLs with strcmp, so this must be letter for letter what the child asks
// for.
const char kPage[] = "http://" KQB_LOCAL_CONTENT_HOST "/page.html";
// The script's call arrives in onJS as callback 3, and the tests wait for it as "js <id> 3 from
// the page".
const std::string kHtml = "<html><body><script>_kqb_event(3, \"from the page\")</script></body></html>";
// Its body is longer than one queue message.
const char kBigPage[] = "http://" KQB_LOCAL_CONTENT_HOST "/big.html";
// Above the 4194304 bytes one queue message holds, so no single answer could carry the body.
constexpr int kBigSize = 5000000;
// A page that calls the bridge without pause.
const char kFloodPage[] = "http://" KQB_LOCAL_CONTENT_HOST "/flood.html";
// Each timer round makes 2000 calls with 1000 characters each, about 2 MB of text, and the next
// round is due at once.
const std::string kFloodHtml =
    "<html><body><script>const big = 'x'.repeat(1000);"
    "setInterval(() => { for (let i = 0; i < 2000; i++) _kqb_event(1, big); }, 0);</script></body></html>";

// Each size onData was called with. The large-body test counts kBigSize in it to prove that the
// host was never asked for that body.
std::vector<int> bodySizesAsked;
// The returned number comes back as the id in onData and selects the body there: 12 for the big
// page, 13 for the flood, 11 for the rest.
int onHeaders(const char* url, char* mime, int* size, int* status) {
    std::strcpy(mime, "text/html");
    if (url && std::strcmp(url, kBigPage) == 0) {
        *size = kBigSize;
        *status = 200;
        return 12;
    }
    if (url && std::strcmp(url, kFloodPage) == 0) {
        *size = int(kFloodHtml.size());
        *status = 200;
        return 13;
    }
    // A null or unknown URL ends here as a 404 with an empty body, still under id 11.
    const bool known = url && std::strcmp(url, kPage) == 0;
    *size = known ? int(kHtml.size()) : 0;
    *status = known ? 200 : 404;
    return 11;
}
// The two HTML bodies are copied only when the size asked for is exactly the one onHeaders stated,
// so memcpy never reads past the string. The big body has no source text and is filled for
// whatever positive size comes.
void onData(int id, void* buffer, int size) {
    bodySizesAsked.push_back(size);
    if (id == 11 && size == int(kHtml.size())) std::memcpy(buffer, kHtml.data(), size_t(size));
    if (id == 12 && size > 0) std::memset(buffer, 'a', size_t(size));
    if (id == 13 && size == int(kFloodHtml.size())) std::memcpy(buffer, kFloodHtml.data(), size_t(size));
}

// Held by add and by each function that searches events. It is not recursive, so code that holds
// it must not reach add, for example through a callback.
std::mutex lock;
// One text per callback, led by its kind: "js", "change", "change text", "dialog", "debug" or
// "popup". Entries stay after a match, so a check can be repeated; only the large-body test
// empties the list.
std::vector<std::string> events;
void add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
}
// The whole text has to be equal, ids included. For a part of a text use sawDebugPart or
// sawChangeText.
bool saw(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    return std::find(events.begin(), events.end(), e) != events.end();
}
// makeBrowser and the flood test set this to 0 before they wait, so that the id of an earlier
// browser does not end the wait.
int readyId = 0;
void onReady(int id) { readyId = id; }
// The text is built from pointer and length, so it does not depend on a closing zero byte.
void onJS(int id, int cb, const char* data, int length) {
    add("js " + std::to_string(id) + " " + std::to_string(cb) + " " + std::string(data, size_t(length)));
}
// Makes two entries when there is JSON: one with id and type for saw, one with the text for
// sawChangeText. Without JSON only the first is made.
void onChange(int id, int type, const char* json) {
    add("change " + std::to_string(id) + " " + std::to_string(type));
    if (json) add("change text " + std::string(json));
}
// The parts must all be in the same entry, in any order. {"big.html", "502"} is not met by one
// entry with the name and another with the status.
bool sawChangeText(const std::vector<std::string>& parts) {
    std::lock_guard<std::mutex> g(lock);
    for (const std::string& e : events) {
        if (e.rfind("change text ", 0) != 0) continue;
        bool all = true;
        for (const std::string& p : parts) all = all && e.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}
// A null message is recorded as empty text, so the entry then ends in a space. The last two
// strings are not recorded.
void onDialog(int id, int type, const char* message, const char*, const char*) {
    add("dialog " + std::to_string(id) + " " + std::to_string(type) + " " + (message ? message : ""));
}
void onDebug(const char* text) { add(std::string("debug ") + (text ? text : "")); }
// Looks at "debug " entries only, so the same words in a page event or a dialog do not count.
bool sawDebugPart(const std::string& part) {
    std::lock_guard<std::mutex> g(lock);
    for (const std::string& e : events)
        if (e.rfind("debug ", 0) == 0 && e.find(part) != std::string::npos) return true;
    return false;
}
std::vector<std::string> cookies;
bool cookiesEnded = false;
// The list ends with a call whose cookie is null. Until then each call adds one "name=value",
// copied because the test reads it after the callback has returned.
void onCookie(BrowserCookie* c) {
    if (!c) {
        cookiesEnded = true;
        return;
    }
    cookies.push_back(std::string(c->name) + "=" + c->value);
}

// Callbacks and the page backend are set before a test calls kqb_init. The stop in TearDown also
// runs when an ASSERT left the test early, and after a test that has already stopped the library.
class StudioEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        kqb_setDebugFunc(onDebug);
        kqb_setCallbacksEnabled(true);
        kqb_localRequestFuncs(onHeaders, onData);
        kqb_addCLISwitch("--kq-page-backend=builtin");
    }
    void TearDown() override { kqb_shutdown(); }
    // The child's path is the one thing that varies: tests that send "kqtest:" scripts need the
    // build at KQBROWSER_TESTHOOKS_PATH.
    static KQBInitSettings settings(const char* child = KQBROWSER_PATH) {
        return KQBInitSettings{"", "", child, "studio-test", "", 0, 0};
    }
    // Returns a browser that has reported ready and has its other callbacks registered. It checks
    // with EXPECT because ASSERT cannot be used in a method that returns a value, so after a
    // failure the caller still gets the id.
    int makeBrowser() {
        readyId = 0;
        // The background colour is red 40, green 120, blue 200, opaque. The frame test looks for
        // these same bytes in the first pixel.
        const int id = kqb_createBrowser(KQBBrowserSettings{40, 120, 200, 255, 1});
        EXPECT_GT(id, 0);
        kqb_setReadyCallback(id, onReady);
        EXPECT_TRUE(pumpUntil([&] { return readyId == id; }));
        kqb_registerJSCallback(id, onJS);
        kqb_registerChangeCallback(id, onChange);
        kqb_registerDialogCallback(id, onDialog);
        return id;
    }
};

TEST_F(StudioEndToEnd, PageLocalContentBridgeFramesAndNavigation) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    kqb_goToURL(id, kPage, false);
    ASSERT_TRUE(pumpUntil([&] { return saw("change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_END)); }));
    EXPECT_TRUE(pumpUntil([&] { return saw("js " + std::to_string(id) + " 3 from the page"); }));
    // The returned string belongs to the caller and is released with kqb_free.
    char* url = kqb_getURL(id);
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, kPage);
    kqb_free(url);
    // Only one page has been loaded, so there is no step back.
    EXPECT_FALSE(kqb_canNav(id, -1));
    EXPECT_FALSE(kqb_isLoading(id));

    kqb_resize(id, 20, 10);
    KQBImage image{nullptr, 0, 0};
    // Without force, kqb_getImage may have no pixels to give, so the pointer is tested before the
    // alpha byte is read. The last image is kept for the colour checks below.
    ASSERT_TRUE(pumpUntil([&] {
        image = kqb_getImage(id, false);
        return image.pixels && image.width == 20 && image.height == 10 &&
               static_cast<const unsigned char*>(image.pixels)[3] != 0;  // painted, not the cleared view
    }));
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    EXPECT_EQ(px[0], 40);
    EXPECT_EQ(px[1], 120);
    EXPECT_EQ(px[2], 200);
    EXPECT_EQ(px[3], 255);
    const std::vector<std::string> first = framesOf(getpid());
    // ASSERT, because first[0] is read further down.
    ASSERT_EQ(first.size(), 1u);
    kqb_resize(id, 30, 10);
    ASSERT_TRUE(pumpUntil([&] {
        KQBImage i = kqb_getImage(id, true);
        return i.pixels && i.width == 30;
    }));
    // The new size gets memory under a new name, and the old object goes later. While both exist
    // the count is 2 and the wait goes on; it ends when one is left and it is not the old one.
    ASSERT_TRUE(pumpUntil([&] { return framesOf(getpid()).size() == 1 && framesOf(getpid())[0] != first[0]; }));

    kqb_destoryBrowser(id);
    // The destroy call does not wait for the child, so the count is polled until it reaches 0.
    EXPECT_TRUE(pumpUntil([&] { return kqb_numBrowsers() == 0; }));
}

TEST_F(StudioEndToEnd, LocalContentTooLargeForTheQueueFailsAtOnce) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    // Sizes and events from earlier tests would satisfy or spoil the checks below, so both lists
    // are emptied first.
    bodySizesAsked.clear();
    {
        // The inner block gives the lock back before the navigation, whose callbacks take it in
        // add.
        std::lock_guard<std::mutex> g(lock);
        events.clear();
    }
    kqb_goToURL(id, kBigPage, false);
    ASSERT_TRUE(pumpUntil([] { return sawDebugPart("of " + std::to_string(kBigSize) + " bytes cannot be carried"); }));
    // The page itself fails too: its URL and status 502 arrive together in one change text.
    EXPECT_TRUE(pumpUntil([] { return sawChangeText({"big.html", "502"}); }));
    // The next request is not held behind it: the page loads and runs its script.
    kqb_goToURL(id, kPage, false);
    EXPECT_TRUE(pumpUntil([&] { return saw("js " + std::to_string(id) + " 3 from the page"); }));
    // The refusal comes before the host's data callback, so onData never saw a size of 5000000.
    EXPECT_EQ(std::count(bodySizesAsked.begin(), bodySizesAsked.end(), kBigSize), 0);
    // A body request that the library cannot answer leaves this text, as the scripted-child tests
    // show. Its absence tells that no such request was made.
    EXPECT_FALSE(sawDebugPart("Failed to handle message cb_doGetRequestDataFunc"));
}

TEST_F(StudioEndToEnd, CookiesAndADialog) {
    ASSERT_TRUE(kqb_init(settings(KQBROWSER_TESTHOOKS_PATH)));
    const int id = makeBrowser();
    kqb_goToURL(id, kPage, false);
    ASSERT_TRUE(pumpUntil([&] { return saw("change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_END)); }));
    // Writable arrays, because BrowserCookie holds plain char pointers and string literals cannot
    // be given to those.
    char name[] = "k", value[] = "v", domain[] = KQB_LOCAL_CONTENT_HOST, path[] = "/", empty[] = "";
    BrowserCookie c{name, value, domain, path, empty, empty, nullptr, false, false};
    kqb_editCookie(id, &c, COOKIE_SET);
    // Setting a cookie gives no answer to wait for, so the whole query is repeated until the
    // cookie is there. Each round empties the list first, or a second answer would be added to the
    // first, and the inner wait runs until the null cookie marks the end.
    ASSERT_TRUE(pumpUntil([&] {
        cookies.clear();
        cookiesEnded = false;
        kqb_getCookies(id, onCookie);
        return pumpUntil([] { return cookiesEnded; }) && cookies == std::vector<std::string>{"k=v"};
    }));
    kqb_evalJS(id, "kqtest:dialog 0 Hello", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return saw("dialog " + std::to_string(id) + " " + std::to_string(DIALOG_ALERT) + " Hello"); }));
    // The dialog stays open until it is answered. The child then reports the answer as debug text,
    // where ok=1 stands for the true given here.
    kqb_sendDialogResults(id, true, nullptr, nullptr);
    EXPECT_TRUE(pumpUntil([] { return sawDebugPart("kqtest answer ok=1"); }));
}

int popupOpener = 0, popupId = 0;
// The host does not create the browser itself: it fills in the settings, returns how to open it,
// and newId is already the id to use afterwards.
int onPopup(int id, const char* url, bool gesture, int newId, KQBBrowserSettings* s) {
    popupOpener = id;
    popupId = newId;
    add(std::string("popup ") + (url ? url : "") + (gesture ? " gesture" : ""));
    *s = KQBBrowserSettings{10, 20, 30, 255, 1};
    return POPUP_NEW_WINDOWLESS;
}

TEST_F(StudioEndToEnd, PopupAnsweredByTheHostOpensAWindowlessBrowser) {
    ASSERT_TRUE(kqb_init(settings(KQBROWSER_TESTHOOKS_PATH)));
    const int id = makeBrowser();
    kqb_registerPopupCallback(id, onPopup);
    kqb_evalJS(id, "kqtest:popup http://example.com/pop", nullptr);
    // popupId starts at 0, so any other value means that the callback ran.
    ASSERT_TRUE(pumpUntil([] { return popupId != 0; }));
    EXPECT_EQ(popupOpener, id);
    EXPECT_TRUE(saw("popup http://example.com/pop gesture"));
    kqb_resize(popupId, 8, 8);
    KQBImage image{nullptr, 0, 0};
    ASSERT_TRUE(pumpUntil([&] {
        image = kqb_getImage(popupId, true);
        // Painted: a new view starts cleared (transparent) until the page paints its background.
        return image.pixels && image.width == 8 && static_cast<const unsigned char*>(image.pixels)[3] != 0;
    }));
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    // 10, 20, 30 are the colours onPopup wrote, not the opener's 40, 120, 200, so the host's
    // settings did reach the new browser.
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 30);
}

TEST_F(StudioEndToEnd, CustomCursorOfASizeTheQueueCannotCarryIsAnsweredAsRefused) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    // One queue message holds 4194304 bytes: 1024 x 1023 pixels and the envelope fit, 1024 x 1024 not.
    const struct {
        // 1024 x 1024 x 4 is 4194304 bytes, which leaves no room for the envelope. 1024 x 1023 x 4
        // is 4190208 and leaves 4096. 1025 x 1 needs only 4100 bytes, so that refusal is not about
        // the size of the message.
        int width, height;
        bool pixelsCopied;
    } cases[] = {{1024, 1024, false}, {1024, 1023, true}, {1025, 1, false}};
    for (const auto& c : cases) {
        // Filled with 0xee to show later whether anything was written: an untouched buffer still
        // has that value in every byte.
        std::vector<unsigned char> buffer(size_t(c.width) * size_t(c.height) * 4, 0xee);
        // -7 is no answer the test expects, so a 0 afterwards proves that the call wrote the hot
        // spot, also when it was refused.
        int hx = -7, hy = -7;
        kqb_getMouseCustomCursor(id, buffer.data(), c.width, c.height, &hx, &hy);  // answered, never a hang
        EXPECT_EQ(hx, 0) << c.width << "x" << c.height;
        EXPECT_EQ(hy, 0);
        // The left side is true when no byte changed. It must be the opposite of pixelsCopied, so
        // one line checks both kinds of case.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xee) == std::ptrdiff_t(buffer.size()), !c.pixelsCopied)
            << c.width << "x" << c.height;
    }
}

TEST_F(StudioEndToEnd, MessageTheChildCannotSendIsToldToTheHost) {
    ASSERT_TRUE(kqb_init(settings(KQBROWSER_TESTHOOKS_PATH)));
    const int id = makeBrowser();
    // The script fits in one queue message; the dialog message carrying its text does not.
    const std::string text(4194304 - 40, 'd');
    // The 16 characters in front of the text leave 24 of the 40 spare bytes for the rest of the
    // script's own message.
    kqb_evalJS(id, ("kqtest:dialog 0 " + text).c_str(), nullptr);
    EXPECT_TRUE(pumpUntil([] { return sawDebugPart("Message cb_doDisplayDialogFunc is too large to send"); }));
}

TEST_F(StudioEndToEnd, StopRemovesTheQueuesAndAStartAfterItWorks) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    kqb_resize(id, 8, 8);
    // A frame has to exist before the stop, so that the check below covers frame memory as well as
    // the two queues.
    ASSERT_TRUE(pumpUntil([&] { return kqb_getImage(id, true).pixels != nullptr; }));
    kqb_shutdown();
    // The names may go a little after kqb_shutdown returns, hence a wait of up to ten seconds and
    // not a single look.
    EXPECT_TRUE(pumpUntil([] { return shmOf(getpid()).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(kqb_numBrowsers(), 0);
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_GT(makeBrowser(), 0);
    EXPECT_EQ(kqb_numBrowsers(), 1);
    ASSERT_TRUE(kqb_init(settings()));  // while running: the same child, its browsers destroyed
    EXPECT_TRUE(pumpUntil([] { return kqb_numBrowsers() == 0; }));
}

// A flooding page on Chromium in the child: another browser still becomes ready and its calls
// get through, and the host's memory stays bounded, also while the host takes nothing for a while.
using namespace relaytest::flood;

// Outside the fixture, because that one selects the builtin backend. The test therefore sets the
// callbacks and stops the library itself.
TEST(StudioFlood, AnotherBrowserBecomesReadyAndTheHostStaysSmall) {
    if (access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    kqb_setDebugFunc(onDebug);
    kqb_setCallbacksEnabled(true);
    kqb_localRequestFuncs(onHeaders, onData);
    kqb_addCLISwitch("--kq-page-backend=chromium");
    ASSERT_TRUE(kqb_init(KQBInitSettings{"", "", KQBROWSER_PATH, "studio-test", "", 0, 0}));
    // Clears readyId before it registers the callback, then waits no longer than kFloodBound. It
    // serves both browsers, the second one while the first floods.
    auto ready = [](int id) {
        readyId = 0;
        kqb_setReadyCallback(id, onReady);
        return pumpUntil([&] { return readyId == id; }, kFloodBound);
    };
    const int flooding = kqb_createBrowser(KQBBrowserSettings{255, 255, 255, 255, 1});
    ASSERT_TRUE(ready(flooding));
    kqb_registerJSCallback(flooding, countJS);
    kqb_goToURL(flooding, kFloodPage, false);
    expectAnotherBrowserGetsThrough(
        flooding,
        [&] {
            const int other = kqb_createBrowser(KQBBrowserSettings{255, 255, 255, 255, 1});
            // 0 tells the helper that no usable browser came up, whether creation failed or ready
            // never arrived.
            if (other <= 0 || !ready(other)) return 0;
            kqb_registerJSCallback(other, countJS);
            return other;
        },
        [](int id, const char* js) { kqb_evalJS(id, js, "test://flood"); });
    kqb_shutdown();
    kqb_setDebugFunc(nullptr);
}

// Ctrl-C in a terminal, `timeout`, a closed terminal: the child removes its frame memory and
// exits with 0.
TEST_F(StudioEndToEnd, StopSignalEndsTheChildCleanly) {
    // Each signal gets its own full start and stop, so a child ended by one signal plays no part
    // in the next round.
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        ASSERT_TRUE(kqb_init(settings()));
        const int id = makeBrowser();
        kqb_resize(id, 16, 16);
        // The signal must find a child that owns frame memory, or its removal would prove nothing.
        ASSERT_TRUE(pumpUntil([&] { return kqb_getImage(id, true).width == 16; }));
        EXPECT_FALSE(framesOf(getpid()).empty());
        const std::vector<pid_t> children = relaytest::childrenNamed(getpid(), "KQBrowser");
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(kill(children[0], signo), 0);
        ASSERT_TRUE(relaytest::waitExited(children[0]));
        // Starts at -1, so that a code that was never filled in does not pass as 0.
        int code = -1;
        EXPECT_TRUE(relaytest::exitCode(children[0], code));
        EXPECT_EQ(code, 0);
        // Checked before kqb_shutdown, so the removal cannot be the work of the library's stop.
        EXPECT_TRUE(framesOf(getpid()).empty());
        kqb_shutdown();
    }
}

// A host that retries kqb_init after its child was killed gets a new child and working browsers,
// and the frame memory the killed child could not remove is gone.
TEST_F(StudioEndToEnd, InitAfterTheChildWasKilledStartsANewOne) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    kqb_resize(id, 16, 16);
    ASSERT_TRUE(pumpUntil([&] { return kqb_getImage(id, true).width == 16; }));
    const std::vector<pid_t> first = relaytest::childrenNamed(getpid(), "KQBrowser");
    ASSERT_EQ(first.size(), 1u);
    // Frame names end in "-" and the child's pid, so for child 321 names ending in "-321" are
    // counted. Frames of the next child share the channel name, and a count of all frames would
    // mix the two.
    auto framesOfKilled = [&] {
        const std::string suffix = "-" + std::to_string(first[0]);
        int n = 0;
        for (const std::string& name : framesOf(getpid()))
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        return n;
    };
    EXPECT_GE(framesOfKilled(), 1);
    // SIGKILL cannot be handled, so the child has no chance to remove its frame memory.
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(relaytest::waitExited(first[0]));

    // There is no kqb_shutdown in between: the start itself has to notice the dead child and
    // replace it.
    ASSERT_TRUE(kqb_init(settings()));
    const std::vector<pid_t> second = relaytest::childrenNamed(getpid(), "KQBrowser");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    // Looked at before the new browser is made, so the start alone has removed the leftovers.
    EXPECT_EQ(framesOfKilled(), 0);
    const int again = makeBrowser();
    EXPECT_EQ(kqb_numBrowsers(), 1);
    kqb_resize(again, 8, 8);
    EXPECT_TRUE(pumpUntil([&] { return kqb_getImage(again, true).width == 8; }));
}

// The queues of a host killed before its stop are removed by the next start of a host of this
// user; the queues of a host that runs stay.
TEST(StudioLeftovers, NextStartRemovesTheQueuesOfAKilledHost) {
    // The lambda runs in a process of its own, so its channel carries that process's pid and not
    // this one's.
    const pid_t host = relaytest::forkWaitingHost([] {
        kqb_addCLISwitch("--kq-page-backend=builtin");
        if (!kqb_init(KQBInitSettings{"", "", KQBROWSER_PATH, "", "", 0, 0})) return false;
        return true;
    });
    ASSERT_GT(host, 0);
    kill(host, SIGKILL);
    int status = 0;
    // A killed process keeps its pid as a zombie until its parent waits for it. Only after this
    // does the host no longer exist for a check by pid.
    waitpid(host, &status, 0);
    // Queues of a host that runs (this test's parent stands in for it).
    const std::string live = "kqb_proxyChannel-" + std::to_string(getppid()) + "s";
    // An empty object with the right name is enough here, as the test only looks at whether the
    // name survives.
    const int fd = shm_open(("/" + live).c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    kqb_addCLISwitch("--kq-page-backend=builtin");
    ASSERT_TRUE(kqb_init(KQBInitSettings{"", "", KQBROWSER_PATH, "", "", 0, 0}));
    for (const char* end : {"s", "r"}) {
        const std::string queue = "/dev/shm/kqb_proxyChannel-" + std::to_string(host) + end;
        EXPECT_NE(access(queue.c_str(), F_OK), 0) << queue;
    }
    EXPECT_EQ(access(("/dev/shm/" + live).c_str(), F_OK), 0);
    kqb_shutdown();
    // Nobody else owns this object, so the test removes it.
    shm_unlink(("/" + live).c_str());
}

TEST(StudioHostKilled, ChildExitsAndLeavesNoFrameMemory) {
    const pid_t host = relaytest::forkWaitingHost([] {
        kqb_addCLISwitch("--kq-page-backend=builtin");
        kqb_setCallbacksEnabled(true);
        if (!kqb_init(KQBInitSettings{"", "", KQBROWSER_PATH, "", "", 0, 0})) return false;
        const int id = kqb_createBrowser(KQBBrowserSettings{1, 2, 3, 255, 1});
        kqb_resize(id, 16, 16);
        // The wait is inside the host because only the process that called kqb_init can pump its
        // messages.
        pumpUntil([&] { return kqb_getImage(id, true).width == 16; });
        return true;
    });
    ASSERT_GT(host, 0);
    // The memory of the first size goes once the child has the answer for the second.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This process is not the host and has nothing to pump, so it looks at /dev/shm and sleeps in
    // between.
    while (framesOf(host).size() != 1 && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(framesOf(host).size(), 1u);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The child has to notice by itself that its host is gone, and it gets ten seconds for that.
    while (!framesOf(host).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(framesOf(host).empty());
    // The queues of a killed host stay until a process of that id starts again; removed here.
    for (const std::string& n : shmOf(host)) shm_unlink(("/" + n).c_str());
}

}  // namespace
