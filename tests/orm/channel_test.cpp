#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RawFrames.h"
#include "TestSupport.h"
#include "orm/Exception.h"
#include "orm/LogSystem.h"
#include "orm/SharedMessageQueue.h"

using Orm::SharedMessageQueue;
using OrmTest::Bytes;
using OrmTest::FrameResult;
using OrmTest::frame;
using OrmTest::lengthField;
using OrmTest::readFrame;
using OrmTest::readUpTo;
using OrmTest::writeAll;
using namespace std::chrono_literals;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    return bytes;
}

// The peer's side of the channel, written from its wire description.
struct Peer {
    int fromCreator = -1;  // "-o", read
    int toCreator = -1;    // "-i", written

    // The peer's order: "-o" for reading first, then "-i" for writing.
    void open(const SharedMessageQueue& channel) {
        fromCreator = ::open(channel.outputPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fromCreator, 0) << std::strerror(errno);
        toCreator = ::open(channel.inputPath().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(toCreator, 0) << std::strerror(errno);
    }
    void send(const Bytes& message) const { ASSERT_TRUE(writeAll(toCreator, frame(message).data(), message.size() + 4)); }
    void sendRaw(const Bytes& bytes) const { ASSERT_TRUE(writeAll(toCreator, bytes.data(), bytes.size())); }
    Bytes receive() const {
        Bytes message;
        EXPECT_EQ(readFrame(fromCreator, message), FrameResult::Message);
        return message;
    }
    FrameResult next(Bytes& message) const { return readFrame(fromCreator, message); }
    void closeOutput() {
        if (toCreator >= 0) ::close(toCreator);
        toCreator = -1;
    }
    void closeInput() {
        if (fromCreator >= 0) ::close(fromCreator);
        fromCreator = -1;
    }
    ~Peer() {
        closeOutput();
        closeInput();
    }
};

// The next message, taken by a waiting receive or by receives that do not wait (giving up the CPU
// between them); empty when none comes within a generous bound.
Orm::Nullable<Bytes> receiveOne(SharedMessageQueue& channel, bool wait) {
    if (wait) return channel.receive(true);
    const auto until = std::chrono::steady_clock::now() + 20s;
    Orm::Nullable<Bytes> message;
    while (!(message = channel.receive(false)) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return message;
}

Bytes take(SharedMessageQueue& channel) {
    auto message = channel.incoming.dequeue();
    EXPECT_TRUE(message);
    return message ? *message : Bytes();
}

bool isFifo(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A process that waits until told to exit, and the descriptor that becomes readable when it has.
struct WatchedProcess {
    pid_t pid = -1;
    int exitFd = -1;
    int go = -1;
    WatchedProcess() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            ::close(fds[1]);
            char c;
            while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        ::close(fds[0]);
        go = fds[1];
        if (pid > 0) exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    // Tells it to exit and reaps it.
    bool exit() {
        ::close(go);
        go = -1;
        int status = 0;
        return waitpid(pid, &status, 0) == pid;
    }
    ~WatchedProcess() {
        if (go >= 0) exit();
        if (exitFd >= 0) ::close(exitFd);
    }
};

class OrmChannel : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TMPDIR", dir.path().c_str(), 1);
        std::thread([] {}).join();  // let a runtime start its helper threads before the baseline
        baselineThreads = OrmTest::threadIds();
    }
    void TearDown() override { Orm::LogSystem::instance().close(); }

    void connect(SharedMessageQueue& channel, const char* name, Peer& peer) {
        channel.create(name, 8192);
        peer.open(channel);
    }
    void openLog() {
        Orm::LogSystem::instance().openFile(logPath, "shell");
        baselineThreads = OrmTest::threadIds();  // with the log writer
    }
    std::vector<std::string> closeLog() {
        Orm::LogSystem::instance().close();
        return OrmTest::readLines(logPath);
    }
    void closeWithin(SharedMessageQueue& channel) {
        OrmTest::finishWithin(std::chrono::seconds(60), [&] { channel.close(); }, "close()");
        EXPECT_TRUE(OrmTest::onlyThreadsFrom(baselineThreads)) << "a thread of the channel outlived close()";
    }

    OrmTest::TempDir dir;
    std::string logPath = dir.file("proxyShell.log");
    std::set<pid_t> baselineThreads;
};

}  // namespace

TEST_F(OrmChannel, FifoPathsAndRemoval) {
    SharedMessageQueue channel;
    channel.create("kqb_proxyChannel-4242", 8192);
    EXPECT_EQ(channel.inputPath().str(), dir.path() + "/ormp-kqb_proxyChannel-4242-i");
    EXPECT_EQ(channel.outputPath().str(), dir.path() + "/ormp-kqb_proxyChannel-4242-o");
    for (const std::string& path : {channel.inputPath().str(), channel.outputPath().str()}) {
        ASSERT_TRUE(isFifo(path)) << path;
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u) << "others may not open the channel";
        EXPECT_EQ(info.st_mode & 0600, 0600u);
    }
    const std::string in = channel.inputPath().str();
    const std::string out = channel.outputPath().str();
    closeWithin(channel);
    EXPECT_FALSE(exists(in));
    EXPECT_FALSE(exists(out));
    EXPECT_TRUE(channel.inputPath().empty());
}

