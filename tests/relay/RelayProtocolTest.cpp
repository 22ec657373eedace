// libKQPageRelay against a scripted child: the protocol's rules and its failure forms.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "RelayTestSupport.h"
#include "ScriptSupport.h"

using namespace relaytest;

namespace {

// Packs as MessagePack nil when passed to message(), which is how the scripts send an absent text.
const msgpack::type::nil_t nil;

// The fields are positional, and kqb_init sends all eight as one array: the child's path is at
// index 2 and the null at index 5 is extraSetting.
KQBInitSettings settings() { return KQBInitSettings{"d", "l", SCRIPTED_CHILD, "ua", "log", nullptr, 1, 0}; }

// Carries the process id, so two test processes running at once do not share frame names built
// from it.
std::string channel() { return "kqb_proxyChannel-" + std::to_string(getpid()); }

// The path is relative, so tests that read the log call enterFreshDirectory before kqb_init. A log
// that does not exist reads as an empty text.
std::string shellLog() {
    std::ifstream in("proxyShell.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so each one starts with its own Script. Shutting
// down in TearDown also covers a test that an ASSERT ended early, which would otherwise leave its
// child to the next one.
class RelayProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        kqb_setDebugFunc(recordDebug);
        // The gate is state of the library and not of the fixture, so it is opened again in case a
        // test returned while it was closed.
        kqb_setCallbacksEnabled(true);
    }
    void TearDown() override { kqb_shutdown(); }
    Script script;
};

// Switches added before a child exists are kept and sent ahead of kqb_init, in order and with the
// duplicate "--a". A second init first sends kqb_destroyAllBrowsers, then repeats all three
// switches, then sends kqb_init again.
TEST_F(RelayProtocol, SwitchesGoBeforeInitAndAgainOnASecondInit) {
    script.started()
        .line("recv kqb_destroyAllBrowsers")
        .line("send " + message("kqb_destroyAllBrowsers", true))
        .line("recv kqb_init")
        .line("send " + message("kqb_init", false))
        .line("drain");
    kqb_addCLISwitch("--a");
    kqb_addCLISwitch("--b");
    kqb_addCLISwitch("--a");
    ASSERT_TRUE(kqb_init(settings()));
    // False is simply the child's scripted answer, passed through.
    EXPECT_FALSE(kqb_init(settings()));  // the same child answers
    kqb_shutdown();
    EXPECT_EQ(script.names(),
              (std::vector<std::string>{"kqb_addCLISwitch", "kqb_addCLISwitch", "kqb_addCLISwitch", "kqb_init",
                                        "kqb_destroyAllBrowsers", "kqb_addCLISwitch", "kqb_addCLISwitch",
                                        "kqb_addCLISwitch", "kqb_init", "kqb_shutdown", "end"}));
    const std::vector<Received> got = script.received();
    // Three switches come first, so index 3 is the first kqb_init. The handle owns the decoded
    // data that payload refers to, so it has to stay in scope until the last check.
    auto init = got[3].decoded();
    const msgpack::object& payload = init.get().via.array.ptr[1];
    ASSERT_EQ(payload.via.array.size, 8u);
    EXPECT_EQ(payload.via.array.ptr[5].type, msgpack::type::NIL);  // extraSetting absent
    EXPECT_EQ(payload.via.array.ptr[2].as<std::string>(), SCRIPTED_CHILD);
}

// Looks at the encoded requests themselves, because several distinctions, such as null against
// empty or float against double, would be lost if only converted values were compared.
TEST_F(RelayProtocol, ValuesTravelInTheirForms) {
    script.started().line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    // This null and the empty text in the next call must stay distinct: the first arrives as nil,
    // the second as a string of size 0.
    kqb_goToURL(1, nullptr, true);
    kqb_goToURL(1, "", false);
    kqb_mouseMove(1, 0.5f, 0.25f);
    kqb_setZoom(1, 1.5);
    char name[] = "n", domain[] = "d", path[] = "/";
    // Argument 0 of a request is the browser id, so each cookie field travels one place later than
    // it stands here: the value at 2, expires at 7, secure at 8.
    BrowserCookie c{name, nullptr, domain, path, nullptr, nullptr, nullptr, true, false};
    kqb_editCookie(1, &c, COOKIE_SET);
    kqb_sendRequestData(3, "abc", 3);
    kqb_shutdown();
    const std::vector<Received> got = script.received();
    // Index 0 is kqb_init and the six calls follow it, so the checks below read up to index 6.
    ASSERT_GE(got.size(), 7u);
    {
        auto h = got[1].decoded();
        EXPECT_EQ(got[1].arg(h, 1).type, msgpack::type::NIL);
        EXPECT_EQ(got[1].arg(h, 2).type, msgpack::type::BOOLEAN);
    }
    {
        auto h = got[2].decoded();
        EXPECT_EQ(got[2].arg(h, 1).type, msgpack::type::STR);
        EXPECT_EQ(got[2].arg(h, 1).via.str.size, 0u);
    }
    // A float 32 takes a marker and 4 bytes. Two of them end the message, so their markers stand
    // 10 and 5 bytes from its end.
    EXPECT_EQ(got[3].bytes[got[3].bytes.size() - 10], 0xca);  // float 32, float 32
    EXPECT_EQ(got[3].bytes[got[3].bytes.size() - 5], 0xca);
    // A float 64 takes a marker and 8 bytes, 9 in all.
    EXPECT_EQ(got[4].bytes[got[4].bytes.size() - 9], 0xcb);  // float 64
    {
        auto h = got[5].decoded();
        EXPECT_EQ(got[5].arg(h, 2).as<std::string>(), "");  // null value sent as ""
        EXPECT_EQ(got[5].arg(h, 7).type, msgpack::type::NIL);  // null expires as nil
        EXPECT_TRUE(got[5].arg(h, 8).as<bool>());
    }
    {
        auto h = got[6].decoded();
        EXPECT_EQ(got[6].arg(h, 1).type, msgpack::type::BIN);
    }
}

// The callbacks are plain function pointers without a user argument, so what they receive is left
// in globals for the tests to read.
int navArgs[4];
std::string navUrl;
void onNav(int id, int a, int b, int c, const char* url) {
    navArgs[0] = id, navArgs[1] = a, navArgs[2] = b, navArgs[3] = c;
    navUrl = textOr(url);
}
std::vector<std::string> order;
void onChange(int id, int type, const char* json) {
    // textOr shows a null as "(null)", so the recorded text tells a null from an empty string.
    order.push_back("change " + std::to_string(id) + " " + std::to_string(type) + " " + textOr(json));
}
int cookieCalls = 0;
std::string cookieValue;
// A null cookie marks the end of the list. It is counted as a call but leaves cookieValue at the
// last real cookie.
void onCookie(BrowserCookie* c) {
    ++cookieCalls;
    if (c) cookieValue = textOr(c->value) + "/" + textOr(c->expires) + "/" + std::to_string(c->secure);
}
int readyCalls = 0;
void onReady(int) { ++readyCalls; }

// The child puts two callback messages ahead of its reply. The wait inside kqb_numBrowsers handles
// what it reads in order, so both callbacks have run by the time it returns 4.
TEST_F(RelayProtocol, CallbacksRunDuringAWaitBeforeItsReply) {
    script.started()
        .line("recv kqb_numBrowsers")
        .line("send " + message("cb_doChangeFunc", 3, 9, nil))
        .line("send " + message("cb_doNavStateFunc", 2, 1, 0, 1, nil))
        .line("send " + message("kqb_numBrowsers", 4))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    kqb_registerChangeCallback(3, onChange);
    kqb_registerNavStateCallback(2, onNav);
    EXPECT_EQ(kqb_numBrowsers(), 4);
    EXPECT_EQ(order, (std::vector<std::string>{"change 3 9 (null)"}));
    EXPECT_EQ(navArgs[0], 2);
    EXPECT_EQ(navArgs[1], 1);
    EXPECT_EQ(navArgs[2], 0);
    EXPECT_EQ(navArgs[3], 1);
    // A nil address reaches this callback as an empty string, while the nil in the change message
    // above reached its callback as null.
    EXPECT_EQ(navUrl, "");
}

// With the gate closed, the ready callback, the debug message and the new-request message have no
// effect, while the cookie and the end of its list still reach onCookie.
TEST_F(RelayProtocol, GateHoldsBrowserCallbacksButNotCookies) {
    script.started()
        .line("recv kqb_getCookies")
        .line("send " + message("cb_doReadyFunc", 5))
        .line("send " + message("cb_doMessageFunc", "hidden"))
        .line("send " + message("cb_getCookies", "a", "v", "d", "/", "", "", nil, true, false))
        .line("send " + message("cb_getCookies_end"))
        .line("send " + message("cb_doNewRequestFunc", 8, "http://x/"))
        .line("recv kqb_numBrowsers")
        .line("send " + message("kqb_numBrowsers", 0))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    kqb_setReadyCallback(5, onReady);
    kqb_getCookies(1, onCookie);
    // Nothing has read the child's messages since the request went out, so closing the gate here
    // still comes before they are handled.
    kqb_setCallbacksEnabled(false);
    // Two calls are expected: one for the cookie and one with null for cb_getCookies_end.
    ASSERT_TRUE(pumpUntil([] { return cookieCalls == 2; }));
    // The new-request message was sent before this reply, so it has been read once the call
    // returns. Without this round trip the checks below could pass just because it had not
    // arrived.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(readyCalls, 0);
    EXPECT_EQ(cookieValue, "v/(null)/1");
    kqb_setCallbacksEnabled(true);
    EXPECT_FALSE(recorder().sawDebug("hidden"));
    EXPECT_FALSE(recorder().sawDebug("No request handler"));
}

// A reply carries the name of its request but no number to pair them. The 5 sent before any
// request therefore answers the first call, although the child sends 6 after receiving it.
TEST_F(RelayProtocol, UnreadReplyAnswersTheNextRequest) {
    script.started()
        .line("send " + message("kqb_numBrowsers", 5))
        .line("recv kqb_numBrowsers")
        .line("send " + message("kqb_numBrowsers", 6))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 5);
}

