/*
 * Turns Base64 screencast frames, PNG or JPEG, into BGRA pictures with straight alpha on worker
 * threads, and resizes such pictures bilinearly. Push keeps one waiting frame and wakes a worker;
 * Run takes it, decodes it without holding a lock, and delivers it unless a picture with a higher
 * sequence went out first. mutex_ guards the waiting slot, the counters and the stop flag, while
 * deliver_mutex_ keeps deliveries in order and is taken before mutex_. The decoders and ScaleFrame
 * fill a caller's DecodedFrame and work without a FrameDecoder.
 */
#include "src/chromium_frames.h"

#include <spng.h>
#include <algorithm>
#include <cstring>
#include <turbojpeg.h>

#include "include/base/cef_logging.h"
#include "src/base64.h"

namespace kqengine {
namespace {

// On false, |out| may hold a resized buffer while its width and height are unchanged, so its
// contents mean nothing.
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
  // The header is checked before the pixel buffer is allocated, because a small file can declare a
  // huge picture.
  if (spng_set_png_buffer(ctx, data.data(), data.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      ihdr.width > 0 && ihdr.height > 0 && ihdr.width <= static_cast<uint32_t>(max_side) &&
      ihdr.height <= static_cast<uint32_t>(max_side) &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 &&
      size == static_cast<size_t>(ihdr.width) * ihdr.height * 4) {
    out->bgra.resize(size);
    if (spng_decode_image(ctx, out->bgra.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0) {
      out->width = static_cast<int>(ihdr.width);
      out->height = static_cast<int>(ihdr.height);
      ok = true;
    }
  }
  spng_ctx_free(ctx);
  if (!ok)
    return false;
  // RGBA with premultiplied alpha to BGRA with straight alpha; opaque pixels (nearly all of
  // them) only swap red and blue.
  uint8_t* p = out->bgra.data();
  uint8_t* end = p + out->bgra.size();
  for (; p < end; p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if ((v >> 24) == 0xFF) {
      // Loaded little-endian, red is the low byte and alpha the top one: 0xFF332211 becomes
      // 0xFF112233, which is stored as B, G, R, A.
      v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
      std::memcpy(p, &v, 4);
      continue;
    }
    const unsigned a = p[3];
    if (!premultiplied) {
      std::swap(p[0], p[2]);
      continue;
    }
    // Without this case the divisions below would divide by zero.
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    // Adding half the divisor rounds to nearest: alpha 128 with a stored 64 gives (16320 + 64) /
    // 128 = 128. The clamp catches a colour larger than its alpha.
    const unsigned half = a / 2;
    const uint8_t r = static_cast<uint8_t>(std::min(255u, (p[0] * 255u + half) / a));
    const uint8_t g = static_cast<uint8_t>(std::min(255u, (p[1] * 255u + half) / a));
    const uint8_t b = static_cast<uint8_t>(std::min(255u, (p[2] * 255u + half) / a));
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  return true;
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
    // Rows are packed without padding, as the pitch below says. TJPF_BGRA fills alpha with 255, so
    // no alpha pass follows.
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

bool DecodeScreencastFrame(FrameFormat format, const std::string& encoded, int max_side, DecodedFrame* out) {
  return DecodePicture(format, encoded, max_side, true, out);
}

// |premultiplied| matters for PNG only, as JPEG has no alpha.
bool DecodePicture(FrameFormat format, const std::string& encoded, int max_side, bool premultiplied,
                   DecodedFrame* out) {
  return format == FrameFormat::kPng ? DecodePng(encoded, max_side, premultiplied, out)
                                     : DecodeJpeg(encoded, max_side, out);
}

FrameDecoder::FrameDecoder(FrameFormat format, int max_side, Deliver deliver, int threads)
    : format_(format), max_side_(max_side), deliver_(std::move(deliver)) {
  for (int i = 0; i < std::max(1, threads); ++i)
    threads_.emplace_back([this] { Run(); });
}

FrameDecoder::~FrameDecoder() { Stop(); }

void FrameDecoder::Push(std::string base64, uint64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_)
    return;
  // The slot holds one frame, so an untaken one is overwritten and counted as dropped.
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
  // Joined after mutex_ is released: a worker needs it to see stop_ and end.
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
    auto frame = std::make_shared<DecodedFrame>();
    frame->sequence = sequence;
    // A frame that fails here counts as neither decoded nor dropped.
    if (!Base64Decode(base64, &encoded) || !DecodeScreencastFrame(format_, encoded, max_side_, frame.get())) {
      LOG(WARNING) << "Screencast frame that does not decode dropped";
      continue;
    }
    // Held through deliver_, so that no other worker can deliver between the sequence check and
    // this delivery.
    std::lock_guard<std::mutex> order(deliver_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_)
        return;
      ++decoded_;
      // With two workers, frame 6 may finish after frame 7 was delivered; it then counts as both
      // decoded and dropped.
      if (sequence < delivered_sequence_) {
        ++dropped_;  // the other thread already delivered a newer picture
        continue;
      }
      delivered_sequence_ = sequence;
    }
    deliver_(std::move(frame));
  }
}

// |in| and |out| must be different frames, since |out| is overwritten before |in| is read. An
// empty source leaves |out| fully transparent.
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
      // Scaling 2 pixels to 4 gives positions 0, 0.25, 0.75 and 1.25. The last is clamped to pixel
      // 1 with fraction 0, so a nonzero fraction always has a next pixel to blend with.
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
      // At fraction 0 the pixel blends with itself, which avoids reading past the row's end.
      const int dx = fx ? 4 : 0;
      for (int c = 0; c < 4; ++c) {
        const int top = a[c] * (256 - fx) + a[c + dx] * fx;
        const int bottom = b[c] * (256 - fx) + b[c + dx] * fx;
        // Both weight pairs add up to 256, so the sum is scaled by 65536; adding 1 << 15 rounds
        // the shift to nearest.
        o[c] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
      }
    }
  }
}

}  // namespace kqengine
