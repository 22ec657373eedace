// Speed of the relays, each figure against a baseline measured in the same run:
//  - a request and its reply (kqb_numBrowsers to KQBrowser and back) against a raw pipe round trip
//    at its best (both ends on one CPU), the two timed in turn in the same loop, with the context
//    switches of host and child per call;
//  - how often an idle child wakes (context switches a second);
//  - frames a host sees as new while the page repaints 60 times a second, against the same paints
//    in-process through libKQPageHost;
//  - the child's copy of a frame into its frame memory against memcpy of the frame;
//  - kqb_getImage through the relay (no copy);
//  - the time from a DOM change to the host's first frame showing it, against the same in-process.
// The libraries are loaded by path (RTLD_LOCAL): they export the same names.
#include <dirent.h>
#include <sched.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

// An echoing process at the other end of two pipes: one byte there and back is the baseline.
class PipeEcho {
public:
    PipeEcho() {
        int there[2], back[2];
        if (pipe(there) != 0 || pipe(back) != 0) return;
        echo = fork();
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
        out = there[1];
        in = back[0];
    }
    ~PipeEcho() {
        if (out >= 0) close(out);
        if (in >= 0) close(in);
        if (echo > 0) waitpid(echo, nullptr, 0);
    }
    pid_t pid() const { return echo; }
    void roundTrip() {
        char c = 'x';
        if (write(out, &c, 1) != 1 || read(in, &c, 1) != 1) std::abort();
    }

private:
    pid_t echo = -1;
    int out = -1, in = -1;
};

// --- processes -------------------------------------------------------------------------------------

// The threads of a process.
std::vector<pid_t> tasksOf(pid_t pid) {
    std::vector<pid_t> tasks;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') tasks.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        closedir(d);
    }
    return tasks;
}

// Context switches of every thread of a process so far (voluntary and not).
long contextSwitches(pid_t pid) {
    long total = 0;
    for (pid_t task : tasksOf(pid)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    return total;
}

// Every thread of |processes| on the CPU this thread runs on, for as long as it lives; the old
// masks come back at its end.
class OnOneCpu {
public:
    explicit OnOneCpu(const std::vector<pid_t>& processes) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        for (pid_t process : processes)
            for (pid_t task : tasksOf(process)) {
                cpu_set_t old;
                if (sched_getaffinity(task, sizeof old, &old) != 0) continue;
                if (sched_setaffinity(task, sizeof one, &one) == 0) saved.push_back({task, old});
            }
    }
    ~OnOneCpu() {
        for (const auto& entry : saved) sched_setaffinity(entry.first, sizeof entry.second, &entry.second);
    }

private:
    std::vector<std::pair<pid_t, cpu_set_t>> saved;
};

// The relay's browser child: the child of this process whose program is the child's.
pid_t browserChild() {
    pid_t found = 0;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos || line.find("(KQBrowser") == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == getpid() && state != 'Z') found = pid;
        }
        closedir(d);
    }
    return found;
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