TEST_F(RelayProtocol, BadFramesAreDroppedWithOneTextEach) {
    // Each first element is a whole message in hex. The last one is well formed but has two
    // arguments where cb_doChangeFunc takes three, so it fails in the handler, and the text names
    // the callback.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"c1", "Dropped a message that does not decode"},                 // not MessagePack at all
        {"91a3616263", "Dropped a message that does not decode"},        // array of one
        {"92" "01" "90", "Dropped a message that does not decode"},        // name not a text
        {"dd7fffffff", "Dropped a message that does not decode"},        // huge array in a tiny frame
        {message("cb_doChangeFunc", 1, 2), "Failed to handle message cb_doChangeFunc"},
    };
    Script& s = script.started().line("recv kqb_numBrowsers");
    for (const auto& b : bad) s.line("send " + b.first);
    // A string where a number belongs ends the first call with 0. The second recv holds back the
    // correct reply until the second call, so the first cannot pick it up.
    s.line("send " + message("kqb_numBrowsers", "wrong")).line("recv kqb_numBrowsers").line(
        "send " + message("kqb_numBrowsers", 2)).line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 0);  // the reply of the wrong shape
    EXPECT_EQ(recorder().countDebug("Reply of the wrong shape to kqb_numBrowsers"), 1);
    // One text for each of the first four messages; the fifth and the misshapen reply have texts
    // of their own.
    EXPECT_EQ(recorder().countDebug("Dropped a message that does not decode"), 4);
    EXPECT_EQ(recorder().countDebug("Failed to handle message cb_doChangeFunc"), 1);
    EXPECT_EQ(kqb_numBrowsers(), 2);  // and the layer goes on
}

