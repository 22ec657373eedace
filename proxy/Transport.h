#pragma once
// The seam under the message layer: something that moves opaque frames to and from the peer.
// The FIFO channel and the Boost message queues each sit behind it; the waiting and dispatch
// rules above it are the same for both.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KQBrowserProxy {

class Transport {
public:
    // Receives one frame's bytes; they are valid only during the call.
    using FrameSink = std::function<void(const uint8_t* data, size_t size)>;
    // Run between tries while the peer's side is full (takes the peer's messages meanwhile).
    using WhileFull = std::function<void()>;

    virtual ~Transport() = default;

    enum class SendResult { Sent, Closed, TooLarge };
    // Hands one frame to the peer. Closed: the channel has ended or the peer is gone; the
    // frame is dropped.
    virtual SendResult send(std::vector<uint8_t>&& frame, const WhileFull& whileFull) = 0;

    // Takes at most one frame and gives it to sink; true when one was taken. With wait, blocks
    // until a frame arrives or the channel ends, or for the transport's own short bound.
    virtual bool receive(bool wait, const FrameSink& sink) = 0;

    // Ends a blocking receive of another thread early (it takes no frame then), or the next
    // one when none is waiting. Safe from any thread.
    virtual void wake() {}
    // True while a wake waits to end the next blocking receive; looking does not use it up.
    virtual bool wakePending() { return false; }

    // False once nothing more can arrive: the peer closed its end or is gone.
    virtual bool connected() = 0;

    // True when a blocking receive may wait without end (the reply waits then rely on the end
    // of the stream to learn that the peer went away).
    virtual bool waitIsUnbounded() const = 0;

    // The bytes of a frame appear in the shell log ("bytes out:", "bytes in:").
    virtual bool dumpsTraffic() const = 0;

    // The longest frame send takes; a longer one is refused (TooLarge).
    virtual size_t largestFrame() const = 0;
};

}  // namespace KQBrowserProxy
