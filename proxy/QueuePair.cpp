#include "proxy/QueuePair.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "orm/HexUtil.h"

namespace KQBrowserProxy {

std::atomic<bool> QueuePair::insideSelf{false};

namespace {

// Messages whose bytes carry passwords, cookie values or what the user types: the log shows their
// name and size only.
bool carriesSecrets(const std::string& name) {
    static const std::set<std::string> names = {"kqb_sendDialogResults", "kqb_editCookie", "cb_getCookies",
                                                "kqb_keyEvent", "kqb_characterEvent"};
    return names.count(name) != 0;
}

}  // namespace

MessagePtr unpackMessage(const uint8_t* data, size_t size) {
    const size_t bound = std::min<size_t>(size, 0xffffffffu);
    const msgpack::unpack_limit limits(bound, bound, bound, bound, bound, 64);
    size_t offset = 0;
    auto message = std::make_unique<UnpackedMessage>();
    message->handle =
        msgpack::unpack(reinterpret_cast<const char*>(data), size, offset, nullptr, nullptr, limits);
    const msgpack::object& root = message->handle.get();
    if (root.type != msgpack::type::ARRAY || root.via.array.size < 2) throw msgpack::type_error();
    const msgpack::object& name = root.via.array.ptr[0];
    if (name.type == msgpack::type::STR)
        message->name.assign(name.via.str.ptr, name.via.str.size);
    else if (name.type == msgpack::type::BIN)
        message->name.assign(name.via.bin.ptr, name.via.bin.size);
    else
        throw msgpack::type_error();
    message->args = root.via.array.ptr[1];
    return message;
}

QueuePair::QueuePair(const std::string& channel, std::unique_ptr<Transport> transport, Handler handler_,
                     DebugText debug_)
    : channelName(channel),
      queue(std::move(transport)),
      ownerThread(std::this_thread::get_id()),
      handler(std::move(handler_)),
      debug(debug_) {}

QueuePair::~QueuePair() {
    // Waits still registered learn of the end through their broken promise; none may remain
    // when the owner deletes the layer, so this only drops what nobody will take.
    std::lock_guard<std::mutex> guard(lock);
    waiters.clear();
    unread.clear();
}

bool QueuePair::connected() { return queue->connected() && (!peerCheck || peerCheck()); }

void QueuePair::logTraffic(const char* direction, const std::string& name, const uint8_t* data, size_t size) {
    if (!queue->dumpsTraffic()) return;
    if (!Orm::LogSystem::instance().willLog(Orm::LogLevel::Debug, logger.name)) return;
    if (carriesSecrets(name)) {
        logger.debug(static_cast<uint64_t>(size), direction, name, "(contents not logged)");
        return;
    }
    const Orm::String dump =
        Orm::HexUtil::toSemiHex(std::vector<uint8_t>(data, data + std::min<size_t>(size, 100)), 3, " ", 100);
    if (dump.contains("kqb_mouseMove")) return;
    logger.debug(static_cast<uint64_t>(size), direction, dump);
}

void QueuePair::sendMessage(const char* name, const msgpack::sbuffer& buffer) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    logTraffic("bytes out:", name, bytes, buffer.size());
    std::vector<uint8_t> frame(bytes, bytes + buffer.size());
    const Transport::SendResult result = queue->send(std::move(frame), [this] { checkForMessage(); });
    noteTraffic();
    if (result == Transport::SendResult::Closed) {
        logger.info("Tried to send a message, but the queue is closed");
    } else if (result == Transport::SendResult::TooLarge) {
        const std::string text = std::string("Message ") + name + " is too large to send (" +
                                 std::to_string(buffer.size()) + " bytes)";
        logger.error(text);
        if (debug) debug(text.c_str());
    }
}

MessagePtr QueuePair::readMessage(bool block) {
    MessagePtr message;
    queue->receive(block, [&](const uint8_t* data, size_t size) {
        try {
            message = unpackMessage(data, size);
        } catch (...) {
            logTraffic("bytes in:", std::string(), data, size);
            throw;
        }
        logTraffic("bytes in:", message->name, data, size);
    });
    return message;
}

void QueuePair::noteTraffic() { lastTraffic = std::chrono::steady_clock::now().time_since_epoch().count(); }

bool QueuePair::takeFrameWhileBusy(MessagePtr& out) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::time_point(Clock::duration(lastTraffic.load())) + std::chrono::duration_cast<Clock::duration>(busyWindow);
    while (Clock::now() < until && !queue->wakePending()) {
        if (takeFrame(false, out)) return true;
        // On a CPU it shares with the peer, the peer runs now.
        std::this_thread::yield();
    }
    return false;
}

bool QueuePair::takeFrame(bool block, MessagePtr& out) {
    try {
        return queue->receive(block, [&](const uint8_t* data, size_t size) {
            noteTraffic();
            try {
                out = unpackMessage(data, size);
                logTraffic("bytes in:", out->name, data, size);
            } catch (const std::exception& error) {
                logTraffic("bytes in:", std::string(), data, size);
                const std::string text = std::string("Dropped a message that does not decode: ") + error.what();
                logger.error(text);
                if (debug) debug(text.c_str());
            }
        });
    } catch (const std::exception& error) {
        logger.error("Receive failed:", error.what());
        return false;
    }
}

MessagePtr QueuePair::readChecked(bool block) {
    MessagePtr message;
    takeFrame(block, message);
    return message;
}