TEST_F(OrmChannel, EmptyTempDirPutsFifosAtTheRoot) {
    if (access("/", W_OK) != 0) GTEST_SKIP() << "needs write access to /";
    setenv("TMPDIR", "", 1);
    const std::string name = "ormtest-" + std::to_string(getpid());
    SharedMessageQueue channel;
    channel.create(name, 8192);
    EXPECT_EQ(channel.inputPath().str(), "/ormp-" + name + "-i");
    EXPECT_EQ(channel.outputPath().str(), "/ormp-" + name + "-o");
    EXPECT_TRUE(isFifo("/ormp-" + name + "-i"));
    EXPECT_TRUE(isFifo("/ormp-" + name + "-o"));
    closeWithin(channel);
    EXPECT_FALSE(exists("/ormp-" + name + "-i"));
}

TEST_F(OrmChannel, CreateFailsWhenTheFifoExists) {
    const std::string taken = dir.file("ormp-busy-i");
    ASSERT_EQ(mkfifo(taken.c_str(), 0600), 0);
    SharedMessageQueue channel;
    try {
        channel.create("busy", 8192);
        FAIL() << "created";
    } catch (const Orm::SystemException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to create FIFO errno == " + std::to_string(EEXIST) + " " + std::strerror(EEXIST));
    }
    EXPECT_TRUE(OrmTest::onlyThreadsFrom(baselineThreads));
    // The paths stay recorded; close removes them.
    EXPECT_EQ(channel.inputPath().str(), taken);
    closeWithin(channel);
    EXPECT_FALSE(exists(taken));
}

TEST_F(OrmChannel, CloseWithoutCreateAndTwice) {
    SharedMessageQueue channel;
    closeWithin(channel);
    closeWithin(channel);
    channel.create("again", 8192);
    closeWithin(channel);
    closeWithin(channel);
}

TEST_F(OrmChannel, MessagesPushedBeforeThePeerOpensArriveInOrder) {
    SharedMessageQueue channel;
    channel.create("early", 8192);
    const std::vector<Bytes> early = {bytesOf("first"), Bytes(), bytesOf("third"), pattern(70000, 3)};
    for (Bytes message : early) channel.outgoing.push(std::move(message));

    Peer peer;
    peer.open(channel);
    // Raw check of the first two frames: length little-endian, and four zero bytes for the empty one.
    uint8_t raw[9 + 4];
    ASSERT_EQ(readUpTo(peer.fromCreator, raw, sizeof raw), sizeof raw);
    const uint8_t expected[] = {5, 0, 0, 0, 'f', 'i', 'r', 's', 't', 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw, expected, sizeof raw), 0);
    EXPECT_EQ(peer.receive(), early[2]);
    EXPECT_EQ(peer.receive(), early[3]);
    closeWithin(channel);
}

TEST_F(OrmChannel, MessagesFromThePeer) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "fromPeer", peer);
    peer.sendRaw({0, 0, 0, 0});
    peer.send(bytesOf("ready"));
    peer.sendRaw({3, 0, 0});  // a frame written in pieces
    peer.sendRaw({0, 'a'});
    peer.sendRaw({'b', 'c'});
    const Bytes empty = take(channel);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(take(channel), bytesOf("ready"));
    EXPECT_EQ(take(channel), bytesOf("abc"));
    EXPECT_FALSE(channel.incoming.dequeuePoll());
    closeWithin(channel);
}

TEST_F(OrmChannel, LargeMessagesArriveWhole) {
    for (size_t size : {size_t{1} << 20, (size_t{3} << 20) + 7}) {
        SharedMessageQueue channel;
        Peer peer;
        connect(channel, "large", peer);
        const Bytes toPeer = pattern(size, 1);
        const Bytes toCreator = pattern(size, 2);
        channel.outgoing.push(Bytes(toPeer));
        // Both directions at once: the pipe takes each message in many pieces.
        std::thread sender([&] { peer.send(toCreator); });
        EXPECT_EQ(peer.receive(), toPeer);
        sender.join();
        EXPECT_EQ(take(channel), toCreator);
        closeWithin(channel);
    }
}

TEST_F(OrmChannel, PeerEndsTheStream) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "peerEnds", peer);
    peer.send(bytesOf("last words"));
    peer.closeOutput();
    EXPECT_EQ(take(channel), bytesOf("last words"));
    EXPECT_FALSE(channel.incoming.dequeue());
    // The reader closed outgoing before incoming: nothing more can be sent.
    EXPECT_THROW(channel.outgoing.push(bytesOf("too late")), Orm::ClosedQueueException);
    closeWithin(channel);
    Bytes rest;
    EXPECT_EQ(peer.next(rest), FrameResult::EndAtBoundary);
}

TEST_F(OrmChannel, PeerEndsMidFrame) {
    const std::pair<const char*, Bytes> cases[] = {
        {"in the length", {9, 0}},
        {"in the body", {10, 0, 0, 0, 'p', 'a', 'r', 't'}},
    };
    for (const auto& [label, tail] : cases) {
        SCOPED_TRACE(label);
        SharedMessageQueue channel;
        Peer peer;
        connect(channel, "midFrame", peer);
        peer.send(bytesOf("whole"));
        peer.sendRaw(tail);
        peer.closeOutput();
        EXPECT_EQ(take(channel), bytesOf("whole"));
        EXPECT_FALSE(channel.incoming.dequeue());  // the partial message is dropped
        closeWithin(channel);
    }
}

