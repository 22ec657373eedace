// libKQPageRelay with the real KQBrowser child, as a host uses it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "FloodSupport.h"
#include "ProcessSupport.h"
#include "RelayTestSupport.h"

using namespace relaytest;

namespace {

// Pages under this host name are requested from the test through onNewRequest, so the content
// comes from the strings in these tests.
const char kPage[] = "http://" KQB_LOCAL_CONTENT_HOST "/page.html";
const std::string kPageHtml =
    "<html><body><script>_kqb_event(7, \"hello from the page\")</script></body></html>";

// Lists the objects of all processes, which the tests with a killed host need; ownShm narrows it
// to this one.
std::vector<std::string> shmNames() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, "kqb_proxyChannel-")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::vector<std::string> ownShm() {
    std::vector<std::string> mine;
    // The closing dash matters: without it process 12 would also claim the objects of process 123.
    const std::string prefix = "kqb_proxyChannel-" + std::to_string(getpid()) + "-";
    for (const std::string& n : shmNames())
        if (n.compare(0, prefix.size(), prefix) == 0) mine.push_back(n);
    return mine;
}

// The host's local content: answered later, from the pump, as a host may.
std::mutex requestLock;
std::vector<std::pair<int, std::string>> newRequests;
// Only queues the request. The answer follows from answerRequests or from takeRequest with
// answerRequest, while the test pumps.
void onNewRequest(int id, const char* url) {
    std::lock_guard<std::mutex> guard(requestLock);
    newRequests.emplace_back(id, textOr(url));
}
// Gives the same answer to everything queued and does nothing when the queue is empty, so it can
// run in each round of a pump.
void answerRequests(int status, const std::string& headers, const std::string& body) {
    std::vector<std::pair<int, std::string>> take;
    {
        // The list is swapped out under the lock and answered without it. The mutex is not
        // recursive, so a request handler entered during a send would otherwise block on it.
        std::lock_guard<std::mutex> guard(requestLock);
        take.swap(newRequests);
    }
    for (auto& r : take) {
        kqb_sendRequestHeaders(r.first, status, headers.c_str());
        kqb_sendRequestData(r.first, body.data(), static_cast<int>(body.size()));
    }
}

// The id of the request for |url| that the host has not answered yet; 0 when none came.
int takeRequest(const std::string& url) {
    std::lock_guard<std::mutex> guard(requestLock);
    for (auto it = newRequests.begin(); it != newRequests.end(); ++it)
        if (it->second == url) {
            // Taking the request out of the list means that a second call does not find it; the
            // caller must keep the id to answer it.
            const int id = it->first;
            newRequests.erase(it);
            return id;
        }
    return 0;
}

// Sends the same 200 and text/html header for whatever is asked, also where a test answers for an
// image or a text file.
void answerRequest(int requestId, const std::string& html) {
    kqb_sendRequestHeaders(requestId, 200, "Content-Type: text/html");
    kqb_sendRequestData(requestId, html.data(), static_cast<int>(html.size()));
}

// One variable serves all browsers, so browsers are made one at a time: reset it, create, then
// wait for the id.
int readyId = 0;
void onReady(int id) { readyId = id; }
// Events are kept as text and looked up by exact wording: id 3, callback 7 and the data "other"
// become "js 3 7 other". The text is taken by length, not up to a terminator.
void onJS(int id, int callbackId, const char* data, int length) {
    recorder().add(recorder().events, "js " + std::to_string(id) + " " + std::to_string(callbackId) + " " +
                                          std::string(data, size_t(length)));
}
void onChange(int id, int type, const char*) {
    recorder().add(recorder().events, "change " + std::to_string(id) + " " + std::to_string(type));
}
// The three digits are back, forward and loading, so "nav 3 100 ..." means that browser 3 can go
// back, cannot go forward and is not loading.
void onNav(int id, int back, int forward, int loading, const char* url) {
    recorder().add(recorder().events, "nav " + std::to_string(id) + " " + std::to_string(back) +
                                          std::to_string(forward) + std::to_string(loading) + " " + textOr(url));
}
std::vector<std::string> cookies;
bool cookiesEnded = false;
// A listing arrives one cookie at a time and ends with a null pointer. An empty listing is that
// null alone, so cookiesEnded is what tells "none" from "not answered yet".
void onCookie(BrowserCookie* c) {
    if (!c) {
        cookiesEnded = true;
        return;
    }
    cookies.push_back(textOr(c->name) + "=" + textOr(c->value));
}

