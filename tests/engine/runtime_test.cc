// The engine's runtime on its own: start-up in both loop modes, its threads
// and task order, browser creation and closing, paints and navigation.

#include <poll.h>
#include <sys/timerfd.h>

#include <chrono>

#include "engine_fixture.h"
#include "include/cef_scheme.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_stream_resource_handler.h"

namespace kqtest {
namespace {

namespace kt = kqengine::testing;

// Wraps a callable as a CEF task so that a test can post a lambda. The lambdas here mostly capture
// the test's locals by reference, so a test has to wait for its tasks, or shut the engine down,
// before those locals go out of scope.
class FlagTask : public CefTask {
 public:
  explicit FlagTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FlagTask);
};

CefRefPtr<CefTask> Task(std::function<void()> fn) { return new FlagTask(std::move(fn)); }

// These tests call Start() themselves instead of having the fixture do it, because some of them
// check how the engine answers before it has been started.
class Startup : public EngineTest {};

TEST_P(Startup, InitializesOnceAndTellsTheApp) {
  // Covers three forms at once: a switch with its dashes, one with a value and no dashes, and a
  // repeat. The init record below expects "--first", "--second=2", "--first": missing dashes are
  // added, while order and duplicates are kept.
  app_->switches_to_add = {"--first", "second=2", "--first"};
  ASSERT_TRUE(Start());
  // The context exists when CefInitialize returns; the app heard so on the
  // UI thread.
  ASSERT_EQ(log_.Count("OnContextInitialized"), 1u);
  Event ctx = log_.Named("OnContextInitialized")[0];
  EXPECT_TRUE(ctx.on_ui);
  // One comparison covers both modes. In single-threaded mode the test's thread is the UI thread,
  // so the ids match; in multi-threaded mode the engine has its own UI thread and they must
  // differ.
  EXPECT_EQ(ctx.thread == std::this_thread::get_id(), !MultiThreaded());
  // The app gets the command line before anything else is logged, which is what lets its switches
  // take effect during start-up.
  EXPECT_EQ(log_.Sequence().front(), "OnBeforeCommandLineProcessing");
  EXPECT_EQ(log_.Named("OnBeforeCommandLineProcessing")[0].text, "");
  // The process's own arguments are ignored, the program name kept.
  EXPECT_EQ(app_->program_seen, "./prog");

  kt::InitRecord init = kt::GetInitRecord();
  EXPECT_TRUE(init.called);
  // The raw argv is recorded with "--from-argv" in it, although that argument is missing from the
  // switches checked next. The two fields show what was passed in and what was used.
  EXPECT_EQ(init.argv, (std::vector<std::string>{"./prog", "--from-argv"}));
  EXPECT_EQ(init.switches, (std::vector<std::string>{"--first", "--second=2", "--first"}));
  EXPECT_EQ(init.settings.multi_threaded_message_loop, MultiThreaded() ? 1 : 0);
  EXPECT_EQ(CefString(&init.settings.log_file).ToString(), log_path_);
  // The global command line is looked up by name without dashes: "second=2" was split into the
  // name "second" and the value "2".
  EXPECT_TRUE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("second"));
  EXPECT_EQ(CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("second").ToString(), "2");
  EXPECT_TRUE(kt::EngineRunning());
  EXPECT_EQ(kt::MultiThreadedLoop(), MultiThreaded());

  // A second initialization while the engine runs has to fail and leave the first one alone, so
  // the count of context notifications stays at one.
  CefSettings again;
  EXPECT_FALSE(CefInitialize(CefMainArgs(), again, app_.get(), nullptr));
  EXPECT_EQ(log_.Count("OnContextInitialized"), 1u);
}

TEST_P(Startup, ProcessArgumentsReachTheCommandLineWhenAllowed) {
  // Start() is bypassed so that the settings keep their defaults apart from the loop mode and the
  // log file. With those defaults the process's arguments are honoured.
  CefSettings settings;
  settings.multi_threaded_message_loop = MultiThreaded() ? 1 : 0;
  CefString(&settings.log_file) = log_path_;
  // CefMainArgs takes argv as pointers to writable characters, hence arrays instead of literals.
  // Being static, they outlive the test body, and the engine is still running when that body
  // returns.
  static char program[] = "./host";
  static char arg[] = "--kept=yes";
  static char* argv[] = {program, arg, nullptr};
  // The count of 2 leaves out the terminating null. started_ is set by hand because Start() was
  // not used; tests that shut the engine down themselves set it back to false.
  started_ = CefInitialize(CefMainArgs(2, argv), settings, app_.get(), nullptr);
  ASSERT_TRUE(started_);
  EXPECT_EQ(kt::GetInitRecord().switches, (std::vector<std::string>{"--kept=yes"}));
}

TEST_P(Startup, ShutdownJoinsEveryEngineThread) {
  EXPECT_EQ(kt::EngineThreadCount(), 0u);
  ASSERT_TRUE(Start());
  // Multi-threaded mode has one engine thread more, since the UI loop then gets a thread of its
  // own. In single-threaded mode the test's thread does that work and is not counted.
  EXPECT_EQ(kt::EngineThreadCount(), MultiThreaded() ? 3u : 2u);
  std::atomic<bool> io_ran{false};
  // Work queued before shutdown still runs.
  ASSERT_TRUE(CefPostTask(TID_IO, Task([&]() { io_ran = true; })));
  // Shutdown drains the queues and joins the threads before it returns, so io_ran can be checked
  // straight afterwards without a wait, and the task's reference to it cannot dangle.
  CefShutdown();
  started_ = false;
  EXPECT_TRUE(io_ran);
  EXPECT_EQ(kt::EngineThreadCount(), 0u);
  // After shutdown a post is turned down with false instead of being queued for a later start.
  EXPECT_FALSE(CefPostTask(TID_IO, Task([]() {})));
  EXPECT_FALSE(CefPostTask(TID_UI, Task([]() {})));
  EXPECT_FALSE(kt::EngineRunning());
}

