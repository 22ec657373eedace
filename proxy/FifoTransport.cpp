#include "proxy/FifoTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "orm/Exception.h"

namespace KQBrowserProxy {

FifoChannelTransport::FifoChannelTransport(const std::string& channel) {
    // The channel name carries this process's id, so FIFOs of that name can only have been
    // left by a host that died with the same id (ids are reused): they would fail the start.
    for (char direction : {'i', 'o'}) {
        const std::string path = Orm::SharedMessageQueue::fifoPath(channel, direction).str();
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == geteuid())
            unlink(path.c_str());
    }
    queue.create(channel, 8192);
}

FifoChannelTransport::~FifoChannelTransport() { queue.close(); }

Transport::SendResult FifoChannelTransport::send(std::vector<uint8_t>&& frame, const WhileFull&) {
    try {
        queue.send(std::move(frame));
        return SendResult::Sent;
    } catch (const Orm::ClosedQueueException&) {
        return SendResult::Closed;
    }
}

bool FifoChannelTransport::receive(bool wait, const FrameSink& sink) {
    Orm::Nullable<Orm::SharedMessageQueue::Message> frame = queue.receive(wait);
    if (!frame) return false;
    sink(frame->data(), frame->size());
    return true;
}

bool FifoChannelTransport::connected() { return queue.incoming.isWorthChecking(); }

FifoPeerTransport::~FifoPeerTransport() {
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
    if (wakeFd >= 0) ::close(wakeFd);
}

namespace {

// Opens path without blocking, retrying while the FIFO is missing or has no reader yet.
int openRetrying(const std::string& path, int flags, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if ((errno != ENOENT && errno != ENXIO && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

bool FifoPeerTransport::open(const std::string& channel, std::chrono::milliseconds bound) {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    readFd = openRetrying(Orm::SharedMessageQueue::fifoPath(channel, 'o').str(), O_RDONLY, deadline);
    if (readFd < 0) return false;
    // Opening "-i" for writing succeeds only once the other side reads it, so it also tells
    // that the other side's "-o" is open for writing.
    writeFd = openRetrying(Orm::SharedMessageQueue::fifoPath(channel, 'i').str(), O_WRONLY, deadline);
    if (writeFd < 0) return false;
    return makeBlocking(readFd) && makeBlocking(writeFd);
}

void FifoPeerTransport::end() {
    std::lock_guard<std::mutex> guard(stateMutex);
    ended = true;
}

bool FifoPeerTransport::connected() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return !ended && readFd >= 0;
}

Transport::SendResult FifoPeerTransport::send(std::vector<uint8_t>&& body, const WhileFull&) {
    if (!connected()) return SendResult::Closed;
    if (body.size() > maxFrame) return SendResult::TooLarge;
    std::lock_guard<std::mutex> guard(writeMutex);
    const uint32_t length = static_cast<uint32_t>(body.size());
    uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // The length and the bytes in one call: the peer's reader wakes once for the message.
    iovec parts[2] = {{head, sizeof head}, {body.data(), body.size()}};
    size_t left = sizeof head + body.size();
    iovec* at = parts;
    int count = 2;
    while (left > 0) {
        const ssize_t n = ::writev(writeFd, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // EPIPE: the other side is gone (SIGPIPE is blocked in the child)
            end();
            return SendResult::Closed;
        }
        left -= size_t(n);
        size_t done = size_t(n);
        while (count > 0 && done >= at->iov_len) {
            done -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<uint8_t*>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
    return SendResult::Sent;
}

void FifoPeerTransport::wake() {
    const uint64_t one = 1;
    if (wakeFd < 0) return;
    woken = true;
    const ssize_t written = ::write(wakeFd, &one, sizeof one);
    (void)written;  // only a full counter fails, and then a wake is pending anyway
}

bool FifoPeerTransport::readFully(void* buffer, size_t size) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(readFd, at + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FifoPeerTransport::receive(bool wait, const FrameSink& sink) {
    std::unique_lock<std::mutex> guard(readMutex, std::defer_lock);
    if (wait)
        guard.lock();
    else if (!guard.try_lock())
        return false;  // the owner is reading; it hands on what it reads
    if (!connected()) return false;
    pollfd pfd[2] = {{readFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(pfd, wait ? 2 : 1, wait ? waitBound : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    if (pfd[0].revents == 0) {  // woken: the wake is used up
        uint64_t count;
        woken = false;  // before the drain: a wake after it stays pending for the next wait
        const ssize_t drained = ::read(wakeFd, &count, sizeof count);
        (void)drained;
        return false;
    }
    uint8_t head[4];
    if (!readFully(head, sizeof head)) {
        end();
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                            static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    if (length > maxFrame) {
        end();
        return false;
    }
    // Grows with the bytes that really arrive, so a false length reserves nothing up front.
    frame.clear();
    size_t done = 0;
    while (done < length) {
        const size_t chunk = std::min<size_t>(length - done, size_t(1) << 20);
        frame.resize(done + chunk);
        if (!readFully(frame.data() + done, chunk)) {
            end();
            return false;
        }
        done += chunk;
    }
    sink(frame.data(), frame.size());
    return true;
}

}  // namespace KQBrowserProxy
