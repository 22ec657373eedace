// Speed of the relays, each figure against a baseline measured in the same run:
//  - a request and its reply (kqb_numBrowsers to KQBrowser and back) against a raw pipe round trip;
//  - frames a host sees as new while the page repaints 60 times a second, against the same paints
//    in-process through libKQPageHost;
//  - the child's copy of a frame into its frame memory against memcpy of the frame;
//  - kqb_getImage through the relay (no copy).
// The libraries are loaded by path (RTLD_LOCAL): they export the same names.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "FrameMemory.h"
#include "kqb/kqb_types.h"
#include "testing/engine_testing.h"
#include "testing/render_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- raw pipe baseline ---------------------------------------------------------------------------

double pipeRoundTripNs(int rounds) {
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return 0;
    const pid_t echo = fork();
    if (echo == 0) {
        close(there[1]);
        close(back[0]);
        char c;
        while (read(there[0], &c, 1) == 1 && write(back[1], &c, 1) == 1) {
        }
        _exit(0);
    }
    close(there[0]);
    close(back[1]);
    char c = 'x';
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (write(there[1], &c, 1) != 1 || read(back[0], &c, 1) != 1) break;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
    close(there[1]);
    close(back[0]);
    waitpid(echo, nullptr, 0);
    return ns;
}

// --- a relay loaded by path ------------------------------------------------------------------------

struct NewerSettings {  // the newer interface's start-up record
    const char *dataPath, *localePath, *subprocessFile, *userAgent, *logFile, *extraSetting;
    int debugPort, multiThreaded;
};

struct Library {
    void* handle = nullptr;
    bool newer = false;
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void (*tick)() = nullptr;
    int (*numBrowsers)() = nullptr;
    int (*createBrowser)(KQBBrowserSettings) = nullptr;
    void (*resize)(int, int, int) = nullptr;
    KQBImage (*getImage)(int, bool) = nullptr;
    void (*evalJS)(int, const char*, const char*) = nullptr;
    void (*shutdown)() = nullptr;
    void (*setDebugFunc)(DebugFunc) = nullptr;
    void (*setCallbacksEnabled)(bool) = nullptr;
};

std::atomic<int> animationsDone{0};
void onDebug(const char* text) {
    if (text && std::strstr(text, "kqtest animation done")) ++animationsDone;
}

bool open(Library& lib, const char* path, const char* child) {
    lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) return false;
    lib.newer = dlsym(lib.handle, "kqb_setLocalRequestHandler") != nullptr;
    lib.tick = lib.get<void (*)()>("kqb_tick");
    lib.numBrowsers = lib.get<int (*)()>("kqb_numBrowsers");
    lib.createBrowser = lib.get<int (*)(KQBBrowserSettings)>("kqb_createBrowser");
    lib.resize = lib.get<void (*)(int, int, int)>("kqb_resize");
    lib.getImage = lib.get<KQBImage (*)(int, bool)>("kqb_getImage");
    lib.evalJS = lib.get<void (*)(int, const char*, const char*)>("kqb_evalJS");
    lib.shutdown = lib.get<void (*)()>("kqb_shutdown");
    lib.setDebugFunc = lib.get<void (*)(DebugFunc)>("kqb_setDebugFunc");
    lib.setCallbacksEnabled = lib.get<void (*)(bool)>("kqb_setCallbacksEnabled");
    lib.get<void (*)(const char*)>("kqb_addCLISwitch")("--kq-page-backend=builtin");
    lib.setDebugFunc(onDebug);
    lib.setCallbacksEnabled(true);
    if (lib.newer)
        return lib.get<bool (*)(NewerSettings)>("kqb_init")(NewerSettings{"", "", child, "", "", nullptr, 0, 0});
    return lib.get<bool (*)(KQBInitSettings)>("kqb_init")(KQBInitSettings{"", "", child, "", "", 0, 0});
}

Library& pageRelay() {
    static Library lib;
    static const bool ok = open(lib, PAGE_RELAY, KQBROWSER_TESTHOOKS);
    (void)ok;
    return lib;
}
Library& studioRelay() {
    // The child tells the relays apart by what exists for the channel: one relay at a time.
    if (pageRelay().handle) pageRelay().shutdown();
    static Library lib;
    static const bool ok = open(lib, STUDIO_RELAY, KQBROWSER_TESTHOOKS);
    (void)ok;
    return lib;
}

void roundTrip(benchmark::State& state, Library& lib) {
    const double pipeNs = pipeRoundTripNs(20000);
    for (auto _ : state) benchmark::DoNotOptimize(lib.numBrowsers());
    const auto start = Clock::now();
    const int rounds = 20000;
    for (int i = 0; i < rounds; ++i) lib.numBrowsers();
    const double relayNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
    state.counters["relay_ns"] = relayNs;
    state.counters["pipe_ns"] = pipeNs;
    state.counters["ratio_to_pipe"] = relayNs / pipeNs;
}
void BM_RoundTripPageRelay(benchmark::State& state) { roundTrip(state, pageRelay()); }
void BM_RoundTripStudioRelay(benchmark::State& state) { roundTrip(state, studioRelay()); }

// --- frames ----------------------------------------------------------------------------------------

constexpr int paints = 60;  // one second at 60 paints a second