TEST_P(Startup, ShutdownOnAnEngineThreadIsRefused) {
  ASSERT_TRUE(Start());
  // A shutdown that joins the engine's threads cannot finish on one of them, as that thread would
  // be waiting for itself. The call has to return with the engine still running.
  ASSERT_TRUE(kt::RunOnThread(TID_IO, []() { CefShutdown(); }));
  EXPECT_TRUE(kt::EngineRunning());
  // The UI thread is tried in multi-threaded mode alone: in the other mode it is the test's own
  // thread, from which shutdown is allowed.
  if (MultiThreaded()) {
    ASSERT_TRUE(kt::RunOnThread(TID_UI, []() { CefShutdown(); }));
    EXPECT_TRUE(kt::EngineRunning());
  }
  EXPECT_NE(ReadLog().find("CefShutdown called on an engine thread; ignored"), std::string::npos);
}

// Start() is deliberately absent. Posting, the thread check and browser creation must each answer
// false with no engine behind them, and nothing is kept for later.
TEST_P(Startup, TasksCannotBePostedBeforeInitialize) {
  EXPECT_FALSE(CefPostTask(TID_UI, Task([]() {})));
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), NewClient().get(), "", CefBrowserSettings(), nullptr));
}

// Runs each Startup test twice, once per loop mode. The lambda turns the parameter into the last
// part of the test name, as in "Modes/Startup.ShutdownJoinsEveryEngineThread/MultiThreaded".
INSTANTIATE_TEST_SUITE_P(Modes, Startup, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiThreaded" : "SingleThreaded";
                         });

class Tasks : public EngineTest {};

TEST_P(Tasks, UiTasksRunInOrderOnTheUiThread) {
  ASSERT_TRUE(Start());
  // In multi-threaded mode the tasks fill the vector on the engine's UI thread while this thread
  // polls its size, so both sides take the mutex.
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<bool> all_on_ui{true};
  const int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    // The index is captured by value because the loop changes it before the task runs; the rest is
    // captured by reference and lives until the wait below has seen all 200 tasks.
    ASSERT_TRUE(CefPostTask(TID_UI, Task([&, i]() {
      all_on_ui = all_on_ui && CefCurrentlyOn(TID_UI) && !CefCurrentlyOn(TID_IO);
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    })));
  }
  // In single-threaded mode nothing else here pumps the loop, so the tasks get to run on this
  // thread from within WaitFor.
  ASSERT_TRUE(WaitFor([&]() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == static_cast<size_t>(kTasks);
  }));
  // Once 200 entries have been seen under the lock no task is left to write, so the vector is read
  // here without it.
  for (int i = 0; i < kTasks; ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_ui);
  EXPECT_EQ(CefCurrentlyOn(TID_UI), !MultiThreaded());
}

TEST_P(Tasks, IoThreadIsItsOwnAndPostsBackInOrder) {
  ASSERT_TRUE(Start());
  std::atomic<bool> on_io{false};
  // A plain variable is enough: the IO task writes it before posting the 50 UI tasks, and the test
  // reads it after seeing their results under the mutex, which puts the write before the read.
  std::thread::id io_thread;
  std::mutex mutex;
  std::vector<int> order;
  ASSERT_TRUE(CefPostTask(TID_IO, Task([&]() {
    on_io = CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI);
    io_thread = std::this_thread::get_id();
    // Tasks posted from another thread keep their order too.
    for (int i = 0; i < 50; ++i) {
      // Captures by reference made inside the outer lambda still refer to the test's locals, not
      // to the outer task, so these tasks may run after the IO task has been destroyed.
      CefPostTask(TID_UI, Task([&, i]() {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(i);
      }));
    }
  })));
  ASSERT_TRUE(WaitFor([&]() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 50u;
  }));
  EXPECT_TRUE(on_io);
  EXPECT_NE(io_thread, std::this_thread::get_id());
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(order[i], i);
}