std::future<MessagePtr> QueuePair::addWaiter(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    Waiter& waiter = waiters[name];
    waiter = Waiter();
    return waiter.get_future();
}

bool QueuePair::serveWaiter(MessagePtr& message) {
    auto it = waiters.find(message->name);
    if (it == waiters.end()) return false;
    it->second.set_value(std::move(message));
    waiters.erase(it);
    return true;
}

void QueuePair::checkForMessage() {
    MessagePtr message = readChecked(false);
    if (!message) return;
    bool unreadNow;
    {
        std::lock_guard<std::mutex> guard(lock);
        unreadNow = !serveWaiter(message);
        if (unreadNow) unread.push_back(std::move(message));
    }
    // The owner may be asleep in its wait: what another thread left unread is its to handle.
    if (unreadNow && std::this_thread::get_id() != ownerThread) queue->wake();
}

void QueuePair::runHandler(MessagePtr& message, bool& handled) {
    try {
        handled = handler(*message);
    } catch (const std::exception& error) {
        const std::string text = "Failed to handle message " + message->name + ": " + error.what();
        logger.error(text);
        if (debug) debug(text.c_str());
        handled = true;
    } catch (...) {
        const std::string text = "Failed to handle message " + message->name + ": unknown error";
        logger.error(text);
        if (debug) debug(text.c_str());
        handled = true;
    }
}

void QueuePair::processUnread(bool block) {
    const bool nested = insideSelf.exchange(true);
    if (nested && debug) debug("Error: processUnread called into itself!");
    // The flag goes back to what it was on every way out, so an outer pass keeps it.
    struct Restore {
        bool nested;
        ~Restore() {
            if (!nested) insideSelf.store(false);
        }
    } restore{nested};

    // A frame that does not decode is dropped and the reading goes on: the loop ends only
    // when the transport has nothing more.
    int count = 0;
    for (;;) {
        MessagePtr message;
        if (!takeFrame(false, message)) break;
        ++count;
        if (message) {
            std::lock_guard<std::mutex> guard(lock);
            unread.push_back(std::move(message));
        }
    }
    if (block && count == 0) {
        MessagePtr message;
        if ((takeFrameWhileBusy(message) || takeFrame(true, message)) && message) {
            std::lock_guard<std::mutex> guard(lock);
            unread.push_back(std::move(message));
        }
    }

    std::unique_lock<std::mutex> guard(lock);
    size_t index = 0;
    while (index < unread.size()) {
        if (serveWaiter(unread[index])) {
            unread.erase(unread.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        // Out of the list while the handler runs, so that a nested pass cannot see it twice.
        MessagePtr message = std::move(unread[index]);
        unread.erase(unread.begin() + static_cast<std::ptrdiff_t>(index));
        bool handled = false;
        {
            Unlocker unlocked(lock);
            runHandler(message, handled);
        }
        if (!handled) {
            index = std::min(index, unread.size());
            unread.insert(unread.begin() + static_cast<std::ptrdiff_t>(index), std::move(message));
            ++index;
        }
    }
}

MessagePtr QueuePair::giveUp(const std::string& name, std::future<MessagePtr>& future, const char* why) {
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = waiters.find(name);
        // Still ours unless it was served meanwhile, in which case the future is ready.
        if (it != waiters.end() && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            waiters.erase(it);
    }
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        try {
            return future.get();
        } catch (const std::future_error&) {
        }
    }
    const std::string text = "Gave up waiting for " + name + ": " + why;
    logger.info(text);
    if (debug) debug(text.c_str());
    return nullptr;
}

MessagePtr QueuePair::waitForMessage(const char* name, Bound bound) {
    if (std::this_thread::get_id() != ownerThread) return waitForMessageFromAnotherThread(name, bound);
    // The blocking read is used where it ends by itself: always on a transport whose wait is
    // short, and on the FIFO channel when no bound is asked for (its end of stream ends it).
    const bool blocking = !queue->waitIsUnbounded() || bound == unbounded;
    return waitUntilServed(name, bound, [&](std::future<MessagePtr>& future) {
        processUnread(blocking);
        if (!blocking && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

MessagePtr QueuePair::waitForMessageFromAnotherThread(const char* name, Bound bound) {
    // No handler runs here; the owner's pass may serve this waiter too, and the short wait on
    // the future wakes as soon as it does.
    return waitUntilServed(name, bound, [&](std::future<MessagePtr>& future) {
        checkForMessage();
        future.wait_for(std::chrono::microseconds(200));
    });
}

MessagePtr QueuePair::waitUntilServed(const std::string& name, Bound bound,
                                      const std::function<void(std::future<MessagePtr>&)>& step) {
    std::future<MessagePtr> future = addWaiter(name);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        step(future);
        if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            try {
                return future.get();
            } catch (const std::future_error&) {  // replaced by a later wait of the same name
                return nullptr;
            }
        }
        if (!connected()) return giveUp(name, future, "the channel has ended");
        if (bound != unbounded && std::chrono::steady_clock::now() - start > bound)
            return giveUp(name, future, "no answer in time");
    }
}

void QueuePair::reportBadReply(const char* name, const std::exception& error) {
    const std::string text = std::string("Reply of the wrong shape to ") + name + ": " + error.what();
    logger.error(text);
    if (debug) debug(text.c_str());
}

}  // namespace KQBrowserProxy
