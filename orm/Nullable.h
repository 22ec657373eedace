#pragma once

#include <cstddef>
#include <utility>

#include "orm/Exception.h"

namespace Orm {

// The result of a dequeue: a value, or nothing (then `value` is default-constructed).
template <typename T>
struct Nullable {
    bool has;
    T value;

    Nullable(std::nullptr_t = nullptr) : has(false), value() {}
    Nullable(T&& v) : has(true), value(std::move(v)) {}

    explicit operator bool() const { return has; }

    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }

private:
    T& get() {
        if (!has) throw Exception("No value");
        return value;
    }
    const T& get() const {
        if (!has) throw Exception("No value");
        return value;
    }
};

}  // namespace Orm
