#pragma once
// Looking at processes from a relay test: a host's children, their state and their descriptors,
// and the id of a process that is certainly gone.

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace relaytest {

// "pid (comm) state ppid ...": the comm may hold spaces and parentheses, so read after the last ')'.
inline bool readStat(pid_t pid, std::string& comm, char& state, pid_t& parent) {
    // Read with plain calls: a process that ends while it is read fails the read (ESRCH), which a
    // stream turns into an exception.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string text(buffer, size_t(n));
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    return bool(rest >> state >> parent);
}

// The children of parent whose command name is comm.
inline std::vector<pid_t> childrenNamed(pid_t parent, const std::string& comm) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        std::string name;
        char state = 0;
        pid_t up = 0;
        if (pid > 0 && readStat(pid, name, state, up) && up == parent && name == comm) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// True once a child of this process has exited, all its threads included, and can be reaped
// (it is not reaped here), within the bound.
inline bool waitExited(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The exit code of a child that has ended and is not reaped yet (-signal when a signal ended
// it); false while it runs.
inline bool exitCode(pid_t pid, int& code) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return false;
    code = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    return true;
}

// What each descriptor of the process points at ("socket:[123]", a path, "pipe:[..]").
inline std::vector<std::string> descriptorTargets(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[512];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0) out.push_back(std::string(target, size_t(n)));
    }
    closedir(d);
    return out;
}

// The id of a process that has exited and been reaped.
inline pid_t goneProcessId() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Forks a host process that runs setUp, tells the parent so and then waits to be killed (a host
// that dies without its stop). Returns its pid once setUp ran; -1 when it could not fork or
// setUp failed.
template <typename SetUp>
inline pid_t forkWaitingHost(SetUp setUp) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t host = fork();
    if (host == 0) {
        close(ready[0]);
        const char ok = 'k';
        if (!setUp() || write(ready[1], &ok, 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    char got = 0;
    const bool started = host > 0 && read(ready[0], &got, 1) == 1;
    close(ready[0]);
    if (host > 0 && !started) waitpid(host, nullptr, 0);
    return started ? host : -1;
}

}  // namespace relaytest