class RelayEndToEnd : public ::testing::Test {
protected:
    // Leaves kqb_init to each test, so that a test can add its own switches or change the settings
    // first.
    void SetUp() override {
        kqb_setDebugFunc(recordDebug);
        kqb_setCallbacksEnabled(true);
        kqb_setLocalRequestHandler(onNewRequest);
        kqb_addCLISwitch(backendSwitch());
    }
    virtual const char* backendSwitch() const { return "--kq-page-backend=builtin"; }
    // Some tests have already shut down by themselves, so this can be a second call in a row.
    void TearDown() override { kqb_shutdown(); }

    static KQBInitSettings settings(const char* extra = nullptr) {
        return KQBInitSettings{"", "", KQBROWSER_PATH, "relay-test", "", extra, 0, 0};
    }

    // The JS, change and navigation callbacks are registered only once the browser is ready; tests
    // load their pages after that. It returns a value, so it uses EXPECT: on failure the test goes
    // on with the id it got.
    int makeBrowser(KQBBrowserSettings s = {40, 120, 200, 255, 1}) {
        readyId = 0;
        const int id = kqb_createBrowser(s);
        EXPECT_GT(id, 0);
        kqb_setReadyCallback(id, onReady);
        EXPECT_TRUE(pumpUntil([&] { return readyId == id; }));
        kqb_registerJSCallback(id, onJS);
        kqb_registerChangeCallback(id, onChange);
        kqb_registerNavStateCallback(id, onNav);
        return id;
    }

    // The request arrives while pumping, so the answer is given inside the condition. A failed
    // ASSERT here ends this helper, not the test that called it.
    void loadPage(int id) {
        kqb_goToURL(id, kPage, false);
        ASSERT_TRUE(pumpUntil([&] {
            answerRequests(200, "Content-Type: text/html; charset=utf-8\r\nX-Other: 1", kPageHtml);
            return recorder().sawEvent("change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_END));
        }));
    }
};

TEST_F(RelayEndToEnd, PageThroughTheChildReachesTheHost) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    loadPage(id);
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent("js " + std::to_string(id) + " 7 hello from the page"); }));
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent("nav " + std::to_string(id) + " 000 " + kPage); }));

    // Frames with the background colour, bottom row first, straight out of the child's memory.
    kqb_resize(id, 64, 32);
    KQBImage image{nullptr, 0, 0};
    // The size alone is not enough: after a resize the view can have the new size and still be
    // unpainted, so the alpha of the first pixel is checked too.
    ASSERT_TRUE(pumpUntil([&] {
        image = kqb_getImage(id, false);
        return image.pixels && image.width == 64 && image.height == 32 &&
               static_cast<const unsigned char*>(image.pixels)[3] != 0;  // painted, not the cleared view
    }));
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    // First and last of the 2048 pixels, at byte offsets 0 and 8188.
    for (int i : {0, 64 * 32 - 1}) {
        EXPECT_EQ(px[4 * i], 40);
        EXPECT_EQ(px[4 * i + 1], 120);
        EXPECT_EQ(px[4 * i + 2], 200);
        EXPECT_EQ(px[4 * i + 3], 255);
    }
    // One browser has one object; the memory used before the resize is gone.
    EXPECT_EQ(ownShm().size(), 1u);

    kqb_destroyBrowser(id);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(kqb_getImage(id, true).pixels, nullptr);
}

std::vector<std::string> dialogs;
void onDialog(int id, int type, const char* message, const char* prompt, const char*) {
    dialogs.push_back(std::to_string(id) + " " + std::to_string(type) + " " + textOr(message) + " " + textOr(prompt));
}

TEST_F(RelayEndToEnd, DialogOfThePageIsAnswered) {
    KQBInitSettings s = settings();
    // This child understands the "kqtest:" commands that reach it through kqb_evalJS, so the
    // dialog needs no real page.
    s.subprocessFile = KQBROWSER_TESTHOOKS_PATH;
    ASSERT_TRUE(kqb_init(s));
    const int id = makeBrowser();
    kqb_registerDialogCallback(id, onDialog);
    kqb_evalJS(id, "kqtest:dialog 1 Continue?", nullptr);  // 1: a confirm dialog in the engine
    ASSERT_TRUE(pumpUntil([] { return !dialogs.empty(); }));
    // The blank at the end is the separator before an empty prompt.
    EXPECT_EQ(dialogs[0], std::to_string(id) + " " + std::to_string(DIALOG_CONFIRM) + " Continue? ");
    kqb_sendDialogResults(id, true, "typed", nullptr);
    EXPECT_TRUE(pumpUntil([] { return recorder().sawDebug("kqtest answer ok=1 text=typed"); }));
}

