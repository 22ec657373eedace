#include "PixelBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel words are read as little-endian");

namespace {

// Rows are converted in blocks of a fixed pixel count so that the compiler turns the block
// loop into vector code at the default optimisation level; the tail runs the same code one
// pixel at a time. The hot loops get an AVX2 build beside the baseline one, picked at load
// (not under the thread sanitizer, whose runtime is not up yet when the choice is made).
#if defined(__SANITIZE_THREAD__)
#define KQ_VECTOR_CLONES
#else
#define KQ_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

constexpr int kBlock = 16;

inline uint32_t bgraToRgba(const uint8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return (x & 0xFF00FF00u) | ((x & 0xFFu) << 16) | ((x >> 16) & 0xFFu);
}

KQ_VECTOR_CLONES void convertRow(uint32_t* __restrict dst, const uint8_t* __restrict src, int n) {
  int k = 0;
  for (; k + kBlock <= n; k += kBlock)
    for (int p = 0; p < kBlock; ++p) dst[k + p] = bgraToRgba(src + 4 * (k + p));
  for (; k < n; ++k) dst[k] = bgraToRgba(src + 4 * k);
}

// Eight pixels as sixteen 16-bit lanes: even lanes hold R | G << 8, odd lanes B | A << 8.
typedef uint16_t Lanes __attribute__((vector_size(32)));
constexpr int kLanePixels = 8;

// R, G and B become d.c * (255 - a) / 255 + s.c * a / 255, each product divided on its own.
// For A the rule d.A + a * (255 - d.A) / 255 gives the same value as the colour rule with
// s.c = 255, so the low and the high byte of every lane share one expression.
KQ_VECTOR_CLONES void blendUnits(uint8_t* __restrict d, const uint8_t* __restrict s, int units) {
  const Lanes alphaLane = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  const Lanes spread = {1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15};
  for (int u = 0; u < units; ++u) {
    Lanes src, dst;
    std::memcpy(&src, s + sizeof(Lanes) * u, sizeof(Lanes));
    std::memcpy(&dst, d + sizeof(Lanes) * u, sizeof(Lanes));
    const Lanes srcHigh = src >> 8;
    const Lanes a = __builtin_shuffle(srcHigh, spread);
    const Lanes ia = 255 - a;
    const Lanes low = (dst & 255) * ia / 255 + (src & 255) * a / 255;
    const Lanes high = (dst >> 8) * ia / 255 + (srcHigh | alphaLane) * a / 255;
    const Lanes out = low | (high << 8);
    std::memcpy(d + sizeof(Lanes) * u, &out, sizeof(Lanes));
  }
}

void blendRow(uint8_t* dst, const uint8_t* src, int n) {
  const int units = n / kLanePixels;
  blendUnits(dst, src, units);
  const int rest = n - units * kLanePixels;
  if (rest > 0) {
    // The tail runs through the same code on a padded copy.
    uint8_t d[sizeof(Lanes)] = {};
    uint8_t s[sizeof(Lanes)] = {};
    const size_t offset = static_cast<size_t>(units) * sizeof(Lanes);
    const size_t bytes = static_cast<size_t>(rest) * 4;
    std::memcpy(d, dst + offset, bytes);
    std::memcpy(s, src + offset, bytes);
    blendUnits(d, s, 1);
    std::memcpy(dst + offset, d, bytes);
  }
}

int clampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

void PixelBuffer::resize(int nw, int nh) {
  if (nw < 0 || nh < 0 || static_cast<int64_t>(nw) * nh > INT_MAX) nw = nh = 0;
  if (nw == w && nh == h) return;
  // Allocate before the size changes, so a failed allocation leaves a consistent buffer.
  pixels.assign(static_cast<size_t>(nw) * static_cast<size_t>(nh), 0u);
  w = nw;
  h = nh;
  dirty = false;
  ++changes;
}

void PixelBuffer::copyRows(const RenderData& src, int x0, int y0, int x1, int y1) {
  for (int i = y0; i < y1; ++i) {
    const uint8_t* s = src.buffer + (static_cast<size_t>(i) * src.w + x0) * 4;
    uint32_t* d = pixels.data() + static_cast<size_t>(h - 1 - i) * w + x0;
    convertRow(d, s, x1 - x0);
  }
}

void PixelBuffer::copyFrom(const RenderData& src, const CefRenderHandler::RectList& rects) {
  if (src.buffer) {
    const int64_t maxX = std::min(w, src.w);
    const int64_t maxY = std::min(h, src.h);
    for (const CefRect& r : rects) {
      const int64_t x0 = std::max<int64_t>(r.x, 0);
      const int64_t y0 = std::max<int64_t>(r.y, 0);
      const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(r.x) + r.width, maxX);
      const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(r.y) + r.height, maxY);
      if (x0 < x1 && y0 < y1)
        copyRows(src, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1),
                 static_cast<int>(y1));
    }
  }
  dirty = true;
  ++changes;
}

