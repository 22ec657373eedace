#include "orm/SharedMessageQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "orm/Exception.h"
#include "orm/Filesystem.h"
#include "orm/LogSystem.h"
#include "orm/ThreadUtil.h"

namespace Orm {

namespace {

constexpr size_t firstReadChunk = 1 << 20;

Logger& channelLog() {
    static Logger* const logger = new Logger("SharedMessageQueue");
    return *logger;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Opens a FIFO in both directions without blocking (Linux allows this), which
// satisfies an open() that is waiting for the other end.
int openBothEnds(int handle, const String& path) {
    int fd = -1;
    if (handle >= 0) {
        const std::string viaHandle = "/proc/self/fd/" + std::to_string(handle);
        fd = ::open(viaHandle.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0 && !path.empty()) fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

bool watch(int poller, int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Data wakes one waiter of all who watch fd this way (all of them where the kernel cannot).
bool watchOnce(int poller, int fd) {
    return watch(poller, fd, EPOLLIN | EPOLLEXCLUSIVE) || watch(poller, fd, EPOLLIN);
}

bool readable(int fd) {
    pollfd check{fd, POLLIN, 0};
    return fd >= 0 && poll(&check, 1, 0) > 0;
}

// The bytes waiting in a pipe.
size_t bytesIn(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? size_t(count) : 0;
}

void drain(int eventFd) {
    eventfd_t ignored;
    eventfd_read(eventFd, &ignored);
}

}  // namespace

SharedMessageQueue::SharedMessageQueue() = default;

String SharedMessageQueue::fifoPath(const String& name, char direction) {
    return Filesystem::getTempDir() + "/ormp-" + name + "-" + std::string(1, direction);
}

SharedMessageQueue::~SharedMessageQueue() { close(); }

void SharedMessageQueue::create(const String& newName, size_t size) {
    // The old threads may still read name (to log a failure) until close() joins them.
    close();
    name = newName;
    incoming.reset();
    incoming.setCapacity(incomingCapacity);
    outgoing.reset();

    stopFd = eventfd(0, EFD_CLOEXEC);
    closingFd = eventfd(0, EFD_CLOEXEC);
    peerSetFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    arrivedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    receivePoll = epoll_create1(EPOLL_CLOEXEC);
    readerPoll = epoll_create1(EPOLL_CLOEXEC);
    peerExitFd = -1;
    streamEnded = false;
    pendingLength = -1;
    if (stopFd < 0 || closingFd < 0 || peerSetFd < 0 || arrivedFd < 0 || kickFd < 0 || receivePoll < 0 ||
        readerPoll < 0 || !watch(receivePoll, arrivedFd, EPOLLIN) || !watch(readerPoll, stopFd, EPOLLIN) ||
        !watch(readerPoll, kickFd, EPOLLIN)) {
        for (int* fd : {&stopFd, &closingFd, &peerSetFd, &arrivedFd, &kickFd, &receivePoll, &readerPoll}) closeFd(*fd);
        throw SystemException("Failed to create channel event");
    }
    {
        std::lock_guard<std::mutex> lock(sendLock);
        writesAtOnce = false;
        writesClosed = false;
        writerBusy = false;
    }

    started = std::promise<void>();
    std::future<void> result = started.get_future();
    reader = std::thread(&SharedMessageQueue::thread_startServer, this, size);
    try {
        result.get();
    } catch (...) {
        reader.join();
        throw;
    }
}

void SharedMessageQueue::close() {
    // The writer sends every message already queued, then finds the queue finished;
    // from here on it waits for a peer that takes nothing only for a bounded time.
    outgoing.close(false, false);
    {
        // A write of send() that is under way ends before the writer is joined and its end closed.
        std::lock_guard<std::mutex> lock(sendLock);
        writesAtOnce = false;
        writesClosed = true;
    }
    if (closingFd >= 0) eventfd_write(closingFd, 1);
    // A peer held up in its writes by a full incoming queue must get on to read what the
    // writer still sends.
    incoming.setCapacity(0);

    bool writerStarted;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        closing = true;
        writerStarted = writer.joinable();
    }
    // Without a writer the start-up thread may still wait in open() for a peer that
    // never comes: hold both ends ourselves so that its opens return.
    int holdOut = -1;
    int holdIn = -1;
    if (reader.joinable() && !writerStarted) {
        holdOut = openBothEnds(outHandle, outPath);
        holdIn = openBothEnds(inHandle, inPath);
    }

    if (writer.joinable()) writer.join();
    // The peer sees the end of its input stream.
    if (writerStarted) closeFd(writeFd);

    stopping = true;
    incoming.close(true, false);
    // The reader does not wait for the peer to close "-i".
    if (stopFd >= 0) eventfd_write(stopFd, 1);
    if (reader.joinable()) reader.join();

    // The names go before our ends do: a peer that opens now finds no FIFO, rather
    // than one that nobody will ever open again, where it would block for ever.
    if (!inPath.empty()) {
        ::unlink(inPath.c_str());
        inPath = String();
    }
    if (!outPath.empty()) {
        ::unlink(outPath.c_str());
        outPath = String();
    }

    closeFd(writeFd);
    closeFd(readFd);
    closeFd(holdOut);
    closeFd(holdIn);
    closeFd(outHandle);
    closeFd(inHandle);
    readsAtOnce = false;
    closeFd(stopFd);
    closeFd(closingFd);
    closeFd(peerSetFd);
    closeFd(arrivedFd);
    closeFd(kickFd);
    closeFd(receivePoll);
    closeFd(readerPoll);
    peerExitFd = -1;

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        closing = false;
    }
    stopping = false;
}

void SharedMessageQueue::thread_startServer(size_t size) {
    (void)size;
    ThreadUtil::setThreadName("Orm::SharedMessageQueue startup");
    try {
        inPath = fifoPath(name, 'i');
        outPath = fifoPath(name, 'o');
        if (mkfifo(inPath.c_str(), 0600) != 0) throw SystemException("Failed to create FIFO");
        inHandle = ::open(inPath.c_str(), O_PATH | O_CLOEXEC);
        if (mkfifo(outPath.c_str(), 0600) != 0) throw SystemException("Failed to create FIFO");
        outHandle = ::open(outPath.c_str(), O_PATH | O_CLOEXEC);
    } catch (...) {
        started.set_exception(std::current_exception());
        return;
    }
    started.set_value();

    try {
        // Descriptors are close-on-exec so that a child we spawn holds no end of ours.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (out < 0) throw SystemException("Failed to open pipe");
        // The writer waits in poll() rather than in write(), so that close() can bound the wait.
        const int flags = fcntl(out, F_GETFL);
        if (flags < 0 || fcntl(out, F_SETFL, flags | O_NONBLOCK) < 0) {
            const SystemException error("Failed to open pipe");
            ::close(out);
            throw error;
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            writeFd = out;
            if (closing) return;
        }
        const int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) throw SystemException("Failed to open pipe");
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            readFd = in;
            if (closing) return;
        }
        // Two may read now: a read finding nothing must not block. The receive's watch comes first.
        const int inFlags = fcntl(in, F_GETFL);
        if (inFlags < 0 || fcntl(in, F_SETFL, inFlags | O_NONBLOCK) < 0 ||
            !watchOnce(receivePoll, in) || !watchOnce(readerPoll, in))
            throw SystemException("Failed to open pipe");
        readsAtOnce = true;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (closing) return;
            writer = std::thread(&SharedMessageQueue::thread_writeMessages, this);
        }
        {
            std::lock_guard<std::mutex> lock(sendLock);
            writesAtOnce = !writesClosed;
        }
    } catch (const std::exception& error) {
        reportFailure("startup", error);
        endStream();
        return;
    }
    thread_readMessages();
}