TEST_F(OrmChannel, CloseRightAfterPushDeliversTheMessage) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "lastPush", peer);
    channel.outgoing.push(bytesOf("hello"));
    EXPECT_EQ(peer.receive(), bytesOf("hello"));  // the writer runs
    const Bytes big = pattern(300000, 9);         // more than the pipe holds
    channel.outgoing.push(Bytes(big));
    channel.outgoing.push(bytesOf("end"));
    std::thread closer([&] { closeWithin(channel); });
    EXPECT_EQ(peer.receive(), big);
    EXPECT_EQ(peer.receive(), bytesOf("end"));
    Bytes rest;
    EXPECT_EQ(peer.next(rest), FrameResult::EndAtBoundary);
    closer.join();
    EXPECT_THROW(channel.outgoing.push(bytesOf("after close")), Orm::ClosedQueueException);
    EXPECT_FALSE(channel.incoming.dequeue());
}

// A child the owner spawns must not hold an end of the channel, or it would never
// see the end of its input.
TEST_F(OrmChannel, DescriptorsAreCloseOnExec) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "exec", peer);
    channel.outgoing.push(bytesOf("up"));
    EXPECT_EQ(peer.receive(), bytesOf("up"));  // both ends are open on our side
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind(dir.path(), 0) != 0 && target != "anon_inode:[eventfd]") continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing's own descriptor
        EXPECT_TRUE(flags & FD_CLOEXEC) << fd << " -> " << target;
        ++checked;
    }
    EXPECT_GE(checked, 4 + 2);  // ours and the test peer's
    closeWithin(channel);
}

TEST_F(OrmChannel, CloseWhenThePeerNeverOpens) {
    SharedMessageQueue channel;
    channel.create("nobody", 8192);
    channel.outgoing.push(bytesOf("unsent"));
    const std::string in = channel.inputPath().str();
    closeWithin(channel);
    EXPECT_FALSE(exists(in));
    EXPECT_FALSE(channel.incoming.dequeue());
}

TEST_F(OrmChannel, CloseWhenThePeerOpenedOnlyItsInput) {
    SharedMessageQueue channel;
    channel.create("halfOpen", 8192);
    channel.outgoing.push(bytesOf("unsent"));
    const int fromCreator = ::open(channel.outputPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fromCreator, 0);
    // The start-up thread now waits for "-i"; close must not start a writer.
    closeWithin(channel);
    uint8_t byte;
    EXPECT_EQ(::read(fromCreator, &byte, 1), 0) << "a frame was written after close began";
    ::close(fromCreator);
}

// close() meets the start-up thread at every stage of connecting: no hang, no thread left.
TEST_F(OrmChannel, CloseRacingAConnectingPeer) {
    SharedMessageQueue channel;
    for (int round = 0; round < 100; ++round) {
        channel.create("race", 8192);
        channel.outgoing.push(bytesOf("maybe"));
        const std::string out = channel.outputPath().str();
        const std::string in = channel.inputPath().str();
        // Non-blocking opens, so that the peer itself cannot wait on a channel that is gone.
        std::thread peer([out, in] {
            const int from = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int to = ::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (to >= 0) ::close(to);
            if (from >= 0) ::close(from);
        });
        if (round % 2) std::this_thread::yield();
        closeWithin(channel);
        peer.join();
        EXPECT_FALSE(exists(in));
    }
}

// A peer opens "-o" blocking and waits there for a writer. While close() runs, the
// name must never exist without a writer behind it: a peer opening then would wait
// for ever. A non-blocking probe sees that state as a read end that reads 0 at once
// while the name is still there.
TEST_F(OrmChannel, CloseNeverLeavesANameWithoutItsOtherEnd) {
    SharedMessageQueue channel;
    int seen = 0;
    for (int round = 0; round < 50; ++round) {
        channel.create("probe", 8192);
        const std::string out = channel.outputPath().str();
        std::atomic<bool> writerSeen{false};
        std::atomic<int> withoutWriter{0};
        std::thread probe([&] {
            for (;;) {
                const int fd = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    if (errno == ENOENT) break;  // the name is gone
                    continue;
                }
                uint8_t byte;
                const ssize_t got = ::read(fd, &byte, 1);
                if (got < 0 && errno == EAGAIN) {
                    writerSeen = true;  // the start-up thread's end, from here until close()
                } else if (got == 0 && writerSeen && exists(out)) {
                    ++withoutWriter;  // no writer at the read, and the name still there after it
                }
                ::close(fd);
            }
        });
        ASSERT_TRUE(OrmTest::waitFor([&] { return writerSeen.load(); }));
        OrmTest::finishWithin(std::chrono::seconds(60), [&] { channel.close(); }, "close()");
        probe.join();
        seen += withoutWriter;
    }
    EXPECT_EQ(seen, 0) << "times the FIFO's name was there with nobody to open against";
    EXPECT_TRUE(OrmTest::onlyThreadsFrom(baselineThreads));
}

