// libKQStudioRelay against a scripted child over the message queues.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <gtest/gtest.h>

#include "ScriptSupport.h"
#include "PumpSupport.h"
#include "kqb/kqb_api.h"
#include "orm/LogSystem.h"
#include "proxy/BoostQueueTransport.h"
#include "proxy/QueuePair.h"

using namespace relaytest;

namespace {

// Given to message() where the script has to send a null, such as a missing URL.
const msgpack::type::nil_t nil;

// The library builds the same name from the pid of its process, which is this one. "s" is added
// for its send queue and "r" for its receive queue.
std::string channel() { return "kqb_proxyChannel-" + std::to_string(getpid()); }
// Starts the scripted child in place of the browser. The seven values arrive there as the seven
// arguments of kqb_init.
KQBInitSettings settings() { return KQBInitSettings{"d", "l", SCRIPTED_CHILD, "ua", "log", 1, 0}; }

std::vector<std::string> debugTexts;
void onDebug(const char* text) { debugTexts.push_back(text ? text : "(null)"); }
// Counts the texts that contain the part, not how often it occurs, so one text adds at most 1.
int countDebug(const std::string& part) {
    int n = 0;
    for (const std::string& t : debugTexts)
        if (t.find(part) != std::string::npos) ++n;
    return n;
}

class StudioProtocol : public ::testing::Test {
protected:
    // The variable has to be set before kqb_init starts the child that reads it.
    void SetUp() override {
        setenv("KQB_SCRIPT_QUEUES", "1", 1);
        kqb_setDebugFunc(onDebug);
        kqb_setCallbacksEnabled(true);
    }
    // Runs before the fixture's members are destroyed, so the library has stopped by the time
    // script goes.
    void TearDown() override { kqb_shutdown(); }
    Script script;
};

TEST_F(StudioProtocol, StaleQueuesAreReplacedAndSwitchesStayAcrossStops) {
    {
        namespace bip = boost::interprocess;
        // create_only throws when the name exists, so a queue left by an earlier run is removed
        // first.
        bip::message_queue::remove((channel() + "s").c_str());
        // Its messages hold 64 bytes and one is already waiting. A library that used this queue as
        // it is would pass "stale" on to the child.
        bip::message_queue stale(bip::create_only, (channel() + "s").c_str(), 2, 64);
        stale.send("stale", 5, 0);
    }
    // The second kqb_init waits for an answer, so the script has to send one. The first start is
    // covered by started().
    script.started().line("recv kqb_destroyAllBrowsers").line("recv kqb_init").line(
        "send " + message("kqb_init", true)).line("drain");
    kqb_addCLISwitch("--x");
    ASSERT_TRUE(kqb_init(settings()));
    ASSERT_TRUE(kqb_init(settings()));  // running: destroy all, the switch again, init again
    kqb_shutdown();
    // The switch appears twice although the host gave it once: the library keeps it and sends it
    // again ahead of each kqb_init.
    EXPECT_EQ(script.names(), (std::vector<std::string>{"kqb_addCLISwitch", "kqb_init", "kqb_destroyAllBrowsers",
                                                        "kqb_addCLISwitch", "kqb_init", "kqb_shutdown", "end"}));
    // Entry 1 is kqb_init, after the switch. A message is [name, [arguments]], so ptr[1] is the
    // argument list.
    auto init = script.received()[1].decoded();
    EXPECT_EQ(init.get().via.array.ptr[1].via.array.size, 7u);
    EXPECT_NE(access(("/dev/shm/" + channel() + "s").c_str(), F_OK), 0);  // removed at the stop

    Script again;
    // A second script with its own record, so its first entry is the first message after the new
    // start.
    again.started().line("drain");
    ASSERT_TRUE(kqb_init(settings()));  // after the stop: new queues, a new child, the switch kept
    kqb_shutdown();
    EXPECT_EQ(again.names().front(), "kqb_addCLISwitch");
}

TEST_F(StudioProtocol, FailedStartLeavesNoQueue) {
    // A directory in the receive queue's place: that queue cannot be made, the send queue can.
    const std::string blocked = "/dev/shm/" + channel() + "r";
    debugTexts.clear();
    // A directory under that name makes the creation fail without any special rights.
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_FALSE(kqb_init(settings()));
    // Removed before the next start, which would otherwise fail for this reason and not for the
    // one under test.
    rmdir(blocked.c_str());
    EXPECT_EQ(countDebug("Failed to set up IPC channels: "), 1);
    // The send queue could be made before the failure, so the failed start has to take it away
    // again.
    EXPECT_NE(access(("/dev/shm/" + channel() + "s").c_str(), F_OK), 0);

    KQBInitSettings missing = settings();
    missing.subprocessFile = "/nonexistent/KQBrowser";
    EXPECT_FALSE(kqb_init(missing));
    // Error 2 is ENOENT: the path does not exist.
    EXPECT_EQ(countDebug("Failed to start child process for API proxy: /nonexistent/KQBrowser Error: 2"), 1);
    for (const char* suffix : {"s", "r"}) EXPECT_NE(access(("/dev/shm/" + channel() + suffix).c_str(), F_OK), 0);

    // The child opens the queues and leaves. kqb_init has to return false then, not wait on for a
    // "ready" that cannot come.
    script.line("open").line("exit 0");  // gone before "ready"
    EXPECT_FALSE(kqb_init(settings()));
    EXPECT_EQ(countDebug("did not get ready"), 1);
    for (const char* suffix : {"s", "r"}) EXPECT_NE(access(("/dev/shm/" + channel() + suffix).c_str(), F_OK), 0);
}

// Sets red alone, so the other four values in the answer show what the library had filled in
// beforehand.
int popupAnswer(int, const char*, bool, int, KQBBrowserSettings* s) {
    s->red = 255;
    return 3;
}
// Leaves no closing zero, so the library has to set the end of the text itself.
int mimeFiller(const char*, char* mime, int* size, int* status) {
    std::memset(mime, 'm', KQB_MIME_TYPE_SIZE);  // all 100 bytes, no end
    *size = 4;
    *status = 201;
    return 9;
}
void bodyFiller(int, void* buffer, int size) { std::memset(buffer, 'b', size_t(size)); }

TEST_F(StudioProtocol, TheFourAnswersAndTheirFallbacks) {
    // The first five requests come before the host has set callbacks and get the fallbacks. The
    // script then waits for kqb_numBrowsers, which the host calls only after setting them, and
    // asks again. Three requests that cannot be answered follow, with no recv for them.
    script.started()
        .line("send " + message("cb_doGetRequestHeadersFunc", "http://kqb.localhost/"))
        .line("recv cb_doGetRequestHeadersFunc")
        .line("send " + message("cb_doGetRequestDataFunc", 0, 22))
        .line("recv cb_doGetRequestDataFunc")
        .line("send " + message("cb_doGetRequestDataFunc", 0, 30))
        .line("recv cb_doGetRequestDataFunc")
        .line("send " + message("cb_doGetRequestDataFunc", 0, 0))
        .line("recv cb_doGetRequestDataFunc")
        .line("send " + message("cb_doNewWindowFunc", 1, nil, true, 5))
        .line("recv cb_doNewWindowFunc")
        .line("recv kqb_numBrowsers")  // the host has set its callbacks now
        .line("send " + message("kqb_numBrowsers", 0))
        .line("send " + message("cb_doGetRequestHeadersFunc", "http://kqb.localhost/"))
        .line("recv cb_doGetRequestHeadersFunc")
        .line("send " + message("cb_doGetRequestDataFunc", 9, 4))
        .line("recv cb_doGetRequestDataFunc")
        .line("send " + message("cb_doNewWindowFunc", 1, "http://x/", false, 6))
        .line("recv cb_doNewWindowFunc")
        .line("send " + message("cb_doGetRequestDataFunc", 0, -1))
        .line("send " + message("cb_doGetRequestDataFunc", 0, 5000000))
        .line("send " + message("cb_doGetRequestHeadersFunc", nil))
        .line("recv kqb_numBrowsers")
        .line("send " + message("kqb_numBrowsers", 0))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    // Six names are kqb_init and the five fallback answers. Setting the callbacks earlier would
    // let the host answer some of those requests.
    ASSERT_TRUE(pumpUntil([&] { return script.names().size() >= 6; }));
    kqb_localRequestFuncs(mimeFiller, bodyFiller);
    kqb_registerPopupCallback(1, popupAnswer);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    // Ten names are the six before, kqb_numBrowsers and the three answers that came from the
    // host's callbacks.
    ASSERT_TRUE(pumpUntil([&] { return script.names().size() >= 10; }));
    // The reply was sent after the three bad requests and the queue keeps the order, so they have
    // been dealt with when this returns and the counts below are final.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    // Two failures: the size -1 and the size 5000000. Only the second one also gives the text
    // about the queue message.
    EXPECT_EQ(countDebug("Failed to handle message cb_doGetRequestDataFunc"), 2);
    EXPECT_EQ(countDebug("no body of 5000000 bytes fits in one queue message"), 1);
    EXPECT_EQ(countDebug("Failed to handle message cb_doGetRequestHeadersFunc"), 1);
    kqb_shutdown();

    const std::vector<Received> got = script.received();
    // No answer follows the tenth name, so the child got nothing back for the bad requests.
    ASSERT_EQ(script.names(), (std::vector<std::string>{"kqb_init", "cb_doGetRequestHeadersFunc", "cb_doGetRequestDataFunc",
                                                        "cb_doGetRequestDataFunc", "cb_doGetRequestDataFunc",
                                                        "cb_doNewWindowFunc", "kqb_numBrowsers",
                                                        "cb_doGetRequestHeadersFunc", "cb_doGetRequestDataFunc",
                                                        "cb_doNewWindowFunc", "kqb_numBrowsers", "kqb_shutdown", "end"}));
    auto payload = [&](size_t i) { return got[i].decoded(); };
    {
        // p points into the decoded message, so h has to stay in scope as long as p is used.
        auto h = payload(1);  // fallback headers
        const msgpack::object& p = h.get().via.array.ptr[1];
        EXPECT_EQ(p.via.array.ptr[0].as<int>(), 0);
        EXPECT_EQ(p.via.array.ptr[1].as<std::string>(), "");
        // 22 is the length of "Page load system error", the body that the fallback then supplies.
        EXPECT_EQ(p.via.array.ptr[2].as<int>(), 22);
        EXPECT_EQ(p.via.array.ptr[3].as<int>(), 500);
    }
    // Returns a copy of the text, because the decoded message is gone when the lambda ends.
    auto body = [&](size_t i) {
        auto h = payload(i);
        return h.get().via.array.ptr[1].via.array.ptr[0].as<std::string>();
    };
    // Of the 22 bytes asked for, the last one is the closing zero, so only 21 letters fit and the
    // final "r" is lost.
    EXPECT_EQ(body(2), std::string("Page load system erro") + '\0');
    // With 30 bytes asked for, the 22 letters fit and the remaining 8 bytes are zeros.
    EXPECT_EQ(body(3), std::string("Page load system error") + std::string(8, '\0'));
    EXPECT_EQ(body(4), "");
    {
        auto h = payload(5);
        const msgpack::object& p = h.get().via.array.ptr[1];
        EXPECT_EQ(p.via.array.ptr[0].as<int>(), 1);
        // The settings the library answers with when there is no popup callback. The host's answer
        // further down differs from them only in red.
        EXPECT_EQ(p.via.array.ptr[1].as<std::vector<int>>(), (std::vector<int>{0, 0, 0, 0, 1}));
    }
    {
        auto h = payload(7);  // the host's headers: the MIME type cut to 99 bytes
        const msgpack::object& p = h.get().via.array.ptr[1];
        EXPECT_EQ(p.via.array.ptr[0].as<int>(), 9);
        EXPECT_EQ(p.via.array.ptr[1].as<std::string>(), std::string(99, 'm'));
        EXPECT_EQ(p.via.array.ptr[3].as<int>(), 201);
    }
    EXPECT_EQ(body(8), "bbbb");
    {
        auto h = payload(9);
        const msgpack::object& p = h.get().via.array.ptr[1];
        EXPECT_EQ(p.via.array.ptr[0].as<int>(), 3);
        // Only the 255 comes from popupAnswer; the rest are the library's own values.
        EXPECT_EQ(p.via.array.ptr[1].as<std::vector<int>>(), (std::vector<int>{255, 0, 0, 0, 1}));
    }
}

int readyCalls = 0;
void onReady(int) { ++readyCalls; }

TEST_F(StudioProtocol, SendIntoAFullQueueTakesMessagesButRunsNoCallback) {
    // The child sends its ready message and then reads nothing for 300 ms, so the host's next
    // sends meet a full queue while that message is waiting.
    script.started()
        .line("recv kqb_setReadyCallback")
        .line("send " + message("cb_doReadyFunc", 4))
        .line("sleep 300")
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    kqb_setReadyCallback(4, onReady);
    for (int i = 0; i < 6; ++i) kqb_goToURL(4, "about:blank", false);  // 2 fit; the rest wait for the child
    // The sends may take the ready message out of the queue, but its callback has to wait for the
    // host's pump. Otherwise a host could be called back in the middle of an ordinary call.
    EXPECT_EQ(readyCalls, 0);
    EXPECT_TRUE(pumpUntil([] { return readyCalls == 1; }));
}

TEST_F(StudioProtocol, LargestMessageBothWaysAndOneByteMoreRefused) {
    // [name, [id, html, nil]] of exactly 4194304 bytes: 22 bytes of envelope around the html.
    const std::string html(4194304 - 22, 'h');
    // [name, [text]] of 4194304 bytes from the child: 24 bytes around the text.
    const std::string text(4194304 - 24, 't');
    // The 22 bytes are 1 for the outer array, 13 for the name, 1 for the inner array, 1 for the
    // id, 5 for the header of the long string and 1 for nil. The child's 24 are 1, 17, 1 and 5.
    script.started().line("recv kqb_goToHTML").line("send " + message("cb_doMessageFunc", text)).line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    kqb_goToHTML(1, html.c_str(), nullptr);
    kqb_goToHTML(1, (html + "x").c_str(), nullptr);
    EXPECT_EQ(countDebug("is too large to send"), 1);
    // cb_doMessageFunc ends in the debug callback. Comparing the length is enough to see that the
    // whole text came through.
    ASSERT_TRUE(pumpUntil([&] { return !debugTexts.empty() && debugTexts.back().size() == text.size(); }));
    kqb_shutdown();
    const std::vector<Received> got = script.received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1].name, "kqb_goToHTML");
    EXPECT_EQ(got[1].bytes.size(), 4194304u);
    // The stop follows directly on the first page, so no part of the refused message reached the
    // child.
    EXPECT_EQ(got[2].name, "kqb_shutdown");
}

