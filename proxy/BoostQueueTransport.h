#pragma once
// Boost.Interprocess message queues under the message layer (libKQStudioRelay and its child):
// two named queues of at most 2 messages of at most 4194304 bytes each, one message per frame.
// It starts no thread: a send into a full queue retries, taking the peer's messages meanwhile.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "proxy/Transport.h"

namespace KQBrowserProxy {

class BoostQueueTransport : public Transport {
public:
    static constexpr size_t maxMessage = 4194304;
    static constexpr size_t capacity = 2;

    // The proxy's side: replaces any queues of these names with new ones (mode 0600) and sends on
    // channel + "s", receives on channel + "r". Raises boost::interprocess::interprocess_exception,
    // and then leaves neither queue.
    static std::unique_ptr<BoostQueueTransport> create(const std::string& channel);
    // The child's side: opens the proxy's queues, receiving on channel + "s" and sending on
    // channel + "r". Raises boost::interprocess::interprocess_exception.
    static std::unique_ptr<BoostQueueTransport> open(const std::string& channel);
    // Removes a queue by name; false when that failed with an error (nothing found is true).
    static bool remove(const std::string& name);

    // Asked while sending into a full queue and while waiting: false once the peer is gone.
    void setPeerCheck(std::function<bool()> check) { peerAlive = std::move(check); }
    // A blocking receive waits at most this long (or until wake).
    void setWaitBound(std::chrono::milliseconds bound) { waitBound = bound; }

    const std::string& getSendChannelName() const { return sendName; }
    const std::string& getRecvChannelName() const { return recvName; }

    SendResult send(std::vector<uint8_t>&& frame, const WhileFull& whileFull) override;
    bool receive(bool wait, const FrameSink& sink) override;
    // Puts an empty message into this side's own receiving queue (no peer sends one): it ends
    // the wait and is taken for nothing. A full queue needs none.
    void wake() override;
    bool wakePending() override { return wakeTaken.load(); }
    bool connected() override { return !peerAlive || peerAlive(); }
    bool waitIsUnbounded() const override { return false; }
    bool dumpsTraffic() const override { return false; }
    size_t largestFrame() const override { return maxMessage; }

private:
    BoostQueueTransport() = default;

    std::string sendName;
    std::string recvName;
    std::unique_ptr<boost::interprocess::message_queue> sendQueue;
    std::unique_ptr<boost::interprocess::message_queue> recvQueue;
    std::function<bool()> peerAlive;
    std::chrono::milliseconds waitBound{1};
    // A wake that a receive without waiting took: the next waiting receive returns at once.
    std::atomic<bool> wakeTaken{false};
};

}  // namespace KQBrowserProxy
