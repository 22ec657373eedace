// Which frame a browser reports as focused. The built-in pages have one frame, the main
// one, and it has the focus; test support may say otherwise for a browser.
#ifndef KQ_ENGINE_SRC_BRIDGE_FOCUSED_FRAME_H_
#define KQ_ENGINE_SRC_BRIDGE_FOCUSED_FRAME_H_

namespace kqengine {
namespace focused_frame {

// kInvalid: a frame handle that reports itself no longer valid.
enum class State { kMain, kInvalid, kNone };

State Get(int browser_id);
void Set(int browser_id, State state);

}  // namespace focused_frame
}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_FOCUSED_FRAME_H_
