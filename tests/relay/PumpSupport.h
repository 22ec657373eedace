#pragma once
// A host's pump for the relay tests, whichever interface they include: kqb_tick is the same in both.

#include <chrono>
#include <functional>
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

}  // namespace relaytest
