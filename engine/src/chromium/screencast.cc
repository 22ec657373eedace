/*
 * Paints a windowless page's view from Chromium's screencast. StartCast sends the layout metrics
 * and begins the cast; each frame then passes from OnFrame through the decoder to OnFrameDecoded,
 * which has a UI task check its size, keep it and paint it. The page's mutex guards what these
 * steps share: the waiting frame, the cast's view and layout, the arrival times and the counts.
 * Start has to come before the first frame, as OnFrame drops image data while there is no decoder.
 */
#include "src/chromium/screencast.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "include/base/cef_logging.h"
#include "src/chromium/page.h"
#include "src/chromium/process.h"

namespace kqengine {
namespace {

// Frames larger than this on a side are refused before they are decoded.
const int kMaxFrameSide = 16384;

const double kMinZoomLevel = -7.6;  // 1.2^level = 25%
const double kMaxZoomLevel = 8.8;   // 500%

// Whether a frame of |width| x |height| is the zoomed layout of a view:
// Chromium casts at the layout size, fitted into the cast's largest size.
bool ZoomedLayoutFrame(int width, int height, std::pair<int, int> view, std::pair<int, int> layout) {
  if (layout == view || layout.first <= 0 || layout.second <= 0 || (width == view.first && height == view.second))
    return false;
  // A view of 800x600 zoomed by 2 has a 400x300 layout: the fit is capped at 1, so a 400x300 frame
  // matches. Zoomed by 0.5 the layout is 1600x1200 and the fit 0.5, which gives the view's own
  // size, refused above as needing no scaling.
  const double fit = std::min(1.0, std::min(static_cast<double>(view.first) / layout.first,
                                            static_cast<double>(view.second) / layout.second));
  return std::abs(width - layout.first * fit) <= 1.0 && std::abs(height - layout.second * fit) <= 1.0;
}

}  // namespace

void Screencast::Start() {
  // The decoder's callback holds the page weakly, so a frame decoded late neither keeps the page
  // alive nor touches one that is gone.
  std::weak_ptr<PageCore> weak = page_.weak();
  decoder_.reset(new FrameDecoder(page_.process().options().frame_format, kMaxFrameSide,
                                  [weak](std::shared_ptr<DecodedFrame> frame) {
                                    if (auto self = weak.lock())
                                      self->screencast().OnFrameDecoded(std::move(frame));
                                  }));
}

void Screencast::ReadView() {
  CefRect view;
  if (page_.config().windowless && page_.observer()->GetViewRect(view)) {
    view_width_ = view.width;
    view_height_ = view.height;
  }
}

void Screencast::Stop() {
  {
    // A UI task already posted then finds no frame and returns. The lock is released before the
    // decoder stops, since OnFrameDecoded takes it too.
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    paint_waiting_ = nullptr;
  }
  if (decoder_)
    decoder_->Stop();
}

double Screencast::ZoomFactor() const { return std::pow(1.2, zoom_level_); }

void Screencast::SetZoom(double level) {
  // NaN compares false with both limits, so the clamp below would let it through.
  if (!std::isfinite(level))
    return;
  // Chromium's own range, 25% to 500%: beyond it sizes lose all sense.
  zoom_level_ = std::min(std::max(level, kMinZoomLevel), kMaxZoomLevel);
  Resize();
}

Json Screencast::Metrics() {
  // Zoom as a browser does it: layout in a viewport smaller by the factor,
  // drawn at the view's size.
  const double factor = ZoomFactor();
  // At level 1 the factor is 1.2, and a view 800 wide is laid out at 666 (666.67 floored). The
  // lower bound of 1 keeps a tiny view, zoomed in, from a layout of 0.
  const double width = std::max(1.0, std::floor(view_width_ / factor));
  const double height = std::max(1.0, std::floor(view_height_ / factor));
  return {{"width", static_cast<int>(width)},
          {"height", static_cast<int>(height)},
          {"deviceScaleFactor", factor},
          {"mobile", false}};
}

void Screencast::StartCast() {
  if (!page_.config().windowless || hidden_ || view_width_ <= 0 || view_height_ <= 0)
    return;
  if (view_width_ > kMaxFrameSide || view_height_ > kMaxFrameSide) {
    LOG(ERROR) << "View of " << view_width_ << "x" << view_height_ << " is too large to paint";
    return;
  }
  const Json metrics = Metrics();
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    // Set before the commands go out, so that the new cast's first frame is already compared with
    // its own sizes.
    cast_view_ = {view_width_, view_height_};
    cast_layout_ = {metrics["width"].get<int>(), metrics["height"].get<int>()};
  }
  page_.Command("Emulation.setDeviceMetricsOverride", metrics);
  const ChromiumOptions& options = page_.process().options();
  const bool jpeg = options.frame_format == FrameFormat::kJpeg;
  Json cast = {{"format", jpeg ? "jpeg" : "png"},
               {"maxWidth", view_width_},
               {"maxHeight", view_height_},
               {"everyNthFrame", 1}};
  if (jpeg)
    cast["quality"] = options.jpeg_quality;
  if (casting_)
    page_.Command("Page.stopScreencast", Json::object());
  page_.Command("Page.startScreencast", cast);
  casting_ = true;
  cast_width_ = view_width_;
  cast_height_ = view_height_;
}

