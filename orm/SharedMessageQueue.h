#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "orm/MessageQueue.h"
#include "orm/String.h"

namespace Orm {

// Two-way message channel over two named FIFOs, "<tmp>/ormp-<name>-o" (to the peer)
// and "-i" (from the peer). Each message is framed as a signed 32-bit little-endian
// length and the bytes. The creator opens "-o" for writing and then "-i" for reading;
// the peer must open "-o" for reading first and "-i" for writing second.
class SharedMessageQueue {
public:
    using Message = std::vector<uint8_t>;

    SharedMessageQueue();
    SharedMessageQueue(const SharedMessageQueue&) = delete;
    SharedMessageQueue& operator=(const SharedMessageQueue&) = delete;
    ~SharedMessageQueue();

    // Makes the FIFOs and returns without waiting for the peer. Raises
    // Orm::SystemException "Failed to create FIFO". `size` is not used.
    void create(const String& name, size_t size);
    // Sends what is queued, ends the connection, joins the threads and removes the
    // FIFOs. Returns even when the peer never opened or never closes its end; a peer
    // that stops reading is given up on once it has taken nothing for closingWriteBound.
    void close();

    static constexpr std::chrono::milliseconds closingWriteBound{2000};
    // Bytes of received messages that wait to be taken before the reader stops reading:
    // a peer that sends faster than we take then waits in its writes.
    static constexpr size_t incomingCapacity = 1u << 20;

    // The stream also ends once exitFd is readable (a pidfd of the peer's process): what the
    // peer wrote before it exited is still received, but another process that inherited the
    // peer's end of "-i" no longer holds the channel open. The caller keeps exitFd open until
    // close() has returned. Any time after create().
    void watchPeer(int exitFd);

    // "<tmp>/ormp-<name>-<direction>", direction 'i' or 'o', for either side of a channel.
    static String fifoPath(const String& name, char direction);

    // Sends a message as a push to outgoing would, in the same order. A small one is written at
    // once from the calling thread when nothing waits for the writer and the pipe has room (that
    // hand-off would cost a wake-up of the writer); the rest goes to the writer. Never waits for
    // the peer. Raises Orm::ClosedQueueException once outgoing is closed.
    void send(Message&& message);
    // The next received message, in order with incoming; empty when nothing is there (no wait)
    // or the channel has ended. The caller reads "-i" itself while the reader thread has nothing
    // for it, so that a waiting caller alone is woken, and one that does not wait finds what has
    // just arrived without waking the reader thread for it. Not while close() runs.
    Nullable<Message> receive(bool wait);

    // Received messages (at most about incomingCapacity bytes); an empty dequeue means
    // the channel has ended.
    MessageQueue<Message> incoming;
    // Messages to send.
    MessageQueue<Message> outgoing;

    const String& inputPath() const { return inPath; }
    const String& outputPath() const { return outPath; }

private:
    using IoOperation = std::function<ssize_t(int, void*, size_t)>;

    void thread_startServer(size_t size);
    void thread_readMessages();
    void thread_writeMessages();
    // Moves exactly `length` bytes; false at the end of the stream.
    bool doIO(int fd, void* buffer, int length, const IoOperation& operation);
    bool readBody(Message& message, int32_t length);
    ssize_t readWhenReady(int fd, void* buffer, size_t count);
    enum class ReadResult { Message, Nothing, End };
    // Under readLock: the next whole message of "-i" if one has begun to arrive (then it waits
    // for the rest); End at the end of the stream, when close() has begun or the peer has exited.
    // Without mayWait it takes only a message that has arrived whole: of one still arriving it may
    // take the length (pendingLength), and the next read takes the rest.
    ReadResult readNextMessage(Message& message, bool mayWait = true);
    // Waits for the reader thread's next look at "-i"; false once close() has begun.
    bool awaitReaderWork();
    bool writeAtOnce(const uint8_t* data, size_t size);
    void signal(int eventFd);
    struct WriterState {
        bool closing = false;  // close() has begun: waits for the peer are bounded
        bool gaveUp = false;   // the peer took nothing within the bound
    };
    ssize_t writeWhenReady(int fd, const void* buffer, size_t count, WriterState& state);
    // Drops what is still queued, with one log line.
    void giveUpWriting();
    // Both queues drain, as at the end of the stream.
    void endStream();
    void reportFailure(const char* thread, const std::exception& error);
    // A receive's own read of "-i": Took a message; Again, look again (nothing there, or the
    // reader thread queued something first); Elsewhere, the reader thread reads, finishes a
    // message still arriving, or meets the end, and signals arrivedFd; Failed, the stream has
    // ended on a bad frame. waiting: the caller is a waiting receive (it may wait for the rest of
    // a message).
    enum class ReadHere { Took, Again, Elsewhere, Failed };
    ReadHere readHere(Nullable<Message>& out, bool waiting);

    String name;
    std::thread reader;
    std::thread writer;
    std::promise<void> started;
    int writeFd = -1;
    int readFd = -1;
    String inPath;
    String outPath;

    // What close() needs to stop threads that wait on the peer.
    std::mutex stateMutex;
    bool closing = false;               // guarded by stateMutex; no writer starts once set
    std::atomic<bool> stopping{false};  // the ends that close() causes are not failures
    int stopFd = -1;                    // eventfd, signalled when the reader must stop
    int closingFd = -1;                 // eventfd, signalled when close() begins
    int peerSetFd = -1;                 // eventfd, signalled when watchPeer() gives a descriptor
    std::atomic<int> peerExitFd{-1};
    int inHandle = -1;                  // O_PATH handles of the FIFOs, to reach them even
    int outHandle = -1;                 // when their names are gone

    // Writes from the calling thread (send) and the writer's keep one order.
    std::mutex sendLock;
    bool writesAtOnce = false;  // guarded by sendLock: connected, and close() has not begun
    bool writesClosed = false;  // guarded by sendLock: close() has begun
    bool writerBusy = false;    // guarded by sendLock: the writer holds a message not yet written
    std::vector<uint8_t> framedAtOnce;  // guarded by sendLock

    // Whoever reads "-i" (the reader thread or a waiting receive) holds readLock for a whole
    // message and hands it on under it, so messages keep their order.
    std::mutex readLock;
    std::atomic<bool> readsAtOnce{false};  // readFd is open and watched
    int32_t pendingLength = -1;  // guarded by readLock: a message's length is read, its body not yet
    std::atomic<int> waitingReceives{0};
    std::atomic<bool> streamEnded{false};
    int arrivedFd = -1;  // eventfd: the reader thread queued or ended a pass, or the stream ended
    int kickFd = -1;     // eventfd: a receive left bytes in "-i" or met its end: the reader looks
    // Both watch readFd exclusively, the receive's first: data wakes a waiting receive, else the
    // reader thread, not both.
    int receivePoll = -1;  // epoll: readFd, arrivedFd
    int readerPoll = -1;   // epoll: readFd, stopFd, kickFd, the peer's exit
};

}  // namespace Orm