TEST_P(Tasks, DelayedTaskRunsAfterLaterImmediateOne) {
  ASSERT_TRUE(Start());
  std::mutex mutex;
  std::vector<std::string> order;
  auto push = [&](const char* what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what);
  };
  // The clock is read before the post, so the measured time covers the whole delay. Just the lower
  // bound of 30 ms is checked; a busy machine may take longer.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, Task([&]() { push("delayed"); }), 30));
  ASSERT_TRUE(CefPostTask(TID_UI, Task([&]() { push("immediate"); })));
  ASSERT_TRUE(WaitFor([&]() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 2u;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"immediate", "delayed"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_P(Tasks, PumpingFromInsideATaskRunsNothingNested) {
  ASSERT_TRUE(Start());
  std::mutex mutex;
  std::vector<int> order;
  auto push = [&](int i) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(i);
  };
  // A pump called from inside a task has to return without running other tasks. If it did run the
  // queue, task 3 could get in between and the order would be 1, 3, 2.
  ASSERT_TRUE(CefPostTask(TID_UI, Task([&]() {
    push(1);
    CefDoMessageLoopWork();
    push(2);
  })));
  ASSERT_TRUE(CefPostTask(TID_UI, Task([&]() { push(3); })));
  ASSERT_TRUE(WaitFor([&]() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 3u;
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// One pump runs what was queued when it began and what those tasks post themselves; what other
// threads post meanwhile (a page reporting without pause) waits for the next pump, so that the
// host gets its thread back.
TEST_P(Tasks, OnePumpLeavesWhatOtherThreadsPostMeanwhileForTheNext) {
  if (MultiThreaded())
    GTEST_SKIP() << "the UI loop runs on the engine's own thread";
  ASSERT_TRUE(Start());
  // No mutex is needed: in this mode the UI thread is the test's thread, and the pushes happen
  // there, the one posted from the IO thread included.
  std::vector<std::string> order;
  ASSERT_TRUE(CefPostTask(TID_UI, Task([&]() {
    order.push_back("queued");
    // Posted on the UI thread: a follow-up of this task.
    CefPostTask(TID_UI, Task([&]() { order.push_back("follow-up"); }));
    // Posted on the IO thread while this pump runs.
    kt::RunOnThread(TID_IO, [&]() { CefPostTask(TID_UI, Task([&]() { order.push_back("from io"); })); });
  })));
  CefPostDelayedTask(TID_UI, Task([&]() { order.push_back("delayed"); }), 1);
  // The delayed task is due once the first pump begins.
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  // Waits 5 ms without pumping, so that the 1 ms task is already due when the first pump starts
  // and its place in the order does not depend on timing.
  while (std::chrono::steady_clock::now() < due)
    std::this_thread::yield();
  CefDoMessageLoopWork();
  // The follow-up runs ahead of the due delayed task. "from io" is absent although RunOnThread had
  // waited for it to be posted during this pump, so it was in the queue and was held back.
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "follow-up", "delayed"}));
  CefDoMessageLoopWork();
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "follow-up", "delayed", "from io"}));
}

