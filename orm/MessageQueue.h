#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "orm/Exception.h"
#include "orm/Nullable.h"

namespace Orm {

// Thread-safe FIFO that can be closed: draining (consumers still get what is queued) or
// with discard (everything dropped at once). push never blocks; a producer that should be
// held up by a slow consumer uses pushWithRoom under a capacity.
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
            items.push_back(Entry{std::move(item), 0});
        }
        // After the unlock: a woken consumer does not sleep again on the mutex still held here.
        // All waiters: producers waiting for room share the condition.
        condition.notify_all();
    }
    // The weight pushWithRoom keeps the queue under; 0 (the default) is no bound. Lowering
    // or lifting it wakes a waiting producer.
    void setCapacity(size_t bound) {
        std::lock_guard<std::mutex> lock(mutex);
        capacity = bound;
        condition.notify_all();
    }
    // Pushes once the queue is empty or holds less than the capacity in weight; false
    // (and the item dropped) when the queue is closed or draining by then.
    bool pushWithRoom(T&& item, size_t weight) {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] {
            return state != Open || items.empty() || capacity == 0 || queuedWeight < capacity;
        });
        if (state != Open) return false;
        queuedWeight += weight;
        items.push_back(Entry{std::move(item), weight});
        condition.notify_all();
        return true;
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

    // Blocks until an item is queued (true) or nothing more can come out (false); takes nothing.
    bool waitForItem() {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return finished() || !items.empty(); });
        if (!finished()) return true;
        condition.notify_all();
        return false;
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
            queuedWeight = 0;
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
        queuedWeight = 0;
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
        Nullable<T> result(std::move(items.front().item));
        queuedWeight -= items.front().weight;
        items.pop_front();
        // A producer may wait for room.
        if (capacity != 0) condition.notify_all();
        return result;
    }

    struct Entry {
        T item;
        size_t weight;
    };

    std::mutex mutex;
    std::condition_variable condition;
    std::deque<Entry> items;
    int state = Open;
    size_t capacity = 0;      // of pushWithRoom; 0: none
    size_t queuedWeight = 0;  // of the items queued
};

}  // namespace Orm