// Once the child is gone, requests that want an answer return 0, leave their output arguments
// alone and do not block, and plain sends are dropped.
TEST_F(RelayProtocol, ChildThatDiesMidWaitEndsTheWait) {
    enterFreshDirectory();
    // This switch is what makes the library write proxyShell.log, so it must be added before
    // kqb_init.
    kqb_addCLISwitch("--kq-log-internal");
    script.started().line("recv kqb_numBrowsers").line("exit 1");
    ASSERT_TRUE(kqb_init(settings()));
    int w = 7, h = 7;
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(kqb_getMouseCursor(1, &w, &h), 0);
    EXPECT_EQ(w, 7);
    EXPECT_TRUE(recorder().sawDebug("Gave up waiting for kqb_numBrowsers"));
    kqb_goToURL(1, "about:blank", false);  // a send after the end: dropped, no exception
    kqb_shutdown();
    // The log shows the raw wait status, which holds the exit code in its second byte: exit 1
    // gives 1 * 256 = 256. Death by a signal shows the signal's number instead.
    EXPECT_NE(shellLog().find("Child process exited with code 256"), std::string::npos) << shellLog();
}

// A process the child started keeps the child's ends of both FIFOs open: the child's own exit
// still ends the wait, while that process lives on.
TEST_F(RelayProtocol, ChildThatDiesWhileAProcessItStartedHoldsItsFifosEndsTheWait) {
    const std::string holderFile = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                   "/kqb-holder-" + std::to_string(getpid());
    // A file left from an earlier run would supply the id of some unrelated process, which would
    // then be killed below.
    std::remove(holderFile.c_str());
    script.started().line("recv kqb_numBrowsers").line("holder " + holderFile).line("exit 1");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_TRUE(recorder().sawDebug("Gave up waiting for kqb_numBrowsers"));
    pid_t holder = 0;
    std::ifstream(holderFile) >> holder;
    std::remove(holderFile.c_str());
    // Must stop the test here: kill with process id 0 signals the caller's whole process group, so
    // the SIGKILL below would end the test run itself.
    ASSERT_GT(holder, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(kill(holder, 0), 0) << "the wait ended only when the holder went";
    kill(holder, SIGKILL);
    // The next start gets a new child, whatever the holder held.
    Script again;
    again.started().line("recv kqb_numBrowsers").line("send " + message("kqb_numBrowsers", 2)).line("drain");
    // No kqb_shutdown comes in between: kqb_init itself has to notice that the earlier child ended
    // and start another.
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 2);
}

