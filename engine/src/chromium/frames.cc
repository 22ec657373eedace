#include "src/chromium/frames.h"

#include <spng.h>
#include <algorithm>
#include <cstring>
#include <turbojpeg.h>

#include "include/base/cef_logging.h"
#include "src/core/base64.h"

namespace kqengine {
namespace {

// The pixel loops get an AVX2 build beside the baseline one, picked when the engine loads (not
// under the thread sanitizer, whose runtime is not up yet when the choice is made).
#if defined(__SANITIZE_THREAD__)
#define KQ_VECTOR_CLONES
#else
#define KQ_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint32_t Words8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));
typedef float Floats8 __attribute__((vector_size(32)));

// Pixels are looked at in runs of this many: a run that is all opaque only swaps red and blue.
constexpr int kRun = 64;

inline uint32_t SwapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu); }

// Opaque RGB to BGRA, four pixels a step (a 16-byte load covers them and a third of the next).
KQ_VECTOR_CLONES void RgbToBgra(const uint8_t* __restrict rgb, uint8_t* __restrict bgra, int n) {
  const Bytes16 order = {2, 1, 0, 0, 5, 4, 3, 0, 8, 7, 6, 0, 11, 10, 9, 0};
  const Bytes16 opaque = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  const Bytes16 colour = ~opaque;
  int i = 0;
  for (; i + 6 <= n; i += 4) {
    Bytes16 v;
    std::memcpy(&v, rgb + 3 * i, sizeof v);
    const Bytes16 out = (__builtin_shuffle(v, order) & colour) | opaque;
    std::memcpy(bgra + 4 * i, &out, sizeof out);
  }
  for (; i < n; ++i) {
    bgra[4 * i] = rgb[3 * i + 2];
    bgra[4 * i + 1] = rgb[3 * i + 1];
    bgra[4 * i + 2] = rgb[3 * i];
    bgra[4 * i + 3] = 255;
  }
}

// Eight RGBA pixels with premultiplied alpha to BGRA with straight alpha, in place: each colour
// becomes min(255, (c * 255 + a / 2) / a), and 0 where a is 0. The quotient of two integers below
// 2^24 is rounded to the nearest float, never across the next integer, so truncating it is exact.
inline void Unpremultiply8(uint32_t* p) {
  Words8 v;
  std::memcpy(&v, p, sizeof v);
  const Ints8 a = reinterpret_cast<Ints8>(v >> 24);
  const Ints8 none = a == 0;
  const Floats8 divisor = __builtin_convertvector(a - none, Floats8);  // 1 where a is 0
  const Ints8 half = a >> 1;
  Words8 out = v >> 24 << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const Ints8 c = reinterpret_cast<Ints8>((v >> shift) & 255u);
    Ints8 q = __builtin_convertvector(__builtin_convertvector(c * 255 + half, Floats8) / divisor, Ints8);
    const Ints8 over = q > 255;
    q = ((q & ~over) | (255 & over)) & ~none;
    out |= reinterpret_cast<Words8>(q) << (16 - shift);  // R, G, B land at bytes 2, 1, 0
  }
  std::memcpy(p, &out, sizeof out);
}

// RGBA to BGRA in place, turning premultiplied alpha into straight alpha where asked.
KQ_VECTOR_CLONES void RgbaToBgra(uint8_t* pixels, int n, bool premultiplied) {
  for (int start = 0; start < n; start += kRun) {
    const int count = std::min(kRun, n - start);
    uint32_t* p = reinterpret_cast<uint32_t*>(pixels) + start;
    uint32_t all = 0xFFFFFFFFu;
    for (int k = 0; k < count; ++k) all &= p[k];
    if (!premultiplied || all >> 24 == 0xFF) {
      for (int k = 0; k < count; ++k) p[k] = SwapRedBlue(p[k]);
      continue;
    }
    int k = 0;
    for (; k + 8 <= count; k += 8)
      Unpremultiply8(p + k);
    if (k < count) {
      // The rest through the same code on a padded copy.
      uint32_t rest[8] = {};
      std::memcpy(rest, p + k, (count - k) * 4);
      Unpremultiply8(rest);
      std::memcpy(p + k, rest, (count - k) * 4);
    }
  }
}

