#include "src/core/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "include/base/cef_logging.h"

namespace kqengine {
namespace threads {
namespace {

using Clock = std::chrono::steady_clock;

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
  void Execute() override {
    if (closure_)
      closure_();
  }

 private:
  std::function<void()> closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

// One thread's queue. Tasks due at the same time run in the order posted.
class Queue {
 public:
  // |from_owner|: posted on the queue's own thread (a task's follow-up).
  bool Post(CefRefPtr<CefTask> task, int64 delay_ms, bool from_owner) {
    if (!task)
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_)
      return false;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay_ms > 0 ? delay_ms : 0);
    if (delay_ms <= 0) {
      immediate_.push_back(Immediate{task, next_seq_++, from_owner});
    } else {
      delayed_.emplace(std::make_pair(due, next_seq_++), task);
    }
    ArmLocked(due);
    cv_.notify_all();
    return true;
  }

  // The pump's timer: armed for the earliest due task from now on.
  void SetPumpTimer(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    pump_fd_ = fd;
    RearmLocked();
  }

  // After a run: the timer is set for what is left (or disarmed when nothing is).
  void Rearm() {
    std::lock_guard<std::mutex> lock(mutex_);
    RearmLocked();
  }

  // The number the next task posted gets.
  uint64 NextSeq() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_seq_;
  }

  // For one run of the queue on its own thread: the next task posted before
  // |limit|, or posted on this thread since, or delayed and due at |now|;
  // null when the front of the queue is none of these.
  CefRefPtr<CefTask> TakeDueFor(uint64 limit, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!immediate_.empty() && (immediate_.front().seq < limit || immediate_.front().from_owner)) {
      CefRefPtr<CefTask> task = immediate_.front().task;
      immediate_.pop_front();
      return task;
    }
    if (!delayed_.empty() && delayed_.begin()->first.first <= now) {
      CefRefPtr<CefTask> task = delayed_.begin()->second;
      delayed_.erase(delayed_.begin());
      return task;
    }
    return nullptr;
  }

  // Thread loop: runs tasks until Quit, then returns.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      CefRefPtr<CefTask> task = TakeDueLocked();
      if (task) {
        running_ = true;
        lock.unlock();
        RunTask(task);
        task = nullptr;
        lock.lock();
        running_ = false;
        cv_.notify_all();
        continue;
      }
      if (quit_)
        return;
      if (!delayed_.empty())
        cv_.wait_until(lock, delayed_.begin()->first.first);
      else
        cv_.wait(lock);
    }
  }

  void Quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    cv_.notify_all();
  }

  // Waits until something is due or Wake is called.
  void WaitForWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!woken_ && immediate_.empty() && !quit_) {
      if (!delayed_.empty()) {
        if (delayed_.begin()->first.first <= Clock::now())
          break;
        cv_.wait_until(lock, delayed_.begin()->first.first);
      } else {
        cv_.wait(lock);
      }
    }
    woken_ = false;
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }

  bool HasImmediateWork() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !immediate_.empty() || running_;
  }

  // Stops taking tasks and hands back what is still queued.
  std::deque<CefRefPtr<CefTask>> Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    std::deque<CefRefPtr<CefTask>> left;
    for (auto& entry : immediate_)
      left.push_back(entry.task);
    immediate_.clear();
    for (auto& entry : delayed_)
      left.push_back(entry.second);
    delayed_.clear();
    return left;
  }

  static void RunTask(CefRefPtr<CefTask> task) {
    ReleaseScope scope;
    try {
      task->Execute();
    } catch (const std::exception& e) {
      LOG(ERROR) << "Task threw: " << e.what();
    } catch (...) {
      LOG(ERROR) << "Task threw an unknown exception";
    }
  }

 private:
  // Sets the timer earlier when |due| comes before what it is set for.
  void ArmLocked(Clock::time_point due) {
    if (pump_fd_ < 0 || due >= armed_)
      return;
    armed_ = due;
    SetTimerLocked(due.time_since_epoch());
  }

  void RearmLocked() {
    if (pump_fd_ < 0)
      return;
    armed_ = Clock::time_point::max();
    if (!immediate_.empty())
      ArmLocked(Clock::now());
    else if (!delayed_.empty())
      ArmLocked(delayed_.begin()->first.first);
    else if (timer_set_)
      SetTimerLocked(Clock::duration::zero());
  }

  // An absolute time on the monotonic clock (steady_clock's); zero disarms.
  void SetTimerLocked(Clock::duration at) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
    itimerspec spec{};
    if (at != Clock::duration::zero()) {
      const long long when = ns > 0 ? ns : 1;  // zero would disarm
      spec.it_value.tv_sec = static_cast<time_t>(when / 1000000000);
      spec.it_value.tv_nsec = static_cast<long>(when % 1000000000);
    }
    timer_set_ = at != Clock::duration::zero();
    if (timerfd_settime(pump_fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
      LOG(ERROR) << "The pump timer cannot be set; it is no longer used";
      pump_fd_ = -1;
    }
  }

  CefRefPtr<CefTask> TakeDueLocked() {
    if (!immediate_.empty()) {
      CefRefPtr<CefTask> task = immediate_.front().task;
      immediate_.pop_front();
      return task;
    }
    if (!delayed_.empty() && delayed_.begin()->first.first <= Clock::now()) {
      CefRefPtr<CefTask> task = delayed_.begin()->second;
      delayed_.erase(delayed_.begin());
      return task;
    }
    return nullptr;
  }

  struct Immediate {
    CefRefPtr<CefTask> task;
    uint64 seq;
    bool from_owner;
  };

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Immediate> immediate_;
  std::map<std::pair<Clock::time_point, uint64>, CefRefPtr<CefTask>> delayed_;
  uint64 next_seq_ = 0;
  bool accepting_ = true;
  bool quit_ = false;
  bool woken_ = false;
  bool running_ = false;
  int pump_fd_ = -1;
  Clock::time_point armed_ = Clock::time_point::max();
  bool timer_set_ = false;  // set since the last disarm (it may have fired since)
};

