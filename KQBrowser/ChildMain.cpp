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

    auto fifo = std::make_unique<KQBrowserProxy::FifoPeerTransport>();
    if (!fifo->open(channel, openBound)) {
        std::fprintf(stderr, "KQBrowser: channel %s could not be opened\n", channel.c_str());
        return 1;
    }
    fifo->setWaitBound(KQBrowser::ChildSession::pumpInterval);
    KQBrowser::ChildSession session(channel, std::move(fifo), KQBrowser::ChildSession::Protocol::Newer);
    return session.run();
}
