#pragma once
// What ends the child's wait on its channel besides a message: a stop signal (SIGINT, SIGTERM,
// SIGHUP), engine work that is due, and the end of the host process. One thread sleeps on all
// three and calls the wake function when one of them comes, so the main thread sleeps while
// there is nothing to do.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

namespace KQBrowser {

class Wakeups {
public:
    // Catches the stop signals from now on: a signal is only noted (the handler writes one byte
    // into a pipe); the main thread ends its loop.
    Wakeups();
    ~Wakeups();
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;

    // The timer the engine keeps set for its next due task (handed over as an engine switch).
    int pumpTimer() const { return timer; }

    // Starts watching; wake runs on the watching thread after each change. A host process id
    // of 0 watches no host.
    void start(pid_t host, std::function<void()> wake);
    // Ends the watching thread (before what wake touches goes away).
    void stop();

    // The stop signal that came, or 0.
    int stopSignal() const { return signalSeen.load(); }
    // True once the host process has ended.
    bool hostGone() const { return hostEnded.load(); }

private:
    void watch(pid_t host, int hostFd);

    int pipeRead = -1;
    int pipeWrite = -1;
    int timer = -1;
    std::function<void()> wakeMain;
    std::thread watcher;
    std::atomic<int> signalSeen{0};
    std::atomic<bool> hostEnded{false};
};

}  // namespace KQBrowser