// Set on the threads of the blocking IO pool: they count as IO.
thread_local bool t_on_io_pool = false;

// Threads for IO work that may block. A piece of work finds an idle thread or
// gets a new one, so one that waits holds no other; past the bound work
// queues until a thread is free.
class BlockingIoPool {
 public:
  static const size_t kMaxThreads = 32;

  bool Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_ || !work)
      return false;
    work_.push_back(std::move(work));
    if (idle_ < work_.size() && workers_.size() < kMaxThreads) {
      std::unique_ptr<Worker> worker(new Worker());
      Worker* w = worker.get();
      w->thread = std::thread([this, w]() { Run(w); });
      pthread_setname_np(w->thread.native_handle(), "kq_engine_iop");
      workers_.push_back(std::move(worker));
    } else {
      cv_.notify_one();
    }
    return true;
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
    quit_ = false;
  }

  bool Busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !work_.empty() || running_ > 0;
  }

  // Waits until no work is queued or running.
  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_cv_.wait(lock, [this]() { return work_.empty() && running_ == 0; });
  }

  // Stops taking work and hands back what is still queued.
  std::deque<std::function<void()>> Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    quit_ = true;
    cv_.notify_all();
    std::deque<std::function<void()>> left;
    left.swap(work_);
    return left;
  }

  // Joins every thread (after Close); returns their kernel ids.
  std::vector<pid_t> Join() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    std::vector<pid_t> ids;
    for (auto& w : workers) {
      w->thread.join();
      ids.push_back(w->kernel_id.load());
    }
    return ids;
  }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<pid_t> kernel_id{0};
  };

  void Run(Worker* self) {
    self->kernel_id.store(static_cast<pid_t>(syscall(SYS_gettid)));
    t_on_io_pool = true;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (!work_.empty()) {
        std::function<void()> work = std::move(work_.front());
        work_.pop_front();
        ++running_;
        lock.unlock();
        Queue::RunTask(MakeTask(std::move(work)));
        lock.lock();
        --running_;
        idle_cv_.notify_all();
        continue;
      }
      if (quit_)
        return;
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> work_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t idle_ = 0;
  int running_ = 0;
  bool accepting_ = false;
  bool quit_ = false;
};

struct EngineThread {
  std::unique_ptr<Queue> queue;
  std::thread thread;  // not joinable for the UI on the host's thread
  std::thread::id id;
  // The kernel's id of the thread, written by the thread itself before it takes tasks.
  std::atomic<pid_t> kernel_id{0};
};

enum Slot { kUi = 0, kIo, kFile, kSlotCount };

// Guards the set of threads; the queues have their own locks.
std::mutex g_mutex;
// Never destroyed: a host that exits without shutting the engine down must not meet joinable
// threads in a static destructor (that aborts); the exit ends them instead.
EngineThread* const g_threads = new EngineThread[kSlotCount];
bool g_running = false;
bool g_ui_on_host = false;
// Never destroyed, as the threads; in use while g_io_pool_on.
BlockingIoPool* const g_io_pool = new BlockingIoPool();
bool g_io_pool_on = false;
// The kernel ids of the engine threads joined so far.
std::vector<pid_t>* const g_joined_ids = new std::vector<pid_t>();

