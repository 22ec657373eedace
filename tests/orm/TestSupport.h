#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace OrmTest {

using namespace std::chrono_literals;

// A fresh directory under /tmp, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/ormtest-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline int threadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// Waits for a condition that another thread or process makes true.
template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = 30000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() ? '?' : content[close + 2];
}

// True once the thread sleeps in the kernel (blocked on a lock, a condition or I/O).
inline bool waitUntilBlocked(pid_t tid) {
    return waitFor([tid] { return threadState(tid) == 'S'; });
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs f on a thread and ends the test process if it does not return in time: a hang
// is the fault being tested, and a stuck thread cannot be joined.
template <typename F>
void finishWithin(std::chrono::seconds limit, F f, const char* what) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        f();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    runner.join();
}

}  // namespace OrmTest