TEST_P(Tasks, RunMessageLoopUntilQuit) {
  if (MultiThreaded())
    GTEST_SKIP() << "the UI loop runs on the engine's own thread";
  ASSERT_TRUE(Start());
  std::vector<int> order;
  ASSERT_TRUE(CefPostTask(TID_UI, Task([&]() { order.push_back(1); })));
  // The second task comes by way of the IO thread, so the loop may find its queue empty in between
  // and has to keep going until other threads' work arrives, not return once idle.
  ASSERT_TRUE(CefPostTask(TID_IO, Task([&]() {
    CefPostTask(TID_UI, Task([&]() {
      order.push_back(2);
      CefQuitMessageLoop();
    }));
  })));
  // Blocks this thread until a task calls CefQuitMessageLoop. Without that call the test would
  // hang rather than fail.
  CefRunMessageLoop();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_P(Tasks, TaskRunnersPostToTheirThread) {
  ASSERT_TRUE(Start());
  CefRefPtr<CefTaskRunner> io = CefTaskRunner::GetForThread(TID_IO);
  ASSERT_TRUE(io);
  EXPECT_FALSE(io->BelongsToCurrentThread());
  std::atomic<bool> belongs{false};
  std::atomic<bool> same{false};
  // The runner obtained on the test's thread is queried on the IO thread. IsSame compares the
  // threads the runners stand for, so the test does not rely on getting the same object twice.
  ASSERT_TRUE(kt::RunOnThread(TID_IO, [&]() {
    belongs = io->BelongsToCurrentThread();
    CefRefPtr<CefTaskRunner> current = CefTaskRunner::GetForCurrentThread();
    same = current && current->IsSame(io);
  }));
  EXPECT_TRUE(belongs);
  EXPECT_TRUE(same);
  // 99 names no thread, and the lookup answers with a null runner.
  EXPECT_FALSE(CefTaskRunner::GetForThread(static_cast<CefThreadId>(99)));
}

// A host that pumps only when told: the timer it hands over is readable when UI work is due.
TEST_P(Tasks, PumpTimerIsReadableWhenUiWorkIsDue) {
  if (MultiThreaded())
    GTEST_SKIP() << "the UI loop runs on the engine's own thread";
  // The test creates the descriptor and closes it at the end; the engine learns its number through
  // a switch, so it must exist before Start(). TFD_NONBLOCK keeps a read from blocking when no
  // expiration is pending.
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  ASSERT_GE(timer, 0);
  app_->switches_to_add.push_back("--kq-pump-timer-fd=" + std::to_string(timer));
  ASSERT_TRUE(Start());
  // Waits up to ms for the timer and then reads its counter. The read consumes the expiration, so
  // one expiry gives true once, and a later call gives true again after the timer has gone off
  // anew. A timerfd read needs a buffer of 8 bytes, hence uint64_t.
  auto readable = [&](int ms) {
    pollfd p{timer, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return false;
    uint64_t expirations = 0;
    return read(timer, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
  };
  CefDoMessageLoopWork();
  readable(0);  // what start-up left is done: the timer is quiet now
  EXPECT_FALSE(readable(0));

  std::atomic<int> ran{0};
  // The cases differ in the posting thread and in the delay, since the timer has to be armed for
  // work arriving from elsewhere, for work posted on the UI thread itself, and for a later time.
  struct Case {
    const char* what;
    CefThreadId from;
    int64 delay_ms;
  } cases[] = {{"posted from the IO thread", TID_IO, 0}, {"posted on the UI thread", TID_UI, 0},
               {"delayed", TID_IO, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = ran.load();
    const auto posted = std::chrono::steady_clock::now();
    auto post = [&]() { CefPostDelayedTask(TID_UI, Task([&]() { ++ran; }), c.delay_ms); };
    // The UI thread is this thread in the mode tested, so the post is made directly.
    if (c.from == TID_UI)
      post();
    else
      ASSERT_TRUE(kt::RunOnThread(c.from, post));
    // Ten seconds is just a ceiling: poll returns as soon as the timer is readable. The check
    // after it matters for the 40 ms case, where an early expiry would wake the host with nothing
    // to run.
    ASSERT_TRUE(readable(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(c.delay_ms));
    EXPECT_EQ(ran.load(), before);  // the timer tells; the pump runs it
    CefDoMessageLoopWork();
    EXPECT_EQ(ran.load(), before + 1);
    EXPECT_FALSE(readable(0));  // nothing left: disarmed
  }
  // The engine is shut down before the descriptor is closed, because it may set the timer for as
  // long as it runs. Closed first, the number could be reused for another file.
  CefShutdown();
  started_ = false;
  close(timer);
}

INSTANTIATE_TEST_SUITE_P(Modes, Tasks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiThreaded" : "SingleThreaded";
                         });

class Browsers : public EngineTest {
 protected:
  // Waits for the given number of created browsers and returns the id of the last of them,
  // counting from one: WaitForCreated(2) gives the second. On a timeout it records a failure and
  // returns 0. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  int WaitForCreated(size_t count) {
    EXPECT_TRUE(WaitFor([&]() { return log_.Count("OnAfterCreated") >= count; }));
    auto created = log_.Named("OnAfterCreated");
    return created.size() >= count ? created[count - 1].browser_id : 0;
  }
};

TEST_P(Browsers, CreateAndCloseInOrderOnTheUiThread) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> first = NewClient();
  CefRefPtr<TestClient> second = NewClient();
  ASSERT_TRUE(CreateWindowless(first, 0xFFFFFFFF));
  ASSERT_TRUE(CreateWindowless(second, 0xFFFFFFFF));
  // Ids are handed out from 1 in the order of the creation calls, which other tests here rely on.
  EXPECT_EQ(WaitForCreated(1), 1);
  EXPECT_EQ(WaitForCreated(2), 2);
  for (auto& e : log_.Named("OnAfterCreated"))
    EXPECT_TRUE(e.on_ui);
  // This reference is held past the close, so that the test can call CloseBrowser again on a
  // browser that is already gone.
  CefRefPtr<CefBrowser> browser = kt::BrowserOfClient(first.get());
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->GetIdentifier(), 1);
  EXPECT_EQ(kt::NewestBrowser()->GetIdentifier(), 2);
  EXPECT_TRUE(kt::IsWindowless(1));

  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeClose") == 1; }));
  // Both positions are looked up in one snapshot of the log, because iterators can be compared
  // only within the same vector.
  auto seq = log_.Sequence();
  auto do_close = std::find(seq.begin(), seq.end(), "DoClose");
  auto before_close = std::find(seq.begin(), seq.end(), "OnBeforeClose");
  ASSERT_NE(do_close, seq.end());
  EXPECT_LT(do_close, before_close);
  EXPECT_EQ(log_.Named("OnBeforeClose")[0].browser_id, 1);
  EXPECT_TRUE(log_.Named("OnBeforeClose")[0].on_ui);
  // The engine let go of the client.
  EXPECT_TRUE(WaitFor([&]() { return first->HasOneRef(); }));
  EXPECT_TRUE(kt::IsClosed(1));
  EXPECT_FALSE(kt::IsClosed(2));
  EXPECT_EQ(kt::OpenBrowserCount(), 1u);
  auto closes = kt::CallsOf(1, "CloseBrowser");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(closes[0].flag);
  // A second close of a closed browser changes nothing.
  browser->GetHost()->CloseBrowser(false);
  // Gives a wrong second close the chance to show up. In multi-threaded mode an empty task on the
  // UI thread runs behind whatever the close queued there; in single-threaded mode its result does
  // not matter and PumpEngine does the work.
  ASSERT_TRUE(kt::RunOnThread(TID_UI, []() {}) || !MultiThreaded());
  kt::PumpEngine();
  EXPECT_EQ(log_.Count("OnBeforeClose"), 1u);
}

// The record of calls is the test support's: without its asking, a host's calls leave nothing.
TEST_P(Browsers, CallsAreKeptOnlyWhileRecording) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  const int id = WaitForCreated(1);
  ASSERT_EQ(id, 1);
  // Drops the record of the creation call, so that the counts below cover just what follows.
  kt::ClearCalls();
  kt::RecordCalls(false);
  kt::FindBrowser(id)->GetHost()->WasResized();
  kt::FindBrowser(id)->GetMainFrame()->LoadURL("http://page.test/");
  EXPECT_EQ(kt::Calls().size(), 0u);
  kt::RecordCalls(true);
  kt::FindBrowser(id)->GetHost()->WasResized();
  EXPECT_EQ(kt::CallsOf(id, "WasResized").size(), 1u);
  // The total is checked as well as the named call, so a late entry from the two calls made while
  // recording was off would be noticed.
  EXPECT_EQ(kt::Calls().size(), 1u);
}

TEST_P(Browsers, SyncCreationOnlyOnTheUiThread) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  CefWindowInfo info;
  info.SetAsWindowless(kNullWindowHandle);
  // In multi-threaded mode the test's thread is not the UI thread, so the synchronous call returns
  // null. It is recorded all the same, which is why two calls are expected at the end instead of
  // one.
  if (MultiThreaded()) {
    EXPECT_FALSE(CefBrowserHost::CreateBrowserSync(info, client.get(), "", CefBrowserSettings(), nullptr));
  }
  CefRefPtr<CefBrowser> made;
  ASSERT_TRUE(kt::RunOnThread(TID_UI, [&]() {
    made = CefBrowserHost::CreateBrowserSync(info, client.get(), "", CefBrowserSettings(), nullptr);
    // The client heard of it before the call returned.
    EXPECT_EQ(log_.Count("OnAfterCreated"), 1u);
  }));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetIdentifier(), 1);
  EXPECT_EQ(kt::CallsNamed("CreateBrowserSync").size(), MultiThreaded() ? 2u : 1u);
}