void SharedMessageQueue::thread_readMessages() {
    ThreadUtil::setThreadName("Orm::SharedMessageQueue reader");
    try {
        bool more = true;
        while (more && incoming.isWorthChecking() && awaitReaderWork()) {
            {
                std::lock_guard<std::mutex> lock(readLock);
                for (;;) {
                    Message message;
                    const ReadResult result = readNextMessage(message);  // a partial message is dropped
                    if (result == ReadResult::Nothing) break;
                    const size_t size = message.size();
                    if (result == ReadResult::End || !incoming.pushWithRoom(std::move(message), size)) {
                        more = false;
                        break;
                    }
                    if (waitingReceives.load() > 0) signal(arrivedFd);
                }
            }
            // A receive that found readLock taken waits for this: bytes that woke it alone may
            // have come after this pass looked, and are its to read now.
            signal(arrivedFd);
        }
    } catch (const std::exception& error) {
        reportFailure("reader", error);
    }
    endStream();
}

bool SharedMessageQueue::awaitReaderWork() {
    epoll_event events[4];
    for (;;) {
        const int ready = epoll_wait(readerPoll, events, 4, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SystemException("IO failure");
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == stopFd) return false;
            if (events[i].data.fd == kickFd) drain(kickFd);
        }
        return true;
    }
}

