#pragma once
// The FIFO channel under the message layer: the proxy's side is Orm's channel, which makes the
// FIFOs; the child's side opens them in the order the channel expects.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "orm/SharedMessageQueue.h"
#include "proxy/Transport.h"

namespace KQBrowserProxy {

// The side that makes the FIFOs "<tmp>/ormp-<channel>-o" and "-i" (the proxy).
class FifoChannelTransport : public Transport {
public:
    // Makes the FIFOs and returns without waiting for the peer. Raises Orm::Exception.
    explicit FifoChannelTransport(const std::string& channel);
    ~FifoChannelTransport() override;

    // The channel ends when the peer's process exits (exitFd readable), even while another
    // process still holds the peer's end of a FIFO. exitFd stays open until this is destroyed.
    void watchPeer(int exitFd) { queue.watchPeer(exitFd); }

    SendResult send(std::vector<uint8_t>&& frame, const WhileFull& whileFull) override;
    bool receive(bool wait, const FrameSink& sink) override;
    bool connected() override;
    bool waitIsUnbounded() const override { return true; }
    bool dumpsTraffic() const override { return true; }
    // What the channel's writer takes (its length prefix is a signed 32-bit count).
    size_t largestFrame() const override { return 0x7fffffff; }

private:
    Orm::SharedMessageQueue queue;
};

// The side that opens FIFOs someone else made (the child): "-o" for reading first, then "-i"
// for writing, each retried without blocking until the bound passes.
class FifoPeerTransport : public Transport {
public:
    FifoPeerTransport() = default;
    ~FifoPeerTransport() override;

    // False when the FIFOs could not be opened within the bound.
    bool open(const std::string& channel, std::chrono::milliseconds bound);

    // A blocking receive waits at most this long; negative (the default): until a frame
    // arrives, the channel ends or wake is called.
    void setWaitBound(std::chrono::milliseconds bound) { waitBound = int(bound.count()); }

    SendResult send(std::vector<uint8_t>&& frame, const WhileFull& whileFull) override;
    bool receive(bool wait, const FrameSink& sink) override;
    void wake() override;
    bool wakePending() override { return woken.load(); }
    bool connected() override;
    bool waitIsUnbounded() const override { return waitBound < 0; }
    bool dumpsTraffic() const override { return false; }
    size_t largestFrame() const override { return maxFrame; }

    // The largest frame taken from the peer; a longer one ends the channel.
    static constexpr size_t maxFrame = size_t(1) << 30;

private:
    bool readFully(void* buffer, size_t size);
    void end();

    int readFd = -1;
    int writeFd = -1;
    int wakeFd = -1;  // an eventfd in every blocking wait
    std::atomic<bool> woken{false};  // wakeFd holds a wake (a hint for looks that do not wait)
    int waitBound = -1;
    std::mutex readMutex;
    std::mutex writeMutex;
    std::mutex stateMutex;
    bool ended = false;  // guarded by stateMutex
    std::vector<uint8_t> frame;  // guarded by readMutex
};

}  // namespace KQBrowserProxy
