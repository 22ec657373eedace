// Fuzz target over a relay's receive path: the input is one frame from the child. It goes
// through decoding, a reply wait and the library's message handler (frame announcements
// included, against a small real shared-memory object), then frames are taken.
// Built for libKQPageRelay by default, for libKQStudioRelay with KQB_FUZZ_STUDIO.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "proxy/QueuePair.h"

#ifdef KQB_FUZZ_STUDIO
#include "proxy/StudioRelay.h"
#else
#include "proxy/PageRelay.h"
#endif

#include "FuzzSupport.h"

namespace {

// One frame, then the end of the channel; what the library sends goes nowhere.
class OneFrame : public KQBrowserProxy::Transport {
public:
    OneFrame(const uint8_t* d, size_t s) : data(d, d + s) {}
    SendResult send(std::vector<uint8_t>&&, const WhileFull&) override { return SendResult::Sent; }
    bool receive(bool, const FrameSink& sink) override {
        if (taken) return false;
        taken = true;
        sink(data.data(), data.size());
        return true;
    }
    bool connected() override { return !taken; }
    bool waitIsUnbounded() const override { return false; }
    bool dumpsTraffic() const override { return true; }
    size_t largestFrame() const override { return size_t(1) << 30; }

private:
    std::vector<uint8_t> data;
    bool taken = false;
};

// The frame memory announcements may name: made anew when a release removed it.
void provideFrameMemory() {
    const std::string name = "/" + kqbfuzz::frameName();
    const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd < 0) return;
    const size_t pixels = 2 * 2 * 4;
    const size_t total = kqbfuzz::frameLayoutHeader + pixels;
    if (ftruncate(fd, off_t(total)) == 0) {
        if (void* at = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); at != MAP_FAILED) {
            auto* bytes = static_cast<uint8_t*>(at);
            std::memset(bytes, 0, total);
#ifdef KQB_FUZZ_STUDIO
            bytes[0] = 1;  // a new frame
#else
            const uint64_t dataSize = pixels + 4;
            std::memcpy(bytes, &dataSize, 8);
            bytes[8] = 7;  // frame counter
#endif
            munmap(at, total);
        }
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kqbfuzz::setUpHostOnce();
    provideFrameMemory();
    auto layer = std::make_unique<KQBrowserProxy::QueuePair>(
        kqbfuzz::channel(), std::make_unique<OneFrame>(data, size),
#ifdef KQB_FUZZ_STUDIO
        KQBrowserProxy::studio::handleMessage,
#else
        KQBrowserProxy::handleMessage,
#endif
        kqbfuzz::onDebug);
#ifdef KQB_FUZZ_STUDIO
    KQBrowserProxy::studio::parentToChild = layer.get();
#else
    KQBrowserProxy::ipc = layer.get();
#endif
    // A reply wait of each shape sees the frame first; a frame of another name goes to the handler.
    switch (size % 3) {
        case 0: layer->recv<int>("kqb_numBrowsers"); break;
        case 1: layer->recvMulti<int, int, int>("kqb_getMouseCursor"); break;
        default: layer->recvMulti<KQBrowserProxy::Bytes, int, int>("kqb_getMouseCustomCursor"); break;
    }
    for (int id = 0; id < 4; ++id) {
#ifdef KQB_FUZZ_STUDIO
        KQBImage image = KQBrowserProxy::studio::recvImageData(id, id % 2 == 0);
#else
        KQBImage image = KQBrowserProxy::getImageData(id, id % 2 == 0);
#endif
        kqbfuzz::touch(image);
    }
#ifdef KQB_FUZZ_STUDIO
    KQBrowserProxy::studio::parentToChild = nullptr;
    KQBrowserProxy::studio::browserData.clear();
#else
    KQBrowserProxy::ipc = nullptr;
    KQBrowserProxy::browserData.clear();
#endif
    return 0;
}