SharedMessageQueue::ReadResult SharedMessageQueue::readNextMessage(Message& message, bool mayWait) {
    // Nothing more is queued once the stream has ended (a bad frame, the peer gone).
    if (streamEnded.load()) return ReadResult::End;
    if (!readable(readFd)) {
        // Nothing (more) has come: the end only once all the peer wrote is read.
        pollfd ends[2] = {{stopFd, POLLIN, 0}, {peerExitFd, POLLIN, 0}};
        return poll(ends, 2, 0) > 0 ? ReadResult::End : ReadResult::Nothing;
    }
    const IoOperation readOp = [this](int fd, void* buffer, size_t count) {
        return readWhenReady(fd, buffer, count);
    };
    int32_t length = pendingLength;
    if (length < 0) {
        uint8_t head[4];
        if (!mayWait && bytesIn(readFd) < sizeof head) return ReadResult::Nothing;
        if (!doIO(readFd, head, sizeof head, readOp)) return ReadResult::End;
        const uint32_t raw = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                             static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
        length = static_cast<int32_t>(raw);
        if (length < 0) throw Exception(String("Negative message length " + std::to_string(length)));
    }
    if (!mayWait && bytesIn(readFd) < size_t(length)) {
        pendingLength = length;
        return ReadResult::Nothing;
    }
    pendingLength = -1;
    if (!readBody(message, length)) return ReadResult::End;
    return ReadResult::Message;
}

SharedMessageQueue::ReadHere SharedMessageQueue::readHere(Nullable<Message>& out, bool waiting) {
    std::unique_lock<std::mutex> lock(readLock, std::try_to_lock);
    if (!lock) return ReadHere::Elsewhere;  // the reader thread is reading: it signals what it queues
    // Bytes that came while the lock was held may have woken a waiting receive alone, which found
    // the lock taken and waits for this signal.
    struct SignalOthers {
        SharedMessageQueue& queue;
        std::unique_lock<std::mutex>& lock;
        bool waiting;
        ~SignalOthers() {
            lock.unlock();
            if (queue.waitingReceives.load() > (waiting ? 1 : 0)) queue.signal(queue.arrivedFd);
        }
    } signalOthers{*this, lock, waiting};
    if (incoming.size() != 0) return ReadHere::Again;
    Message message;
    ReadResult result;
    try {
        result = readNextMessage(message, waiting);
    } catch (const std::exception& error) {
        reportFailure("reader", error);
        endStream();
        return ReadHere::Failed;
    }
    if (result == ReadResult::Nothing) {
        if (pendingLength < 0) return ReadHere::Again;
        signal(kickFd);  // the rest of a message is still arriving: the reader thread takes it
        return ReadHere::Elsewhere;
    }
    if (result == ReadResult::End) {
        signal(kickFd);  // the reader thread meets the end too, and ends the stream
        return ReadHere::Elsewhere;
    }
    // More bytes are the reader thread's to take; "-i" will not wake it for them.
    if (bytesIn(readFd) > 0) signal(kickFd);
    out = std::move(message);
    return ReadHere::Took;
}