// The peer's process exits while another process it started still holds its end of "-i" (the
// in-process Peer stands in for that one): what was sent before is received, then the stream ends.
TEST_F(OrmChannel, ExitOfTheWatchedPeerEndsTheStreamWhileItsEndIsStillHeld) {
    WatchedProcess process;
    ASSERT_GE(process.exitFd, 0) << std::strerror(errno);

    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "watched", peer);
    channel.watchPeer(process.exitFd);
    peer.send(bytesOf("last words"));
    ASSERT_TRUE(process.exit());
    auto first = channel.incoming.dequeue();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, bytesOf("last words"));
    EXPECT_FALSE(channel.incoming.dequeue());  // ends, though the peer still holds "-i"
    closeWithin(channel);
}

TEST_F(OrmChannel, CloseWhenThePeerNeverClosesItsEnd) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "stubborn", peer);
    channel.outgoing.push(bytesOf("hello"));
    EXPECT_EQ(peer.receive(), bytesOf("hello"));  // the writer runs
    peer.send(bytesOf("unread"));
    channel.outgoing.push(bytesOf("bye"));
    // The peer keeps "-i" open and reads until its input ends.
    closeWithin(channel);
    EXPECT_EQ(peer.receive(), bytesOf("bye"));
    Bytes rest;
    EXPECT_EQ(peer.next(rest), FrameResult::EndAtBoundary);
}

TEST_F(OrmChannel, VanishedReaderDoesNotKillTheProcess) {
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL) << "the test needs the default SIGPIPE action";

    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "vanished", peer);
    peer.closeInput();  // nobody reads "-o" any more
    channel.outgoing.push(bytesOf("into the void"));
    // Writing meets EPIPE: the end of the stream, both queues drain.
    EXPECT_FALSE(channel.incoming.dequeue());
    EXPECT_TRUE(OrmTest::waitFor([&] { return !channel.outgoing.isWorthChecking(); }));
    closeWithin(channel);

    struct sigaction after;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

// With no descriptor left, the start-up thread's open of "-o" fails: the channel ends
// as at the end of the stream, the failure is logged once, and the process lives on.
TEST_F(OrmChannel, FailedOpenOnTheStartupThreadEndsTheChannel) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime itself needs descriptors to check a pointer";
#endif
    openLog();
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    const int lastError = errno;
    bool filled = lastError == EMFILE && !fillers.empty();
    for (int spare = 0; filled && spare < 7 && !fillers.empty(); ++spare) {
        ::close(fillers.back());  // seven left, for the channel's event and epoll descriptors
        fillers.pop_back();
    }

    SharedMessageQueue channel;
    std::string created;
    if (filled) {
        try {
            channel.create("noDescriptors", 8192);
        } catch (const Orm::Exception& e) {
            created = e.what();
        }
    }
    const bool ended = created.empty() && filled && !channel.incoming.dequeue();
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(filled) << std::strerror(lastError);
    ASSERT_EQ(created, "");
    EXPECT_TRUE(ended);
    EXPECT_THROW(channel.outgoing.push(bytesOf("late")), Orm::ClosedQueueException);
    closeWithin(channel);

    const auto lines = closeLog();
    ASSERT_EQ(lines.size(), 1u);
    OrmTest::LogLine line;
    ASSERT_TRUE(OrmTest::parseLogLine(lines[0], line, true)) << lines[0];
    EXPECT_EQ(line.level, "Error");
    EXPECT_EQ(line.logger, "SharedMessageQueue");
    EXPECT_EQ(line.text, "Channel noDescriptors startup ended: Failed to open pipe errno == " + std::to_string(EMFILE) +
                             " " + std::strerror(EMFILE));
}

TEST_F(OrmChannel, NegativeLengthEndsTheStreamAndIsLoggedOnce) {
    openLog();
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "negative", peer);
    peer.send(bytesOf("fine"));
    peer.sendRaw(lengthField(-5));
    peer.send(bytesOf("never seen"));
    EXPECT_EQ(take(channel), bytesOf("fine"));
    EXPECT_FALSE(channel.incoming.dequeue());
    closeWithin(channel);
    const auto lines = closeLog();
    ASSERT_EQ(lines.size(), 1u);
    OrmTest::LogLine line;
    ASSERT_TRUE(OrmTest::parseLogLine(lines[0], line, true)) << lines[0];
    EXPECT_EQ(line.level, "Error");
    EXPECT_EQ(line.logger, "SharedMessageQueue");
    EXPECT_NE(line.text.find("negative reader"), std::string::npos) << line.text;
    EXPECT_NE(line.text.find("-5"), std::string::npos) << line.text;
}

TEST_F(OrmChannel, CloseLogsNothing) {
    openLog();
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "quiet", peer);
    peer.send(bytesOf("x"));
    EXPECT_EQ(take(channel), bytesOf("x"));  // the reader runs
    peer.sendRaw({100, 0, 0, 0, 'x'});       // and waits mid-frame when close comes
    closeWithin(channel);
    EXPECT_TRUE(closeLog().empty());
}

