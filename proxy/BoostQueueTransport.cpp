/*
 * Carries frames between two processes over a pair of named Boost.Interprocess queues, one for
 * each direction. create must have finished before the other side calls open, which only attaches
 * to existing queues; the two swap the "s" and "r" suffixes, so that one side's sending queue is
 * the other's receiving queue. A message of length zero is reserved as a wake, which receive
 * swallows instead of passing to the sink.
 */
#include "proxy/BoostQueueTransport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/permissions.hpp>

namespace KQBrowserProxy {

namespace bip = boost::interprocess;

namespace {

// Each receiving thread has its own buffer, made once, big enough for the largest message.
std::vector<uint8_t>& receiveBuffer() {
    // Boost refuses a receive whose buffer is smaller than the queue's message limit, so the full
    // size is needed even for short frames. The next receive on the same thread overwrites the
    // bytes.
    thread_local std::vector<uint8_t> buffer(BoostQueueTransport::maxMessage, 0);
    return buffer;
}

std::unique_ptr<bip::message_queue> makeQueue(const std::string& name) {
    // create_only fails on an existing name, so a leftover queue has to go first.
    bip::message_queue::remove(name.c_str());
    // 0600: the messages carry cookie values, dialog passwords and page content.
    bip::permissions owner(0600);
    auto queue = std::make_unique<bip::message_queue>(bip::create_only, name.c_str(), BoostQueueTransport::capacity,
                                                      BoostQueueTransport::maxMessage, owner);
    return queue;
}

}  // namespace

std::unique_ptr<BoostQueueTransport> BoostQueueTransport::create(const std::string& channel) {
    std::unique_ptr<BoostQueueTransport> t(new BoostQueueTransport());
    t->sendName = channel + "s";
    t->recvName = channel + "r";
    t->sendQueue = makeQueue(t->sendName);
    try {
        t->recvQueue = makeQueue(t->recvName);
    } catch (...) {
        // A failed start leaves no queue behind.
        t->sendQueue.reset();
        // The reset only detached from the queue; its name lives on in the system until removed.
        remove(t->sendName);
        throw;
    }
    return t;
}

std::unique_ptr<BoostQueueTransport> BoostQueueTransport::open(const std::string& channel) {
    std::unique_ptr<BoostQueueTransport> t(new BoostQueueTransport());
    t->sendName = channel + "r";
    t->recvName = channel + "s";
    t->recvQueue = std::make_unique<bip::message_queue>(bip::open_only, t->recvName.c_str());
    t->sendQueue = std::make_unique<bip::message_queue>(bip::open_only, t->sendName.c_str());
    return t;
}

bool BoostQueueTransport::remove(const std::string& name) {
    try {
        // The returned bool is ignored, which is why a missing queue counts as success.
        bip::message_queue::remove(name.c_str());
        return true;
    } catch (const bip::interprocess_exception&) {
        return false;
    }
}

Transport::SendResult BoostQueueTransport::send(std::vector<uint8_t>&& frame, const WhileFull& whileFull) {
    if (frame.size() > maxMessage) return SendResult::TooLarge;
    for (;;) {
        // One priority for all messages keeps them in sending order. The peer check comes only
        // after a failed try, so a frame that fits at once is sent without asking.
        if (sendQueue->try_send(frame.data(), frame.size(), 0)) return SendResult::Sent;
        // The peer may itself be blocked sending to us: take its messages meanwhile.
        if (whileFull) whileFull();
        if (!connected()) return SendResult::Closed;
    }
}

bool BoostQueueTransport::receive(bool wait, const FrameSink& sink) {
    std::vector<uint8_t>& buffer = receiveBuffer();
    bip::message_queue::size_type size = 0;
    unsigned int priority = 0;
    bool got;
    // exchange clears the flag as it reads it, so one stored wake cuts short one wait; a receive
    // without waiting leaves the flag alone.
    if (wait && wakeTaken.exchange(false)) return false;
    if (wait) {
        // timed_receive takes an absolute UTC time, not a duration.
        const auto until = boost::posix_time::microsec_clock::universal_time() +
                           boost::posix_time::milliseconds(waitBound.count());
        got = recvQueue->timed_receive(buffer.data(), buffer.size(), size, priority, until);
    } else {
        got = recvQueue->try_receive(buffer.data(), buffer.size(), size, priority);
    }
    if (!got) return false;
    if (size == 0) {  // a wake
        // The wake was meant for a waiting receive, so it is kept for the next one rather than
        // lost.
        if (!wait) wakeTaken = true;
        return false;
    }
    sink(buffer.data(), size_t(size));
    return true;
}

void BoostQueueTransport::wake() {
    const uint8_t none = 0;
    try {
        // The length 0 makes this a wake; the byte only provides a valid address.
        recvQueue->try_send(&none, 0, 0);
    } catch (const bip::interprocess_exception&) {
    }
}

}  // namespace KQBrowserProxy