bool DecodePng(const std::string& data, int max_side, bool premultiplied, DecodedFrame* out) {
  // The frame comes from our own browser over a pipe: checksums buy nothing here, and skipping
  // them is a good part of the decode time.
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
  if (!ctx)
    return false;
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
  bool ok = false;
  spng_ihdr ihdr;
  size_t size = 0;
  if (spng_set_png_buffer(ctx, data.data(), data.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      ihdr.width > 0 && ihdr.height > 0 && ihdr.width <= static_cast<uint32_t>(max_side) &&
      ihdr.height <= static_cast<uint32_t>(max_side) &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 &&
      size == static_cast<size_t>(ihdr.width) * ihdr.height * 4) {
    const int width = static_cast<int>(ihdr.width);
    const int height = static_cast<int>(ihdr.height);
    const size_t stride = static_cast<size_t>(width) * 4;
    out->bgra.resize(size);  // a reused frame of this size is not cleared
    uint8_t* pixels = out->bgra.data();
    spng_trns trns;
    const bool has_trns = spng_get_trns(ctx, &trns) == 0;
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
      // Row by row, each converted while it is still in the cache. Opaque frames (RGB, as
      // Chromium sends them) are decoded as they are stored and widened to BGRA in one step.
      const bool rgb = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 && !has_trns;
      std::vector<uint8_t> rgb_row(rgb ? static_cast<size_t>(width) * 3 : 0);
      const int fmt = rgb ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
      ok = spng_decode_image(ctx, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE | (rgb ? 0 : SPNG_DECODE_TRNS)) == 0;
      for (int y = 0; ok && y < height; ++y) {
        uint8_t* row = pixels + y * stride;
        const int ret = rgb ? spng_decode_row(ctx, rgb_row.data(), rgb_row.size()) : spng_decode_row(ctx, row, stride);
        ok = ret == 0 || (ret == SPNG_EOI && y == height - 1);
        if (!ok)
          break;
        if (rgb)
          RgbToBgra(rgb_row.data(), row, width);
        else
          RgbaToBgra(row, width, premultiplied);
      }
    } else {
      ok = spng_decode_image(ctx, pixels, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
      if (ok)
        for (int y = 0; y < height; ++y)
          RgbaToBgra(pixels + y * stride, width, premultiplied);
    }
    if (ok) {
      out->width = width;
      out->height = height;
    }
  }
  spng_ctx_free(ctx);
  return ok;
}

bool DecodeJpeg(const std::string& data, int max_side, DecodedFrame* out) {
  tjhandle handle = tjInitDecompress();
  if (!handle)
    return false;
  bool ok = false;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned long size = static_cast<unsigned long>(data.size());
  if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) == 0 && width > 0 &&
      height > 0 && width <= max_side && height <= max_side) {
    out->bgra.resize(static_cast<size_t>(width) * height * 4);
    if (tjDecompress2(handle, bytes, size, out->bgra.data(), width, width * 4, height, TJPF_BGRA,
                      TJFLAG_FASTDCT) == 0) {
      out->width = width;
      out->height = height;
      ok = true;
    }
  }
  tjDestroy(handle);
  return ok;
}

}  // namespace

// Frames that came back, kept for the next ones. While casting, frames come back about as fast
// as the decoder threads take them, so one for each thread is enough; more would only hold
// memory while the page is still.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  explicit FramePool(size_t keep) : keep_(keep) {}

  std::shared_ptr<DecodedFrame> Take() {
    std::unique_ptr<DecodedFrame> frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        frame = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!frame)
      frame.reset(new DecodedFrame);
    std::shared_ptr<FramePool> self = shared_from_this();
    return std::shared_ptr<DecodedFrame>(frame.release(), [self](DecodedFrame* f) { self->Give(f); });
  }

 private:
  void Give(DecodedFrame* frame) {
    std::unique_ptr<DecodedFrame> owned(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < keep_)
      free_.push_back(std::move(owned));
  }

  const size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<DecodedFrame>> free_;  // guarded by mutex_
};

