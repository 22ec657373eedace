#include "src/bridge/focused_frame.h"

#include <map>
#include <mutex>

namespace kqengine {
namespace focused_frame {

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Only browsers that differ from the default are listed.
std::map<int, State>& States() {
  static std::map<int, State> states;
  return states;
}

}  // namespace

State Get(int browser_id) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = States().find(browser_id);
  return it == States().end() ? State::kMain : it->second;
}

void Set(int browser_id, State state) {
  std::lock_guard<std::mutex> lock(Lock());
  if (state == State::kMain)
    States().erase(browser_id);
  else
    States()[browser_id] = state;
}

}  // namespace focused_frame
}  // namespace kqengine
