// Frame-buffer speed against memcpy of the same bytes, measured side by side in each run.
// Every benchmark alternates memcpy and the operation under test and reports the ratio of
// their times as the counter "x_memcpy".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "PixelBuffer.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr size_t kBytes = size_t(kW) * kH * 4;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
  return v;
}

void fill(PixelBuffer& b, int w, int h, unsigned seed) {
  b.resize(w, h);
  auto bytes = pattern(size_t(w) * h * 4, seed);
  std::memcpy(b.bytes(), bytes.data(), bytes.size());
}

// Runs op and a memcpy of kBytes between the same two buffers in turn; the benchmark's time
// is op's.
template <typename Op>
void versusMemcpy(benchmark::State& state, uint8_t* to, const uint8_t* from, Op op) {
  double memcpySeconds = 0, opSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::memcpy(to, from, kBytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    op();
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    const double m = std::chrono::duration<double>(t1 - t0).count();
    const double o = std::chrono::duration<double>(t2 - t1).count();
    memcpySeconds += m;
    opSeconds += o;
    state.SetIterationTime(o);
  }
  state.counters["x_memcpy"] = opSeconds / memcpySeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_CopyFromFullPaint(benchmark::State& state) {
  PixelBuffer buf;
  buf.resize(kW, kH);
  std::vector<uint8_t> paint = pattern(kBytes, 3);
  const RenderData src{paint.data(), kW, kH};
  const CefRenderHandler::RectList rects{CefRect(0, 0, kW, kH)};
  versusMemcpy(state, buf.bytes(), paint.data(), [&] {
    buf.copyFrom(src, rects);
    benchmark::DoNotOptimize(buf.pixels.data());
  });
}

void BM_BlendFromFullSize(benchmark::State& state) {
  PixelBuffer dst, src;
  fill(dst, kW, kH, 1);
  fill(src, kW, kH, 2);
  versusMemcpy(state, dst.bytes(), src.bytes(), [&] {
    dst.blendFrom(src, 0, 0);
    benchmark::DoNotOptimize(dst.pixels.data());
  });
}

void BM_GetFrameWithPopup(benchmark::State& state) {
  BrowserImage image;
  image.resize(kW, kH);
  fill(image.base, kW, kH, 4);
  image.setPopupVisible(true);
  image.setPopupLocation(CefRect(300, 200, 400, 600));
  fill(image.popup, 400, 600, 5);
  image.getFrame();  // sizes the composite
  versusMemcpy(state, image.frame.bytes(), image.base.bytes(), [&] {
    image.base.dirty = true;  // as after a page paint
    PixelBuffer& f = image.getFrame();
    benchmark::DoNotOptimize(f.pixels.data());
    image.clearDirty();
  });
}

}  // namespace

BENCHMARK(BM_CopyFromFullPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendFromFullSize)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetFrameWithPopup)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