int popupOpener = 0, popupId = 0;
std::string popupUrl;
void onPopup(int id, int newId, const char* url) {
    popupOpener = id;
    popupId = newId;
    popupUrl = textOr(url);
}

TEST_F(RelayEndToEnd, PopupOpensAWindowlessBrowserWithItsFrames) {
    KQBInitSettings s = settings();
    s.subprocessFile = KQBROWSER_TESTHOOKS_PATH;
    ASSERT_TRUE(kqb_init(s));
    const int id = makeBrowser();
    // The colour differs from makeBrowser's 40, 120, 200, so the pixels checked below show that
    // the popup got these settings and not its opener's.
    kqb_registerPopupCallback(id, POPUP_NEW_WINDOWLESS, onPopup, KQBBrowserSettings{10, 20, 30, 255, 0});
    kqb_evalJS(id, "kqtest:popup http://example.com/pop", nullptr);
    ASSERT_TRUE(pumpUntil([] { return popupId != 0; }));
    EXPECT_EQ(popupOpener, id);
    EXPECT_EQ(popupUrl, "http://example.com/pop");
    // The popup's id comes from the callback and works like one returned by kqb_createBrowser.
    kqb_resize(popupId, 8, 8);
    KQBImage image{nullptr, 0, 0};
    ASSERT_TRUE(pumpUntil([&] {
        image = kqb_getImage(popupId, true);
        // Painted: a new view starts cleared (transparent) until the page paints its background.
        return image.pixels && image.width == 8 && static_cast<const unsigned char*>(image.pixels)[3] != 0;
    }));
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 30);
}

TEST_F(RelayEndToEnd, ResizeAnnouncesNewFrameMemoryAndFreesTheOld) {
    // proxyShell.log is opened by a relative name below, so a fresh working directory keeps lines
    // of other tests out of it.
    enterFreshDirectory();
    kqb_addCLISwitch("--kq-log-internal");  // the shell log shows what the proxy received
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    kqb_resize(id, 32, 32);
    ASSERT_TRUE(pumpUntil([&] {
        KQBImage i = kqb_getImage(id, true);
        return i.pixels && i.width == 32;
    }));
    const std::vector<std::string> first = ownShm();
    ASSERT_EQ(first.size(), 1u);
    kqb_resize(id, 48, 16);
    ASSERT_TRUE(pumpUntil([&] {
        KQBImage i = kqb_getImage(id, true);
        return i.pixels && i.width == 48 && i.height == 16;
    }));
    const std::vector<std::string> second = ownShm();
    ASSERT_EQ(second.size(), 1u);
    // A new size means a new object under a new name, not the old one resized.
    EXPECT_NE(first[0], second[0]);
    kqb_destroyBrowser(id);
    EXPECT_TRUE(ownShm().empty());
    kqb_shutdown();  // closes the shell log
    // Each object given up came with cb_bufferFree naming it: the old size's, then the browser's.
    std::ifstream log("proxyShell.log");
    // A set, because it matters only that each name was freed, not how many lines mention it.
    std::set<std::string> freed;
    for (std::string line; std::getline(log, line);)
        if (line.find("bytes in:") != std::string::npos && line.find("cb_bufferFree") != std::string::npos)
            for (const std::string& name : {first[0], second[0]})
                if (line.find(name) != std::string::npos) freed.insert(name);
    EXPECT_EQ(freed, (std::set<std::string>{first[0], second[0]}));
}

TEST_F(RelayEndToEnd, CookiesSetListedAndCleared) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    loadPage(id);
    char name[] = "flavour", value[] = "oat", domain[] = KQB_LOCAL_CONTENT_HOST, path[] = "/", empty[] = "";
    BrowserCookie c{name, value, domain, path, empty, empty, nullptr, false, false};
    kqb_editCookie(id, &c, COOKIE_SET);
    bool found = false;
    // Setting a cookie gives no reply here, so the list is fetched again until the cookie shows
    // up. Both variables are reset before each fetch; otherwise an earlier listing would count for
    // the new one.
    ASSERT_TRUE(pumpUntil([&] {
        cookies.clear();
        cookiesEnded = false;
        kqb_getCookies(id, onCookie);
        if (!pumpUntil([&] { return cookiesEnded; })) return false;
        found = std::find(cookies.begin(), cookies.end(), "flavour=oat") != cookies.end();
        return found;
    }));
    kqb_clearCookies(id);
    // The end mark is needed next to the empty list, since the list is also empty before an answer
    // has come.
    ASSERT_TRUE(pumpUntil([&] {
        cookies.clear();
        cookiesEnded = false;
        kqb_getCookies(id, onCookie);
        return pumpUntil([&] { return cookiesEnded; }) && cookies.empty();
    }));
}

