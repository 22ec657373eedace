// KQBrowser: the browser child that libKQPageRelay and libKQStudioRelay start.
//   KQBrowser --kqBrowserAPIProxy <channel>
// It finds its channel's FIFOs (libKQPageRelay) and speaks the newer protocol over them.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ChildMain.h"
#include "ChildSession.h"
#include <unistd.h>

#include <thread>

#include "orm/SharedMessageQueue.h"
#include "proxy/BoostQueueTransport.h"
#include "proxy/FifoTransport.h"

namespace {

// How long the child tries to open its channel before it gives up: a proxy that went away must
// not leave a child waiting for ever.
constexpr std::chrono::milliseconds openBound{10000};

}  // namespace

int KQBrowser::childMain(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--kqBrowserAPIProxy") != 0) {
        std::fprintf(stderr, "usage: %s --kqBrowserAPIProxy <channel>\n", argv[0]);
        return 2;
    }
    const std::string channel = argv[2];
    // A proxy that vanished ends a write with EPIPE, not the process.
    signal(SIGPIPE, SIG_IGN);

    // What exists for the channel tells the proxy: the FIFOs of libKQPageRelay or the message
    // queues of libKQStudioRelay.
    const std::string fifoPath = Orm::SharedMessageQueue::fifoPath(channel, 'o').str();
    const auto deadline = std::chrono::steady_clock::now() + openBound;
    for (;;) {
        if (access(fifoPath.c_str(), F_OK) == 0) {
            auto fifo = std::make_unique<KQBrowserProxy::FifoPeerTransport>();
            if (!fifo->open(channel, openBound)) break;
            KQBrowser::ChildSession session(channel, std::move(fifo), KQBrowser::ChildSession::Protocol::Newer);
            return session.run();
        }
        std::unique_ptr<KQBrowserProxy::BoostQueueTransport> queues;
        try {
            queues = KQBrowserProxy::BoostQueueTransport::open(channel);
        } catch (const std::exception&) {
        }
        if (queues) {
            // No end of stream on a queue: the host is watched instead.
            const pid_t host = getppid();
            queues->setPeerCheck([host] { return getppid() == host; });
            queues->setWaitBound(KQBrowser::ChildSession::queueWaitBound);
            KQBrowser::ChildSession session(channel, std::move(queues), KQBrowser::ChildSession::Protocol::Older);
            return session.run();
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "KQBrowser: channel %s could not be opened\n", channel.c_str());
    return 1;
}
