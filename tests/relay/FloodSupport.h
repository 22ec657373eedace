#pragma once
// What the flood tests of both relays count: the bridge calls each browser's page made, and the
// host's resident size.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

namespace relaytest {
namespace flood {

inline std::mutex floodLock;
inline std::map<std::pair<int, int>, int> floodCalls;

inline void countJS(int id, int callbackId, const char*, int) {
    std::lock_guard<std::mutex> guard(floodLock);
    ++floodCalls[{id, callbackId}];
}

inline int callsOf(int id, int callbackId) {
    std::lock_guard<std::mutex> guard(floodLock);
    return floodCalls[{id, callbackId}];
}

// Generous: the page floods a child that may run under a sanitizer.
constexpr std::chrono::seconds kFloodBound{60};

inline size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace flood
}  // namespace relaytest
