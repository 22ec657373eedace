/*
 * Checks a queue shared between threads that can be closed in two ways: draining, where the items
 * left can still be taken, and discarding, where they are destroyed. A move-only item type that
 * counts its live objects shows whether items are destroyed in time. Where a wake-up is tested, a
 * helper thread hands over its id through a promise, the test waits until that thread is blocked,
 * and only then acts on the queue. The outcome comes back through a future that is waited on with
 * a time limit. The final test covers pushes that wait for room under a weight capacity.
 */
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "orm/MessageQueue.h"

namespace {

using namespace std::chrono_literals;

// Move-only: a copy anywhere in the queue would not compile. Counts live values.
struct Item {
    // Atomic because producer and consumer threads create and destroy items at the same time.
    static std::atomic<int> alive;
    std::unique_ptr<int> value;
    explicit Item(int v) : value(std::make_unique<int>(v)) { ++alive; }
    Item() { ++alive; }
    // The moved-from item counts until its own destructor runs, so a move raises the count for a
    // moment.
    Item(Item&& other) noexcept : value(std::move(other.value)) { ++alive; }
    // The count stays as it is, since both objects exist before and after the assignment.
    Item& operator=(Item&& other) noexcept {
        value = std::move(other.value);
        return *this;
    }
    ~Item() { --alive; }
    // -1 marks an item without a value, default-made or moved from; the tests push values from 0
    // up, so the two cannot be confused.
    int get() const { return value ? *value : -1; }
};
std::atomic<int> Item::alive{0};

using Queue = Orm::MessageQueue<Item>;

enum class Shape { OpenEmpty, OpenWithItems, DrainingWithItems, DrainingEmpty, ClosedWithDiscard, ClosedEmpty };

// Expects a new, open queue. The first argument of close discards the items left, the second makes
// the caller wait until the queue has emptied. It is false here because nobody would take the
// item, and a waiting close would block the test.
void shape(Queue& queue, Shape s) {
    switch (s) {
        case Shape::OpenEmpty: break;
        case Shape::OpenWithItems: queue.push(Item(1)); break;
        case Shape::DrainingWithItems:
            queue.push(Item(1));
            queue.close(false, false);
            break;
        case Shape::DrainingEmpty: queue.close(false, false); break;
        case Shape::ClosedWithDiscard:
            queue.push(Item(1));
            queue.close(true, false);
            break;
        case Shape::ClosedEmpty: queue.close(true, false); break;
    }
}

// A consumer thread that reports its id and then blocks in dequeue.
struct Consumer {
    // Declared before result, so destroyed after it: the destructor of a std::async future waits
    // for the thread, which may still be using tid.
    std::promise<pid_t> tid;
    std::future<Orm::Nullable<Item>> result;
    // The thread keeps this and a reference to the queue, so a Consumer must stay where it was
    // built and be destroyed before its queue. Release it by a push or a close first, or its
    // destructor waits for ever.
    explicit Consumer(Queue& queue) {
        result = std::async(std::launch::async, [this, &queue] {
            tid.set_value(OrmTest::currentThreadId());
            return queue.dequeue();
        });
    }
    // Call this once for a Consumer: a second get_future on the same promise throws.
    pid_t blockedTid() {
        const pid_t id = tid.get_future().get();
        EXPECT_TRUE(OrmTest::waitUntilBlocked(id));
        return id;
    }
};

// A closer that waits for the queue to empty, already blocked when this returns.
std::future<void> blockedWaitingCloser(Queue& queue) {
    // The thread uses this local by reference. It reaches the blocking close only after set_value
    // has returned, and the function waits for that block before it leaves.
    std::promise<pid_t> tid;
    std::future<pid_t> started = tid.get_future();
    std::future<void> closer = std::async(std::launch::async, [&queue, &tid] {
        tid.set_value(OrmTest::currentThreadId());
        // Blocks only if something is left to drain, so callers push an item first.
        queue.close(false, true);
    });
    EXPECT_TRUE(OrmTest::waitUntilBlocked(started.get()));
    return closer;
}

}  // namespace