TEST_P(Browsers, ShutdownClosesBrowsersLeftOpen) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  WaitForCreated(1);
  // No close is requested first. Shutdown must send OnBeforeClose itself and let go of the client
  // before it returns, so both are checked without waiting.
  CefShutdown();
  started_ = false;
  EXPECT_EQ(log_.Count("OnBeforeClose"), 1u);
  EXPECT_TRUE(client->HasOneRef());
}

TEST_P(Browsers, WindowlessPaintsItsBackground) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  // The colour is given as ARGB while the paint buffer holds blue, green, red, alpha. 0xFF112233
  // therefore appears as the bytes 33, 22, 11, FF, repeated over 64 * 32 * 4 = 8192 bytes.
  ASSERT_TRUE(CreateWindowless(client, 0xFF112233));
  int id = WaitForCreated(1);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnPaint") >= 1; }));
  Event paint = log_.Named("OnPaint")[0];
  EXPECT_TRUE(paint.on_ui);
  EXPECT_EQ(paint.number, PET_VIEW);
  EXPECT_EQ(paint.text, "64x32 dirty 0,0,64,32");
  {
    // The lock guards the pixels against a paint on the UI thread. Its scope ends before the waits
    // below, during which the client has to store further paints.
    std::lock_guard<std::mutex> lock(client->paint_mutex);
    ASSERT_EQ(client->last_paint.size(), 64u * 32u * 4u);
    for (size_t i = 0; i < client->last_paint.size(); i += 4) {
      ASSERT_EQ(client->last_paint[i], 0x33) << i;
      ASSERT_EQ(client->last_paint[i + 1], 0x22) << i;
      ASSERT_EQ(client->last_paint[i + 2], 0x11) << i;
      ASSERT_EQ(client->last_paint[i + 3], 0xFF) << i;
    }
  }
  // The created notification comes before the first paint.
  auto seq = log_.Sequence();
  EXPECT_LT(std::find(seq.begin(), seq.end(), "OnAfterCreated"), std::find(seq.begin(), seq.end(), "OnPaint"));

  // The new size is set before WasResized, because the engine answers that call by asking the
  // client for its view and painting the whole of it: 10x5 with a dirty area of 0,0,10,5.
  client->view_width = 10;
  client->view_height = 5;
  kt::FindBrowser(id)->GetHost()->WasResized();
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnPaint") >= 2; }));
  EXPECT_EQ(log_.Named("OnPaint")[1].text, "10x5 dirty 0,0,10,5");
  EXPECT_EQ(kt::CallsOf(id, "WasResized").size(), 1u);

  kt::FindBrowser(id)->GetMainFrame()->LoadString("<p>hi</p>", "http://page.test/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 1; }));
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnPaint") >= 3; }));
  EXPECT_EQ(kt::DocumentOf(id), "<p>hi</p>");
}

TEST_P(Browsers, ColoursFollowTheWindowlessRules) {
  ASSERT_TRUE(Start());
  // The expected bytes are in buffer order. 0x80FF0000 is half-transparent red, yet it is expected
  // as 0, 0, FF, FF: a non-zero alpha is raised to full and the colour is not scaled by it.
  struct Case {
    cef_color_t color;
    unsigned char b, g, r, a;
  } cases[] = {
      {0x00000000, 0, 0, 0, 0},           // alpha 0: transparent
      {0x01000000, 0, 0, 0, 0xFF},        // any alpha: opaque colour
      {0x80FF0000, 0, 0, 0xFF, 0xFF},
  };
  for (size_t i = 0; i < 3; ++i) {
    CefRefPtr<TestClient> client = NewClient();
    ASSERT_TRUE(CreateWindowless(client, cases[i].color));
    // Waits for this client's own pixels and not for a count of OnPaint, since the log is shared
    // by the browsers made in the earlier rounds.
    ASSERT_TRUE(WaitFor([&]() {
      std::lock_guard<std::mutex> lock(client->paint_mutex);
      return !client->last_paint.empty();
    }));
    std::lock_guard<std::mutex> lock(client->paint_mutex);
    EXPECT_EQ(client->last_paint[0], cases[i].b) << i;
    EXPECT_EQ(client->last_paint[1], cases[i].g) << i;
    EXPECT_EQ(client->last_paint[2], cases[i].r) << i;
    EXPECT_EQ(client->last_paint[3], cases[i].a) << i;
  }
}

TEST_P(Browsers, WindowedBrowserPaintsNothing) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  // A default CefWindowInfo leaves windowless rendering off, which makes this a windowed browser.
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "", CefBrowserSettings(), nullptr));
  int id = WaitForCreated(1);
  kt::FindBrowser(id)->GetHost()->WasResized();
  kt::FindBrowser(id)->GetMainFrame()->LoadString("x", "about:blank");
  // That no paint comes can be checked only once something later has happened. By the end of the
  // load, a resize and a new document have both given the engine cause to paint.
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 1; }));
  EXPECT_EQ(log_.Count("OnPaint"), 0u);
  EXPECT_EQ(log_.Count("GetViewRect"), 0u);
  EXPECT_FALSE(kt::IsWindowless(id));
}

