// The engine's named threads and their task queues.
//
// UI: the thread that called CefInitialize (its tasks run inside
// CefDoMessageLoopWork) or, with multi_threaded_message_loop, a thread of the
// engine. IO and FILE: always threads of the engine. The other thread ids of
// the API map onto these: the database, cache and launcher ids onto FILE, the
// renderer id onto UI (pages run in this process). Engine threads are named
// "kq_engine_ui", "kq_engine_io" and "kq_engine_file"; the optional blocking
// IO pool's threads "kq_engine_iop".
#ifndef KQ_ENGINE_SRC_CORE_THREADS_H_
#define KQ_ENGINE_SRC_CORE_THREADS_H_

#include <sys/types.h>

#include <functional>
#include <vector>

#include "include/cef_task.h"

namespace kqengine {
namespace threads {

// Starts IO and FILE, and UI when |own_ui_thread|; otherwise the calling
// thread becomes the UI thread. With |blocking_io_pool| work handed to
// PostBlockingIo runs on a pool of threads that count as IO.
void Start(bool own_ui_thread, bool blocking_io_pool = false);

// Runs what is queued on every thread, stops accepting tasks, joins every
// engine thread and drops what is left. Must not be called on an engine
// thread. With the UI on the caller's thread its tasks run here.
void Stop();

// True between Start and the end of Stop.
bool Running();

// The kernel thread ids of the engine threads joined so far. The kernel lets
// a join return while it still lists the thread in /proc for a moment, so a
// check that reads the task list must wait for these entries to go.
std::vector<pid_t> JoinedThreadIds();

// True when the UI thread is the caller of Start (single-threaded mode).
bool UiOnHostThread();

bool CurrentlyOn(CefThreadId id);
bool Post(CefThreadId id, CefRefPtr<CefTask> task, int64 delay_ms = 0);
bool PostClosure(CefThreadId id, std::function<void()> closure, int64 delay_ms = 0);

// IO work that may wait long on an embedder (a scheme handler factory's
// Create): with the pool on, each such piece runs on a pool thread of its own
// (up to a bound), on which CurrentlyOn(TID_IO) is true, so it holds up
// neither the IO thread nor the others. Pool threads start on demand and end
// in Stop. PostBlockingIo is false when the pool is off or stopping.
bool BlockingIoPooled();
bool PostBlockingIo(std::function<void()> work);

// Single-threaded mode: runs the UI tasks that were due when it was called
// on the calling thread, and the tasks they post, in order; tasks other
// threads post meanwhile wait for the next call. Returns the number run.
// Called again from inside one of those tasks, it runs nothing.
int RunUiTasks();

// Single-threaded mode: from now on the engine keeps the timer descriptor |fd|
// (a timerfd on the monotonic clock, owned by the caller) set for when the next
// UI task is due, so that a host that waits on it pumps only when there is work.
void SetUiPumpTimer(int fd);

// Blocks until a UI task is queued or |wake| is set by QuitUiWait; used by
// CefRunMessageLoop.
void WaitForUiWork();
void WakeUi();

// Runs |closure| on thread |id| and waits until it ran; runs it at once when
// called on that thread. False when the thread does not take tasks. In
// single-threaded mode a caller on another thread waits until the host pumps.
bool RunAndWait(CefThreadId id, std::function<void()> closure);

// Releases that wait until the thread has unwound: an object whose code may
// still be on the calling thread's stack below the caller (a page that
// reported into a client, which closed the browser from inside the report)
// is handed to ReleaseWhenUnwound and released once the thread has left every
// task and every ReleaseScope it is in; at once when it is in none. Every task
// runs inside a scope; code that calls into pages outside a task opens one.
class ReleaseScope {
 public:
  ReleaseScope();
  ~ReleaseScope();
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;
};
void ReleaseWhenUnwound(std::function<void()> release);

// A task around a closure.
CefRefPtr<CefTask> MakeTask(std::function<void()> closure);

}  // namespace threads
}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_THREADS_H_