int SlotFor(CefThreadId id) {
  switch (id) {
    case TID_UI:
    case TID_RENDERER:
      return kUi;
    case TID_IO:
      return kIo;
    case TID_FILE:
    case TID_FILE_USER_BLOCKING:
    case TID_DB:
    case TID_CACHE:
    case TID_PROCESS_LAUNCHER:
      return kFile;
  }
  return -1;
}

Queue* QueueFor(CefThreadId id, std::thread::id* owner) {
  int slot = SlotFor(id);
  if (slot < 0)
    return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_running)
    return nullptr;
  if (owner)
    *owner = g_threads[slot].id;
  return g_threads[slot].queue.get();
}

void StartThread(Slot slot) {
  static const char* const kNames[kSlotCount] = {"kq_engine_ui", "kq_engine_io", "kq_engine_file"};
  EngineThread& t = g_threads[slot];
  t.queue.reset(new Queue());
  Queue* queue = t.queue.get();
  const char* name = kNames[slot];
  std::atomic<pid_t>* kernel_id = &t.kernel_id;
  t.thread = std::thread([queue, kernel_id]() {
    kernel_id->store(static_cast<pid_t>(syscall(SYS_gettid)));
    queue->Run();
  });
  pthread_setname_np(t.thread.native_handle(), name);
  t.id = t.thread.get_id();
}

class TaskRunnerImpl : public CefTaskRunner {
 public:
  explicit TaskRunnerImpl(CefThreadId id) : id_(id) {}

  bool IsSame(CefRefPtr<CefTaskRunner> that) override {
    auto* other = dynamic_cast<TaskRunnerImpl*>(that.get());
    return other && SlotFor(other->id_) == SlotFor(id_);
  }
  bool BelongsToCurrentThread() override { return CurrentlyOn(id_); }
  bool BelongsToThread(CefThreadId threadId) override { return SlotFor(threadId) == SlotFor(id_); }
  bool PostTask(CefRefPtr<CefTask> task) override { return Post(id_, task, 0); }
  bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) override { return Post(id_, task, delay_ms); }

 private:
  const CefThreadId id_;
  IMPLEMENT_REFCOUNTING(TaskRunnerImpl);
};

// The calling thread's open release scopes and what waits for them to close.
thread_local int t_release_depth = 0;
thread_local std::vector<std::function<void()>>* t_pending_releases = nullptr;

void RunRelease(const std::function<void()>& release) {
  try {
    release();
  } catch (const std::exception& e) {
    LOG(ERROR) << "Release threw: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Release threw an unknown exception";
  }
}

}  // namespace

ReleaseScope::ReleaseScope() { ++t_release_depth; }

ReleaseScope::~ReleaseScope() {
  if (--t_release_depth > 0)
    return;
  // A release may hand over further ones; they run in this loop too.
  while (t_pending_releases && !t_pending_releases->empty()) {
    std::vector<std::function<void()>> due;
    due.swap(*t_pending_releases);
    for (const auto& release : due)
      RunRelease(release);
  }
  delete t_pending_releases;
  t_pending_releases = nullptr;
}

void ReleaseWhenUnwound(std::function<void()> release) {
  if (!release)
    return;
  if (t_release_depth == 0) {
    RunRelease(release);
    return;
  }
  if (!t_pending_releases)
    t_pending_releases = new std::vector<std::function<void()>>();
  t_pending_releases->push_back(std::move(release));
}

CefRefPtr<CefTask> MakeTask(std::function<void()> closure) {
  return new ClosureTask(std::move(closure));
}

void Start(bool own_ui_thread, bool blocking_io_pool) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_running)
    return;
  g_io_pool_on = blocking_io_pool;
  if (blocking_io_pool)
    g_io_pool->Open();
  StartThread(kIo);
  StartThread(kFile);
  if (own_ui_thread) {
    StartThread(kUi);
  } else {
    g_threads[kUi].queue.reset(new Queue());
    g_threads[kUi].id = std::this_thread::get_id();
  }
  g_ui_on_host = !own_ui_thread;
  g_running = true;
}

bool Running() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_running;
}

std::vector<pid_t> JoinedThreadIds() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return *g_joined_ids;
}

bool UiOnHostThread() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_running && g_ui_on_host;
}

bool CurrentlyOn(CefThreadId id) {
  std::thread::id owner;
  if (!QueueFor(id, &owner))
    return false;
  return owner == std::this_thread::get_id() || (t_on_io_pool && SlotFor(id) == kIo);
}

bool BlockingIoPooled() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_running && g_io_pool_on;
}

bool PostBlockingIo(std::function<void()> work) {
  BlockingIoPool* pool;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    pool = g_running && g_io_pool_on ? g_io_pool : nullptr;
  }
  // Stop keeps the pool, as the queues; a closed pool refuses the work.
  return pool && pool->Post(std::move(work));
}