Nullable<SharedMessageQueue::Message> SharedMessageQueue::receive(bool wait) {
    if (!wait) {
        if (Nullable<Message> message = incoming.dequeuePoll()) return message;
        Nullable<Message> message;
        if (readsAtOnce.load() && readHere(message, false) == ReadHere::Took) return message;
        return incoming.dequeuePoll();
    }
    // Counted before incoming is looked at: a message the reader thread queues after the look
    // is signalled.
    struct Waiting {
        std::atomic<int>& count;
        explicit Waiting(std::atomic<int>& c) : count(c) { ++count; }
        ~Waiting() { --count; }
    } waiting(waitingReceives);
    for (;;) {
        // Emptied before the looks, never after them: a signal given after the looks still
        // ends the wait below.
        drain(arrivedFd);
        if (Nullable<Message> message = incoming.dequeuePoll()) {
            // Another waiting receive may have slept through the signal this one emptied.
            if (waitingReceives.load() > 1) signal(arrivedFd);
            return message;
        }
        if (!incoming.isWorthChecking()) return nullptr;
        if (readsAtOnce.load()) {
            // Returns at once while "-i" holds bytes: no look at it before the wait.
            epoll_event events[2];
            const int ready = epoll_wait(receivePoll, events, 2, -1);
            if (ready < 0 && errno != EINTR) return nullptr;
            bool fifoReady = false;
            for (int i = 0; i < ready; ++i) fifoReady = fifoReady || events[i].data.fd == readFd;
            if (!fifoReady) continue;
            Nullable<Message> message;
            const ReadHere result = readHere(message, true);
            if (result == ReadHere::Took) return message;
            if (result == ReadHere::Failed) return nullptr;
            if (result == ReadHere::Again) continue;
        }
        pollfd arrived{arrivedFd, POLLIN, 0};
        if (poll(&arrived, 1, -1) < 0 && errno != EINTR) return nullptr;
    }
}

void SharedMessageQueue::signal(int eventFd) {
    if (eventFd >= 0) eventfd_write(eventFd, 1);
}

// The length comes from the peer: memory grows with the bytes that really arrive,
// so a false length cannot make us allocate gigabytes up front.
bool SharedMessageQueue::readBody(Message& message, int32_t length) {
    const size_t total = static_cast<size_t>(length);
    message.resize(std::min(total, firstReadChunk));
    size_t done = 0;
    const IoOperation readOp = [this](int fd, void* buffer, size_t count) {
        return readWhenReady(fd, buffer, count);
    };
    while (done < total) {
        if (done == message.size()) message.resize(std::min(total, message.size() * 2));
        if (!doIO(readFd, message.data() + done, static_cast<int>(message.size() - done), readOp)) return false;
        done = message.size();
    }
    return true;
}

void SharedMessageQueue::watchPeer(int exitFd) {
    peerExitFd = exitFd;
    if (readerPoll >= 0 && exitFd >= 0) watch(readerPoll, exitFd, EPOLLIN);
    // A reader already waiting starts its wait again with the new descriptor.
    if (peerSetFd >= 0) eventfd_write(peerSetFd, 1);
}

ssize_t SharedMessageQueue::readWhenReady(int fd, void* buffer, size_t count) {
    for (;;) {
        // A negative descriptor is left out by poll.
        pollfd fds[4] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {peerSetFd, POLLIN, 0}, {peerExitFd, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0) return 0;  // close() has begun
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(fd, buffer, count);
            if (got < 0 && errno == EAGAIN) continue;
            return got;
        }
        if (fds[3].revents != 0) return 0;  // the peer has exited and all it wrote is read
        if (fds[2].revents != 0) {
            eventfd_t ignored;
            eventfd_read(peerSetFd, &ignored);
        }
    }
}

