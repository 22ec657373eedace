// Frame buffers of one browser: the page, the popup widget and their composite.
// Pixels are RGBA bytes, rows without padding, bottom row first (the form hosts receive).
#pragma once

#include <cstdint>
#include <vector>

#include "include/cef_render_handler.h"

// One paint buffer as the engine delivers it: BGRA bytes, top row first, valid during the paint.
struct RenderData {
  const uint8_t* buffer = nullptr;
  int w = 0;
  int h = 0;
};

class PixelBuffer {
 public:
  int w = 0;
  int h = 0;
  // w * h pixels; pixel (x, row y from the top) at index (h - 1 - y) * w + x, bytes R, G, B, A.
  std::vector<uint32_t> pixels;
  bool dirty = true;
  // Counts every change of size or contents; never cleared, unlike dirty.
  uint64_t changes = 0;

  // A new size clears to transparent black; the same size keeps the contents. Clears dirty.
  // Negative sizes and sizes whose pixel count does not fit an int give 0 x 0.
  void resize(int w, int h);

  // Copies the dirty rectangles of a paint, turning rows over and BGRA into RGBA.
  // Rectangles are clipped to both buffers.
  void copyFrom(const RenderData& src, const CefRenderHandler::RectList& rects);
  void copyFrom(const RenderData& src);
  // Copies a buffer of the same size; a buffer of another size copies nothing.
  void copyFrom(const PixelBuffer& src);

  // Draws src over this buffer with src's bottom-left pixel at column destX, row destY counted
  // from the bottom. The part of src that falls outside this buffer is left out.
  void blendFrom(const PixelBuffer& src, int destX, int destY);

  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels.data()); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(pixels.data()); }

 private:
  void copyRows(const RenderData& src, int x0, int y0, int x1, int y1);
};

class BrowserImage {
 public:
  PixelBuffer base;   // the page
  PixelBuffer popup;  // the popup widget
  PixelBuffer frame;  // page, popup and overlay composed; used only while one of those is shown
  bool dirty = true;
  bool popupVisible = false;
  bool dialogVisible = false;
  // The overlay browser's image; owned by that browser. Non-null exactly while dialogVisible.
  BrowserImage* dialog = nullptr;
  CefRect popupLocation;
  // Counts every change of what the frame is made of (size, popup, overlay); never cleared.
  uint64_t changes = 0;

  void resize(int w, int h);
  void setPopupVisible(bool visible);
  void setPopupLocation(const CefRect& rect);
  void setDialogVisible(bool show, BrowserImage* image);
  bool isDirty();
  void clearDirty();
  // The buffer to show: base, or frame recomposed when something changed.
  PixelBuffer& getFrame();

 private:
  // The change counts of every part the frame shows, the overlay chain included. The flags
  // cannot tell this alone: a fetch of the overlay's own frame, or of another browser it is
  // the overlay of, clears the overlay's flags before this image has seen its change.
  std::vector<uint64_t> stamp() const;
  void appendStamp(std::vector<uint64_t>& out) const;
  std::vector<uint64_t> composedStamp;  // of frame as last composed
  std::vector<uint64_t> fetchedStamp;   // at the last clearDirty
};