// create() on a live channel while its reader fails and logs the old name: the new
// name must not be stored under the old reader's feet (a data race under TSan).
TEST_F(OrmChannel, CreateWhileTheOldReaderFails) {
    openLog();
    SharedMessageQueue channel;
    for (int round = 0; round < 20; ++round) {
        Peer peer;
        connect(channel, "old", peer);
        peer.sendRaw(lengthField(-1));
        channel.create("new", 8192);
        EXPECT_EQ(channel.inputPath().str(), dir.file("ormp-new-i"));
        closeWithin(channel);
    }
    const auto lines = closeLog();
    for (const std::string& text : lines) {
        OrmTest::LogLine line;
        ASSERT_TRUE(OrmTest::parseLogLine(text, line, true)) << text;
        EXPECT_EQ(line.text.rfind("Channel old reader ended: ", 0), 0u) << line.text;
    }
}

TEST_F(OrmChannel, CreateAgainAfterClose) {
    SharedMessageQueue channel;
    for (int round = 0; round < 3; ++round) {
        Peer peer;
        connect(channel, "reused", peer);
        channel.outgoing.push(bytesOf("round " + std::to_string(round)));
        EXPECT_EQ(peer.receive(), bytesOf("round " + std::to_string(round)));
        peer.send(bytesOf("reply"));
        EXPECT_EQ(take(channel), bytesOf("reply"));
        closeWithin(channel);
    }
}

// An echoing peer in a process of its own, forked before any thread exists.
TEST_F(OrmChannel, EchoThroughAPeerProcess) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const std::string name = "echo";
    const std::string out = dir.file("ormp-echo-o");
    const std::string in = dir.file("ormp-echo-i");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 1) _exit(10);
        const int from = ::open(out.c_str(), O_RDONLY);
        const int to = ::open(in.c_str(), O_WRONLY);
        if (from < 0 || to < 0) _exit(11);
        Bytes message;
        for (;;) {
            const FrameResult result = readFrame(from, message);
            if (result == FrameResult::EndAtBoundary) _exit(0);
            if (result == FrameResult::EndMidFrame) _exit(12);
            const Bytes f = frame(message);
            if (!writeAll(to, f.data(), f.size())) _exit(13);
        }
    }
    ::close(go[0]);

    SharedMessageQueue channel;
    channel.create(name, 8192);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    const std::vector<Bytes> messages = {bytesOf("ping"), Bytes(), pattern(1 << 20, 5), bytesOf("pong")};
    for (const Bytes& m : messages) channel.outgoing.push(Bytes(m));
    for (const Bytes& m : messages) EXPECT_EQ(take(channel), m);
    closeWithin(channel);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the peer did not see the end at a frame boundary";
}

TEST_F(OrmChannel, ManyMessagesBothWaysFromSeveralThreads) {
    constexpr int perThread = 500;
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "busy", peer);
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t)
        pushers.emplace_back([&channel, t] {
            for (int i = 0; i < perThread; ++i) channel.outgoing.push(bytesOf(std::to_string(t) + ":" + std::to_string(i)));
        });
    std::thread peerSender([&] {
        for (int i = 0; i < perThread; ++i) peer.send(bytesOf("p" + std::to_string(i)));
    });
    std::vector<int> next(3, 0);
    for (int n = 0; n < 3 * perThread; ++n) {
        const Bytes message = peer.receive();
        const std::string text(message.begin(), message.end());
        const int t = text[0] - '0';
        ASSERT_EQ(text, std::to_string(t) + ":" + std::to_string(next.at(t)));
        ++next[t];
    }
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(take(channel), bytesOf("p" + std::to_string(i)));
    for (auto& t : pushers) t.join();
    peerSender.join();
    closeWithin(channel);
}