TEST_F(RelayEndToEnd, UnansweredRequestEndsAfterTheBound) {
    // Short enough for the request to end well within the 20 seconds that pumpUntil waits.
    kqb_addCLISwitch("--kq-local-request-timeout=300");
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    kqb_goToURL(id, kPage, false);
    // Never answered: the child ends the request itself (504) and the load finishes.
    EXPECT_TRUE(pumpUntil([&] {
        // Either outcome will do: the test asks that the load ends, not how.
        return recorder().sawEvent("change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_END)) ||
               recorder().sawEvent("change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_ERROR));
    }));
    // The one queued entry shows that the host did get the request, exactly once, and left it
    // unanswered.
    std::lock_guard<std::mutex> guard(requestLock);
    EXPECT_EQ(newRequests.size(), 1u);
}

TEST_F(RelayEndToEnd, HeldRequestHoldsBackNeitherAnotherRequestNorACookieListing) {
    kqb_addCLISwitch("--kq-local-request-timeout=300000");  // the held request stays held throughout
    ASSERT_TRUE(kqb_init(settings()));
    const int held = makeBrowser();
    const int other = makeBrowser();
    const std::string heldUrl = "http://" KQB_LOCAL_CONTENT_HOST "/held.html";
    const std::string otherUrl = "http://" KQB_LOCAL_CONTENT_HOST "/other.html";
    auto page = [](const char* word) {
        return std::string("<html><body><script>_kqb_event(7, \"") + word + "\")</script></body></html>";
    };
    auto loaded = [](int id) {
        return recorder().sawEvent("change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_END));
    };

    kqb_goToURL(held, heldUrl.c_str(), false);
    int heldRequest = 0;
    // The condition stores the id as it tests it, because takeRequest hands out a request only
    // once. The second page is opened only after this one is known to be waiting.
    ASSERT_TRUE(pumpUntil([&] { return (heldRequest = takeRequest(heldUrl)) != 0; }));
    kqb_goToURL(other, otherUrl.c_str(), false);
    int otherRequest = 0;
    ASSERT_TRUE(pumpUntil([&] { return (otherRequest = takeRequest(otherUrl)) != 0; }));

    // The later request is answered first and loads while the first is held.
    answerRequest(otherRequest, page("other"));
    ASSERT_TRUE(pumpUntil([&] { return loaded(other); }));
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent("js " + std::to_string(other) + " 7 other"); }));
    cookiesEnded = false;
    kqb_getCookies(other, onCookie);
    EXPECT_TRUE(pumpUntil([&] { return cookiesEnded; }));
    // Confirms that the first page was really still held while the other page and the listing went
    // through.
    EXPECT_FALSE(loaded(held));

    answerRequest(heldRequest, page("held"));
    EXPECT_TRUE(pumpUntil([&] { return loaded(held); }));
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent("js " + std::to_string(held) + " 7 held"); }));
}

// Real pages in the child, where Chromium is installed.
class RelayEndToEndChromium : public RelayEndToEnd {
protected:
    const char* backendSwitch() const override { return "--kq-page-backend=chromium"; }
};