TEST(OrmMessageQueue, DrainsThenEnds) {
    Queue queue;
    queue.push(Item(1));
    queue.push(Item(2));
    queue.close(false, false);
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.dequeue()->get(), 1);
    EXPECT_EQ(queue.dequeue()->get(), 2);
    // On a closed and drained queue dequeue returns an empty result instead of waiting.
    EXPECT_FALSE(queue.dequeue());
    EXPECT_FALSE(queue.dequeuePoll());
    try {
        queue.push(Item(3));
        FAIL() << "push accepted";
    } catch (const Orm::ClosedQueueException& e) {
        EXPECT_STREQ(e.what(), "Queue is closed");
    }
    EXPECT_EQ(queue.size(), 0u);
}

TEST(OrmMessageQueue, PushRefusedWhileDrainingKeepsItems) {
    Queue queue;
    queue.push(Item(1));
    queue.close(false, false);
    EXPECT_THROW(queue.push(Item(2)), Orm::ClosedQueueException);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.dequeuePoll()->get(), 1);
}

TEST(OrmMessageQueue, DiscardDestroysItems) {
    const int before = Item::alive;
    {
        Queue queue;
        for (int i = 0; i < 5; ++i) queue.push(Item(i));
        // The temporaries passed to push are gone by now, so the five counted are those in the
        // queue. The close below must bring this to 0 at once, not when the queue is destroyed.
        EXPECT_EQ(Item::alive - before, 5);
        queue.close(true, false);
        EXPECT_EQ(Item::alive - before, 0);
        EXPECT_FALSE(queue.dequeue());
        EXPECT_FALSE(queue.dequeuePoll());
        EXPECT_EQ(queue.size(), 0u);
    }
    {
        Queue queue;
        queue.push(Item(1));  // the destructor discards
    }
    EXPECT_EQ(Item::alive, before);
}

TEST(OrmMessageQueue, FirstInFirstOut) {
    Queue queue;
    for (int i = 0; i < 100; ++i) queue.push(Item(i));
    for (int i = 0; i < 100; ++i) {
        // Odd turns use the blocking dequeue and even ones the poll, so both must take from the
        // same end. An item is there on each turn, so dequeue has no reason to wait.
        auto item = (i % 2) ? queue.dequeue() : queue.dequeuePoll();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->get(), i);
    }
}

TEST(OrmMessageQueue, PollOnOpenEmptyQueueDoesNotBlockOrClose) {
    Queue queue;
    EXPECT_FALSE(queue.dequeuePoll());
    EXPECT_TRUE(queue.isWorthChecking());
    queue.push(Item(4));
    EXPECT_EQ(queue.dequeuePoll()->get(), 4);
}

TEST(OrmMessageQueue, IsWorthChecking) {
    // False means that nothing more can come out. An open empty queue stays worth checking because
    // a push may follow, and a draining one until its last item is gone.
    const std::pair<Shape, bool> cases[] = {
        {Shape::OpenEmpty, true},          {Shape::OpenWithItems, true},     {Shape::DrainingWithItems, true},
        {Shape::DrainingEmpty, false},     {Shape::ClosedWithDiscard, false}, {Shape::ClosedEmpty, false},
    };
    for (const auto& [s, expected] : cases) {
        Queue queue;
        shape(queue, s);
        EXPECT_EQ(queue.isWorthChecking(), expected) << static_cast<int>(s);
    }
}

TEST(OrmMessageQueue, ResetReopensEmpty) {
    // OpenWithItems shows that reset also drops the items of a queue that was not closed: its size
    // goes from 1 to 0.
    for (Shape s : {Shape::DrainingWithItems, Shape::ClosedWithDiscard, Shape::OpenWithItems}) {
        Queue queue;
        shape(queue, s);
        queue.reset();
        EXPECT_EQ(queue.size(), 0u);
        EXPECT_TRUE(queue.isWorthChecking());
        queue.push(Item(9));
        EXPECT_EQ(queue.dequeue()->get(), 9);
    }
}

TEST(OrmMessageQueue, CloseAgainKeepsState) {
    Queue draining;
    shape(draining, Shape::DrainingWithItems);
    draining.close(false, false);  // still draining: the item is still there
    EXPECT_EQ(draining.dequeuePoll()->get(), 1);

    Queue closed;
    shape(closed, Shape::ClosedEmpty);
    closed.close(false, false);  // does not become draining
    EXPECT_THROW(closed.push(Item(1)), Orm::ClosedQueueException);
    EXPECT_FALSE(closed.isWorthChecking());
}