// A peer that opened both FIFOs and then stopped reading: close() and the destructor
// must not wait on it for ever. The writer gives up, drops what is left with one log
// line, and no thread of the channel is left.
TEST_F(OrmChannel, CloseWhenThePeerStopsReading) {
    constexpr int queued = 16;
    const Bytes block = pattern(64 * 1024, 7);  // together far more than the pipe holds
    const struct {
        const char* label;
        bool byDestructor;
    } cases[] = {{"close()", false}, {"destructor", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        openLog();
        auto channel = std::make_unique<SharedMessageQueue>();
        Peer peer;
        connect(*channel, "deaf", peer);
        for (int i = 0; i < queued; ++i) channel->outgoing.push(Bytes(block));
        // The writer fills the pipe and then waits on the peer.
        ASSERT_TRUE(OrmTest::waitFor([&] { return channel->outgoing.size() < static_cast<size_t>(queued); }));
        OrmTest::finishWithin(
            std::chrono::seconds(60),
            [&] {
                if (c.byDestructor)
                    channel.reset();
                else
                    channel->close();
            },
            c.label);
        EXPECT_TRUE(OrmTest::onlyThreadsFrom(baselineThreads)) << "a thread of the channel outlived " << c.label;
        const auto lines = closeLog();
        ASSERT_EQ(lines.size(), 1u);
        OrmTest::LogLine line;
        ASSERT_TRUE(OrmTest::parseLogLine(lines[0], line, true)) << lines[0];
        EXPECT_EQ(line.logger, "SharedMessageQueue");
        EXPECT_EQ(line.text.rfind("Channel deaf writer gave up", 0), 0u) << line.text;

        // What reached the pipe is whole frames followed by, at most, one cut frame.
        Bytes message;
        int whole = 0;
        FrameResult result;
        while ((result = peer.next(message)) == FrameResult::Message) {
            EXPECT_EQ(message, block);
            ++whole;
        }
        EXPECT_LT(whole, queued);
        EXPECT_NE(line.text.find(std::to_string(queued - whole) + " messages dropped"), std::string::npos)
            << line.text;
        if (channel) {
            EXPECT_THROW(channel->outgoing.push(bytesOf("late")), Orm::ClosedQueueException);
        }
    }
}

// A peer that reads slowly still gets everything that was queued before close().
TEST_F(OrmChannel, CloseWaitsForAPeerThatReadsSlowly) {
    constexpr int queued = 16;
    openLog();
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "slow", peer);
    std::vector<Bytes> sent;
    for (int i = 0; i < queued; ++i) {
        sent.push_back(pattern(64 * 1024, static_cast<uint8_t>(i)));
        channel.outgoing.push(Bytes(sent.back()));
    }
    std::thread closer([&] { closeWithin(channel); });
    // Small pieces with pauses far below the writer's bound.
    Bytes received;
    uint8_t piece[8192];
    for (;;) {
        const ssize_t n = ::read(peer.fromCreator, piece, sizeof piece);
        if (n <= 0) break;
        received.insert(received.end(), piece, piece + n);
        std::this_thread::sleep_for(5ms);
    }
    closer.join();
    Bytes expected;
    for (const Bytes& m : sent) {
        const Bytes f = frame(m);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_TRUE(closeLog().empty());
}

// send() writes small messages from the calling thread and leaves the rest to the writer: the
// peer gets them all in the order sent, whichever way each went, also while the pipe is full.
TEST_F(OrmChannel, SendKeepsTheOrderOfMessagesWrittenAtOnceAndByTheWriter) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "sendOrder", peer);
    std::vector<Bytes> sent;
    for (int i = 0; i < 300; ++i) {
        // Small ones, one larger than a pipe write is whole, and one larger than the pipe holds.
        const size_t size = i % 50 == 7 ? 300000 : i % 10 == 3 ? 5000 : size_t(i % 40);
        sent.push_back(pattern(size, uint8_t(i)));
        channel.send(Bytes(sent.back()));
    }
    channel.outgoing.push(bytesOf("pushed"));
    channel.send(bytesOf("after the push"));
    sent.push_back(bytesOf("pushed"));
    sent.push_back(bytesOf("after the push"));
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(peer.receive(), sent[i]) << "message " << i;
    closeWithin(channel);
    EXPECT_THROW(channel.send(bytesOf("after close")), Orm::ClosedQueueException);
}

// A send() from the host's own thread to a peer that closed its end neither ends the process
// with SIGPIPE nor leaves the signal pending or the thread's mask changed.
TEST_F(OrmChannel, SendToAVanishedPeerRaisesNoSignal) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "vanished", peer);
    channel.send(bytesOf("up"));
    EXPECT_EQ(peer.receive(), bytesOf("up"));
    peer.closeInput();
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    for (int i = 0; i < 3; ++i) {
        try {
            channel.send(bytesOf("into nothing"));
        } catch (const Orm::ClosedQueueException&) {  // the writer met the end first
        }
    }
    sigset_t after, pending;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    closeWithin(channel);
}

// A receive, waiting or not, reads the FIFO itself or takes what the reader thread queued: every
// message comes once, in order, whole, with the peer writing in bursts and in pieces.
TEST_F(OrmChannel, ReceiveGetsEveryMessageInOrder) {
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        SharedMessageQueue channel;
        Peer peer;
        connect(channel, wait ? "receiveOrder" : "pollOrder", peer);
        std::vector<Bytes> sent;
        for (int i = 0; i < 400; ++i) sent.push_back(pattern(i % 97 == 5 ? 200000 : size_t(i % 60), uint8_t(i)));
        std::thread sender([&] {
            for (size_t i = 0; i < sent.size(); ++i) {
                const Bytes framed = frame(sent[i]);
                if (i % 3 == 1) {  // in two pieces
                    const size_t half = framed.size() / 2;
                    writeAll(peer.toCreator, framed.data(), half);
                    std::this_thread::yield();
                    writeAll(peer.toCreator, framed.data() + half, framed.size() - half);
                } else {
                    writeAll(peer.toCreator, framed.data(), framed.size());
                }
                if (i % 25 == 0) std::this_thread::sleep_for(1ms);  // lets the receive catch up and wait
            }
        });
        for (size_t i = 0; i < sent.size(); ++i) {
            const Orm::Nullable<Bytes> message = receiveOne(channel, wait);
            ASSERT_TRUE(message) << "message " << i;
            ASSERT_EQ(*message, sent[i]) << "message " << i;
        }
        sender.join();
        EXPECT_FALSE(channel.receive(false));
        closeWithin(channel);
    }
}

