// Example host: loads an interface library by path, starts the engine, opens an off-screen browser
// with a background colour and shows it a page. Without a url argument the page is the host's own
// local content, whose script calls the page bridge. It pumps kqb_tick until the page has loaded
// and painted, prints what the page said and the load-end event, and writes the frame as a PNG.
//
//   kq_example_host [--child=KQBrowser] <interface library> <output directory> [url]
// With --child the library is a relay (libKQPageRelay or libKQStudioRelay) and runs the page in
// that browser child.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kqb/kqb_types.h"
#include "NewerInterface.h"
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
    void (*localRequestFuncs)(GetRequestHeadersFunc, GetRequestDataFunc);
    void (*registerJSCallback)(int, ForwardJSCallFunc);
    void (*registerChangeCallback)(int, ChangeFunc);
};

template <typename F>
bool resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out) std::fprintf(stderr, "kq_example_host: %s not found: %s\n", name, dlerror());
    return out != nullptr;
}

bool load(void* lib, Kqb& k) {
    const bool older = !newer::present(lib);  // the newer interface has its own start, destroy and local content
    return resolve(lib, "kqb_setDebugFunc", k.setDebugFunc) &&
           resolve(lib, "kqb_setCallbacksEnabled", k.setCallbacksEnabled) &&
           (!older || resolve(lib, "kqb_init", k.init)) && resolve(lib, "kqb_tick", k.tick) &&
           resolve(lib, "kqb_shutdown", k.shutdown) && resolve(lib, "kqb_createBrowser", k.createBrowser) &&
           resolve(lib, "kqb_setReadyCallback", k.setReadyCallback) && resolve(lib, "kqb_goToURL", k.goToURL) &&
           resolve(lib, "kqb_getImage", k.getImage) &&
           (!older || resolve(lib, "kqb_destoryBrowser", k.destoryBrowser)) &&
           (!older || resolve(lib, "kqb_localRequestFuncs", k.localRequestFuncs)) &&
           resolve(lib, "kqb_registerJSCallback", k.registerJSCallback) &&
           resolve(lib, "kqb_registerChangeCallback", k.registerChangeCallback);
}

std::atomic<int> readyId{0};

void onDebug(const char* text) { std::fprintf(stderr, "kqb: %s\n", text ? text : "(null)"); }
void onReady(int id) { readyId = id; }

// The page the host serves itself, on the local-content host name: HTML laid out with CSS, text,
// an image and a script that calls the page bridge once the page has loaded.
const char* const kLocalPage = "http://" KQB_LOCAL_CONTENT_HOST "/index.html";
const char* const kLogo = "http://" KQB_LOCAL_CONTENT_HOST "/logo.svg";
const std::string kPageHtml = R"PAGE(<!doctype html>
<html><head><title>KQBrowser example</title><style>
  body { margin: 0; font-family: sans-serif; background: rgb(40, 120, 200); color: white; }
  header { height: 96px; background: rgb(60, 60, 60); display: flex; align-items: center; padding: 0 24px; }
  header img { width: 64px; height: 64px; margin-right: 16px; }
  h1 { font-size: 32px; margin: 0; }
  main { padding: 24px; font-size: 20px; line-height: 1.4; }
  .card { background: white; color: rgb(30, 30, 30); border-radius: 12px; padding: 16px; margin-top: 16px; }
</style></head><body>
  <header><img src="logo.svg" alt=""><h1>KQBrowser</h1></header>
  <main><p>A real page, served by the host as local content.</p>
    <div class="card" id="card">Laid out with CSS and drawn by the page engine.</div></main>
  <script>
    addEventListener('load', () => {
      // The header's colour tells the host that a frame shows what the script did.
      document.querySelector('header').style.background = 'rgb(20, 30, 60)';
      document.getElementById('card').textContent += ' The script ran.';
      _kqb_event(1, "hello from the page");
    });
  </script>
</body></html>
)PAGE";
const std::string kLogoSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
    "<circle cx='32' cy='32' r='30' fill='rgb(255,160,0)'/></svg>";

// Local content is asked for on the engine's IO thread; the host answers at once. Request ids
// name the resource: 1 the page, 2 the image.
int onRequestHeaders(const char* url, char* mimeType, int* size, int* status) {
    const bool page = url && std::strcmp(url, kLocalPage) == 0;
    const bool logo = url && std::strcmp(url, kLogo) == 0;
    std::snprintf(mimeType, 100, "%s", logo ? "image/svg+xml" : "text/html");
    *size = page ? static_cast<int>(kPageHtml.size()) : logo ? static_cast<int>(kLogoSvg.size()) : 0;
    *status = page || logo ? 200 : 404;
    return page ? 1 : logo ? 2 : 0;
}

void onRequestData(int requestId, void* buffer, int size) {
    const std::string* body = requestId == 1 ? &kPageHtml : requestId == 2 ? &kLogoSvg : nullptr;
    if (body && size == static_cast<int>(body->size())) std::memcpy(buffer, body->data(), size);
}

// What the page told the host, printed at the end in the order it came.
std::mutex heardLock;
std::vector<std::string> heard;
std::atomic<bool> loadEnded{false};