void PixelBuffer::copyFrom(const RenderData& src) {
  if (src.buffer && w > 0 && h > 0) copyRows(src, 0, 0, std::min(w, src.w), std::min(h, src.h));
  dirty = true;
  ++changes;
}

void PixelBuffer::copyFrom(const PixelBuffer& src) {
  if (&src != this && src.w == w && src.h == h && !pixels.empty())
    std::memcpy(pixels.data(), src.pixels.data(), pixels.size() * sizeof(uint32_t));
  dirty = true;
  ++changes;
}

void PixelBuffer::blendFrom(const PixelBuffer& src, int destX, int destY) {
  const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(destY));
  const int64_t i1 = std::min<int64_t>(src.h, static_cast<int64_t>(h) - destY);
  const int64_t j0 = std::max<int64_t>(0, -static_cast<int64_t>(destX));
  const int64_t j1 = std::min<int64_t>(src.w, static_cast<int64_t>(w) - destX);
  if (&src != this && i0 < i1 && j0 < j1) {
    const int n = static_cast<int>(j1 - j0);
    for (int64_t i = i0; i < i1; ++i) {
      const uint8_t* s = src.bytes() + static_cast<size_t>(i * src.w + j0) * 4;
      uint8_t* d = bytes() + static_cast<size_t>((destY + i) * w + destX + j0) * 4;
      blendRow(d, s, n);
    }
  }
  dirty = true;
  ++changes;
}

void BrowserImage::resize(int w, int h) {
  dirty = true;
  ++changes;
  base.resize(w, h);
}

void BrowserImage::setPopupVisible(bool visible) {
  if (visible == popupVisible) return;
  popupVisible = visible;
  dirty = true;
  ++changes;
}

void BrowserImage::setPopupLocation(const CefRect& rect) {
  // Kept one pixel short of the flush position, as the hosts have always been given it.
  int64_t x = std::max(rect.x, 0);
  int64_t y = std::max(rect.y, 0);
  if (x + rect.width > base.w) x = static_cast<int64_t>(base.w) - rect.width - 1;
  if (y + rect.height > base.h) y = static_cast<int64_t>(base.h) - rect.height - 1;
  popupLocation = CefRect(static_cast<int>(x), static_cast<int>(y), rect.width, rect.height);
  dirty = true;
  ++changes;
  popup.resize(rect.width, rect.height);
}

void BrowserImage::setDialogVisible(bool show, BrowserImage* image) {
  BrowserImage* next = show ? image : nullptr;
  const bool visible = next != nullptr;
  if (visible == dialogVisible && next == dialog) return;
  dialog = next;
  dialogVisible = visible;
  dirty = true;
  ++changes;
}

void BrowserImage::appendStamp(std::vector<uint64_t>& out) const {
  out.push_back(changes);
  out.push_back(base.changes);
  out.push_back(popup.changes);
  if (dialog) dialog->appendStamp(out);
}

std::vector<uint64_t> BrowserImage::stamp() const {
  std::vector<uint64_t> out;
  appendStamp(out);
  return out;
}

bool BrowserImage::isDirty() {
  dirty = dirty || base.dirty;
  if (popupVisible) dirty = dirty || popup.dirty;
  if (dialogVisible) {
    const bool overlayChanged = dialog->isDirty();  // always asked, so the overlay latches too
    dirty = dirty || overlayChanged;
    // A change the overlay's flags no longer show still counts until this image is fetched.
    dirty = dirty || stamp() != fetchedStamp;
  }
  return dirty;
}

void BrowserImage::clearDirty() {
  base.dirty = false;
  popup.dirty = false;
  dirty = false;
  if (dialog) dialog->clearDirty();
  // Only read while an overlay is shown; setting one counts as a change anyway.
  if (dialog)
    fetchedStamp = stamp();
  else
    fetchedStamp.clear();
}

PixelBuffer& BrowserImage::getFrame() {
  const bool changed = isDirty();
  if (!popupVisible && !dialogVisible) return base;
  std::vector<uint64_t> now = stamp();
  if (!changed && now == composedStamp) return frame;
  composedStamp = std::move(now);
  if (frame.w != base.w || frame.h != base.h) frame.resize(base.w, base.h);
  frame.copyFrom(base);
  if (popupVisible) {
    const int64_t destY = static_cast<int64_t>(base.h) - popupLocation.height - popupLocation.y;
    frame.blendFrom(popup, popupLocation.x, clampToInt(destY));
  }
  if (dialogVisible) {
    // Composed even when its size keeps it out: this fetch clears the overlay's flags, so
    // the overlay's own next fetch relies on its composite being current.
    PixelBuffer& overlayFrame = dialog->getFrame();
    if (dialog->base.w == base.w && dialog->base.h == base.h) frame.blendFrom(overlayFrame, 0, 0);
  }
  return frame;
}