// A receive that does not wait never waits for the rest of a message that has begun to arrive
// (the peer may be stopped in mid-write); the message comes whole once the rest is there, to a
// receive of either kind.
TEST_F(OrmChannel, ReceiveThatDoesNotWaitReturnsWhileAMessageIsStillArriving) {
    const Bytes message = pattern(10000, 3);
    const Bytes framed = frame(message);
    const struct {
        size_t cut;
        bool thenWait;
    } cases[] = {{2, true}, {4, false}, {104, true}, {4 + 9999, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("cut after " + std::to_string(c.cut) + " bytes");
        SharedMessageQueue channel;
        Peer peer;
        connect(channel, "partialPoll", peer);
        peer.sendRaw(Bytes(framed.begin(), framed.begin() + std::ptrdiff_t(c.cut)));
        const Bytes rest(framed.begin() + std::ptrdiff_t(c.cut), framed.end());
        for (int look = 0; look < 50; ++look) {
            auto polled = std::async(std::launch::async, [&] { return channel.receive(false); });
            if (polled.wait_for(10s) != std::future_status::ready) {
                peer.sendRaw(rest);  // lets the receive that waited return
                FAIL() << "a receive that does not wait waited for the rest of a message";
            }
            EXPECT_FALSE(polled.get());
        }
        peer.sendRaw(rest);
        peer.send(bytesOf("next"));
        const Orm::Nullable<Bytes> got = receiveOne(channel, c.thenWait);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, message);
        auto next = channel.receive(true);
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, bytesOf("next"));
        closeWithin(channel);
    }
}

// A waiting receive ends with the stream as incoming does: after what the peer wrote whole.
TEST_F(OrmChannel, WaitingReceiveEndsWithTheStream) {
    const std::pair<const char*, Bytes> cases[] = {
        {"at a boundary", {}},
        {"in the length", {9, 0}},
        {"in the body", {10, 0, 0, 0, 'p', 'a', 'r', 't'}},
    };
    for (const auto& [label, tail] : cases) {
        SCOPED_TRACE(label);
        SharedMessageQueue channel;
        Peer peer;
        connect(channel, "receiveEnds", peer);
        std::future<std::pair<Orm::Nullable<Bytes>, Orm::Nullable<Bytes>>> taken =
            std::async(std::launch::async, [&] {
                auto first = channel.receive(true);
                return std::make_pair(std::move(first), channel.receive(true));
            });
        peer.send(bytesOf("whole"));
        if (!tail.empty()) peer.sendRaw(tail);
        peer.closeOutput();
        ASSERT_EQ(taken.wait_for(60s), std::future_status::ready);
        auto [first, second] = taken.get();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, bytesOf("whole"));
        EXPECT_FALSE(second);
        EXPECT_FALSE(channel.receive(true));
        closeWithin(channel);
    }
}

// The same when the watched peer exits and another process still holds its end of "-i".
TEST_F(OrmChannel, WaitingReceiveEndsWhenTheWatchedPeerExits) {
    WatchedProcess process;
    ASSERT_GE(process.exitFd, 0) << std::strerror(errno);

    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "receiveWatched", peer);
    channel.watchPeer(process.exitFd);
    std::future<Orm::Nullable<Bytes>> ended = std::async(std::launch::async, [&] {
        auto first = channel.receive(true);
        EXPECT_TRUE(first);
        if (first) {
            EXPECT_EQ(*first, bytesOf("last words"));
        }
        return channel.receive(true);
    });
    peer.send(bytesOf("last words"));
    ASSERT_TRUE(process.exit());
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(ended.get());
    closeWithin(channel);
}

// Request and reply with an echoing peer, many times: the reply wakes either the waiting receive
// or the reader thread, and whichever takes it, the receive gets it (none is left in the FIFO
// with both asleep).
TEST_F(OrmChannel, RoundTripsWithAnEchoingPeerNeverStall) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "echo", peer);
    std::thread echo([&] {
        Bytes message;
        while (peer.next(message) == FrameResult::Message && !message.empty()) {
            const Bytes framed = frame(message);
            if (!writeAll(peer.toCreator, framed.data(), framed.size())) break;
            if (message.size() == 3) {  // now and then a second message just behind the reply
                std::this_thread::yield();
                const Bytes extra = frame(bytesOf("extra"));
                if (!writeAll(peer.toCreator, extra.data(), extra.size())) break;
            }
        }
    });
    OrmTest::finishWithin(std::chrono::seconds(120), [&] {
        for (int i = 0; i < 20000; ++i) {
            const Bytes request = pattern(size_t(i % 3 == 0 ? 3 : 16), uint8_t(i));
            channel.send(Bytes(request));
            auto reply = channel.receive(true);
            ASSERT_TRUE(reply) << "round trip " << i;
            ASSERT_EQ(*reply, request) << "round trip " << i;
            if (request.size() == 3) {
                auto extra = channel.receive(true);
                ASSERT_TRUE(extra) << "round trip " << i;
                ASSERT_EQ(*extra, bytesOf("extra")) << "round trip " << i;
            }
        }
    }, "the round trips");
    channel.send(Bytes());  // the echo ends
    echo.join();
    closeWithin(channel);
}

