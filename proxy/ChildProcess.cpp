#include "proxy/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace KQBrowserProxy {

int ChildProcess::start(const std::string& path, const char* flag, const std::string& channel) {
    std::vector<std::string> args = {path, flag, channel};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error == 0) id = child;
    return error;
}

bool ChildProcess::alive() const {
    if (id <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves the exit status for the reap at the stop.
    if (waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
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
        if (std::chrono::steady_clock::now() > deadline) {
            kill(id, SIGKILL);
            while (waitpid(id, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    id = 0;
    return status;
}

}  // namespace KQBrowserProxy