TEST_F(RelayEndToEndChromium, HeldResourceHoldsBackNeitherAnotherResourceNorACookieListing) {
    kqb_addCLISwitch("--kq-local-request-timeout=300000");
    if (!kqb_init(settings())) GTEST_SKIP() << "Chromium cannot start";
    const int id = makeBrowser();
    const std::string base = "http://" KQB_LOCAL_CONTENT_HOST "/";
    // Longer than pumpUntil's usual 20 seconds, to give a real browser engine time.
    const std::chrono::seconds bound(60);
    kqb_goToURL(id, (base + "both.html").c_str(), false);
    int pageRequest = 0;
    ASSERT_TRUE(pumpUntil([&] { return (pageRequest = takeRequest(base + "both.html")) != 0; }, bound));
    // The image delays the page's load event, while the fetch runs independently and reports its
    // text as event 7.
    answerRequest(pageRequest,
                  "<html><body><img src=\"held.png\"><script>fetch(\"other.txt\").then(r => r.text())"
                  ".then(t => _kqb_event(7, t))</script></body></html>");
    int heldRequest = 0, otherRequest = 0;
    // Requests are picked by address, so it does not matter which of the two arrived first.
    ASSERT_TRUE(pumpUntil([&] { return (heldRequest = takeRequest(base + "held.png")) != 0; }, bound));
    ASSERT_TRUE(pumpUntil([&] { return (otherRequest = takeRequest(base + "other.txt")) != 0; }, bound));

    answerRequest(otherRequest, "other");
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent("js " + std::to_string(id) + " 7 other"); }, bound));
    cookiesEnded = false;
    kqb_getCookies(id, onCookie);
    EXPECT_TRUE(pumpUntil([&] { return cookiesEnded; }, bound));
    const std::string loadEnd = "change " + std::to_string(id) + " " + std::to_string(CHANGE_LOAD_END);
    EXPECT_FALSE(recorder().sawEvent(loadEnd));  // the image holds the page's load

    // An image that cannot be decoded still counts as finished for the load event, so any answer
    // releases the page.
    answerRequest(heldRequest, "not an image");
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent(loadEnd); }, bound));
}

TEST_F(RelayEndToEnd, ShutdownEndsTheChildAndASecondInitStartsAnother) {
    enterFreshDirectory();
    kqb_addCLISwitch("--kq-log-internal");
    // Passes the backend switch through the settings as well, in addition to the one added by
    // SetUp.
    ASSERT_TRUE(kqb_init(settings("--kq-page-backend=builtin")));
    const int id = makeBrowser();
    kqb_resize(id, 16, 16);
    ASSERT_TRUE(pumpUntil([&] { return kqb_getImage(id, true).pixels != nullptr; }));
    kqb_shutdown();
    EXPECT_TRUE(ownShm().empty());
    const std::string tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    // A result other than 0 means that the channel's FIFO is gone from the temporary directory.
    EXPECT_NE(access((tmp + "/ormp-kqb_proxyChannel-" + std::to_string(getpid()) + "-i").c_str(), F_OK), 0);
    std::ifstream log("proxyShell.log");
    std::stringstream text;
    text << log.rdbuf();
    // Exit code 0 shows that the child ended by itself instead of being killed.
    EXPECT_NE(text.str().find("Child process exited with code 0"), std::string::npos) << text.str();

    EXPECT_EQ(kqb_numBrowsers(), 0);  // no channel: nothing sent
    kqb_addCLISwitch("--kq-page-backend=builtin");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_GT(makeBrowser(), 0);
    EXPECT_EQ(kqb_numBrowsers(), 1);
    // A second init while running keeps the child and destroys its browsers.
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 0);
}

// Ctrl-C in a terminal, `timeout`, a closed terminal: the child removes its frame memory and
// exits with 0.
TEST_F(RelayEndToEnd, StopSignalEndsTheChildCleanly) {
    // Each round starts its own child and shuts down at the end, so one signal's outcome does not
    // carry over into the next.
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        ASSERT_TRUE(kqb_init(settings()));
        const int id = makeBrowser();
        kqb_resize(id, 16, 16);
        // Waits for a frame so that there is memory to clean up when the signal comes.
        ASSERT_TRUE(pumpUntil([&] { return kqb_getImage(id, true).pixels != nullptr; }));
        EXPECT_EQ(ownShm().size(), 1u);
        const std::vector<pid_t> children = childrenNamed(getpid(), "KQBrowser");
        // An ended child that nobody reaped would still be listed under its name, so a count of
        // one also shows that the previous round left none behind.
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(kill(children[0], signo), 0);
        // This wait does not reap the child, so its exit status can still be read below and by the
        // relay.
        ASSERT_TRUE(waitExited(children[0]));
        int code = -1;
        // A child killed by the signal would give its negative number, -15 for SIGTERM, instead of
        // 0.
        EXPECT_TRUE(exitCode(children[0], code));
        EXPECT_EQ(code, 0);
        // Checked before kqb_shutdown, so that the removal is the child's work and not the host's.
        EXPECT_TRUE(ownShm().empty());
        kqb_shutdown();
    }
}