bool Post(CefThreadId id, CefRefPtr<CefTask> task, int64 delay_ms) {
  std::thread::id owner;
  Queue* queue = QueueFor(id, &owner);
  // Stop keeps the queues (the engine starts only once per process), so a
  // queue found just before Stop is still there; it then refuses the task.
  return queue ? queue->Post(task, delay_ms, owner == std::this_thread::get_id()) : false;
}

bool PostClosure(CefThreadId id, std::function<void()> closure, int64 delay_ms) {
  return Post(id, MakeTask(std::move(closure)), delay_ms);
}

int RunUiTasks() {
  std::thread::id owner;
  Queue* queue = QueueFor(TID_UI, &owner);
  if (!queue || owner != std::this_thread::get_id())
    return 0;
  // A task that pumps again (a host callback calling into the message loop)
  // does not run the queue nested inside itself.
  static thread_local bool running = false;
  if (running)
    return 0;
  running = true;
  int count = 0;
  // What other threads post meanwhile waits for the next run: a page that
  // reports without pause must not keep the host's thread. Tasks that the
  // run posts run too, within a bound so that a task that keeps posting
  // itself cannot hold the host's thread forever either.
  const uint64 limit = queue->NextSeq();
  const Clock::time_point started = Clock::now();
  const int kMaxTasksPerRun = 100000;
  while (count < kMaxTasksPerRun) {
    CefRefPtr<CefTask> task = queue->TakeDueFor(limit, started);
    if (!task)
      break;
    Queue::RunTask(task);
    ++count;
  }
  queue->Rearm();
  running = false;
  return count;
}

void SetUiPumpTimer(int fd) {
  std::thread::id owner;
  Queue* queue = QueueFor(TID_UI, &owner);
  if (queue && UiOnHostThread())
    queue->SetPumpTimer(fd);
}

void WaitForUiWork() {
  Queue* queue = QueueFor(TID_UI, nullptr);
  if (queue)
    queue->WaitForWork();
}

void WakeUi() {
  Queue* queue = QueueFor(TID_UI, nullptr);
  if (queue)
    queue->Wake();
}

bool RunAndWait(CefThreadId id, std::function<void()> closure) {
  if (CurrentlyOn(id)) {
    closure();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  bool posted = PostClosure(id, [closure, done]() {
    closure();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  if (!posted)
    return false;
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait(lock, [&]() { return done->done; });
  return true;
}

void Stop() {
  bool ui_on_host;
  bool pooled;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_running)
      return;
    ui_on_host = g_ui_on_host;
    pooled = g_io_pool_on;
  }
  // Let work that is queued (and what it posts) finish: a few rounds over
  // the threads until a round finds every queue idle.
  for (int round = 0; round < 8; ++round) {
    bool busy = false;
    for (CefThreadId id : {TID_UI, TID_IO, TID_FILE}) {
      if (id == TID_UI && ui_on_host) {
        busy |= RunUiTasks() > 0;
      } else {
        Queue* queue = QueueFor(id, nullptr);
        busy |= queue && queue->HasImmediateWork();
        RunAndWait(id, []() {});
      }
    }
    if (pooled) {
      busy |= g_io_pool->Busy();
      g_io_pool->WaitIdle();
    }
    if (!busy)
      break;
  }
  std::deque<CefRefPtr<CefTask>> dropped;
  std::deque<std::function<void()>> dropped_work;
  if (pooled)
    dropped_work = g_io_pool->Close();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    Queue* queue;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      queue = g_threads[slot].queue.get();
    }
    for (auto& task : queue->Close())
      dropped.push_back(task);
    queue->Quit();
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!g_threads[slot].thread.joinable())
      continue;
    g_threads[slot].thread.join();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_joined_ids->push_back(g_threads[slot].kernel_id.load());
  }
  if (pooled) {
    const std::vector<pid_t> ids = g_io_pool->Join();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_joined_ids->insert(g_joined_ids->end(), ids.begin(), ids.end());
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running = false;
  }
  // Dropped tasks are released here, on the caller's thread.
  dropped.clear();
  dropped_work.clear();
}

}  // namespace threads
}  // namespace kqengine

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() {
  for (CefThreadId id : {TID_UI, TID_IO, TID_FILE}) {
    if (kqengine::threads::CurrentlyOn(id))
      return new kqengine::threads::TaskRunnerImpl(id);
  }
  return nullptr;
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId threadId) {
  if (kqengine::threads::SlotFor(threadId) < 0)
    return nullptr;
  return new kqengine::threads::TaskRunnerImpl(threadId);
}

bool CefCurrentlyOn(CefThreadId threadId) {
  return kqengine::threads::CurrentlyOn(threadId);
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  return kqengine::threads::Post(threadId, task, 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms) {
  return kqengine::threads::Post(threadId, task, delay_ms);
}