// Starts the relay's child with its pages on `backend` (a switch; the last one given counts).
bool start(Library& lib, const char* child, const char* backend) {
    lib.get<void (*)(const char*)>("kqb_addCLISwitch")(backend);
    lib.setDebugFunc(onDebug);
    lib.setCallbacksEnabled(true);
    if (lib.newer)
        return lib.get<bool (*)(NewerSettings)>("kqb_init")(NewerSettings{"", "", child, "", "", nullptr, 0, 0});
    return lib.get<bool (*)(KQBInitSettings)>("kqb_init")(KQBInitSettings{"", "", child, "", "", 0, 0});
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
    return start(lib, child, "--kq-page-backend=builtin");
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

// The relay's round trips and the pipe's, timed in alternating blocks of the same loop so that
// both see the same load; the figure is the median of the blocks' ratios. The pipe is timed at its
// best, with both of its ends on one CPU: left to the scheduler its ends may run on two, where each
// wake-up of an idle CPU costs tens of microseconds, and its time swings between the two cases from
// block to block. The relay runs as a host would run it; the "one_cpu" figures time it too with every
// thread of host and child on one CPU, like with like.
void roundTrip(benchmark::State& state, Library& lib) {
    PipeEcho pipe;
    const pid_t child = browserChild();
    constexpr int blocks = 40, perBlock = 500;
    std::vector<double> ratios, oneCpuRatios;
    double relayNs = 0, pipeNs = 0, oneCpuRelayNs = 0, oneCpuPipeNs = 0;
    long switches = 0;
    auto timed = [&](auto&& body) {
        const auto start = Clock::now();
        for (int i = 0; i < perBlock; ++i) body();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    auto pipeAtItsBest = [&] {
        OnOneCpu pinned({getpid(), pipe.pid()});
        return timed([&] { pipe.roundTrip(); });
    };
    for (auto _ : state) {
        ratios.clear();
        oneCpuRatios.clear();
        relayNs = pipeNs = oneCpuRelayNs = oneCpuPipeNs = 0;
        switches = 0;
        {
            OnOneCpu pinned({getpid(), pipe.pid(), child});
            for (int b = 0; b < blocks / 4; ++b) {
                const double pipeBlock = timed([&] { pipe.roundTrip(); });
                const double relayBlock = timed([&] { benchmark::DoNotOptimize(lib.numBrowsers()); });
                oneCpuRatios.push_back(relayBlock / pipeBlock);
                oneCpuRelayNs += relayBlock;
                oneCpuPipeNs += pipeBlock;
            }
        }
        for (int b = 0; b < blocks; ++b) {
            const double pipeBlock = pipeAtItsBest();
            const long before = contextSwitches(getpid()) + (child ? contextSwitches(child) : 0);
            const double relayBlock = timed([&] { benchmark::DoNotOptimize(lib.numBrowsers()); });
            switches += contextSwitches(getpid()) + (child ? contextSwitches(child) : 0) - before;
            ratios.push_back(relayBlock / pipeBlock);
            relayNs += relayBlock;
            pipeNs += pipeBlock;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double calls = double(blocks) * perBlock;
    state.counters["relay_ns"] = relayNs / calls;
    state.counters["pipe_ns"] = pipeNs / calls;
    state.counters["ratio_to_pipe"] = ratios[ratios.size() / 2];
    std::sort(oneCpuRatios.begin(), oneCpuRatios.end());
    const double oneCpuCalls = double(blocks / 4) * perBlock;
    state.counters["one_cpu_relay_ns"] = oneCpuRelayNs / oneCpuCalls;
    state.counters["one_cpu_pipe_ns"] = oneCpuPipeNs / oneCpuCalls;
    state.counters["one_cpu_ratio_to_pipe"] = oneCpuRatios[oneCpuRatios.size() / 2];
    // Host and child together; a pipe round trip costs two.
    state.counters["switches_per_call"] = child ? double(switches) / calls : 0;
}

// How often an idle child (one browser, a page that does not change) wakes: its threads'
// context switches over two seconds, per second.
void idleWakeups(benchmark::State& state, Library& lib) {
    const pid_t child = browserChild();
    const int id = lib.createBrowser(KQBBrowserSettings{1, 2, 3, 255, 1});
    lib.resize(id, 320, 240);
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < ready && !lib.getImage(id, true).pixels) {
        lib.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The host pumps as a host does (what the child sent is answered), every 10 ms.
    auto pumpFor = [&](std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            lib.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    pumpFor(std::chrono::milliseconds(300));  // the page settles
    double perSecond = 0;
    for (auto _ : state) {
        const long before = contextSwitches(child);
        const auto start = Clock::now();
        pumpFor(std::chrono::seconds(2));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        perSecond = double(contextSwitches(child) - before) / seconds;
    }
    state.counters["child_wakeups_per_s"] = child ? perSecond : -1;
    lib.get<void (*)(int)>(lib.newer ? "kqb_destroyBrowser" : "kqb_destoryBrowser")(id);
}
void BM_IdleChildPageRelay(benchmark::State& state) { idleWakeups(state, pageRelay()); }
void BM_IdleChildStudioRelay(benchmark::State& state) { idleWakeups(state, studioRelay()); }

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
        lib.evalJS = lib.get<void (*)(int, const char*, const char*)>("kqb_evalJS");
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
BENCHMARK(BM_RoundTripPageRelay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleChildPageRelay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesPageRelay)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetImagePageRelay);
BENCHMARK(BM_RoundTripStudioRelay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleChildStudioRelay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesStudioRelay)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCopyIntoFrameMemory)->Args({1280, 720})->Args({1920, 1080});

// --- DOM change to host frame ------------------------------------------------------------------------
// Real pages on Chromium, in the relay's child and in-process (libKQPageHost, whose engine picks
// Chromium where it is installed): a kqb_evalJS turns the page's background to a new colour, and the
// time runs until the first kqb_getImage after a kqb_tick that shows it. Chromium's part (style,
// paint, screencast, decode) is the same on both sides; what the relay adds is the request's way to
// the child and the frame's way back (mainly the child's copy into frame memory, about 0.6 ms at
// 1920 x 1080: the engine's frame it reads is no longer in the caches). The two are timed in alternating blocks of the same run
// (200 changes each); the host polls every 100 us on both. Chromium's own part varies by a frame
// interval and more, so difference_error_ms gives the noise of the difference.

namespace {

std::atomic<int> latencyReady{0};
void onLatencyReady(int id) { latencyReady = id; }

void destroy(Library& lib, int id) {
    lib.get<void (*)(int)>(lib.newer ? "kqb_destroyBrowser" : "kqb_destoryBrowser")(id);
}

// The colour of sample n; consecutive samples differ.
std::array<uint8_t, 3> colourOf(int n) {
    return {uint8_t(1 + n % 250), uint8_t(255 - n % 250), uint8_t(n * 7)};
}

// Milliseconds from the change of sample n to the frame showing it (its middle pixel), or -1.
// Now and then Chromium casts no frame for a change (in-process as well): after 3 s it is given up.
double changeToFrameMs(Library& lib, int id, int n) {
    const auto bound = std::chrono::seconds(3);
    const auto [r, g, b] = colourOf(n);
    const std::string script = "document.body.style.background = 'rgb(" + std::to_string(r) + "," +
                               std::to_string(g) + "," + std::to_string(b) + ")'";
    const auto begin = Clock::now();
    lib.evalJS(id, script.c_str(), "");
    while (Clock::now() - begin < bound) {
        lib.tick();
        const KQBImage image = lib.getImage(id, false);
        if (image.pixels) {
            const auto* p = static_cast<const uint8_t*>(image.pixels) +
                            (size_t(image.height / 2) * size_t(image.width) + size_t(image.width / 2)) * 4;
            if (p[0] == r && p[1] == g && p[2] == b)
                return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return -1;
}

// A browser of lib on a plain page, its first change shown; 0 when that did not come.
int latencyPage(Library& lib, int width, int height, int& n) {
    latencyReady = 0;
    const int id = lib.createBrowser(KQBBrowserSettings{255, 255, 255, 255, 1});
    lib.get<void (*)(int, ReadyFunc)>("kqb_setReadyCallback")(id, onLatencyReady);
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (latencyReady.load() != id && Clock::now() < bound) {
        lib.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lib.resize(id, width, height);
    lib.get<void (*)(int, const char*, bool)>("kqb_goToURL")(
        id, "data:text/html,<body style='margin:0;background:white'></body>", false);
    // The page may still be loading: the change is made again until it shows.
    for (int tries = 0; tries < 10; ++tries)
        if (changeToFrameMs(lib, id, ++n) >= 0) return id;
    destroy(lib, id);
    return 0;
}

// The relay with its child's pages on Chromium; the other relay stops first (one at a time).
bool relayOnChromium(Library& lib, Library& other) {
    if (other.handle) other.shutdown();
    if (!lib.handle) return false;
    lib.shutdown();
    return start(lib, KQBROWSER_TESTHOOKS, "--kq-page-backend=chromium");
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The standard error of a median, from the spread of the middle half (robust to stalls).
double medianError(std::vector<double> v) {
    if (v.size() < 4) return 0;
    std::sort(v.begin(), v.end());
    const double spread = (v[v.size() * 3 / 4] - v[v.size() / 4]) / 1.349;
    return 1.2533 * spread / std::sqrt(double(v.size()));
}

void domChangeLatency(benchmark::State& state, Library& lib, Library& other) {
    const int width = int(state.range(0)), height = int(state.range(1));
    if (!relayOnChromium(lib, other)) {
        state.SkipWithError("the relay's child cannot start on Chromium");
        return;
    }
    Library& host = inProcess();
    int n = 0;
    const int relayId = latencyPage(lib, width, height, n);
    const int hostId = host.handle ? latencyPage(host, width, height, n) : 0;
    if (!relayId || !hostId || kqengine::testing::ChromiumProcessId() <= 0) {
        state.SkipWithError("Chromium does not show the page in the child or in-process");
        if (relayId) destroy(lib, relayId);
        return;
    }
    // Between samples both sides rest a little, pumped, so that each change starts from a quiet page.
    auto rest = [](Library& l, int id) {
        const auto end = Clock::now() + std::chrono::milliseconds(5);
        while (Clock::now() < end) {
            l.tick();
            l.getImage(id, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    constexpr int blocks = 40, perBlock = 5;
    std::vector<double> relayMs, hostMs;
    int lost = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            for (int side = 0; side < 2; ++side) {
                Library& l = side == 0 ? lib : host;
                const int id = side == 0 ? relayId : hostId;
                for (int i = 0; i < perBlock; ++i) {
                    rest(l, id);
                    const double ms = changeToFrameMs(l, id, ++n);
                    if (ms < 0)
                        ++lost;
                    else
                        (side == 0 ? relayMs : hostMs).push_back(ms);
                }
            }
        }
    }
    destroy(lib, relayId);
    destroy(host, hostId);
    const double relay = median(relayMs), inProc = median(hostMs);
    state.counters["relay_ms"] = relay;
    state.counters["in_process_ms"] = inProc;
    state.counters["relay_minus_in_process_ms"] = relay - inProc;
    // Chromium's own part varies by a frame interval or more; this is the noise of the difference.
    state.counters["difference_error_ms"] = std::hypot(medianError(relayMs), medianError(hostMs));
    state.counters["changes_not_shown"] = lost;
}
void BM_DomChangeLatencyStudioRelay(benchmark::State& state) {
    domChangeLatency(state, studioRelay(), pageRelay());
}
void BM_DomChangeLatencyPageRelay(benchmark::State& state) {
    domChangeLatency(state, pageRelay(), studioRelay());
}

}  // namespace

// After the benchmarks above: each restarts its relay on Chromium.
BENCHMARK(BM_DomChangeLatencyStudioRelay)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomChangeLatencyPageRelay)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (pageRelay().handle) pageRelay().shutdown();
    if (studioRelay().handle) studioRelay().shutdown();
    return 0;
}