TEST_P(Browsers, NavigationWithoutAHandlerFails) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefFrame> frame = kt::FindBrowser(id)->GetMainFrame();
  struct Case {
    const char* url;
    int error;
  } cases[] = {{"http://nowhere.test/", ERR_NAME_NOT_RESOLVED},
               {"https://nowhere.test/a", ERR_NAME_NOT_RESOLVED},
               {"gopher://x/", ERR_UNKNOWN_URL_SCHEME}};
  for (size_t i = 0; i < 3; ++i) {
    // Clearing the log makes the counts and the index 0 below refer to this navigation alone.
    log_.Clear();
    frame->LoadURL(cases[i].url);
    ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadError") == 1; })) << i;
    Event error = log_.Named("OnLoadError")[0];
    EXPECT_EQ(error.number, cases[i].error) << i;
    EXPECT_EQ(error.text, cases[i].url) << i;
    EXPECT_TRUE(error.on_ui);
    // OnLoadError is not the last event of a failed load; the loading state changes once more
    // after it, so the sequence is compared when the browser has stopped loading.
    ASSERT_TRUE(WaitFor([&]() { return !kt::FindBrowser(id)->IsLoading(); }));
    std::vector<std::string> seq;
    // Paint and focus callbacks are left out because they are not part of the load's own order and
    // could fall between its events.
    for (auto& s : log_.Sequence())
      if (s != "GetViewRect" && s != "GetScreenInfo" && s != "OnPaint" && s != "OnSetFocus")
        seq.push_back(s);
    EXPECT_EQ(seq, (std::vector<std::string>{"OnLoadingStateChange", "OnLoadStart", "OnLoadError",
                                             "OnLoadingStateChange"}))
        << i;
    // The address that failed remains the frame's URL.
    EXPECT_EQ(frame->GetURL().ToString(), cases[i].url);
  }
  // Each navigation the client started asked for the focus first.
  auto focus = log_.Named("OnSetFocus");
  ASSERT_EQ(focus.size(), 1u);  // the log was cleared before the last one
  EXPECT_EQ(focus[0].number, FOCUS_SOURCE_NAVIGATION);
  EXPECT_TRUE(focus[0].on_ui);
}

// Serves every request with one status and body.
class FixedFactory : public CefSchemeHandlerFactory {
 public:
  FixedFactory(int status, const std::string& body) : status_(status), body_(body) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    // Holds the answer for the latest request. It is atomic because it is written on an engine
    // thread and read on the test's.
    created_on_io = CefCurrentlyOn(TID_IO);
    // CreateForData takes a non-const pointer, so a writable copy is passed and body_ stays
    // unchanged for further requests.
    std::string copy = body_;
    return new CefStreamResourceHandler(status_, "Status", "text/html", CefResponse::HeaderMap(),
                                        CefStreamReader::CreateForData(&copy[0], copy.size()));
  }
  std::atomic<bool> created_on_io{false};

 private:
  int status_;
  std::string body_;
  IMPLEMENT_REFCOUNTING(FixedFactory);
};

TEST_P(Browsers, RegisteredFactoryAnswersTheNavigation) {
  ASSERT_TRUE(Start());
  // A 404 with a body still counts as a completed load: the test expects OnLoadEnd with the status
  // 404, and no OnLoadError.
  CefRefPtr<FixedFactory> factory = new FixedFactory(404, "<script>ping(7)</script>");
  // Registered before the browser is created, since the first navigation starts with the creation
  // and must find the factory in place.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "local.test", factory.get()));
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF, "http://local.test/page"));
  int id = WaitForCreated(1);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 1; }));
  EXPECT_TRUE(factory->created_on_io);
  Event end = log_.Named("OnLoadEnd")[0];
  EXPECT_EQ(end.number, 404);
  EXPECT_EQ(end.text, "http://local.test/page");
  ASSERT_EQ(log_.Count("OnResourceLoadComplete"), 1u);
  Event done = log_.Named("OnResourceLoadComplete")[0];
  EXPECT_FALSE(done.on_ui);
  EXPECT_EQ(done.number, 404);
  // The text holds the URL, the request status and the number of bytes received. The body is 8
  // characters of opening tag, 7 of "ping(7)" and 9 of closing tag, so 24.
  EXPECT_EQ(done.text, "http://local.test/page " + std::to_string(UR_SUCCESS) + " 24");
  // The served document's script ran before the load ended.
  std::vector<std::string> seq;
  for (auto& s : log_.Sequence())
    if (s == "OnResourceLoadComplete" || s == "ping" || s == "OnLoadEnd")
      seq.push_back(s);
  EXPECT_EQ(seq, (std::vector<std::string>{"OnResourceLoadComplete", "ping", "OnLoadEnd"}));
  EXPECT_EQ(kt::DocumentOf(id), "<script>ping(7)</script>");
  // Other hosts are not the factory's.
  kt::FindBrowser(id)->GetMainFrame()->LoadURL("http://elsewhere.test/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadError") == 1; }));
  EXPECT_EQ(log_.Named("OnLoadError")[0].number, ERR_NAME_NOT_RESOLVED);
  // The registration belongs to the engine and not to a browser, so it is taken back here.
  CefClearSchemeHandlerFactories();
}

