#pragma once
// A host's pump for the relay tests, whichever interface they include (kqb_tick is the same in
// both), and the browser child as a process.

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

extern "C" void kqb_tick(void);

namespace relaytest {

// Pumps kqb_tick as a host does until cond holds or the bound passes.
inline bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        kqb_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The running KQBrowser child of this process (not one that has ended), or 0.
inline pid_t browserChild() {
    pid_t found = 0;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == getpid() && state != 'Z' && line.compare(open + 1, close - open - 1, "KQBrowser") == 0)
                found = pid;
        }
        closedir(d);
    }
    return found;
}

// Waits until the child has ended, without reaping it (the relay reaps its child); true with its
// exit code, or -signal when a signal ended it.
inline bool childEnded(pid_t child, int& code, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (info.si_pid == child) {
            code = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace relaytest
