#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "orm/Exception.h"
#include "orm/Nullable.h"

namespace Orm {

// Unbounded, thread-safe FIFO that can be closed: draining (consumers still get what
// is queued) or with discard (everything dropped at once).
template <typename T>
class MessageQueue {
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;
    ~MessageQueue() { close(true, false); }

    void push(T&& item) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state != Open) throw ClosedQueueException();
            items.push_back(std::move(item));
        }
        // After the unlock: a woken consumer does not sleep again on the mutex still held here.
        condition.notify_one();
    }

    Nullable<T> dequeue() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (finished()) {
                condition.notify_all();
                return nullptr;
            }
            if (!items.empty()) return take();
            condition.wait(lock);
        }
    }

    Nullable<T> dequeuePoll() {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == Closed || items.empty()) return nullptr;
        Nullable<T> result = take();
        if (items.empty()) condition.notify_all();
        return result;
    }

    void close(bool discard, bool wait) {
        std::unique_lock<std::mutex> lock(mutex);
        if (discard) {
            state = Closed;
            items.clear();
        } else if (state == Open) {
            state = Draining;
        }
        condition.notify_all();
        if (wait) condition.wait(lock, [this] { return items.empty(); });
    }

    // Only while no other thread uses the queue.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        items.clear();
        state = Open;
    }

    // False once nothing more can ever come out of the queue.
    bool isWorthChecking() {
        std::lock_guard<std::mutex> lock(mutex);
        return !items.empty() || state == Open;
    }

    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

private:
    enum : int { Open = 0, Draining = 1, Closed = 2 };

    bool finished() const { return state == Closed || (state == Draining && items.empty()); }

    Nullable<T> take() {
        Nullable<T> result(std::move(items.front()));
        items.pop_front();
        return result;
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::deque<T> items;
    int state = Open;
};

}  // namespace Orm
