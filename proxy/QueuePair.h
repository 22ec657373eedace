#pragma once
// The message layer shared by both relays and the browser child: requests are sent by name and
// their replies awaited by that name; every other message goes to a handler. What carries the
// frames sits behind Transport.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "orm/LogSystem.h"
#include "proxy/Message.h"
#include "proxy/Transport.h"

namespace KQBrowserProxy {

class QueuePair {
public:
    // True when the handler dealt with the message; false leaves it unread.
    using Handler = std::function<bool(UnpackedMessage&)>;
    using DebugText = void (*)(const char* text);
    // Asked while waiting, without blocking: false once the peer process is gone.
    using PeerCheck = std::function<bool()>;
    using Bound = std::chrono::milliseconds;
    static constexpr Bound unbounded = Bound::max();

    // The calling thread becomes the owner: only it runs the handler during a wait.
    QueuePair(const std::string& channel, std::unique_ptr<Transport> transport, Handler handler,
              DebugText debug);
    QueuePair(const QueuePair&) = delete;
    QueuePair& operator=(const QueuePair&) = delete;
    ~QueuePair();

    void setPeerCheck(PeerCheck check) { peerCheck = std::move(check); }
    const std::string& getChannelName() const { return channelName; }
    Transport& transport() { return *queue; }

    // Sends one message; fill packs the payload array. Never waits for the peer, except that a
    // transport with a bounded capacity retries while the peer's side is full.
    template <typename Fill>
    void send(const char* name, Fill&& fill) {
        msgpack::sbuffer buffer(8192);
        Packer pk(buffer);
        pk.pack_array(2);
        pk.pack(std::string(name));
        fill(pk);
        sendMessage(name, buffer);
    }
    template <typename... T>
    void sendArgs(const char* name, const T&... values) {
        send(name, [&](Packer& pk) { packArgs(pk, values...); });
    }
    void sendMessage(const char* name, const msgpack::sbuffer& buffer);

    // One message, or empty when nothing came. Raises when the frame does not decode.
    MessagePtr readMessage(bool block);
    // At most one message without blocking, to its waiter or into the unread list.
    void checkForMessage();
    // Reads what has arrived, serves the waiters and runs the handler on the rest.
    void processUnread(bool block);

    // The next message of that name; empty when the peer went away or the bound passed (one
    // debug text says which).
    MessagePtr waitForMessage(const char* name, Bound bound = unbounded);
    MessagePtr waitForMessageFromAnotherThread(const char* name, Bound bound = unbounded);

    // Element 0 of the reply decoded as T; empty (with one debug text) when no reply came or it
    // has the wrong shape.
    template <typename T>
    std::optional<T> recv(const char* name) {
        MessagePtr message = waitForMessage(name);
        if (!message) return std::nullopt;
        try {
            return std::get<0>(decodeArgs<T>(message->args));
        } catch (const std::exception& error) {
            reportBadReply(name, error);
            return std::nullopt;
        }
    }
    template <typename... T>
    std::optional<std::tuple<T...>> recvMulti(const char* name) {
        MessagePtr message = waitForMessage(name);
        if (!message) return std::nullopt;
        try {
            return decodeArgs<T...>(message->args);
        } catch (const std::exception& error) {
            reportBadReply(name, error);
            return std::nullopt;
        }
    }

    // False once nothing more can come: the channel ended or the peer is gone.
    bool connected();

private:
    using Waiter = std::promise<MessagePtr>;

    std::future<MessagePtr> addWaiter(const std::string& name);
    // Under lock: hands the message to its waiter; false when nobody waits for its name.
    bool serveWaiter(MessagePtr& message);
    // Repeats step until the waiter of name is served, the channel ends or the bound passes.
    MessagePtr waitUntilServed(const std::string& name, Bound bound,
                               const std::function<void(std::future<MessagePtr>&)>& step);
    MessagePtr giveUp(const std::string& name, std::future<MessagePtr>& future, const char* why);
    // Takes one frame; true when one was taken. A frame that does not decode is dropped with
    // one debug text (out stays empty).
    bool takeFrame(bool block, MessagePtr& out);
    MessagePtr readChecked(bool block);
    // Right after a frame went out or came in, the next one (a reply, the next request of a
    // burst) is mostly microseconds away, and a sleep with the wake-up of an idle CPU costs tens
    // of them: a blocking read first keeps looking, giving up the CPU between looks, until this
    // long after the last frame. Idle, it sleeps at once.
    static constexpr std::chrono::microseconds busyWindow{50};
    void noteTraffic();
    // Looks for a frame until busyWindow after the last one has passed or a wake comes; true when
    // one was taken.
    bool takeFrameWhileBusy(MessagePtr& out);
    void runHandler(MessagePtr& message, bool& handled);
    void reportBadReply(const char* name, const std::exception& error);
    void logTraffic(const char* direction, const std::string& name, const uint8_t* data, size_t size);

    std::string channelName;
    std::unique_ptr<Transport> queue;
    std::thread::id ownerThread;
    Handler handler;
    DebugText debug;
    PeerCheck peerCheck;
    std::mutex lock;  // guards waiters and unread only
    std::map<std::string, Waiter> waiters;
    std::vector<MessagePtr> unread;
    std::atomic<std::chrono::steady_clock::rep> lastTraffic{0};
    Orm::Logger logger{"QueuePair"};

    // One flag for every instance and thread: a pass must not nest or run on two threads.
    static std::atomic<bool> insideSelf;
};

}  // namespace KQBrowserProxy