TEST_F(RelayProtocol, ChildThatExitsBeforeReadyFailsTheStart) {
    script.line("open").line("exit 0");
    // The time is checked as well as the result, since a start that overlooked the exit could
    // still return false after a long wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(kqb_init(settings()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_TRUE(recorder().sawDebug("did not get ready"));
    // After a failed start the calls act as they do without a child and return at once with 0.
    EXPECT_EQ(kqb_numBrowsers(), 0);
}

// Without the "open" step the child neither exits nor opens its FIFOs, so there is no event to end
// the start and kqb_init has to give up by itself.
TEST_F(RelayProtocol, ChildThatNeverOpensItsChannelFailsTheStartInBoundedTime) {
    script.line("hang");
    EXPECT_FALSE(kqb_init(settings()));
    EXPECT_TRUE(recorder().sawDebug("did not get ready"));
    // The stop that follows ends and reaps the child: a new start works.
    Script again;
    again.started().line("drain");
    EXPECT_TRUE(kqb_init(settings()));
}

TEST_F(RelayProtocol, StopEndsAChildThatNeverExits) {
    enterFreshDirectory();
    kqb_addCLISwitch("--kq-log-internal");
    // The child gets through the start normally and only then stops responding, so it is the stop
    // that is tested here, not the start.
    script.started().line("hang");
    ASSERT_TRUE(kqb_init(settings()));
    const auto start = std::chrono::steady_clock::now();
    kqb_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Killed after the bound and reaped: the status word of SIGKILL.
    EXPECT_NE(shellLog().find("Child process exited with code 9"), std::string::npos) << shellLog();
}

