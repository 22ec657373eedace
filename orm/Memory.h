/*
 * Pairs a pointer with a length and owns nothing: copies refer to the same elements, which must
 * outlive them.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orm {

// A range of elements owned by someone else.
template <typename T>
struct Memory {
    T* data;
    uint64_t size;

    Memory() : data(nullptr), size(0) {}
    Memory(T* d, uint64_t s) : data(d), size(s) {}
    Memory(const Memory&) = default;
    Memory& operator=(const Memory&) = default;
    Memory& operator=(std::nullptr_t) {
        data = nullptr;
        size = 0;
        return *this;
    }

    // A non-null pointer with size 0 counts as empty too.
    explicit operator bool() const { return data != nullptr && size != 0; }
    operator T*() const { return data; }
};

}  // namespace Orm