void Screencast::Resize() {
  CefRect view;
  page_.select().Hide(true);
  if (page_.closed() || !page_.config().windowless || !page_.observer()->GetViewRect(view))
    return;
  view_width_ = view.width;
  view_height_ = view.height;
  // A frame of the old size must not be repainted; Repaint does nothing until a new one arrives.
  last_frame_ = nullptr;
  StartCast();
}

void Screencast::SetHidden(bool hidden) {
  if (hidden == hidden_)
    return;
  hidden_ = hidden;
  if (hidden) {
    page_.select().Hide(true);
    if (casting_)
      page_.Command("Page.stopScreencast", Json::object());
    casting_ = false;
  } else {
    StartCast();
  }
}

void Screencast::Repaint() {
  if (last_frame_)
    Paint();
}

void Screencast::OnFrame(const Json& p) {
  // Acknowledged even if the frame is dropped below: Chromium holds back further frames while
  // acknowledgements are missing.
  if (p.contains("sessionId"))
    page_.Command("Page.screencastFrameAck", {{"sessionId", p["sessionId"]}});
  std::string data = StringField(p, "data");
  // Chromium may send a frame of older content after a newer one (each
  // is captured on its own); painted, it would stay on a page that does
  // not change again. The swap time orders them.
  double swapped_at = 0;
  auto metadata = p.find("metadata");
  if (metadata != p.end() && metadata->is_object()) {
    auto timestamp = metadata->find("timestamp");
    if (timestamp != metadata->end() && timestamp->is_number())
      swapped_at = timestamp->get<double>();
  }
  uint64_t sequence;
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    ++stats_.received;
    // A frame more than a second older is taken: the clock moved back.
    if (swapped_at > 0 && swapped_at < newest_swap_ && newest_swap_ - swapped_at < 1.0)
      return;
    // With the newest at 100.0, a frame at 99.5 was dropped above; one at 98.0 gets here and
    // becomes the newest, so later frames follow the clock that was set back.
    if (swapped_at > 0)
      newest_swap_ = swapped_at;
    sequence = stats_.received;
    arrivals_[sequence] = std::chrono::steady_clock::now();
    // Painting erases no entry, so the oldest goes once there are more than 64; a frame whose
    // entry is gone is still painted, without an arrival time.
    if (arrivals_.size() > 64)
      arrivals_.erase(arrivals_.begin());
    if (keep_encoded_)
      stats_.last_encoded = data;
  }
  if (!data.empty() && decoder_)
    decoder_->Push(std::move(data), sequence);
}

void Screencast::Stats(bool keep_encoded, ChromiumFrameStats* stats) {
  std::lock_guard<std::recursive_mutex> lock(page_.mutex());
  // Once asked for, encoded frames are kept from the next one received, and later calls cannot
  // turn this off.
  keep_encoded_ = keep_encoded_ || keep_encoded;
  *stats = stats_;
  stats->decoded = decoder_ ? decoder_->decoded() : 0;
}

void Screencast::OnFrameDecoded(std::shared_ptr<DecodedFrame> frame) {
  std::pair<int, int> view, layout;
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    view = cast_view_;
    layout = cast_layout_;
  }
  if (ZoomedLayoutFrame(frame->width, frame->height, view, layout)) {
    auto scaled = std::make_shared<DecodedFrame>();
    ScaleFrame(*frame, view.first, view.second, scaled.get());
    frame = std::move(scaled);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    if (page_.closed())
      return;
    // A newer frame replaces the waiting one, and one task at most is pending: of three frames
    // decoded before it runs, only the third is painted.
    paint_waiting_ = std::move(frame);
    if (paint_posted_)
      return;
    paint_posted_ = true;
  }
  page_.Ui([](PageCore& page) {
    Screencast& c = page.screencast();
    std::shared_ptr<DecodedFrame> next;
    {
      std::lock_guard<std::recursive_mutex> lock(page.mutex());
      // Frame and flag change under one lock; otherwise a frame arriving in between could wait
      // with no task to paint it.
      next = std::move(c.paint_waiting_);
      c.paint_posted_ = false;
    }
    if (!next)
      return;
    // A frame cast before the last resize is not of the view's size.
    if (next->width != c.cast_width_ || next->height != c.cast_height_ || c.hidden_)
      return;
    c.last_frame_ = next;
    {
      std::lock_guard<std::recursive_mutex> lock(page.mutex());
      ++c.stats_.painted;
      auto arrival = c.arrivals_.find(next->sequence);
      if (arrival != c.arrivals_.end())
        c.stats_.painted_arrival = arrival->second;
    }
    c.Paint();
  });
}

void Screencast::Paint() {
  if (!last_frame_ || page_.closed())
    return;
  // This reference keeps the pixels alive during OnPaint, even if the client's handler causes a
  // Resize that clears last_frame_.
  std::shared_ptr<DecodedFrame> frame = last_frame_;
  std::vector<CefRect> dirty(1, CefRect(0, 0, frame->width, frame->height));
  page_.observer()->OnPaint(PET_VIEW, dirty, frame->bgra.data(), frame->width, frame->height);
}

}  // namespace kqengine