TEST_F(RelayProtocol, FifosLeftByADeadHostOfTheSameIdDoNotFailTheStart) {
    // A host killed before its stop leaves its FIFOs; a later host may get the same process id.
    for (const std::string& fifo : channelFifos(getpid())) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    script.started().line("drain");
    EXPECT_TRUE(kqb_init(settings()));
    kqb_shutdown();
    // access returns nonzero when the name is gone: the stop removes the FIFOs even though this
    // test made them first.
    for (const std::string& fifo : channelFifos(getpid())) EXPECT_NE(access(fifo.c_str(), F_OK), 0) << fifo;
}

TEST_F(RelayProtocol, StartFailsForAMissingChild) {
    KQBInitSettings s = settings();
    s.subprocessFile = "/nonexistent/KQBrowser";
    EXPECT_FALSE(kqb_init(s));
    // Error 2 is ENOENT: the reason why the program could not be run gets back to the host and
    // into its debug text.
    EXPECT_TRUE(recorder().sawDebug("Failed to start child process for API proxy: /nonexistent/KQBrowser Error: 2"));
}

// Covers the life of frame memory: announced by cb_bufferNew, checked for size, dimensions and
// name, read through kqb_getImage, and unlinked by kqb_destroyAllBrowsers. An unforced read gives
// pixels only when the counter differs from the one last taken; a forced read gives them
// regardless.
TEST_F(RelayProtocol, FramesCounterForceAndSizeChecks) {
    // A 2 x 4 frame at 4 bytes a pixel is 32 bytes, and the counter adds 4, so 36 is enough and 32
    // is not.
    const std::string good = channel() + "-frame-a";
    const std::string small = channel() + "-frame-b";
    // The name is the child's choice: any shared-memory name, with or without its "/".
    const std::string own = "frames-of-the-childs-choosing-" + std::to_string(getpid());
    const std::string slashed = "slashed-" + std::to_string(getpid());
    script.started()
        .line("shm " + good + " 36 32 3")  // 2 x 4 pixels: 32 bytes + the counter
        .line("shm " + small + " 32 32 1")  // no room for the counter in the data size
        .line("shm " + own + " 36 32 1")
        .line("shm " + slashed + " 36 32 1")
        .line("send " + message("cb_bufferNew", 1, good, 2, 4))
        .line("send " + message("cb_bufferNew", 2, small, 2, 4))
        .line("send " + message("cb_bufferNew", 3, channel() + "-x", -2, 4))
        .line("send " + message("cb_bufferNew", 4, channel() + "-x", 65536, 65536))
        .line("send " + message("cb_bufferNew", 5, own, 2, 4))
        .line("send " + message("cb_bufferNew", 6, "/" + slashed, 2, 4))
        .line("send " + message("cb_bufferNew", 7, "a/b", 2, 4))
        .line("recv kqb_numBrowsers")
        .line("counter " + good + " 4")
        .line("send " + message("kqb_numBrowsers", 0))
        .line("recv kqb_destroyAllBrowsers")
        .line("send " + message("kqb_destroyAllBrowsers", true))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_getImage(9, false).pixels, nullptr);  // never announced
    // The announcement may not have arrived yet, so messages are pumped until a forced read
    // succeeds. That read also records counter 3 as taken.
    ASSERT_TRUE(pumpUntil([] { return kqb_getImage(1, true).pixels != nullptr; }));
    KQBImage again = kqb_getImage(1, false);
    EXPECT_EQ(again.pixels, nullptr);  // the forced call took counter 3
    KQBImage forced = kqb_getImage(1, true);
    ASSERT_NE(forced.pixels, nullptr);
    EXPECT_EQ(forced.width, 2);
    EXPECT_EQ(forced.height, 4);
    // The bytes checked here and below hold their own index, so a pixel pointer off by even one
    // byte would show.
    EXPECT_EQ(static_cast<const uint8_t*>(forced.pixels)[5], 5);
    // The child raises the counter to 4 before it replies, so the new value is in place when this
    // call returns.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_NE(kqb_getImage(1, false).pixels, nullptr);  // counter 4 is new
    // Even a forced read gives no pixels when the memory is too small for the announced
    // dimensions.
    EXPECT_EQ(kqb_getImage(2, true).pixels, nullptr);
    EXPECT_TRUE(recorder().sawDebug("Pixel buffer size mismatch"));
    EXPECT_TRUE(recorder().sawDebug("Refused frame memory of -2x4 for browser 3"));
    // 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so such dimensions must be
    // refused before a size worked out from them is relied on.
    EXPECT_TRUE(recorder().sawDebug("Refused frame memory of 65536x65536 for browser 4"));
    // Browser 6 was announced with a leading "/" and browser 5 without; both names open. The reads
    // need no force, because the first look at a frame counts as new.
    for (int id : {5, 6}) {
        const KQBImage image = kqb_getImage(id, false);
        ASSERT_NE(image.pixels, nullptr) << id;
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[7], 7);
    }
    // A slash inside the name is refused, unlike the leading one accepted for browser 6.
    EXPECT_TRUE(recorder().sawDebug("Refused frame memory name \"a/b\" for browser 7"));
    kqb_destroyAllBrowsers();  // removes the records and unlinks the names
    // On Linux, shared memory objects appear as files under /dev/shm, so access can tell whether a
    // name was unlinked.
    for (const std::string& name : {good, own, slashed}) EXPECT_NE(access(("/dev/shm/" + name).c_str(), F_OK), 0) << name;
}

