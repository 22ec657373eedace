// What a page shows: the view's size, zoom and visibility, the screencast
// Chromium sends at that size, and its frames, decoded off the UI thread and
// painted to the client on it.
#ifndef KQ_ENGINE_SRC_CHROMIUM_SCREENCAST_H_
#define KQ_ENGINE_SRC_CHROMIUM_SCREENCAST_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "src/chromium/backend.h"
#include "src/chromium/devtools_connection.h"
#include "src/chromium/frames.h"

namespace kqengine {

class PageCore;

class Screencast {
 public:
  explicit Screencast(PageCore& page) : page_(page) {}

  // UI, at the page's start: the decoder; then the view's size, which the
  // target is made with (0 x 0 when the view has none).
  void Start();
  void ReadView();
  // After the target exists: the cast at the view's size.
  void StartCast();
  void Resize();
  void SetHidden(bool hidden);
  void SetZoom(double level);
  void Repaint();
  void Stop();

  int view_width() const { return view_width_; }
  int view_height() const { return view_height_; }
  bool hidden() const { return hidden_; }
  // View pixels to a CSS pixel of the page.
  double ZoomFactor() const;

  // Reader thread: a screencast frame.
  void OnFrame(const Json& params);
  // Any thread.
  void Stats(bool keep_encoded, ChromiumFrameStats* stats);

 private:
  Json Metrics();
  // Decoder thread: only the newest decoded frame waits for the UI thread.
  void OnFrameDecoded(std::shared_ptr<DecodedFrame> frame);
  void Paint();

  PageCore& page_;
  std::unique_ptr<FrameDecoder> decoder_;  // set by Start, stopped by Stop
  // Guarded by the page's mutex.
  std::shared_ptr<DecodedFrame> paint_waiting_;
  bool paint_posted_ = false;
  double newest_swap_ = 0;  // swap time of the newest screencast frame taken
  // The view size of the newest cast, and the layout size Chromium casts
  // it at (smaller when zoomed in: its frames are scaled up to the view).
  std::pair<int, int> cast_view_, cast_layout_;
  ChromiumFrameStats stats_;
  bool keep_encoded_ = false;
  // Arrival times of recent screencast frames by sequence, for stats_.
  std::map<uint64_t, std::chrono::steady_clock::time_point> arrivals_;

  // UI.
  bool hidden_ = false;
  bool casting_ = false;
  int cast_width_ = 0, cast_height_ = 0;
  int view_width_ = 0, view_height_ = 0;
  double zoom_level_ = 0.0;
  std::shared_ptr<DecodedFrame> last_frame_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_SCREENCAST_H_
