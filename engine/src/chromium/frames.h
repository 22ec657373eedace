// Screencast frames of one Chromium page, decoded off the UI thread.
//
// The reader thread hands in each encoded frame as it arrives; decoder
// threads take only the newest one (an older one still waiting is dropped),
// decode it into BGRA with straight alpha, as the engine's paint contract has
// it, and hand the picture to |deliver| on the decoder thread. Two threads
// keep up with Chromium's rate where one PNG takes longer than a frame; a
// picture older than one already delivered is dropped. Nothing queues.
// Pictures are handed out from a pool: when the last holder lets one go its
// memory goes back for the next frame, so frames are not allocated (nor
// cleared) one by one.
#ifndef KQ_ENGINE_SRC_CHROMIUM_FRAMES_H_
#define KQ_ENGINE_SRC_CHROMIUM_FRAMES_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kqengine {

enum class FrameFormat { kPng, kJpeg };

// A decoded picture: rows of |width| BGRA pixels, top row first.
struct DecodedFrame {
  int width = 0;
  int height = 0;
  uint64_t sequence = 0;  // of the encoded frame it came from
  std::vector<uint8_t> bgra;
};

// Decodes |encoded| (PNG with premultiplied alpha, as screencasts carry it,
// or JPEG) into |out|, reusing its memory. False for data that is not a
// picture of that format or larger than |max_side| on a side.
bool DecodeScreencastFrame(FrameFormat format, const std::string& encoded, int max_side, DecodedFrame* out);
// The same for a picture whose alpha is |premultiplied| or straight.
bool DecodePicture(FrameFormat format, const std::string& encoded, int max_side, bool premultiplied,
                   DecodedFrame* out);

// |in| resampled (bilinear, straight alpha) to |width| x |height|.
void ScaleFrame(const DecodedFrame& in, int width, int height, DecodedFrame* out);

class FramePool;

class FrameDecoder {
 public:
  using Deliver = std::function<void(std::shared_ptr<DecodedFrame>)>;

  FrameDecoder(FrameFormat format, int max_side, Deliver deliver, int threads = 2);
  ~FrameDecoder();  // Stop()s

  // Reader thread: the newest frame, Base64 as the protocol sends it.
  void Push(std::string base64, uint64_t sequence);
  // Ends the thread; |deliver| does not run after this returns.
  void Stop();

  // Frames decoded and frames dropped unseen, for the benchmark.
  uint64_t decoded() const;
  uint64_t dropped() const;

 private:
  void Run();

  const FrameFormat format_;
  const int max_side_;
  const Deliver deliver_;
  const std::shared_ptr<FramePool> pool_;  // also held by every frame out of it
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string waiting_;        // guarded by mutex_
  uint64_t waiting_sequence_ = 0;  // guarded by mutex_
  bool has_waiting_ = false;   // guarded by mutex_
  bool stop_ = false;          // guarded by mutex_
  uint64_t decoded_ = 0;       // guarded by mutex_
  uint64_t dropped_ = 0;       // guarded by mutex_
  uint64_t delivered_sequence_ = 0;  // guarded by mutex_
  std::mutex deliver_mutex_;   // one delivery at a time, in sequence order
  std::vector<std::thread> threads_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_FRAMES_H_
