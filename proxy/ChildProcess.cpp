/*
 * Starts a program, tells whether it still runs and collects its exit status. start sets the
 * process id and, where the system offers it, a pidfd; alive looks without consuming the status,
 * so reap can still fetch it. reap clears both, after which alive gives false and a further reap
 * returns -1. The destructor closes the pidfd but neither stops nor waits for the child.
 */
#include "proxy/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace KQBrowserProxy {

ChildProcess::~ChildProcess() {
    if (exitDescriptor >= 0) ::close(exitDescriptor);
}

int ChildProcess::start(const std::string& path, const char* flag, const std::string& channel) {
    std::vector<std::string> args = {path, flag, channel};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Closed in the child only: the host's descriptors keep their flags.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    // Closes descriptors 3 and up; 0, 1 and 2 stay inherited.
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    if (error == 0) error = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return error;
    id = child;
#ifdef SYS_pidfd_open
    exitDescriptor = static_cast<int>(syscall(SYS_pidfd_open, child, 0));  // close-on-exec
    // Without a pidfd the start still succeeds.
    if (exitDescriptor < 0) exitDescriptor = -1;
#endif
    return 0;
}

bool ChildProcess::alive() const {
    if (id <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves the exit status for the reap at the stop.
    if (waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG, waitid also returns 0 for a running child and then leaves si_pid at 0.
    return info.si_pid == 0;
}

int ChildProcess::reap(std::chrono::milliseconds bound) {
    if (id <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t result = waitpid(id, &status, WNOHANG);
        if (result == id) break;
        if (result < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        // Tested after waitpid, so a child that has already exited is collected, not killed, even
        // with a bound of 0.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(id, SIGKILL);
            while (waitpid(id, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    id = 0;
    if (exitDescriptor >= 0) ::close(exitDescriptor);
    exitDescriptor = -1;
    return status;
}

}  // namespace KQBrowserProxy