TEST(StudioQueues, RefusedSendReachesTheLogAndTheDebugText) {
    using namespace KQBrowserProxy;
    const std::string name = "kqb-queue-test-" + std::to_string(getpid());
    const std::string logPath = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name + ".log";
    debugTexts.clear();
    {
        // The layer creates both queues, so the peer can open them only after this line.
        QueuePair layer(name, BoostQueueTransport::create(name), [](UnpackedMessage&) { return true; }, onDebug);
        auto peer = BoostQueueTransport::open(name);
        // Open just for the two sends, so the file holds what they log, and closed before it is
        // read.
        Orm::LogSystem::instance().openFile(logPath, "test");
        // The text alone already has the largest size. The envelope adds 11 bytes: 1 for the
        // array, 4 for "big", 1 for the inner array and 5 for the string header.
        layer.sendArgs("big", std::string(BoostQueueTransport::maxMessage, 'x'));
        layer.sendArgs("small", 1);
        Orm::LogSystem::instance().close();
        std::string got;
        EXPECT_TRUE(peer->receive(false, [&](const uint8_t* data, size_t size) { got = unpackMessage(data, size)->name; }));
        EXPECT_EQ(got, "small");  // the refused one took no place in the queue
    }
    // Done after the block, when both ends have let go of the queues.
    for (const char* suffix : {"s", "r"}) BoostQueueTransport::remove(name + suffix);
    const std::string text = "Message big is too large to send (" + std::to_string(BoostQueueTransport::maxMessage + 11) + " bytes)";
    EXPECT_EQ(countDebug(text), 1);
    std::ifstream log(logPath);
    std::stringstream logText;
    logText << log.rdbuf();
    std::remove(logPath.c_str());
    EXPECT_NE(logText.str().find("Error QueuePair] " + text), std::string::npos) << logText.str();
}