// New frames the host sees while the child repaints `paints` times at 60 a second.
int framesSeenThroughRelay(Library& lib, int width, int height) {
    const int id = lib.createBrowser(KQBBrowserSettings{1, 2, 3, 255, 1});
    lib.resize(id, width, height);
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < ready) {  // the frame of the new size is up
        lib.tick();
        KQBImage i = lib.getImage(id, true);
        if (i.pixels && i.width == width && i.height == height) break;
    }
    const int doneBefore = animationsDone.load();
    const std::string script = "kqtest:animate 60 " + std::to_string(paints);
    lib.evalJS(id, script.c_str(), nullptr);
    int seen = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (animationsDone.load() == doneBefore && Clock::now() < deadline) {
        lib.tick();
        if (lib.getImage(id, false).pixels) ++seen;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (int i = 0; i < 20; ++i) {  // the last paint's frame
        lib.tick();
        if (lib.getImage(id, false).pixels) ++seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lib.get<void (*)(int)>(lib.newer ? "kqb_destroyBrowser" : "kqb_destoryBrowser")(id);
    return seen;
}

// The same paints in-process: libKQPageHost, the page played through the engine's test support.
Library& inProcess() {
    static Library lib;
    static bool ok = [] {
        lib.handle = dlopen(PAGE_HOST, RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) return false;
        lib.tick = lib.get<void (*)()>("kqb_tick");
        lib.createBrowser = lib.get<int (*)(KQBBrowserSettings)>("kqb_createBrowser");
        lib.resize = lib.get<void (*)(int, int, int)>("kqb_resize");
        lib.getImage = lib.get<KQBImage (*)(int, bool)>("kqb_getImage");
        lib.get<void (*)(bool)>("kqb_setCallbacksEnabled")(true);
        return lib.get<bool (*)(KQBInitSettings)>("kqb_init")(KQBInitSettings{"", "", "", "", "", 0, 0});
    }();
    (void)ok;
    return lib;
}

int framesSeenInProcess(int width, int height) {
    Library& lib = inProcess();
    const int id = lib.createBrowser(KQBBrowserSettings{1, 2, 3, 255, 1});
    lib.resize(id, width, height);
    for (int i = 0; i < 50; ++i) lib.tick();
    CefRefPtr<CefBrowser> browser = kqengine::testing::NewestBrowser();
    std::vector<uint8_t> bgra(size_t(width) * size_t(height) * 4);
    int seen = 0;
    auto next = Clock::now();
    for (int painted = 0; painted < paints;) {
        if (Clock::now() >= next) {
            std::fill(bgra.begin(), bgra.end(), uint8_t(painted));
            kqengine::testing::RaisePaint(browser, PET_VIEW, {}, bgra, width, height);
            ++painted;
            next += std::chrono::nanoseconds(1000000000 / 60);
        }
        lib.tick();
        if (lib.getImage(id, false).pixels) ++seen;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    lib.tick();
    if (lib.getImage(id, false).pixels) ++seen;
    return seen;
}

void frames(benchmark::State& state, Library& lib) {
    const int width = int(state.range(0)), height = int(state.range(1));
    int relaySeen = 0, hostSeen = 0;
    for (auto _ : state) {
        relaySeen = framesSeenThroughRelay(lib, width, height);
        hostSeen = framesSeenInProcess(width, height);
    }
    state.counters["frames_seen_relay"] = relaySeen;
    state.counters["frames_seen_in_process"] = hostSeen;
    state.counters["ratio_to_in_process"] = hostSeen ? double(relaySeen) / hostSeen : 0;
}
void BM_FramesPageRelay(benchmark::State& state) { frames(state, pageRelay()); }
void BM_FramesStudioRelay(benchmark::State& state) { frames(state, studioRelay()); }

// --- the child's copy, and kqb_getImage --------------------------------------------------------------

void BM_FrameCopyIntoFrameMemory(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const size_t bytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> frame(bytes, 7), plain(bytes);
    KQBrowser::FrameMemory memory(KQBrowser::FrameMemory::Layout::Counter);
    memory.create("kqb_bench_frame_" + std::to_string(getpid()), width, height);
    memory.writeFrame(frame.data(), 0);
    std::memcpy(plain.data(), frame.data(), bytes);
    auto timed = [&](auto&& body) {
        const auto start = Clock::now();
        for (int i = 0; i < 50; ++i) body(i);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 50;
    };
    int32_t counter = 0;
    for (auto _ : state) memory.writeFrame(frame.data(), ++counter);
    const double memcpyNs = timed([&](int) {
        std::memcpy(plain.data(), frame.data(), bytes);
        benchmark::ClobberMemory();
    });
    const double childNs = timed([&](int i) { memory.writeFrame(frame.data(), i); });
    state.counters["memcpy_ns"] = memcpyNs;
    state.counters["ratio_to_memcpy"] = childNs / memcpyNs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_GetImagePageRelay(benchmark::State& state) {
    Library& lib = pageRelay();
    const int id = lib.createBrowser(KQBBrowserSettings{1, 2, 3, 255, 1});
    lib.resize(id, 1280, 720);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!lib.getImage(id, true).pixels && Clock::now() < deadline) lib.tick();
    for (auto _ : state) benchmark::DoNotOptimize(lib.getImage(id, true));
    lib.get<void (*)(int)>("kqb_destroyBrowser")(id);
}

}  // namespace

// libKQPageRelay first: the first benchmark of libKQStudioRelay stops it.
BENCHMARK(BM_RoundTripPageRelay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesPageRelay)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetImagePageRelay);
BENCHMARK(BM_RoundTripStudioRelay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesStudioRelay)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCopyIntoFrameMemory)->Args({1280, 720})->Args({1920, 1080});

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (pageRelay().handle) pageRelay().shutdown();
    if (studioRelay().handle) studioRelay().shutdown();
    return 0;
}