TEST_F(RelayProtocol, BufferFreeReleasesAndUnlinksTheFrameMemory) {
    const std::string name = "given-up-" + std::to_string(getpid());
    script.started()
        .line("shm " + name + " 36 32 1")
        .line("send " + message("cb_bufferNew", 1, name, 2, 4))
        .line("recv kqb_numBrowsers")
        .line("send " + message("kqb_numBrowsers", 0))
        .line("recv kqb_numBrowsers")
        .line("send " + message("cb_bufferFree", 1, nil))  // the name is not used
        .line("send " + message("kqb_numBrowsers", 0))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    // cb_bufferNew was sent ahead of this reply, so the frame is known once the call returns and
    // no pumping is needed.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    ASSERT_NE(kqb_getImage(1, true).pixels, nullptr);
    // The name still exists after the memory has been opened and read, so its absence below is the
    // work of cb_bufferFree.
    ASSERT_EQ(access(("/dev/shm/" + name).c_str(), F_OK), 0);
    // The second round trip brings cb_bufferFree, again ahead of the reply.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(kqb_getImage(1, true).pixels, nullptr);
    EXPECT_NE(access(("/dev/shm/" + name).c_str(), F_OK), 0);  // the scripted child unlinks nothing
}

// A 2 x 2 cursor needs 2 * 2 * 4 = 16 bytes and the reply holds 4. The pixels are then not copied
// at all, not even in part, but the hot spot 3, 4 is still delivered.
TEST_F(RelayProtocol, CustomCursorShortReplyLeavesTheBuffer) {
    script.started()
        .line("recv kqb_getMouseCustomCursor")
        .line("send " + message("kqb_getMouseCustomCursor", std::vector<char>(4, 'x'), 3, 4))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    unsigned char buffer[16];
    // The fill value differs from the 'x' in the reply, so any copied byte would show.
    std::memset(buffer, 0xee, sizeof buffer);
    int hx = 0, hy = 0;
    kqb_getMouseCustomCursor(1, buffer, 2, 2, &hx, &hy);
    EXPECT_EQ(buffer[0], 0xee);
    EXPECT_EQ(hx, 3);
    EXPECT_EQ(hy, 4);
}