TEST_P(Browsers, HistoryMovesAndAReplacedLoadIsAborted) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowser> browser = kt::FindBrowser(id);
  // Both navigations are queued before the first can finish.
  ASSERT_TRUE(kt::RunOnThread(TID_UI, [&]() {
    browser->GetMainFrame()->LoadURL("http://first.test/");
    browser->GetMainFrame()->LoadString("<b>two</b>", "http://second.test/");
  }));
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 1; }));
  ASSERT_EQ(log_.Count("OnLoadError"), 1u);
  EXPECT_EQ(log_.Named("OnLoadError")[0].number, ERR_ABORTED);
  EXPECT_EQ(log_.Named("OnLoadError")[0].text, "http://first.test/");
  EXPECT_EQ(log_.Named("OnLoadEnd")[0].number, 200);
  EXPECT_EQ(log_.Named("OnLoadEnd")[0].text, "http://second.test/");
  // The aborted navigation has kept its entry in the history, otherwise there would be nothing to
  // go back to.
  ASSERT_TRUE(WaitFor([&]() { return browser->CanGoBack() && !browser->IsLoading(); }));
  EXPECT_FALSE(browser->CanGoForward());

  log_.Clear();
  browser->GoBack();
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadError") == 1; }));
  EXPECT_EQ(log_.Named("OnLoadError")[0].text, "http://first.test/");
  ASSERT_TRUE(WaitFor([&]() { return browser->CanGoForward() && !browser->IsLoading(); }));
  EXPECT_FALSE(browser->CanGoBack());
  // The transition value can carry other bits besides the flag, so it is masked before it is
  // compared.
  EXPECT_EQ(log_.Named("OnLoadStart")[0].number & TT_FORWARD_BACK_FLAG, TT_FORWARD_BACK_FLAG);

  log_.Clear();
  browser->GoForward();
  browser->ReloadIgnoreCache();
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 2; }));
  EXPECT_EQ(log_.Named("OnLoadStart")[1].number, TT_RELOAD);
  EXPECT_EQ(kt::CallsOf(id, "GoBack").size(), 1u);
  EXPECT_EQ(kt::CallsOf(id, "GoForward").size(), 1u);
  EXPECT_EQ(kt::CallsOf(id, "ReloadIgnoreCache").size(), 1u);
  EXPECT_EQ(kt::CallsOf(id, "Reload").size(), 0u);
}

TEST_P(Browsers, RecordsWhatTheClientAsked) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFF000000, "about:blank"));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowser> browser = kt::FindBrowser(id);
  // Creation is looked up by method name, because the browser had no id yet when the call was
  // made.
  auto created = kt::CallsNamed("CreateBrowser");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].url, "about:blank");
  EXPECT_EQ(created[0].settings.background_color, 0xFF000000u);
  EXPECT_EQ(created[0].window_info.windowless_rendering_enabled, 1);
  EXPECT_EQ(created[0].client, client.get());

  browser->GetMainFrame()->ExecuteJavaScript("go(1)", "http://script.test/", 7);
  browser->GetHost()->SetZoomLevel(1.5);
  browser->StopLoad();
  browser->GetFocusedFrame()->SelectAll();
  // The new zoom level can be read back at once on the calling thread, without waiting for UI
  // work.
  EXPECT_EQ(browser->GetHost()->GetZoomLevel(), 1.5);
  auto js = kt::CallsOf(id, "ExecuteJavaScript");
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0].text, "go(1)");
  EXPECT_EQ(js[0].url, "http://script.test/");
  EXPECT_EQ(js[0].line, 7);
  ASSERT_EQ(kt::CallsOf(id, "SetZoomLevel").size(), 1u);
  EXPECT_EQ(kt::CallsOf(id, "SetZoomLevel")[0].number, 1.5);
  EXPECT_EQ(kt::CallsOf(id, "StopLoad").size(), 1u);
  EXPECT_EQ(kt::CallsOf(id, "SelectAll").size(), 1u);
  // The calls come back in the order they were made. The first is ExecuteJavaScript, so the
  // creation call is not listed under the browser's id. The size is a lower bound because just the
  // four calls above are certain to be there.
  auto all = kt::CallsOf(id);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].method, "ExecuteJavaScript");
  kt::ClearCalls();
  EXPECT_TRUE(kt::Calls().empty());
}

TEST_P(Browsers, DevToolsOpenForAClientAndClose) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  CefRefPtr<TestClient> tools = NewClient();
  CefRefPtr<TestClient> unused = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowserHost> host = kt::FindBrowser(id)->GetHost();
  CefWindowInfo info;
  info.width = 800;
  info.height = 600;
  host->ShowDevTools(info, tools.get(), CefBrowserSettings(), CefPoint(3, 4));
  // DevTools open as a browser of their own, with their own id and OnAfterCreated, so they are the
  // second one created.
  int tools_id = WaitForCreated(2);
  ASSERT_TRUE(WaitFor([&]() { return host->HasDevTools(); }));
  EXPECT_TRUE(kt::IsDevTools(tools_id));
  EXPECT_EQ(kt::InspectedBrowserOf(tools_id), id);
  EXPECT_FALSE(kt::IsWindowless(tools_id));
  EXPECT_EQ(kt::BrowserOfClient(tools.get())->GetIdentifier(), tools_id);
  auto shows = kt::CallsOf(id, "ShowDevTools");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(shows[0].window_info.width, 800u);
  EXPECT_EQ(shows[0].point, CefPoint(3, 4));
  EXPECT_EQ(shows[0].client, tools.get());

  // While open, another request keeps the tools as they are.
  host->ShowDevTools(info, unused.get(), CefBrowserSettings(), CefPoint());
  host->CloseDevTools();
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeClose") == 1; }));
  // Closing the tools must not take the inspected page with it: the one closed browser is the
  // DevTools window.
  EXPECT_EQ(log_.Named("OnBeforeClose")[0].browser_id, tools_id);
  EXPECT_EQ(log_.Count("OnAfterCreated"), 2u);
  EXPECT_FALSE(host->HasDevTools());
  EXPECT_EQ(kt::CallsOf(id, "CloseDevTools").size(), 1u);
  EXPECT_TRUE(unused->HasOneRef());
}