TEST(OrmMessageQueue, PushWakesABlockedConsumer) {
    Queue queue;
    Consumer consumer(queue);
    // Without this wait the consumer could arrive after the push and find the item there, and the
    // test would pass with no wake-up at all.
    consumer.blockedTid();
    queue.push(Item(42));
    ASSERT_EQ(consumer.result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(consumer.result.get()->get(), 42);
}

TEST(OrmMessageQueue, OneCloseReleasesAllBlockedConsumers) {
    for (bool discard : {false, true}) {
        Queue queue;
        Consumer first(queue);
        Consumer second(queue);
        first.blockedTid();
        second.blockedTid();
        // This one call must wake both threads; waking a single waiter would leave the other
        // blocked until its time limit.
        queue.close(discard, false);
        ASSERT_EQ(first.result.wait_for(30s), std::future_status::ready);
        ASSERT_EQ(second.result.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(first.result.get());
        EXPECT_FALSE(second.result.get());
    }
}

TEST(OrmMessageQueue, WaitingCloserWokenWhenDrainedByDequeue) {
    Queue queue;
    queue.push(Item(1));
    auto closer = blockedWaitingCloser(queue);
    // Takes the last item, but the test does not yet require the closer to go on.
    EXPECT_EQ(queue.dequeue()->get(), 1);
    // The dequeue that finds the queue finished wakes the closer.
    EXPECT_FALSE(queue.dequeue());
    EXPECT_EQ(closer.wait_for(30s), std::future_status::ready);
}

TEST(OrmMessageQueue, WaitingCloserWokenByPollTakingTheLast) {
    Queue queue;
    queue.push(Item(1));
    queue.push(Item(2));
    auto closer = blockedWaitingCloser(queue);
    EXPECT_EQ(queue.dequeuePoll()->get(), 1);
    // No further call follows, so the poll that takes the last item must itself wake the closer.
    EXPECT_EQ(queue.dequeuePoll()->get(), 2);
    EXPECT_EQ(closer.wait_for(30s), std::future_status::ready);
}

TEST(OrmMessageQueue, WaitingCloserWokenByDiscard) {
    Queue queue;
    queue.push(Item(1));
    auto closer = blockedWaitingCloser(queue);
    // A discarding close overrides the draining one still in progress and empties the queue, which
    // ends the first closer's wait.
    queue.close(true, false);
    EXPECT_EQ(closer.wait_for(30s), std::future_status::ready);
}

TEST(OrmMessageQueue, ManyProducersAndConsumers) {
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    constexpr int consumers = 3;
    Queue queue;
    std::vector<std::future<std::vector<int>>> taken;
    for (int c = 0; c < consumers; ++c)
        taken.push_back(std::async(std::launch::async, [&queue, c] {
            std::vector<int> got;
            for (;;) {
                // Consumer 0 polls while the others block, so both ways of taking compete for the
                // same items.
                auto item = (c == 0) ? queue.dequeuePoll() : queue.dequeue();
                if (item) {
                    got.push_back(item->get());
                } else if (c == 0) {
                    // An empty poll may only mean that no item has come yet, so the loop ends only
                    // once the queue is finished.
                    if (!queue.isWorthChecking()) break;
                    std::this_thread::yield();
                } else {
                    break;
                }
            }
            return got;
        }));
    std::vector<std::thread> pushers;
    for (int p = 0; p < producers; ++p)
        pushers.emplace_back([&queue, p] {
            // Values do not repeat across producers: producer 2 pushes 4000 to 5999, and 4005 /
            // 2000 gives back 2 in the check below.
            for (int i = 0; i < perProducer; ++i) queue.push(Item(p * perProducer + i));
        });
    for (auto& t : pushers) t.join();
    // Closing waits for the join because push throws on a closed queue, and an exception leaving a
    // std::thread ends the program. Not discarding lets the consumers take what is left.
    queue.close(false, false);

    std::vector<int> seen(producers * perProducer, 0);
    for (auto& f : taken) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        // -1 lets the first value of producer 0, which is 0, pass the strict comparison.
        std::vector<int> last(producers, -1);
        for (int v : f.get()) {
            ++seen.at(v);
            // Each consumer sees any one producer's items in push order.
            EXPECT_GT(v, last[v / perProducer]);
            last[v / perProducer] = v;
        }
    }
    // A count of 0 would be a lost item, 2 an item handed out twice.
    for (int count : seen) ASSERT_EQ(count, 1);
}

namespace {

// A producer thread that reports its id and then pushes with room.
struct Producer {
    std::promise<pid_t> tid;
    std::future<bool> pushed;
    // Follows the lifetime rules of Consumer: keep it in place, and let the push finish before the
    // queue goes. The future holds false when the queue refused the item.
    Producer(Queue& queue, int value, size_t weight) {
        pushed = std::async(std::launch::async, [this, &queue, value, weight] {
            tid.set_value(OrmTest::currentThreadId());
            return queue.pushWithRoom(Item(value), weight);
        });
    }
};

}  // namespace

TEST(OrmMessageQueue, PushWithRoomWaitsWhileTheCapacityIsTaken) {
    // Under the capacity, or into an empty queue whatever its weight, the push goes at once.
    {
        Queue queue;
        queue.setCapacity(10);
        // Without the exception for an empty queue, a weight of 25 could never go in under a
        // capacity of 10 and its producer would wait for ever.
        EXPECT_TRUE(queue.pushWithRoom(Item(1), 25));
        ASSERT_EQ(queue.dequeuePoll()->get(), 1);
        EXPECT_TRUE(queue.pushWithRoom(Item(2), 4));
        EXPECT_TRUE(queue.pushWithRoom(Item(3), 4));
        EXPECT_EQ(queue.size(), 2u);
    }
    // At the capacity the producer waits; each of these lets it go on, pushed or refused.
    enum class Release { TakeOne, LiftCapacity, CloseDraining, CloseDiscarding };
    // The second item is pushed once the wait ends by room, so taking one leaves 1 and lifting the
    // limit leaves 2. A close refuses it: draining keeps the first item, discarding leaves 0.
    const struct {
        Release release;
        bool pushed;
        size_t left;  // items in the queue afterwards
    } cases[] = {
        {Release::TakeOne, true, 1},
        {Release::LiftCapacity, true, 2},
        {Release::CloseDraining, false, 1},
        {Release::CloseDiscarding, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.release));
        Queue queue;
        queue.setCapacity(10);
        // The weight held now equals the capacity, so even a weight of 1 has to wait.
        ASSERT_TRUE(queue.pushWithRoom(Item(1), 10));
        Producer producer(queue, 2, 1);
        ASSERT_TRUE(OrmTest::waitUntilBlocked(producer.tid.get_future().get()));
        EXPECT_EQ(queue.size(), 1u);
        switch (c.release) {
            case Release::TakeOne: EXPECT_EQ(queue.dequeue()->get(), 1); break;
            // A capacity of 0 means no limit.
            case Release::LiftCapacity: queue.setCapacity(0); break;
            case Release::CloseDraining: queue.close(false, false); break;
            case Release::CloseDiscarding: queue.close(true, false); break;
        }
        // The size is read only after this, since until then the producer may still be pushing.
        ASSERT_EQ(producer.pushed.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(producer.pushed.get(), c.pushed);
        EXPECT_EQ(queue.size(), c.left);
    }
    // A taken item's weight goes with it: 9 of 10 left after the first of two is taken.
    Queue queue;
    queue.setCapacity(10);
    ASSERT_TRUE(queue.pushWithRoom(Item(1), 9));
    // Goes in at once because the 9 already held is below 10; the new weight is not added before
    // comparing, so the queue then holds 18.
    ASSERT_TRUE(queue.pushWithRoom(Item(2), 9));
    EXPECT_EQ(queue.dequeuePoll()->get(), 1);
    // Taking the first item brings 18 down to 9, which leaves room. If its weight stayed counted,
    // this producer would remain blocked.
    Producer producer(queue, 3, 1);
    ASSERT_EQ(producer.pushed.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(producer.pushed.get());
    EXPECT_EQ(queue.size(), 2u);
    queue.close(true, false);
}