// A host that retries kqb_init after its child was killed gets a new child and working browsers;
// the frame memory of the killed child is gone.
TEST_F(RelayEndToEnd, InitAfterTheChildWasKilledStartsANewOne) {
    ASSERT_TRUE(kqb_init(settings()));
    const int id = makeBrowser();
    kqb_resize(id, 16, 16);
    ASSERT_TRUE(pumpUntil([&] { return kqb_getImage(id, true).pixels != nullptr; }));
    const std::vector<pid_t> first = childrenNamed(getpid(), "KQBrowser");
    ASSERT_EQ(first.size(), 1u);
    // Names of frame memory end in the id of the child that made them, which tells the killed
    // child's objects from those of its successor.
    const std::string killedSuffix = "-" + std::to_string(first[0]);
    auto framesOfKilled = [&] {
        int n = 0;
        for (const std::string& name : ownShm())
            if (name.size() > killedSuffix.size() &&
                name.compare(name.size() - killedSuffix.size(), killedSuffix.size(), killedSuffix) == 0)
                ++n;
        return n;
    };
    // Shows that the suffix really matches, without which the later check for 0 would mean
    // nothing.
    EXPECT_EQ(framesOfKilled(), 1);
    // SIGKILL leaves the child no chance to clean up, so its object must be removed by the host's
    // side.
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(waitExited(first[0]));

    // There is deliberately no kqb_shutdown in between: init itself has to notice that the child
    // is dead.
    ASSERT_TRUE(kqb_init(settings()));
    const std::vector<pid_t> second = childrenNamed(getpid(), "KQBrowser");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(framesOfKilled(), 0);
    const int again = makeBrowser();
    EXPECT_EQ(kqb_numBrowsers(), 1);
    kqb_resize(again, 8, 8);
    EXPECT_TRUE(pumpUntil([&] { return kqb_getImage(again, true).width == 8; }));
}

// The child starts with stdin, stdout and stderr of the host and nothing else of it: a host's
// listening socket is not held by the child, so the host can listen on its port again.
TEST_F(RelayEndToEnd, ChildHoldsNoDescriptorOfTheHost) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);  // without close-on-exec, as a host may
    ASSERT_GE(listener, 0);
    // The port stays 0, so the system picks a free one. getsockname then writes it back into
    // address, and the second bind below asks for that same port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string filePath = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                 "/kqb-host-file-" + std::to_string(getpid());
    const int file = open(filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Linux shows a socket descriptor as "socket:[inode]", so the inode number identifies this
    // listener among the child's descriptors.
    struct stat socketInfo;
    ASSERT_EQ(fstat(listener, &socketInfo), 0);

    ASSERT_TRUE(kqb_init(settings()));
    const std::vector<pid_t> children = childrenNamed(getpid(), "KQBrowser");
    ASSERT_EQ(children.size(), 1u);
    const std::vector<std::string> held = descriptorTargets(children[0]);
    // Without this an unreadable descriptor directory would give an empty list and the loop would
    // pass without checking anything.
    EXPECT_FALSE(held.empty());
    for (const std::string& target : held) {
        EXPECT_NE(target, "socket:[" + std::to_string(socketInfo.st_ino) + "]");
        EXPECT_NE(target, filePath);
    }
    // The host's own descriptors keep their flags.
    EXPECT_EQ(fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(file, F_GETFD) & FD_CLOEXEC, 0);

    close(listener);
    const int again = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(again, 0);
    // Binding to the port fails while another process still holds the listening socket.
    EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    EXPECT_EQ(listen(again, 4), 0);
    EXPECT_EQ(kqb_numBrowsers(), 0);  // the child still runs
    close(again);
    close(file);
    unlink(filePath.c_str());
}

TEST_F(RelayEndToEnd, UnknownBrowserAndDownloadsAreAnswered) {
    ASSERT_TRUE(kqb_init(settings()));
    // Starts from values other than 0, so that a zero can only have been written by the call.
    int w = 5, h = 5;
    EXPECT_EQ(kqb_getMouseCursor(99, &w, &h), 0);
    EXPECT_EQ(w, 0);
    int hx = 3, hy = 3;
    // 2 x 2 pixels of 4 bytes are exactly these 16 bytes.
    unsigned char buffer[16] = {};
    kqb_getMouseCustomCursor(99, buffer, 2, 2, &hx, &hy);
    EXPECT_EQ(hx, 0);
    cookiesEnded = false;
    kqb_getCookies(99, onCookie);
    // A listing for an unknown browser still gets its closing null, so a host waiting for the end
    // does not wait forever.
    EXPECT_TRUE(pumpUntil([&] { return cookiesEnded; }));
    kqb_downloadCommand(99, 4, 1, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return recorder().sawDebug("no download 4"); }));
}