void SharedMessageQueue::thread_writeMessages() {
    ThreadUtil::setThreadName("Orm::SharedMessageQueue writer");
    // A vanished peer must not end the process: SIGPIPE stays pending on this thread
    // only, and the write reports EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    WriterState state;
    constexpr uint32_t oneWriteBound = 65536;
    std::vector<uint8_t> framed;
    const IoOperation writeOp = [this, &state](int fd, void* buffer, size_t count) {
        return writeWhenReady(fd, buffer, count, state);
    };
    try {
        for (;;) {
            if (!outgoing.waitForItem()) return;
            Nullable<Message> message;
            {
                std::lock_guard<std::mutex> lock(sendLock);
                message = outgoing.dequeuePoll();
                writerBusy = bool(message);
            }
            if (!message) return;  // discarded by close()
            if (message->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                throw Exception("Message too large");
            const uint32_t length = static_cast<uint32_t>(message->size());
            uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
            // A small message goes in one write with its length: the peer wakes once for it,
            // not once for the length and again for the rest.
            bool written;
            if (length <= oneWriteBound) {
                framed.assign(head, head + sizeof head);
                framed.insert(framed.end(), message->begin(), message->end());
                written = doIO(writeFd, framed.data(), static_cast<int>(framed.size()), writeOp);
            } else {
                written = doIO(writeFd, head, sizeof head, writeOp) &&
                          doIO(writeFd, message->data(), static_cast<int>(length), writeOp);
            }
            if (written) {
                std::lock_guard<std::mutex> lock(sendLock);
                writerBusy = false;
                continue;
            }
            if (state.gaveUp)
                giveUpWriting();
            else
                endStream();
            return;
        }
    } catch (const std::exception& error) {
        reportFailure("writer", error);
        endStream();
    }
}

ssize_t SharedMessageQueue::writeWhenReady(int fd, const void* buffer, size_t count, WriterState& state) {
    for (;;) {
        const ssize_t result = ::write(fd, buffer, count);
        if (result >= 0) return result;
        // The peer closed its read end: the end of the stream, not a failure.
        if (errno == EPIPE) return 0;
        if (errno != EAGAIN) return -1;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {closingFd, POLLIN, 0}};
        // Once close() has begun its event stays set, so only the pipe is watched.
        const nfds_t watched = state.closing ? 1 : 2;
        const int ready = poll(fds, watched, state.closing ? static_cast<int>(closingWriteBound.count()) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) {
            state.gaveUp = true;
            return 0;
        }
        if (watched == 2 && fds[1].revents != 0) state.closing = true;
    }
}

void SharedMessageQueue::send(Message&& message) {
    std::lock_guard<std::mutex> lock(sendLock);
    // At most PIPE_BUF bytes go into a pipe whole or not at all.
    if (writesAtOnce && !writerBusy && message.size() + 4 <= PIPE_BUF && outgoing.size() == 0 &&
        outgoing.isWorthChecking()) {
        const uint32_t length = static_cast<uint32_t>(message.size());
        const uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        framedAtOnce.assign(head, head + sizeof head);
        framedAtOnce.insert(framedAtOnce.end(), message.begin(), message.end());
        if (writeAtOnce(framedAtOnce.data(), framedAtOnce.size())) return;
        // No room now, or the peer is gone: the writer waits, or meets the end itself.
    }
    outgoing.push(std::move(message));
}

bool SharedMessageQueue::writeAtOnce(const uint8_t* data, size_t size) {
    // A vanished peer must not end the process: SIGPIPE is held back on this thread for the
    // write, and the one it raised is taken (unless one was pending already).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // Only a thread that held it back already can have one pending.
    bool wasPending = false;
    if (sigismember(&previous, SIGPIPE) == 1) {
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ssize_t written;
    do {
        written = ::write(writeFd, data, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == static_cast<ssize_t>(size);
}

void SharedMessageQueue::giveUpWriting() {
    // Only close() makes the wait bounded, and it has already closed outgoing to
    // pushes: the count is final. The message being written counts as dropped.
    const size_t dropped = 1 + outgoing.size();
    outgoing.close(true, false);
    channelLog().log(LogLevel::Warn, "Channel", name, "writer gave up: the peer took nothing for",
                     static_cast<long long>(closingWriteBound.count()), "ms while closing,", dropped,
                     "messages dropped");
}

bool SharedMessageQueue::doIO(int fd, void* buffer, int length, const IoOperation& operation) {
    char* at = static_cast<char*>(buffer);
    int done = 0;
    while (done < length) {
        const ssize_t result = operation(fd, at + done, static_cast<size_t>(length - done));
        if (result == 0) return false;
        if (result < 0) throw SystemException("IO failure");
        done += static_cast<int>(result);
    }
    return true;
}

void SharedMessageQueue::endStream() {
    streamEnded = true;
    outgoing.close(false, false);
    incoming.close(false, false);
    signal(arrivedFd);
}

void SharedMessageQueue::reportFailure(const char* thread, const std::exception& error) {
    if (stopping) return;
    channelLog().error("Channel", name, thread, "ended:", error.what());
}

}  // namespace Orm
