#pragma once
// What the flood tests of both relays count (the bridge calls each browser's page made, and the
// host's resident size) and what they check once a page floods.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "PumpSupport.h"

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

// While |flooding| floods: another browser (|readyBrowser| makes it, ready, its calls counted)
// becomes ready and its call (|evalJS|) gets through, and the host's memory stays bounded, also
// while the host takes nothing for a while. The same through either relay's interface.
template <typename ReadyBrowser, typename EvalJS>
void expectAnotherBrowserGetsThrough(int flooding, ReadyBrowser readyBrowser, EvalJS evalJS) {
    ASSERT_TRUE(pumpUntil([&] { return callsOf(flooding, 1) > 1000; }, kFloodBound));
    const size_t before = residentBytes();
    size_t most = before;

    const int other = readyBrowser();
    ASSERT_GT(other, 0);
    evalJS(other, "_kqb_event(4, 'here')");
    ASSERT_TRUE(pumpUntil([&] {
        most = std::max(most, residentBytes());
        return callsOf(other, 4) > 0;
    }, kFloodBound));
    // The host is busy elsewhere for a while, then takes what came meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    most = std::max(most, residentBytes());
    const int seen = callsOf(flooding, 1);
    ASSERT_TRUE(pumpUntil([&] {
        most = std::max(most, residentBytes());
        return callsOf(flooding, 1) > seen + 1000;
    }, kFloodBound));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers keep freed memory for their checks: there the resident size says nothing.)
    EXPECT_LT(most, before + (32u << 20)) << "the host grew by " << ((most - before) >> 20) << " MB";
#endif
}

}  // namespace flood
}  // namespace relaytest
