#pragma once
// The browser child as a process: started with posix_spawn, watched without reaping, and ended
// with a bound at the stop so that no zombie and no hang is left behind.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace KQBrowserProxy {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts path with [path, flag, channel] and this process's environment. The child gets
    // stdin, stdout and stderr only: no other descriptor of this process (a listening socket, an
    // open file) goes with it, and the flags of this process's own descriptors stay as they are.
    // Returns the error number of posix_spawn, 0 on success.
    int start(const std::string& path, const char* flag, const std::string& channel);
    // True while the child runs (it is not reaped by asking).
    bool alive() const;
    // Waits up to bound for the child to exit, then kills it (SIGKILL) and reaps it. Returns the
    // raw status word that waitpid reported, or -1 when there was no child.
    int reap(std::chrono::milliseconds bound);

    pid_t pid() const { return id; }
    // Readable once the child has exited (a pidfd), whoever else holds its descriptors; -1 when
    // the system has none. Valid until the reap.
    int exitFd() const { return exitDescriptor; }

private:
    pid_t id = 0;
    int exitDescriptor = -1;
};

}  // namespace KQBrowserProxy