std::atomic<bool> pageSpoke{false};

void onPageMessage(int, int callbackId, const char* data, int length) {
    pageSpoke = true;
    std::lock_guard<std::mutex> lock(heardLock);
    heard.push_back("page said " + std::to_string(callbackId) + ": " + std::string(data, length));
}

void onChange(int, int type, const char* json) {
    if (type != CHANGE_LOAD_END && type != CHANGE_LOAD_ERROR) return;
    std::lock_guard<std::mutex> lock(heardLock);
    heard.push_back(std::string(type == CHANGE_LOAD_END ? "load end: " : "load error: ") + (json ? json : ""));
    loadEnded = true;
}

// The background colour of the example page; its alpha is opaque, so a painted frame is told apart
// from the cleared (transparent black) buffer a new browser starts with.
constexpr KQBBrowserSettings kBrowser{40, 120, 200, 255, 1};

bool painted(const KQBImage& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    return px[3] != 0;  // alpha of the first pixel
}

// Whether the frame shows the page's header bar in the colour the script gives it (in the same
// step as the text it adds) and the image in it (rows come bottom row first).
bool showsPage(const KQBImage& image) {
    if (image.width < 64 || image.height < 64) return false;
    auto at = [&](int x, int y) {
        return static_cast<const unsigned char*>(image.pixels) +
               (static_cast<size_t>(image.height - 1 - y) * image.width + x) * 4;
    };
    const unsigned char* header = at(5, 5);
    const unsigned char* logo = at(56, 48);
    return header[0] == 20 && header[1] == 30 && header[2] == 60 && logo[0] == 255 && logo[1] == 160 &&
           logo[2] == 0;
}

// Whether the frame is the background colour alone, as the built-in backend paints every page.
bool flat(const KQBImage& image) {
    const auto* px = static_cast<const unsigned char*>(image.pixels);
    const size_t count = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < count; ++i, px += 4)
        if (px[0] != kBrowser.red || px[1] != kBrowser.green || px[2] != kBrowser.blue) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string child;
    if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0) {
        child = argv[1] + 8;
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--child=KQBrowser] <interface library> <output directory> [url]\n", argv[0]);
        return 2;
    }
    const std::string libPath = argv[1];
    const std::string outDir = argv[2];
    const char* url = argc > 3 ? argv[3] : kLocalPage;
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
    const bool newerInterface = newer::present(lib);
    const std::string logFile = outDir + "/engine.log";
    bool started;
    if (newerInterface) {
        newer::serveLocalContent(lib, kLocalPage, "text/html", kPageHtml);
        newer::serveLocalContent(lib, kLogo, "image/svg+xml", kLogoSvg);
        started = newer::init(lib, child.c_str(), logFile.c_str());
    } else {
        k.localRequestFuncs(onRequestHeaders, onRequestData);
        KQBInitSettings settings{"", "", child.c_str(), "kq_example_host", logFile.c_str(), 0, 0};
        started = k.init(settings);
    }
    if (!started) {
        std::fprintf(stderr, "kq_example_host: kqb_init failed\n");
        return 1;
    }

    const int id = k.createBrowser(kBrowser);
    k.setReadyCallback(id, onReady);
    k.registerJSCallback(id, onPageMessage);
    k.registerChangeCallback(id, onChange);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool navigated = false;
    KQBImage frame{nullptr, 0, 0};
    // A page engine that draws pages is done once a frame shows what the page's script did; one
    // that paints only the background colour (the built-in backend) is taken as it is after a while.
    Clock::time_point loadedAt{};
    while (Clock::now() < deadline) {
        k.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a host pumps once per frame or so
        if (readyId == id && !navigated) {
            k.goToURL(id, url, false);
            navigated = true;
        }
        if (navigated && loadEnded) {
            if (loadedAt == Clock::time_point{}) loadedAt = Clock::now();
            KQBImage image = k.getImage(id, true);
            if (!painted(image)) continue;
            if ((showsPage(image) && pageSpoke) ||
                (flat(image) && Clock::now() - loadedAt > std::chrono::seconds(5))) {
                frame = image;
                break;
            }
        }
    }

    int status = 0;
    if (!frame.pixels) {
        std::fprintf(stderr,
                     "kq_example_host: the page did not load and paint within 30 s (browser %d %s); this build of the library "
                     "may not hand out frames yet\n",
                     id, readyId == id ? "ready" : "never became ready");
        status = 1;
    } else {
        {
            std::lock_guard<std::mutex> lock(heardLock);
            for (const std::string& line : heard) std::printf("%s\n", line.c_str());
        }
        const std::string png = outDir + "/frame.png";
        std::string error;
        if (writeBottomUpRgbaPng(png, frame.pixels, frame.width, frame.height, error)) {
            std::printf("%s\n", png.c_str());
        } else {
            std::fprintf(stderr, "kq_example_host: %s\n", error.c_str());
            status = 1;
        }
    }
    if (newerInterface)
        newer::destroyBrowser(lib, id);
    else
        k.destoryBrowser(id);
    k.shutdown();
    // The library stays loaded: the engine cannot start again in this process, and its globals are
    // released when the process exits.
    return status;
}
