// Example host: loads an interface library by path, starts the engine, opens an off-screen browser
// with a background colour, pumps kqb_tick until the first painted frame and writes it as a PNG.
//
//   kq_example_host <path to libKQPageHost.so> <output directory> [url]
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "kqb/kqb_types.h"
#include "PngWriter.h"

namespace {

// The operations the example uses, resolved from the loaded library.
struct Kqb {
    void (*setDebugFunc)(DebugFunc);
    void (*setCallbacksEnabled)(bool);
    bool (*init)(KQBInitSettings);
    void (*tick)();
    void (*shutdown)();
    int (*createBrowser)(KQBBrowserSettings);
    void (*setReadyCallback)(int, ReadyFunc);
    void (*goToURL)(int, const char*, bool);
    KQBImage (*getImage)(int, bool);
    void (*destoryBrowser)(int);
};

template <typename F>
bool resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out) std::fprintf(stderr, "kq_example_host: %s not found: %s\n", name, dlerror());
    return out != nullptr;
}

bool load(void* lib, Kqb& k) {
    return resolve(lib, "kqb_setDebugFunc", k.setDebugFunc) &&
           resolve(lib, "kqb_setCallbacksEnabled", k.setCallbacksEnabled) && resolve(lib, "kqb_init", k.init) &&
           resolve(lib, "kqb_tick", k.tick) && resolve(lib, "kqb_shutdown", k.shutdown) &&
           resolve(lib, "kqb_createBrowser", k.createBrowser) &&
           resolve(lib, "kqb_setReadyCallback", k.setReadyCallback) && resolve(lib, "kqb_goToURL", k.goToURL) &&
           resolve(lib, "kqb_getImage", k.getImage) && resolve(lib, "kqb_destoryBrowser", k.destoryBrowser);
}

std::atomic<int> readyId{0};

void onDebug(const char* text) { std::fprintf(stderr, "kqb: %s\n", text ? text : "(null)"); }
void onReady(int id) { readyId = id; }

// The background colour of the example page; its alpha is opaque, so a painted frame is told apart
// from the cleared (transparent black) buffer a new browser starts with.
constexpr KQBBrowserSettings kBrowser{40, 120, 200, 255, 1};

bool painted(const KQBImage& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    return px[3] != 0;  // alpha of the first pixel
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <libKQPageHost.so> <output directory> [url]\n", argv[0]);
        return 2;
    }
    const std::string libPath = argv[1];
    const std::string outDir = argv[2];
    const char* url = argc > 3 ? argv[3] : nullptr;
    mkdir(outDir.c_str(), 0755);

    void* lib = dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "kq_example_host: cannot load %s: %s\n", libPath.c_str(), dlerror());
        return 1;
    }
    Kqb k{};
    if (!load(lib, k)) return 1;

    k.setDebugFunc(onDebug);
    k.setCallbacksEnabled(true);
    const std::string logFile = outDir + "/engine.log";
    KQBInitSettings settings{"", "", "", "kq_example_host", logFile.c_str(), 0, 0};
    if (!k.init(settings)) {
        std::fprintf(stderr, "kq_example_host: kqb_init failed\n");
        return 1;
    }

    const int id = k.createBrowser(kBrowser);
    k.setReadyCallback(id, onReady);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool navigated = false;
    KQBImage frame{nullptr, 0, 0};
    while (Clock::now() < deadline) {
        k.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a host pumps once per frame or so
        if (readyId == id && !navigated) {
            if (url) k.goToURL(id, url, false);
            navigated = true;
        }
        if (navigated) {
            KQBImage image = k.getImage(id, true);
            if (painted(image)) {
                frame = image;
                break;
            }
        }
    }

    int status = 0;
    if (!frame.pixels) {
        std::fprintf(stderr,
                     "kq_example_host: no painted frame within 10 s (browser %d %s); this build of the library "
                     "may not hand out frames yet\n",
                     id, readyId == id ? "ready" : "never became ready");
        status = 1;
    } else {
        const std::string png = outDir + "/frame.png";
        std::string error;
        if (writeBottomUpRgbaPng(png, frame.pixels, frame.width, frame.height, error)) {
            std::printf("%s\n", png.c_str());
        } else {
            std::fprintf(stderr, "kq_example_host: %s\n", error.c_str());
            status = 1;
        }
    }
    k.destoryBrowser(id);
    k.shutdown();
    // The library stays loaded: the engine cannot start again in this process, and its globals are
    // released when the process exits.
    return status;
}
