// Round trip of a small message through the channel to an echoing peer, against the
// same frames echoed over two raw pipes; and messages per second one way, against a
// raw pipe carrying the same frames.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "RawFrames.h"
#include "TestSupport.h"
#include "orm/SharedMessageQueue.h"

namespace {

using OrmTest::Bytes;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A channel in a fresh temporary directory.
struct Channel {
    // Declared before the queue, so it is destroyed after it: the directory outlives the channel
    // inside it.
    OrmTest::TempDir dir;
    Orm::SharedMessageQueue queue;
    Channel() {
        // Must come before create, so that the channel lands in this directory. The setting holds
        // for the whole process, and each new Channel overwrites it.
        setenv("TMPDIR", dir.path().c_str(), 1);
        queue.create("bench", 8192);
    }
};

// The peer's side on a thread: echoes every frame, or only counts them.
class Peer {
public:
    // The paths are copied into the lambda while the constructor runs, so the thread holds its own
    // strings. Directions are seen from the queue: its output is what the peer reads.
    Peer(const Orm::SharedMessageQueue& channel, bool echo)
        : thread_([this, out = channel.outputPath().str(), in = channel.inputPath().str(), echo] {
              const int from = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
              const int to = ::open(in.c_str(), O_WRONLY | O_CLOEXEC);
              run(from, to, echo);
              ::close(from);
              ::close(to);
          }) {}
    // Plays the peer on two raw pipe descriptors instead.
    Peer(int from, int to, bool echo) : thread_([this, from, to, echo] { run(from, to, echo); }) {}
    // Joining returns only when run has left its loop, so the stream must be ended first;
    // Rig::stop does that.
    ~Peer() { thread_.join(); }

    // The count is a running total since construction, not per batch. An echoing peer never raises
    // it, so only a counting peer may be waited on.
    void waitForCount(long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        counted_.wait(lock, [&] { return received_ >= count; });
    }

private:
    void run(int from, int to, bool echo) {
        Bytes message;
        // Any result other than a whole message ends the loop, the end of the stream included.
        while (OrmTest::readFrame(from, message) == OrmTest::FrameResult::Message) {
            if (echo) {
                const Bytes f = OrmTest::frame(message);
                if (!OrmTest::writeAll(to, f.data(), f.size())) break;
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                ++received_;
                counted_.notify_one();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable counted_;
    long received_ = 0;
    // Last member on purpose: the mutex, condition and counter are initialised before the thread
    // that uses them starts.
    std::thread thread_;
};

struct RawPipes {
    int toPeer[2];
    int fromPeer[2];
    RawPipes() {
        if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) std::abort();
    }
    void closeWriteEnd() {
        ::close(toPeer[1]);
        // Marks the descriptor as closed, so that the destructor does not close the same number
        // again.
        toPeer[1] = -1;
    }
    ~RawPipes() {
        for (int fd : {toPeer[0], toPeer[1], fromPeer[0], fromPeer[1]})
            if (fd >= 0) ::close(fd);
    }
};

// The channel and the raw pipes of one run, timed side by side; the channel's time
// is the benchmark's, the pipes' the baseline.
struct Rig {
    Channel channel;
    RawPipes pipes;
    double channelTime = 0;
    double pipeTime = 0;

    // With start at 0, middle at 12 us and end at 20 us, the channel gets 12 us and the pipes 8
    // us, a ratio of 1.5.
    void record(benchmark::State& state, Clock::time_point start, Clock::time_point middle, Clock::time_point end) {
        channelTime += seconds(middle - start);
        pipeTime += seconds(end - middle);
        state.SetIterationTime(seconds(middle - start));
    }
    // Ends both streams, so that the peers leave their loops.
    void stop() {
        channel.queue.close();
        pipes.closeWriteEnd();
    }
    double ratio() const { return pipeTime > 0 ? channelTime / pipeTime : 0; }
};

void BM_ChannelRoundTrip(benchmark::State& state) {
    const Bytes message(static_cast<size_t>(state.range(0)), 0x42);
    Rig rig;
    {
        Peer channelPeer(rig.channel.queue, true);
        Peer pipePeer(rig.pipes.toPeer[0], rig.pipes.fromPeer[1], true);
        // Framed once outside the timed part, so the pipe's time holds only writing and reading.
        const Bytes framed = OrmTest::frame(message);
        Bytes echoed;
        for (auto _ : state) {
            const auto start = Clock::now();
            rig.channel.queue.outgoing.push(Bytes(message));
            auto reply = rig.channel.queue.incoming.dequeue();
            const auto middle = Clock::now();
            OrmTest::writeAll(rig.pipes.toPeer[1], framed.data(), framed.size());
            OrmTest::readFrame(rig.pipes.fromPeer[0], echoed);
            const auto end = Clock::now();
            if (!reply || reply->size() != message.size() || echoed.size() != message.size()) {
                state.SkipWithError("echo lost");
                break;
            }
            rig.record(state, start, middle, end);
        }
        // Has to run before the scope closes, because the peers' destructors wait for their
        // threads. The error path breaks out of the loop and also gets here.
        rig.stop();
    }
    const double iterations = static_cast<double>(state.iterations());
    // Mean in microseconds: 0.02 s over 1000 iterations gives 20.
    state.counters["pipe_round_trip_us"] = iterations > 0 ? rig.pipeTime / iterations * 1e6 : 0;
    state.counters["ratio_to_pipe"] = rig.ratio();
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(32)->Arg(1024)->UseManualTime();

void BM_ChannelOneWay(benchmark::State& state) {
    const long batch = 1000;
    const Bytes message(static_cast<size_t>(state.range(0)), 0x17);
    Rig rig;
    {
        Peer channelPeer(rig.channel.queue, false);
        // A counting peer never writes, so it needs no descriptor for replies.
        Peer pipePeer(rig.pipes.toPeer[0], -1, false);
        const Bytes framed = OrmTest::frame(message);
        long sent = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            for (long i = 0; i < batch; ++i) rig.channel.queue.outgoing.push(Bytes(message));
            // The clock stops when the peer has read the whole batch, not when the pushes return.
            // In the second iteration sent is 1000, so this waits for a total of 2000.
            channelPeer.waitForCount(sent + batch);
            const auto middle = Clock::now();
            for (long i = 0; i < batch; ++i) OrmTest::writeAll(rig.pipes.toPeer[1], framed.data(), framed.size());
            pipePeer.waitForCount(sent + batch);
            const auto end = Clock::now();
            sent += batch;
            rig.record(state, start, middle, end);
        }
        rig.stop();
    }
    const double messages = static_cast<double>(state.iterations() * batch);
    // Under manual time the item rate is taken from the channel's time alone; the pipe's rate is
    // the separate counter below.
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["pipe_messages_per_s"] = rig.pipeTime > 0 ? messages / rig.pipeTime : 0;
    state.counters["ratio_to_pipe"] = rig.ratio();
}
BENCHMARK(BM_ChannelOneWay)->Arg(32)->Arg(4096)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
