// Memory over many browser create/destroy cycles on the Chromium page backend, through the C
// interface in multi-threaded mode: prints the host's RSS, the RSS of Chromium's main process and
// Chromium's targets every few cycles, and at the end each process's growth per cycle after the
// warm-up (the first 200 cycles, or the first half of a shorter run). Not a test and not a timed
// benchmark: the figures should stay flat once the first cycles have warmed things up.
//   chromium_cycle_memory [cycles=300] [report every=50] [mix|full|ready|once]
// Each cycle makes a windowless browser, loads a small page, waits for its first frame and
// destroys it; every third cycle instead destroys it right after its ready callback, and every
// fifth at once, as hosts do (a third argument "full", "ready" or "once" makes every cycle so).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kqb/kqb_api.h"
#include "testing/engine_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = kqengine::testing;

std::atomic<int> g_ready{0};
std::atomic<int> g_loaded{0};
std::atomic<int> g_closed{0};

void OnReady(int id) { g_ready = id; }
void OnChange(int id, int type, const char*) {
    if (type == CHANGE_LOAD_END) g_loaded = id;
    if (type == CHANGE_BROWSER_CLOSED) g_closed = id;
}

template <typename Pred>
bool Wait(Pred pred, int seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double RssMb(const std::string& statm) {
    FILE* f = std::fopen(statm.c_str(), "r");
    if (!f) return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024 * 1024) : -1;
}

// Chromium's targets by type ("page:1 tab:1"), attached ones marked with "*".
std::string Targets() {
    std::string reply;
    if (!engine::ChromiumCommand(0, "Target.getTargets", "{}", &reply)) return "? " + reply;
    const nlohmann::json result = nlohmann::json::parse(reply, nullptr, false);
    std::map<std::string, int> types;
    for (const auto& t : result.value("targetInfos", nlohmann::json::array()))
        ++types[t.value("type", "") + (t.value("attached", false) ? "*" : "")];
    std::string out;
    for (const auto& entry : types) out += (out.empty() ? "" : " ") + entry.first + ":" + std::to_string(entry.second);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 300;
    const int every = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    // "mix" (default), or every cycle the same: "full", "ready" (destroyed right after ready),
    // "once" (destroyed at once).
    const std::string mode = argc > 3 ? argv[3] : "mix";
    kqb_addCLISwitch("--kq-page-backend=chromium");
    kqb_setCallbacksEnabled(true);
    KQBInitSettings settings{"", "", "", "", "/tmp/kq-cycle-memory.log", 0, 1};
    kqb_init(settings);
    if (!engine::EngineRunning()) {
        std::fprintf(stderr, "Chromium did not start (see /tmp/kq-cycle-memory.log)\n");
        return 1;
    }
    const std::string html = "<html><body style='background:rgb(20,40,60)'><p>cycle</p></body></html>";
    std::printf("cycle  host_rss_mb  chromium_rss_mb  registered  seconds  targets\n");
    const auto start = Clock::now();
    const int warm = std::min(200, cycles / 2);
    double warm_host = 0, warm_chromium = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        const bool report = cycle % every == 0 || cycle == warm || cycle == cycles;
        if (report) {
            const double host = RssMb("/proc/self/statm");
            const double chromium = RssMb("/proc/" + std::to_string(engine::ChromiumProcessId()) + "/statm");
            std::printf("%5d  %11.1f  %15.1f  %10d  %7.1f  %s\n", cycle, host, chromium, kqb_numBrowsers(),
                        std::chrono::duration<double>(Clock::now() - start).count(), Targets().c_str());
            if (cycle == warm) {
                warm_host = host;
                warm_chromium = chromium;
            }
            if (cycle == cycles && cycles > warm)
                std::printf("growth after cycle %d: host %+.4f MB/cycle, chromium main %+.4f MB/cycle\n", warm,
                            (host - warm_host) / (cycles - warm), (chromium - warm_chromium) / (cycles - warm));
            std::fflush(stdout);
        }
        if (cycle == cycles) break;
        const int id = kqb_createBrowser(KQBBrowserSettings{255, 255, 255, 255, 1});
        kqb_registerChangeCallback(id, OnChange);
        const bool once = mode == "once" || (mode == "mix" && cycle % 5 == 4);
        const bool ready = mode == "ready" || (mode == "mix" && cycle % 3 == 2);
        if (once) {
            kqb_destoryBrowser(id);
        } else {
            kqb_setReadyCallback(id, OnReady);
            if (!Wait([&] { return g_ready == id; })) std::fprintf(stderr, "cycle %d: no ready\n", cycle);
            if (!ready) {
                kqb_resize(id, 320, 240);
                kqb_goToHTML(id, html.c_str(), "http://cycle.test/page.html");
                if (!Wait([&] { return g_loaded == id; })) std::fprintf(stderr, "cycle %d: no load end\n", cycle);
                if (!Wait([&] { return kqb_getImage(id, false).pixels != nullptr; }))
                    std::fprintf(stderr, "cycle %d: no frame\n", cycle);
            }
            kqb_destoryBrowser(id);
        }
        if (!Wait([&] { return g_closed == id; })) std::fprintf(stderr, "cycle %d: no close\n", cycle);
    }
    kqb_shutdown();
    return 0;
}