TEST_P(Browsers, InjectedEventsReachTheClientOnTheUiThread) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  EXPECT_TRUE(kt::InjectPageEvent(
      id, [](kt::PageObserver& page) { EXPECT_TRUE(page.OnConsoleMessage("hello", "app.js", 12)); }));
  auto console = log_.Named("OnConsoleMessage");
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].text, "hello@app.js");
  EXPECT_EQ(console[0].number, 12);
  EXPECT_TRUE(console[0].on_ui);
  // For an id that belongs to no browser the call returns false.
  EXPECT_FALSE(kt::InjectPageEvent(99, [](kt::PageObserver&) {}));
}

TEST_P(Browsers, DocumentsGetScriptContextsAndRunTheirScripts) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowser> browser = kt::FindBrowser(id);
  browser->GetMainFrame()->LoadString("<p>x</p><script>ping(3)</script>", "http://page.test/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 1; }));
  std::vector<std::string> seq;
  // Keeps just the events whose order matters: the script context has to exist before the
  // document's script runs, and that script has to run before the load is reported as ended.
  for (auto& s : log_.Sequence())
    if (s == "OnLoadStart" || s == "OnContextCreated" || s == "ping" || s == "OnLoadEnd")
      seq.push_back(s);
  EXPECT_EQ(seq, (std::vector<std::string>{"OnLoadStart", "OnContextCreated", "ping", "OnLoadEnd"}));
  EXPECT_EQ(log_.Named("ping")[0].number, 3);
  EXPECT_TRUE(log_.Named("ping")[0].on_ui);

  browser->GetMainFrame()->ExecuteJavaScript("ping(4)", "", 0);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("ping") == 2; }));
  EXPECT_EQ(log_.Named("ping")[1].number, 4);
  // The same document keeps its context.
  EXPECT_EQ(log_.Count("OnContextCreated"), 1u);
}

TEST_P(Browsers, LeavePageHandlerHoldsNavigationUntilTheClientAnswers) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowser> browser = kt::FindBrowser(id);
  browser->GetMainFrame()->LoadString("a", "http://a.test/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 1; }));
  ASSERT_TRUE(kt::SetBeforeUnloadHandler(browser, "Leave?"));

  // Refused: the page stays and keeps its handler.
  browser->GetMainFrame()->LoadString("b", "http://b.test/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeUnloadDialog") == 1; }));
  Event asked = log_.Named("OnBeforeUnloadDialog")[0];
  EXPECT_EQ(asked.text, "Leave?");
  EXPECT_EQ(asked.number, 0);
  EXPECT_TRUE(asked.on_ui);
  // The count still stands at the one load of the first page, so the second navigation is held
  // back before it starts, not stopped halfway.
  EXPECT_EQ(log_.Count("OnLoadStart"), 1u);
  client->AnswerDialog(false);
  // The answer travels back through the engine, so the test waits for it to be recorded before
  // checking that the page stayed.
  ASSERT_TRUE(WaitFor([&]() { return kt::BeforeUnloadAnswers(browser).size() == 1; }));
  EXPECT_FALSE(kt::BeforeUnloadAnswers(browser)[0].ok);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "http://a.test/");

  // A reload asks as one; ok lets it go ahead and the handler goes with the
  // document.
  browser->Reload();
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeUnloadDialog") == 2; }));
  EXPECT_EQ(log_.Named("OnBeforeUnloadDialog")[1].number, 1);
  client->AnswerDialog(true);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 2; }));
  EXPECT_EQ(kt::BeforeUnloadAnswers(browser).size(), 2u);
  // The reload replaced the document and its handler went with it, so this navigation goes through
  // and the dialog count stays at two.
  browser->GetMainFrame()->LoadString("c", "http://c.test/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 3; }));
  EXPECT_EQ(log_.Count("OnBeforeUnloadDialog"), 2u);
  EXPECT_EQ(kt::LoadsOf(browser),
            (std::vector<std::string>{"http://a.test/", "http://b.test/", "http://c.test/"}));
}

TEST_P(Browsers, LeavePageHandlerDecidesAnUnforcedClose) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowser> browser = kt::FindBrowser(id);
  ASSERT_TRUE(kt::SetBeforeUnloadHandler(browser, "Close?"));
  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeUnloadDialog") == 1; }));
  client->AnswerDialog(false);
  ASSERT_TRUE(WaitFor([&]() { return kt::BeforeUnloadAnswers(browser).size() == 1; }));
  // A refusal stops the close before it reaches the client, which is why DoClose has not been
  // called either.
  EXPECT_FALSE(kt::IsClosed(id));
  EXPECT_EQ(log_.Count("DoClose"), 0u);
  // Forced, the page is not asked.
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeClose") == 1; }));
  // The count is still one, from the unforced attempt: the forced close went ahead although the
  // handler was still set.
  EXPECT_EQ(log_.Count("OnBeforeUnloadDialog"), 1u);
}

TEST_P(Browsers, LeavePageWithoutADialogHandlerGoesAhead) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = NewClient();
  // With this off the client takes no part in dialogs, so there is nobody to ask. The unforced
  // close then goes through and no answer is recorded.
  client->take_dialogs = false;
  ASSERT_TRUE(CreateWindowless(client, 0xFFFFFFFF));
  int id = WaitForCreated(1);
  CefRefPtr<CefBrowser> browser = kt::FindBrowser(id);
  ASSERT_TRUE(kt::SetBeforeUnloadHandler(browser, "Leave?"));
  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnBeforeClose") == 1; }));
  EXPECT_TRUE(kt::BeforeUnloadAnswers(browser).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, Browsers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiThreaded" : "SingleThreaded";
                         });

}  // namespace
}  // namespace kqtest