// A page on Chromium in the child that calls the bridge without pause: another browser still
// becomes ready and its calls get through, and the host's memory stays bounded, also while the
// host takes nothing for a while.
using namespace relaytest::flood;

// Stands outside the fixture, so it sets the callbacks and switch itself and must shut down at the
// end.
TEST(RelayFlood, AnotherBrowserBecomesReadyAndTheHostStaysSmall) {
    if (access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    kqb_setDebugFunc(recordDebug);
    kqb_setCallbacksEnabled(true);
    kqb_setLocalRequestHandler(onNewRequest);
    kqb_addCLISwitch("--kq-page-backend=chromium");
    ASSERT_TRUE(kqb_init(KQBInitSettings{"", "", KQBROWSER_PATH, "relay-test", "", nullptr, 0, 0}));
    // Like makeBrowser's wait, but with the longer bound, since the second browser must become
    // ready while the first one floods.
    auto ready = [](int id) {
        readyId = 0;
        kqb_setReadyCallback(id, onReady);
        return pumpUntil([&] { return readyId == id; }, kFloodBound);
    };
    const int flooding = kqb_createBrowser({255, 255, 255, 255, 1});
    ASSERT_TRUE(ready(flooding));
    // Calls are only counted. Recording their text would make this process grow and spoil the
    // measurement of its size.
    kqb_registerJSCallback(flooding, countJS);
    kqb_goToURL(flooding, kPage, false);
    // Each turn sends 2000 calls of 1000 characters, about 2 MB. A host that kept them all would
    // pass the allowed growth of 32 MB after about 17 turns.
    const std::string flood =
        "<html><body><script>const big = 'x'.repeat(1000);"
        "setInterval(() => { for (let i = 0; i < 2000; i++) _kqb_event(1, big); }, 0);</script></body></html>";
    ASSERT_TRUE(pumpUntil([&] {
        answerRequests(200, "Content-Type: text/html", flood);
        return callsOf(flooding, 1) > 1000;
    }, kFloodBound));
    expectAnotherBrowserGetsThrough(
        flooding,
        [&] {
            // 0 stands for failure and trips the ASSERT_GT in the helper, which has no other way
            // to learn that this browser did not get ready.
            const int other = kqb_createBrowser({255, 255, 255, 255, 1});
            if (other <= 0 || !ready(other)) return 0;
            kqb_registerJSCallback(other, countJS);
            return other;
        },
        [](int id, const char* js) { kqb_evalJS(id, js, "test://flood"); });
    kqb_shutdown();
    kqb_setDebugFunc(nullptr);
}

// Fragments, pushState and replaceState reach the navigation state with the new address.
TEST_F(RelayEndToEndChromium, SameDocumentNavigationsReachTheNavigationState) {
    if (!kqb_init(settings())) GTEST_SKIP() << "Chromium did not start in the child";
    const int id = makeBrowser();
    loadPage(id);
    const std::string page = kPage;
    const std::string local = "http://" KQB_LOCAL_CONTENT_HOST;
    // The order matters, as each script acts on the document the one before left. The relative
    // names resolve against the page's directory, so 'pushed.html' replaces page.html in the
    // address.
    const struct {
        const char* script;
        std::string url;
    } cases[] = {
        {"location.hash = 'part'", page + "#part"},
        {"history.pushState(null, '', 'pushed.html')", local + "/pushed.html"},
        {"history.replaceState(null, '', 'replaced.html?q=1')", local + "/replaced.html?q=1"},
    };
    // Each can go back (to the document as loaded), none is loading.
    for (const auto& c : cases) {
        kqb_evalJS(id, c.script, nullptr);
        // "100" stays right after replaceState too: it swaps the newest history entry, and the
        // earlier ones remain to go back to.
        EXPECT_TRUE(pumpUntil([&] { return recorder().sawEvent("nav " + std::to_string(id) + " 100 " + c.url); }))
            << c.script;
    }
}

// The host dies without a stop: the child sees the end of its channel, exits and removes its
// frame memory.
TEST(RelayHostKilled, ChildExitsAndLeavesNoFrameMemory) {
    // The host is a forked process because it has to die without any cleanup. The lambda runs
    // there, so its ids and state are not visible here.
    const pid_t host = relaytest::forkWaitingHost([] {
        kqb_addCLISwitch("--kq-page-backend=builtin");
        kqb_setCallbacksEnabled(true);
        KQBInitSettings s{"", "", KQBROWSER_PATH, "", "", nullptr, 0, 0};
        if (!kqb_init(s)) return false;
        const int id = kqb_createBrowser(KQBBrowserSettings{1, 2, 3, 255, 1});
        kqb_resize(id, 16, 16);
        // The result is not used here; the parent finds out from the object count whether a frame
        // was made.
        pumpUntil([&] { return kqb_getImage(id, true).pixels != nullptr; });
        return true;
    });
    ASSERT_GT(host, 0);
    // The names carry the host's process id, which is all the parent needs to find them.
    const std::string prefix = "kqb_proxyChannel-" + std::to_string(host) + "-";
    auto hostShm = [&] {
        int n = 0;
        for (const std::string& s : shmNames())
            if (s.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    };
    EXPECT_EQ(hostShm(), 1);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    // The relay's child belongs to the killed host, so this process cannot wait for it and watches
    // for the object to vanish instead, for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hostShm() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(hostShm(), 0);
    // The killed host could not remove its FIFOs; a later process of the same id must not meet them.
    for (const std::string& fifo : channelFifos(host)) unlink(fifo.c_str());
}

// A host killed before its stop leaves its FIFOs; the next start of a host of this user removes
// them, and frame memory whose child is gone, but nothing whose owner still runs.
TEST(RelayLeftovers, NextStartRemovesWhatKilledProcessesLeft) {
    // This host makes no browser, so what it leaves for the next start is its FIFOs.
    const pid_t host = relaytest::forkWaitingHost([] {
        kqb_addCLISwitch("--kq-page-backend=builtin");
        KQBInitSettings s{"", "", KQBROWSER_PATH, "", "", nullptr, 0, 0};
        if (!kqb_init(s)) return false;
        return true;
    });
    // forkWaitingHost returns only after the init has succeeded, so the kill hits a running host.
    ASSERT_GT(host, 0);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);

    // Frame memory of a child that is gone, and of one that runs (this process stands in for it).
    const pid_t gone = goneProcessId();
    struct Object {
        std::string name;
        bool stays;
    };
    // The last number, the child's id, decides. The second object names a running host but its
    // child is gone, so it goes; the third names a host that is gone but a running child, so it
    // stays. The fourth does not have the form of frame memory and is left alone.
    const std::vector<Object> objects = {
        {"kqb_proxyChannel-" + std::to_string(gone) + "-f1-1-" + std::to_string(gone), false},
        {"kqb_proxyChannel-" + std::to_string(getppid()) + "-f2-3-" + std::to_string(gone), false},
        {"kqb_proxyChannel-" + std::to_string(gone) + "-f1-1-" + std::to_string(getpid()), true},
        {"kqb_proxyChannel-" + std::to_string(gone) + "-other", true},
    };
    for (const Object& o : objects) {
        const int fd = shm_open(("/" + o.name).c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0) << o.name;
        close(fd);
    }
    // The parent of this process is certainly running, so FIFOs under its id stand for those of a
    // live host.
    const std::vector<std::string> liveFifos = channelFifos(getppid());
    for (const std::string& fifo : liveFifos) mkfifo(fifo.c_str(), 0600);

    kqb_addCLISwitch("--kq-page-backend=builtin");
    ASSERT_TRUE(kqb_init(KQBInitSettings{"", "", KQBROWSER_PATH, "", "", nullptr, 0, 0}));
    for (const std::string& fifo : channelFifos(host)) EXPECT_NE(access(fifo.c_str(), F_OK), 0) << fifo;
    for (const std::string& fifo : liveFifos) EXPECT_EQ(access(fifo.c_str(), F_OK), 0) << fifo;
    // Checked while this host still runs, so what is missing was removed by the start and not by
    // the shutdown.
    for (const Object& o : objects)
        EXPECT_EQ(access(("/dev/shm/" + o.name).c_str(), F_OK) == 0, o.stays) << o.name;
    kqb_shutdown();
    // Clears the objects that were meant to stay; for those already removed the call fails without
    // effect.
    for (const Object& o : objects) shm_unlink(("/" + o.name).c_str());
    for (const std::string& fifo : liveFifos) unlink(fifo.c_str());
}

}  // namespace
