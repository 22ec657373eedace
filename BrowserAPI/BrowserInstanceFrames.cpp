// Frames of a browser: the render handler, the host's view size, frame fetches and overlays.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BrowserInstance.h"
#include "include/base/cef_logging.h"

namespace {

uint64_t packSize(int w, int h) {
  return static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32 | static_cast<uint32_t>(h);
}

}  // namespace

void BrowserInstance::resize(int newWidth, int newHeight) {
  // Refused before anything is allocated: the engine would not paint such a view.
  if (newWidth < 0 || newHeight < 0 || newWidth > maxViewSide || newHeight > maxViewSide) {
    debug(("Refused view size " + std::to_string(newWidth) + "x" + std::to_string(newHeight) +
           " for browser " + std::to_string(id))
              .c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(imageLock);
  // The buffer first: should it fail to grow, the view size still describes it.
  image.resize(newWidth, newHeight);
  width = newWidth;
  height = newHeight;
  viewSize.store(packSize(newWidth, newHeight));
  CefRefPtr<CefBrowser> engineBrowser = getBrowser();
  if (engineBrowser && isAlive()) engineBrowser->GetHost()->WasResized();
}

bool BrowserInstance::GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& rect) {
  if (!windowless) return false;
  // No lock: resize holds imageLock while the engine may ask for the rectangle. The packed
  // word keeps width and height of one resize together.
  const uint64_t size = viewSize.load();
  rect = CefRect(0, 0, static_cast<int>(size >> 32), static_cast<int>(static_cast<uint32_t>(size)));
  return true;
}

bool BrowserInstance::GetScreenInfo(CefRefPtr<CefBrowser> /*browser*/, CefScreenInfo& /*info*/) {
  return false;
}

void BrowserInstance::OnPopupShow(CefRefPtr<CefBrowser> /*browser*/, bool show) {
  std::lock_guard<std::mutex> lock(imageLock);
  image.setPopupVisible(show);
}

void BrowserInstance::OnPopupSize(CefRefPtr<CefBrowser> /*browser*/, const CefRect& rect) {
  std::lock_guard<std::mutex> lock(imageLock);
  image.setPopupLocation(rect);
}

void BrowserInstance::OnPaint(CefRefPtr<CefBrowser> /*browser*/, PaintElementType type,
                              const RectList& dirtyRects, const void* buffer, int paintWidth,
                              int paintHeight) {
  std::lock_guard<std::mutex> lock(imageLock);
  const RenderData data{static_cast<const uint8_t*>(buffer), paintWidth, paintHeight};
  if (type == PET_POPUP) {
    if (paintWidth != image.popup.w || paintHeight != image.popup.h) {
      LOG(WARNING) << "OnPaint: Popup size mismatch, expected " << image.popup.w << "x"
                   << image.popup.h << ", got " << paintWidth << "x" << paintHeight;
      return;
    }
    image.popup.copyFrom(data, dirtyRects);
  } else {
    if (paintWidth != width || paintHeight != height) {
      LOG(WARNING) << "OnPaint: Base size mismatch, expected " << width << "x" << height
                   << ", got " << paintWidth << "x" << paintHeight;
      return;
    }
    image.base.copyFrom(data, dirtyRects);
  }
}

KQBImage BrowserInstance::getImage(bool force) {
  // The overlay chain is composed under the lock of every browser in it, taken from this one
  // down: overlays never form a cycle (setOverlay refuses one), so this order cannot deadlock.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.emplace_back(imageLock);
  for (BrowserInstance* o = overlay.get(); o; o = o->overlay.get()) locks.emplace_back(o->imageLock);

  const bool changed = image.isDirty() || force;
  PixelBuffer& buf = image.getFrame();
  KQBImage result{nullptr, buf.w, buf.h};
  if (changed && !buf.pixels.empty()) result.pixels = buf.pixels.data();
  image.clearDirty();
  return result;
}

void BrowserInstance::setOverlay(CefRefPtr<BrowserInstance> newOverlay) {
  bool refused = false;
  CefRefPtr<BrowserInstance> previous;
  {
    // Both locks together: the other browser's overlay is read under its own lock, and two
    // browsers naming each other at once must not both succeed.
    std::unique_lock<std::mutex> own(imageLock, std::defer_lock);
    std::unique_lock<std::mutex> other;
    if (newOverlay && newOverlay.get() != this) {
      other = std::unique_lock<std::mutex>(newOverlay->imageLock, std::defer_lock);
      std::lock(own, other);
    } else {
      own.lock();
    }
    // A browser as its own overlay would make composition recurse; it is refused the same way.
    if (newOverlay && (newOverlay.get() == this || newOverlay->overlay)) {
      refused = true;
      newOverlay = nullptr;
    }
    previous = overlay;
    overlay = newOverlay;
    image.setDialogVisible(overlay != nullptr, overlay ? &overlay->image : nullptr);
  }
  // The old overlay may be the last reference to its browser; it goes outside the locks.
  previous = nullptr;
  if (refused) debug("Cannot set our overlay to a browser with an overlay");
}
