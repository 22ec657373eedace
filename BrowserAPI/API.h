#pragma once
// Library-internal helpers of the kqb_* interface: the exported support functions and whole-word
// access to the exported globals, which the engine's threads read while the host's thread writes.

#include <atomic>
#include <cstring>

#include "kqb/kqb_api.h"

// Hands text to the host's debug callback, when one is set and callbacks are enabled.
KQB_EXPORT void debug(const char* text);
// "Tried to access invalid browser <id> in <operation>, command ignored" through debug.
KQB_EXPORT void noteLookupFailure(int id, const char* operation);
// A malloc copy of text (NUL included) for the host to release with kqb_free; null stays null.
KQB_EXPORT char* alloc(const char* text);
// The kernel thread id of the calling thread.
KQB_EXPORT int getThreadId();
// One step of the engine's message loop on the calling thread.
KQB_EXPORT void doMessageLoopWork();

// The exported flags and callback pointers are plain C objects; every access goes through these so
// that each read and write is one atomic word.
template <typename T>
inline T loadGlobal(const T& global) {
    return __atomic_load_n(&global, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void storeGlobal(T& global, T value) {
    __atomic_store_n(&global, value, __ATOMIC_RELEASE);
}

inline bool callbacksOn() { return loadGlobal(callbacksEnabled); }

// A bool argument from the host, tested on its lowest bit as the interface defines it: a host that
// passes another byte (2, say) gets false, and no invalid bool is stored.
inline bool lowBit(const bool& value) {
    unsigned char raw;
    std::memcpy(&raw, &value, 1);
    return (raw & 1) != 0;
}
