#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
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

inline std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        closedir(dir);
    }
    return ids;
}

inline pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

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

// True once no thread is left but those in `before` and the caller. A joined thread
// may stay listed by the kernel for a moment after its join, hence the wait.
inline bool onlyThreadsFrom(const std::set<pid_t>& before) {
    const pid_t self = currentThreadId();
    return waitFor(
        [&] {
            for (pid_t id : threadIds())
                if (id != self && !before.count(id)) return false;
            return true;
        },
        5000ms);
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

// "DD HH:MM:SS.mmm"
inline bool isTimestamp(const std::string& text) {
    const char* shape = "00 00:00:00.000";
    if (text.size() != 15) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    return true;
}

// One line of the log file, "[DD HH:MM:SS.mmm[ system] level logger] text", field by field.
struct LogLine {
    int day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    std::string system, level, logger, text;
};

inline bool parseLogLine(const std::string& line, LogLine& out, bool withSystem) {
    if (line.size() < 17 || line[0] != '[' || !isTimestamp(line.substr(1, 15)) || line[16] != ' ') return false;
    out.day = std::stoi(line.substr(1, 2));
    out.hour = std::stoi(line.substr(4, 2));
    out.minute = std::stoi(line.substr(7, 2));
    out.second = std::stoi(line.substr(10, 2));
    out.millis = std::stoi(line.substr(13, 3));
    const size_t end = line.find("] ", 17);
    if (end == std::string::npos) return false;
    std::vector<std::string> fields;
    const std::string head = line.substr(17, end - 17);
    for (size_t start = 0;;) {
        const size_t blank = head.find(' ', start);
        fields.push_back(head.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    if (fields.size() != (withSystem ? 3u : 2u)) return false;
    size_t i = 0;
    out.system = withSystem ? fields[i++] : "";
    out.level = fields[i++];
    out.logger = fields[i++];
    out.text = line.substr(end + 2);
    return true;
}

inline bool isInteger(const std::string& text) {
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace OrmTest
