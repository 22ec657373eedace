#pragma once
// What the relay tests share: a host's pump, waits on events with a generous bound, and the
// callbacks a host registers, recorded.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PumpSupport.h"
#include "kqb/kqb_relay_api.h"

namespace relaytest {

struct Recorder {
    std::mutex lock;
    std::vector<std::string> debugTexts;
    std::vector<std::string> events;

    void add(std::vector<std::string>& to, std::string text) {
        std::lock_guard<std::mutex> guard(lock);
        to.push_back(std::move(text));
    }
    bool sawDebug(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& t : debugTexts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    int countDebug(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const std::string& t : debugTexts)
            if (t.find(part) != std::string::npos) ++n;
        return n;
    }
    bool sawEvent(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& t : events)
            if (t == text) return true;
        return false;
    }
    bool sawEventStarting(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& t : events)
            if (t.compare(0, text.size(), text) == 0) return true;
        return false;
    }
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

// The shell log is written to the working directory: a test that reads it works in a directory
// of its own, so tests running side by side do not share one file.
inline void enterFreshDirectory() {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kqb-relay-XXXXXX";
    if (mkdtemp(dir.data()) && chdir(dir.c_str()) == 0) return;
    std::abort();
}

// The FIFOs of a host's channel, "<tmp>/ormp-kqb_proxyChannel-<pid>-i" and "-o".
inline std::vector<std::string> channelFifos(pid_t host) {
    const std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/ormp-kqb_proxyChannel-" + std::to_string(host);
    return {base + "-i", base + "-o"};
}

inline void recordDebug(const char* text) { recorder().add(recorder().debugTexts, text ? text : "(null)"); }

inline std::string textOr(const char* t) { return t ? std::string(t) : std::string("(null)"); }

}  // namespace relaytest