bool DecodeScreencastFrame(FrameFormat format, const std::string& encoded, int max_side, DecodedFrame* out) {
  return DecodePicture(format, encoded, max_side, true, out);
}

bool DecodePicture(FrameFormat format, const std::string& encoded, int max_side, bool premultiplied,
                   DecodedFrame* out) {
  return format == FrameFormat::kPng ? DecodePng(encoded, max_side, premultiplied, out)
                                     : DecodeJpeg(encoded, max_side, out);
}

FrameDecoder::FrameDecoder(FrameFormat format, int max_side, Deliver deliver, int threads)
    : format_(format),
      max_side_(max_side),
      deliver_(std::move(deliver)),
      pool_(std::make_shared<FramePool>(static_cast<size_t>(std::max(1, threads)))) {
  for (int i = 0; i < std::max(1, threads); ++i)
    threads_.emplace_back([this] { Run(); });
}

FrameDecoder::~FrameDecoder() { Stop(); }

void FrameDecoder::Push(std::string base64, uint64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_)
    return;
  if (has_waiting_)
    ++dropped_;
  waiting_ = std::move(base64);
  waiting_sequence_ = sequence;
  has_waiting_ = true;
  cv_.notify_one();
}

void FrameDecoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  for (std::thread& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
}

uint64_t FrameDecoder::decoded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_;
}

uint64_t FrameDecoder::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void FrameDecoder::Run() {
  std::string encoded;
  std::string base64;
  uint64_t sequence = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || has_waiting_; });
      if (stop_)
        return;
      base64.swap(waiting_);
      sequence = waiting_sequence_;
      has_waiting_ = false;
    }
    std::shared_ptr<DecodedFrame> frame = pool_->Take();
    frame->sequence = sequence;
    if (!Base64Decode(base64, &encoded) || !DecodeScreencastFrame(format_, encoded, max_side_, frame.get())) {
      LOG(WARNING) << "Screencast frame that does not decode dropped";
      continue;
    }
    std::lock_guard<std::mutex> order(deliver_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_)
        return;
      ++decoded_;
      if (sequence < delivered_sequence_) {
        ++dropped_;  // the other thread already delivered a newer picture
        continue;
      }
      delivered_sequence_ = sequence;
    }
    deliver_(std::move(frame));
  }
}

void ScaleFrame(const DecodedFrame& in, int width, int height, DecodedFrame* out) {
  out->width = width;
  out->height = height;
  out->sequence = in.sequence;
  out->bgra.assign(static_cast<size_t>(width) * height * 4, 0);
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0)
    return;
  // Source positions of pixel centres, in 1/256ths.
  auto positions = [](int from, int to, std::vector<int>* base, std::vector<int>* frac) {
    base->resize(to);
    frac->resize(to);
    for (int i = 0; i < to; ++i) {
      const double s = std::max(0.0, (i + 0.5) * from / to - 0.5);
      const int fixed = static_cast<int>(s * 256);
      (*base)[i] = std::min(fixed >> 8, from - 1);
      (*frac)[i] = (*base)[i] == from - 1 ? 0 : fixed & 0xFF;
    }
  };
  std::vector<int> xb, xf, yb, yf;
  positions(in.width, width, &xb, &xf);
  positions(in.height, height, &yb, &yf);
  const size_t stride = static_cast<size_t>(in.width) * 4;
  uint8_t* o = out->bgra.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* r0 = in.bgra.data() + yb[y] * stride;
    const uint8_t* r1 = yf[y] ? r0 + stride : r0;
    const int fy = yf[y];
    for (int x = 0; x < width; ++x, o += 4) {
      const uint8_t* a = r0 + xb[x] * 4;
      const uint8_t* b = r1 + xb[x] * 4;
      const int fx = xf[x];
      const int dx = fx ? 4 : 0;
      for (int c = 0; c < 4; ++c) {
        const int top = a[c] * (256 - fx) + a[c + dx] * fx;
        const int bottom = b[c] * (256 - fx) + b[c + dx] * fx;
        o[c] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
      }
    }
  }
}

}  // namespace kqengine
