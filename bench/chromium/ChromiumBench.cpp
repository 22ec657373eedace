// Frames of real pages on Chromium, through the C interface in multi-threaded mode.
//   FramesReachingOnPaint: an animating page; counters: fps Chromium sent, fps handed to OnPaint,
//     and their ratio (goal >= 0.95).
//   DomChangeLatency: a script changes the page; counters: ms to the first kqb_getImage showing it,
//     ms to the arrival of the screencast frame that showed it (Chromium's own), the difference and
//     the frame interval (goal: difference <= one interval).
//   Decode vs Memcpy: decoding one screencast frame of a page of text against copying its pixels.
//   FrameCpuVersusMinimalClient: the CPU the host spends on one screencast frame (Base64, decode,
//     conversion, the library's copy in OnPaint) against what a minimal client spends on the same
//     frame (Base64 and a libspng decode into RGBA), the two in turn; counter x_minimal_client
//     (goal <= 1.3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <spng.h>
#include <time.h>
#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PixelBuffer.h"
#include "kqb/kqb_api.h"
#include "src/core/base64.h"
#include "src/chromium/frames.h"
#include "src/chromium/backend.h"
#include "testing/engine_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = kqengine::testing;

// A page of text, with a blinking mark so that frames keep coming.
const char* const kBlink =
    "<div id='m' style='position:fixed;right:0;bottom:0;width:4px;height:4px;background:red'></div>"
    "<script>setInterval(() => { const m = document.getElementById('m'); "
    "m.style.visibility = m.style.visibility ? '' : 'hidden'; }, 30)</script>";

const char* const kAnimated = R"PAGE(<html><body style="margin:0;background:#203040">
<canvas id="c" style="position:absolute;left:0;top:0;width:100%;height:100%"></canvas>
<script>
  const c = document.getElementById('c');
  function draw(t) {
    c.width = innerWidth; c.height = innerHeight;
    const g = c.getContext('2d');
    g.fillStyle = 'hsl(' + (t / 10 % 360) + ',60%,40%)';
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = 'white';
    g.fillRect((t / 3) % (c.width - 100), c.height / 2 - 50, 100, 100);
    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);
</script></body></html>)PAGE";

std::string TextPage() {
    std::string html = "<html><body style='margin:8px;font:14px serif;background:white;color:#111'>";
    for (int i = 0; i < 400; ++i)
        html += "The quick brown fox jumps over the lazy dog, paragraph " + std::to_string(i) + ". ";
    return html + kBlink + "</body></html>";
}

int g_ready = 0;
// The interval between screencast frames of the animating page, by width, from the rate benchmark.
std::map<int, double> g_interval_ms;
void OnReady(int id) { g_ready = id; }

// One engine for the process, on Chromium; null figures when Chromium cannot start.
bool Engine() {
    static bool started = [] {
        kqb_addCLISwitch("--kq-page-backend=chromium");
        KQBInitSettings settings{"", "", "", "", "/tmp/kq-bench-chromium.log", 0, 1};
        kqb_init(settings);
        return engine::EngineRunning();
    }();
    return started;
}

struct Page {
    int id = 0;
    int engine_id = 0;
};