// Sends a cookie value in, and a password and a cookie value out, each containing "secret", so one
// search of the log covers all three. The names of the calls and ordinary addresses must still be
// logged.
TEST_F(RelayProtocol, SecretsStayOutOfTheShellLog) {
    enterFreshDirectory();
    kqb_addCLISwitch("--kq-log-internal");
    script.started()
        .line("send " + message("cb_getCookies", "c", "cookie-secret", "d", "/", "", "", nil, false, false))
        .line("drain");
    // Called before the start so that onCookie is already registered when the child, which waits
    // for no request, sends its cookie.
    kqb_getCookies(1, onCookie);
    ASSERT_TRUE(kqb_init(settings()));
    ASSERT_TRUE(pumpUntil([] { return cookieCalls == 1; }));
    kqb_sendDialogResults(1, true, "user", "password-secret");
    char name[] = "n", value[] = "value-secret", domain[] = "d", path[] = "/";
    BrowserCookie c{name, value, domain, path, nullptr, nullptr, nullptr, false, false};
    kqb_editCookie(1, &c, COOKIE_SET);
    kqb_goToURL(1, "http://visible.example/", false);
    kqb_mouseMove(1, 1, 2);
    kqb_keyEvent(1, true, 'Z');
    kqb_characterEvent(1, 'Z', 'Z');
    kqb_shutdown();
    const std::string log = shellLog();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("kqb_sendDialogResults"), std::string::npos);
    EXPECT_NE(log.find("visible.example"), std::string::npos);
    // Mouse moves are left out of the log altogether, not even listed by name.
    EXPECT_EQ(log.find("kqb_mouseMove"), std::string::npos);
    // What the user types is logged by name only: the typed character shows nowhere.
    int typed = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("kqb_keyEvent") == std::string::npos && line.find("kqb_characterEvent") == std::string::npos)
            continue;
        ++typed;
        EXPECT_NE(line.find("(contents not logged)"), std::string::npos) << line;
        // Neither the function names nor the placeholder text contains a capital Z, so finding one
        // would mean the typed character itself.
        EXPECT_EQ(line.find('Z'), std::string::npos) << line;
    }
    // Makes sure the loop really saw both lines; with no matching line its checks would pass
    // without testing anything.
    EXPECT_EQ(typed, 2) << log;
    struct stat info {};
    ASSERT_EQ(stat("proxyShell.log", &info), 0);
    // The log may be read and written by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// These calls need no child: the colour functions and the version work locally, and requests
// return 0 and leave their outputs unchanged.
TEST(RelayLocal, ColourFunctionsVersionAndNoChannel) {
    int* t = kqb_flatColorTexture(2, 1, 2, 3, 4);
    ASSERT_NE(t, nullptr);
    // The texture stores alpha first: 1, 2, 3 with alpha 4 becomes 4, 1, 2, 3 for each of the two
    // pixels.
    const unsigned char want[8] = {4, 1, 2, 3, 4, 1, 2, 3};
    EXPECT_EQ(std::memcmp(t, want, 8), 0);
    int out[2];
    kqb_copyToColor32(t, out, 2);
    // The conversion moves each pixel's first byte to its end, so 4, 1, 2, 3 becomes 1, 2, 3, 4.
    const unsigned char converted[8] = {1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(out, converted, 8), 0);
    // Source and destination may be the same buffer, so a pixel has to be read whole before it is
    // written.
    kqb_copyToColor32(t, t, 2);  // in place
    EXPECT_EQ(std::memcmp(t, converted, 8), 0);
    kqb_free(t);
    EXPECT_EQ(kqb_flatColorTexture(-1, 0, 0, 0, 0), nullptr);
    EXPECT_STREQ(kqb_getVersion(), "74.0.3729.157");
    // Compares the pointers, not the texts: repeated calls return the same string.
    EXPECT_EQ(kqb_getVersion(), kqb_getVersion());
    EXPECT_EQ(kqb_numBrowsers(), 0);
    int w = 3, h = 3;
    EXPECT_EQ(kqb_getMouseCursor(1, &w, &h), 0);
    EXPECT_EQ(w, 3);
    // Stopping with no child running, and stopping twice, must both do no harm.
    kqb_shutdown();
    kqb_shutdown();
}

}  // namespace