TEST_F(StudioProtocol, FrameFlagForceAndSizeMismatch) {
    const std::string good = channel() + "-f1", bad = channel() + "-f2";
    // The name is the child's choice: any shared-memory name, with or without its "/".
    const std::string own = "elsewhere-" + std::to_string(getpid()), slashed = "slashed-" + std::to_string(getpid());
    // A frame of 2 x 4 pixels has 32 bytes of pixels. The good objects are made with 36, four
    // more, and the one made with 32 is the mismatch.
    script.started()
        .line("flagshm " + good + " 36 1")
        .line("flagshm " + bad + " 32 1")
        .line("flagshm " + own + " 36 1")
        .line("flagshm " + slashed + " 36 1")
        .line("send " + message("cb_resizeBuffer", 1, good, 2, 4))
        .line("recv cb_resizeBuffer")
        .line("send " + message("cb_resizeBuffer", 2, bad, 2, 4))
        .line("recv cb_resizeBuffer")
        .line("send " + message("cb_resizeBuffer", 3, own, 2, 4))
        .line("recv cb_resizeBuffer")
        .line("send " + message("cb_resizeBuffer", 4, "/" + slashed, 2, 4))
        .line("recv cb_resizeBuffer")
        .line("send " + message("cb_resizeBuffer", 5, "a/b", 2, 4))
        .line("recv kqb_numBrowsers")
        .line("send " + message("kqb_numBrowsers", 0))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    // Five names are kqb_init and the four answers to the announcements. The one named "a/b" gets
    // no answer.
    ASSERT_TRUE(pumpUntil([&] { return script.names().size() >= 5; }));
    // Its reply comes after the "a/b" announcement in the queue, so that one has been handled when
    // this returns.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    KQBImage image = kqb_getImage(1, false);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, 2);
    // The first pixel byte is 4, and the fourth is 7 in the frames below, which fits pixels that
    // start 4 bytes into the object.
    EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[0], 4);
    EXPECT_EQ(kqb_getImage(1, false).pixels, nullptr);  // the flag was cleared
    // Force gives the frame although its flag is already cleared.
    EXPECT_NE(kqb_getImage(1, true).pixels, nullptr);
    EXPECT_EQ(kqb_getImage(2, false).pixels, nullptr);
    EXPECT_EQ(countDebug("Pixel buffer size mismatch"), 1);
    EXPECT_EQ(kqb_getImage(2, false).pixels, nullptr);  // flag cleared all the same
    // One name was announced without a "/" and one with it; both have to open the same kind of
    // object.
    for (int id : {3, 4}) {
        const KQBImage frame = kqb_getImage(id, false);
        ASSERT_NE(frame.pixels, nullptr) << id;
        EXPECT_EQ(frame.width, 2);
        EXPECT_EQ(static_cast<const uint8_t*>(frame.pixels)[3], 7);
    }
    EXPECT_EQ(countDebug("Failed to handle message cb_resizeBuffer: frame memory name \"a/b\""), 1);
    kqb_shutdown();
    // The script made these objects under names of its own choice, so the test removes them.
    for (const std::string& name : {good, bad, own, slashed}) shm_unlink(("/" + name).c_str());
}

