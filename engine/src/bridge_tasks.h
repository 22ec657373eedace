// Posting plain functions to the engine's named threads.
#ifndef KQENGINE_BRIDGE_TASKS_H_
#define KQENGINE_BRIDGE_TASKS_H_

#include <functional>
#include <utility>

#include "include/cef_task.h"

namespace kqengine {

class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override {
    if (fn_)
      fn_();
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};

// False when the thread does not run (before start-up or after shutdown).
inline bool PostFunction(CefThreadId thread, std::function<void()> fn) {
  return CefPostTask(thread, new FunctionTask(std::move(fn)));
}

}  // namespace kqengine

#endif  // KQENGINE_BRIDGE_TASKS_H_