// Stress: sends from several threads at once, sizes around the one-write bound, into a
// peer that reads in bursts (the pipe fills, direct writes meet EAGAIN): each thread's messages
// arrive whole and in its order.
TEST_F(OrmChannel, ConcurrentSendsKeepFramingAndPerThreadOrder) {
    constexpr int threads = 4;
    constexpr int perThread = 1500;
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "concurrentSends", peer);
    const size_t sizes[] = {0, 1, 4091, 4092, 4093, 4096, 70000, 12};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&channel, &sizes, t] {
            for (int i = 0; i < perThread; ++i) {
                Bytes message = pattern(sizes[(i + t) % 8], uint8_t(i));
                if (message.size() >= 6) {
                    message[0] = uint8_t(t);
                    message[1] = uint8_t(i);
                    message[2] = uint8_t(i >> 8);
                }
                channel.send(std::move(message));
            }
        });
    std::vector<int> next(threads, 0);
    OrmTest::finishWithin(std::chrono::seconds(120), [&] {
        for (int n = 0; n < threads * perThread; ++n) {
            if (n % 200 == 0) std::this_thread::sleep_for(2ms);  // the pipe fills meanwhile
            Bytes message;
            ASSERT_EQ(peer.next(message), FrameResult::Message) << "message " << n;
            bool known = false;
            for (size_t s : sizes) known = known || s == message.size();
            ASSERT_TRUE(known) << "framing broken at message " << n << ": size " << message.size();
            if (message.size() < 6) continue;
            const int t = message[0];
            ASSERT_LT(t, threads);
            const int i = message[1] | message[2] << 8;
            // Only messages of 6+ bytes carry their index; count the skipped small ones.
            while (next[t] < perThread && sizes[(next[t] + t) % 8] < 6) ++next[t];
            ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
            Bytes expected = pattern(message.size(), uint8_t(i));
            expected[0] = uint8_t(t);
            expected[1] = uint8_t(i);
            expected[2] = uint8_t(i >> 8);
            ASSERT_EQ(message, expected);
            ++next[t];
        }
    }, "reading");
    for (auto& s : senders) s.join();
    closeWithin(channel);
}

// Stress: two threads wait in receive at once; every message the peer sends is taken.
TEST_F(OrmChannel, TwoWaitingReceivesTakeEveryMessage) {
    constexpr int total = 20000;
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "twoWaiting", peer);
    std::atomic<int> got{0};
    std::thread sender([&] {
        for (int i = 0; i < total; ++i) {
            peer.send(bytesOf("m" + std::to_string(i)));
            if (i % 7 == 0) std::this_thread::yield();
        }
    });
    OrmTest::finishWithin(std::chrono::seconds(60), [&] {
        std::vector<std::thread> receivers;
        for (int r = 0; r < 2; ++r)
            receivers.emplace_back([&] {
                while (got.load() < total) {
                    if (!channel.receive(true)) return;
                    if (++got == total) peer.send(bytesOf("stop"));  // wakes the other one
                }
            });
        for (auto& r : receivers) r.join();
    }, "two waiting receives");
    sender.join();
    closeWithin(channel);
}

// Stress: a caller that waits once and then only polls finds every message the peer
// sent: nothing is left in the FIFO that nobody is woken to read.
TEST_F(OrmChannel, PollingAfterAWaitFindsEverything) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "pollAfterWait", peer);
    OrmTest::finishWithin(std::chrono::seconds(120), [&] {
        for (int round = 0; round < 3000; ++round) {
            const int burst = 1 + round % 5;
            std::thread sender([&] {
                for (int i = 0; i < burst; ++i) {
                    peer.send(bytesOf("r" + std::to_string(round) + ":" + std::to_string(i)));
                    if (i % 2) std::this_thread::yield();
                }
            });
            auto first = channel.receive(true);
            ASSERT_TRUE(first);
            ASSERT_EQ(*first, bytesOf("r" + std::to_string(round) + ":0"));
            for (int i = 1; i < burst; ++i) {
                const Orm::Nullable<Bytes> message = receiveOne(channel, false);
                ASSERT_TRUE(message) << "round " << round << " message " << i << " stranded";
                ASSERT_EQ(*message, bytesOf("r" + std::to_string(round) + ":" + std::to_string(i)));
            }
            sender.join();
        }
    }, "rounds");
    closeWithin(channel);
}

// Stress: two threads each wait for one message; two arrive together: neither stays asleep.
TEST_F(OrmChannel, TwoWaitingReceivesEachGetOne) {
    SharedMessageQueue channel;
    Peer peer;
    connect(channel, "eachGetsOne", peer);
    OrmTest::finishWithin(std::chrono::seconds(200), [&] {
        for (int round = 0; round < 3000; ++round) {
            std::atomic<int> entered{0};
            auto one = [&] {
                ++entered;
                auto message = channel.receive(true);
                EXPECT_TRUE(message);
            };
            std::thread a(one), b(one);
            while (entered.load() < 2) std::this_thread::yield();
            for (int i = 0; i < round % 4; ++i) std::this_thread::yield();
            Bytes both = frame(bytesOf("one"));
            const Bytes second = frame(bytesOf("two"));
            both.insert(both.end(), second.begin(), second.end());
            if (round % 2) {
                peer.sendRaw(both);
            } else {
                peer.send(bytesOf("one"));
                peer.send(bytesOf("two"));
            }
            std::atomic<int> done{0};
            std::thread watcher([&] {
                const auto until = std::chrono::steady_clock::now() + 20s;
                while (done.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                if (done.load() != 0) return;
                ADD_FAILURE() << "round " << round << ": a waiting receive still asleep with "
                              << channel.incoming.size() << " message(s) queued in incoming";
                peer.send(bytesOf("unstick"));
            });
            a.join();
            b.join();
            done = 1;
            watcher.join();
            if (HasFailure()) return;
        }
    }, "rounds of two waiting receives");
    closeWithin(channel);
}