TEST_F(StudioProtocol, ChildThatDiesMidWaitOrMidSendEndsIt) {
    // The child reads the question and exits without a reply, which leaves the host in the middle
    // of its wait.
    script.started().line("recv kqb_numBrowsers").line("exit 1");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(countDebug("Gave up waiting for kqb_numBrowsers"), 1);
    // Five sends are more than the two places in the queue, and nobody takes them out any more.
    // Each has to return all the same.
    for (int i = 0; i < 5; ++i) kqb_goToURL(1, "about:blank", false);  // the full queue does not hold it
    // Calls that need a reply fall back to null or false once the child is gone.
    EXPECT_EQ(kqb_getURL(1), nullptr);
    EXPECT_FALSE(kqb_canNav(1, 1));
}

TEST_F(StudioProtocol, GarbageIsDroppedAndNilUrlComesBackAsNull) {
    // Two frames that are no messages lie ahead of the first reply. The wait for kqb_getURL has to
    // drop both and go on to the real answer.
    script.started()
        .line("send c1")
        .line("send 9101")
        .line("recv kqb_getURL")
        .line("send " + message("kqb_getURL", nil))
        .line("recv kqb_getURL")
        .line("send " + message("kqb_getURL", ""))
        .line("drain");
    ASSERT_TRUE(kqb_init(settings()));
    EXPECT_EQ(kqb_getURL(1), nullptr);
    // An empty URL is not a missing one: it comes back as an allocated empty string, which the
    // host has to free.
    char* empty = kqb_getURL(1);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    kqb_free(empty);
    EXPECT_EQ(countDebug("Dropped a message that does not decode"), 2);
}

// Without a child each call must return at once with a neutral value. The version is answered by
// the library itself, and tick and shutdown have nothing to do.
TEST(StudioLocal, NothingBeforeInit) {
    EXPECT_STREQ(kqb_getVersion(), "62.0.3202.94");
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(kqb_getURL(1), nullptr);
    kqb_tick();
    kqb_shutdown();
}

}  // namespace
