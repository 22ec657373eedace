// Screencast frames of one Chromium page, decoded off the UI thread.
//
// The reader thread hands in each encoded frame as it arrives; a decoder
// thread decodes only the newest one (older ones still waiting are dropped)
// into BGRA with straight alpha, as the engine's paint contract has it, and
// hands the picture to |deliver| on the decoder thread. Nothing queues.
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
  std::vector<uint8_t> bgra;
};

// Decodes |encoded| (PNG with premultiplied alpha, as screencasts carry it,
// or JPEG) into |out|. False for data that is not a picture of that format
// or larger than |max_side| on a side.
bool DecodeScreencastFrame(FrameFormat format, const std::string& encoded, int max_side, DecodedFrame* out);

class FrameDecoder {
 public:
  using Deliver = std::function<void(std::shared_ptr<DecodedFrame>)>;

  FrameDecoder(FrameFormat format, int max_side, Deliver deliver);
  ~FrameDecoder();  // Stop()s

  // Reader thread: the newest frame, Base64 as the protocol sends it.
  void Push(std::string base64);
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
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string waiting_;        // guarded by mutex_
  bool has_waiting_ = false;   // guarded by mutex_
  bool stop_ = false;          // guarded by mutex_
  uint64_t decoded_ = 0;       // guarded by mutex_
  uint64_t dropped_ = 0;       // guarded by mutex_
  std::thread thread_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_FRAMES_H_
