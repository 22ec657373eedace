#include "Wakeups.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace KQBrowser {

namespace {

// The write end of the pipe of the one Wakeups of the process, for the signal handler.
std::atomic<int> signalPipe{-1};
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A byte of 0 in the pipe ends the watching thread; a signal writes its number.
constexpr uint8_t quitByte = 0;

void onStopSignal(int signo) {
    const int saved = errno;
    const uint8_t byte = static_cast<uint8_t>(signo);
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;  // a full pipe holds a signal already
    }
    errno = saved;
}

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int processDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

Wakeups::Wakeups() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        pipeRead = fds[0];
        pipeWrite = fds[1];
        signalPipe = pipeWrite;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signo : stopSignals) sigaction(signo, &action, nullptr);
    }
    timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

Wakeups::~Wakeups() {
    stop();
    if (pipeWrite >= 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signo : stopSignals) sigaction(signo, &action, nullptr);
        signalPipe = -1;
        ::close(pipeWrite);
        ::close(pipeRead);
    }
    if (timer >= 0) ::close(timer);
}

void Wakeups::start(pid_t host, std::function<void()> wake) {
    if (watcher.joinable() || pipeRead < 0) return;
    wakeMain = std::move(wake);
    const int hostFd = host > 0 ? processDescriptor(host) : -1;
    // The host may have ended before its descriptor was opened (this process has another
    // parent then).
    if (host > 0 && getppid() != host) hostEnded = true;
    watcher = std::thread([this, host, hostFd] { watch(host, hostFd); });
}

void Wakeups::stop() {
    if (!watcher.joinable()) return;
    const ssize_t written = ::write(pipeWrite, &quitByte, 1);
    (void)written;
    watcher.join();
}

void Wakeups::watch(pid_t host, int hostFd) {
    // Without a descriptor of the host (an old kernel) it is asked now and then.
    const bool askHost = host > 0 && hostFd < 0;
    for (;;) {
        pollfd fds[3] = {{pipeRead, POLLIN, 0}, {timer, POLLIN, 0}, {hostFd, POLLIN, 0}};
        const int ready = ::poll(fds, hostFd >= 0 ? 3 : 2, askHost && !hostEnded ? 1000 : -1);
        if (ready < 0 && errno != EINTR) break;
        bool changed = false;
        if (fds[0].revents) {
            uint8_t bytes[16];
            const ssize_t n = ::read(pipeRead, bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i) {
                if (bytes[i] == quitByte) {
                    if (hostFd >= 0) ::close(hostFd);
                    return;
                }
                signalSeen = bytes[i];
                changed = true;
            }
        }
        if (fds[1].revents) {
            uint64_t expirations;
            const ssize_t n = ::read(timer, &expirations, sizeof expirations);
            (void)n;
            changed = true;
        }
        if (hostFd >= 0 && fds[2].revents) {
            ::close(hostFd);
            hostFd = -1;
            hostEnded = true;
            changed = true;
        }
        if (askHost && !hostEnded && getppid() != host) {
            hostEnded = true;
            changed = true;
        }
        if (changed && wakeMain) wakeMain();
    }
    if (hostFd >= 0) ::close(hostFd);
}

}  // namespace KQBrowser