Page OpenPage(int width, int height, const std::string& html) {
    Page page;
    g_ready = 0;
    page.id = kqb_createBrowser(KQBBrowserSettings{255, 255, 255, 255, 1});
    kqb_setReadyCallback(page.id, OnReady);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (g_ready != page.id && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kqb_resize(page.id, width, height);
    kqb_goToHTML(page.id, html.c_str(), "http://bench.test/page.html");
    // The engine browser is the newest one made.
    page.engine_id = engine::NewestBrowser() ? engine::NewestBrowser()->GetIdentifier() : 0;
    return page;
}

kqengine::ChromiumFrameStats Stats(const Page& page, bool keep = false) {
    kqengine::ChromiumFrameStats stats;
    engine::ChromiumFrameCounts(page.engine_id, keep, &stats);
    return stats;
}

void WaitForFrames(const Page& page, uint64_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Stats(page).painted < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void FramesReachingOnPaint(benchmark::State& state) {
    if (!Engine()) {
        state.SkipWithError("Chromium did not start");
        return;
    }
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Page page = OpenPage(width, height, kAnimated);
    WaitForFrames(page, 10);
    double received = 0, painted = 0, seconds = 0;
    for (auto _ : state) {
        const kqengine::ChromiumFrameStats before = Stats(page);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const kqengine::ChromiumFrameStats after = Stats(page);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        received += static_cast<double>(after.received - before.received);
        painted += static_cast<double>(after.painted - before.painted);
        state.SetIterationTime(1.0);
    }
    state.counters["sent_fps"] = received / seconds;
    state.counters["painted_fps"] = painted / seconds;
    state.counters["ratio"] = received > 0 ? painted / received : 0;
    if (received > 0) g_interval_ms[width] = 1000.0 * seconds / received;
    kqb_destoryBrowser(page.id);
}
BENCHMARK(FramesReachingOnPaint)->Args({1280, 720})->Args({1920, 1080})->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Whether the host's newest image has the given red value at its centre.
bool Shows(int id, int red) {
    KQBImage image = kqb_getImage(id, false);
    if (!image.pixels) return false;
    const auto* p = static_cast<const unsigned char*>(image.pixels) +
                    (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 4;
    return p[0] == red;
}

void DomChangeLatency(benchmark::State& state) {
    if (!Engine()) {
        state.SkipWithError("Chromium did not start");
        return;
    }
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Page page = OpenPage(width, height, "<html><body style='margin:0;background:rgb(0,0,0)'></body></html>");
    WaitForFrames(page, 1);
    double host_ms = 0, chromium_ms = 0;
    int n = 0;
    int red = 0;
    for (auto _ : state) {
        red = red == 200 ? 100 : 200;
        const std::string script = "document.body.style.background = 'rgb(" + std::to_string(red) + ",0,0)'";
        const auto start = Clock::now();
        kqb_evalJS(page.id, script.c_str(), "");
        const auto deadline = start + std::chrono::seconds(5);
        while (!Shows(page.id, red) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto seen = Clock::now();
        const kqengine::ChromiumFrameStats stats = Stats(page);
        const double host = std::chrono::duration<double, std::milli>(seen - start).count();
        const double own = std::chrono::duration<double, std::milli>(stats.painted_arrival - start).count();
        state.SetIterationTime(host / 1000.0);
        host_ms += host;
        chromium_ms += own;
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the page settle
    }
    state.counters["host_ms"] = host_ms / n;
    state.counters["chromium_ms"] = chromium_ms / n;
    state.counters["extra_ms"] = (host_ms - chromium_ms) / n;
    state.counters["frame_interval_ms"] = g_interval_ms.count(width) ? g_interval_ms[width] : 1000.0 / 60.0;
    kqb_destoryBrowser(page.id);
}
BENCHMARK(DomChangeLatency)->Args({1280, 720})->Args({1920, 1080})->Iterations(30)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One screencast frame of a page (of text unless given), Base64 as Chromium sent it: the largest
// of the first ten painted, as the first ones may come before the page's content is laid out.
std::string CapturedBase64(int width, int height, const std::string& html = TextPage()) {
    Page page = OpenPage(width, height, html);
    Stats(page, true);
    std::string base64;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (kqengine::ChromiumFrameStats s = Stats(page, true); s.painted < 10 && Clock::now() < deadline;
         s = Stats(page, true)) {
        if (s.last_encoded.size() > base64.size()) base64 = s.last_encoded;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kqb_destoryBrowser(page.id);
    return base64;
}

std::string CapturedFrame(int width, int height) {
    std::string encoded;
    kqengine::Base64Decode(CapturedBase64(width, height), &encoded);
    return encoded;
}

void Decode(benchmark::State& state) {
    if (!Engine()) {
        state.SkipWithError("Chromium did not start");
        return;
    }
    std::string encoded = CapturedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool jpeg = state.range(2) != 0;
    kqengine::DecodedFrame frame;
    if (jpeg) {
        // The same picture as JPEG at the backend's quality, as the JPEG switch would have it sent.
        if (!kqengine::DecodeScreencastFrame(kqengine::FrameFormat::kPng, encoded, 16384, &frame)) {
            state.SkipWithError("frame does not decode");
            return;
        }
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, frame.bgra.data(), frame.width, frame.width * 4, frame.height, TJPF_BGRA, &out, &size,
                    TJSAMP_420, 80, 0);
        encoded.assign(reinterpret_cast<char*>(out), size);
        tjFree(out);
        tjDestroy(handle);
    }
    const kqengine::FrameFormat format = jpeg ? kqengine::FrameFormat::kJpeg : kqengine::FrameFormat::kPng;
    for (auto _ : state) {
        if (!kqengine::DecodeScreencastFrame(format, encoded, 16384, &frame)) {
            state.SkipWithError("frame does not decode");
            return;
        }
        benchmark::DoNotOptimize(frame.bgra.data());
    }
    state.counters["encoded_KB"] = encoded.size() / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.bgra.size()));
}
BENCHMARK(Decode)->ArgNames({"w", "h", "jpeg"})->Args({1280, 720, 0})->Args({1920, 1080, 0})
    ->Args({1280, 720, 1})->Args({1920, 1080, 1})->Unit(benchmark::kMillisecond);

void Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 4;
    std::vector<uint8_t> from(size, 1), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(Memcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// What a minimal client does with a frame: Base64, then libspng into RGBA (into a buffer it keeps),
// with the same checksum settings as the engine so that only the work after decoding differs.
bool MinimalClientDecode(const std::string& base64, std::string* encoded, std::vector<uint8_t>* rgba) {
    if (!kqengine::Base64Decode(base64, encoded)) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
    spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
    size_t size = 0;
    bool ok = spng_set_png_buffer(ctx, encoded->data(), encoded->size()) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        if (rgba->size() != size) rgba->resize(size);
        ok = spng_decode_image(ctx, rgba->data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

void FrameCpuVersusMinimalClient(benchmark::State& state) {
    if (!Engine()) {
        state.SkipWithError("Chromium did not start");
        return;
    }
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::string base64 = CapturedBase64(width, height, state.range(2) ? std::string(kAnimated) : TextPage());
    std::string encoded;
    std::vector<uint8_t> rgba;
    if (!MinimalClientDecode(base64, &encoded, &rgba)) {
        state.SkipWithError("frame does not decode");
        return;
    }
    // The host's side: the engine's decoder thread, and the library's copy in OnPaint, run here on
    // that thread too, so that its CPU clock between two deliveries is all a frame costs.
    PixelBuffer view;
    view.resize(width, height);
    const CefRenderHandler::RectList rects{CefRect(0, 0, width, height)};
    std::mutex m;
    std::condition_variable cv;
    uint64_t delivered = 0;
    double cpuAtDelivery = 0;
    kqengine::FrameDecoder decoder(kqengine::FrameFormat::kPng, 16384, [&](std::shared_ptr<kqengine::DecodedFrame> f) {
        view.copyFrom(RenderData{f->bgra.data(), f->width, f->height}, rects);
        f.reset();  // as the page lets go of its previous frame
        std::lock_guard<std::mutex> lock(m);
        cpuAtDelivery = ThreadCpuSeconds();
        ++delivered;
        cv.notify_all();
    }, 1);
    auto frame = [&](uint64_t n) {
        decoder.Push(base64, n);
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return delivered == n; });
    };
    uint64_t n = 0;
    // Two frames first, so that the clock reading of the one before is there and buffers are warm.
    if (!frame(++n) || !frame(++n)) {
        state.SkipWithError("frame not delivered");
        return;
    }
    double host = 0, client = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        MinimalClientDecode(base64, &encoded, &rgba);
        benchmark::DoNotOptimize(rgba.data());
        const double c = ThreadCpuSeconds() - c0;
        double before;
        {
            std::lock_guard<std::mutex> lock(m);
            before = cpuAtDelivery;
        }
        if (!frame(++n)) {
            state.SkipWithError("frame not delivered");
            return;
        }
        double h;
        {
            std::lock_guard<std::mutex> lock(m);
            h = cpuAtDelivery - before;
        }
        host += h;
        client += c;
        state.SetIterationTime(h);
    }
    state.counters["host_ms"] = 1000 * host / static_cast<double>(state.iterations());
    state.counters["client_ms"] = 1000 * client / static_cast<double>(state.iterations());
    state.counters["x_minimal_client"] = client > 0 ? host / client : 0;
    state.counters["encoded_KB"] = encoded.size() / 1024.0;
}
BENCHMARK(FrameCpuVersusMinimalClient)->ArgNames({"w", "h", "animated"})->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})->Args({1280, 720, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kqb_shutdown();
    return 0;
}
