// The request path through scheme handler factories with the engine running:
// handlers that answer at once, later, in pieces, or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "include/cef_app.h"
#include "testing/engine_testing.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "testing/bridge_testing.h"

namespace {

using kqengine::testing::Request;
using kqengine::testing::RequestResult;

// Each mode bends one step of ScriptedHandler. kRefuse ends in ProcessRequest, kLater delays the
// first Continue, kTrickle delays every piece of the body, kCancelWhileReading cancels instead of
// giving data, kFail puts an error on the response, and kLength announces 3 bytes for a body of 7.
enum class Mode { kRefuse, kLater, kTrickle, kCancelWhileReading, kFail, kLength };

// A handler that plays one of the modes; "later" answers come from another thread.
class ScriptedHandler : public CefResourceHandler {
 public:
  explicit ScriptedHandler(Mode mode) : mode_(mode) {}

  // A false return is a refusal by a handler that exists. The tests see it as handled with
  // ERR_ABORTED, unlike a null handler from the factory, which leaves the request unhandled.
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override {
    url_ = request->GetURL().ToString();
    if (mode_ == Mode::kRefuse)
      return false;
    // The lambda holds its own reference to the callback, so the callback outlives this method.
    // Continue may run before or after the true below is returned, and the engine has to cope with
    // both orders.
    if (mode_ == Mode::kLater)
      std::thread([callback] { callback->Continue(); }).detach();
    else
      callback->Continue();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetStatus(201);
    response->SetStatusText("Created");
    response->SetMimeType("text/x-test");
    if (mode_ == Mode::kFail)
      response->SetError(ERR_FAILED);
    // With -1 the length is unknown and the body ends when ReadResponse returns false. With 3 the
    // announced length wins: the handler could give "abcdefg", but the request ends up with "abc".
    length = mode_ == Mode::kLength ? 3 : -1;
  }
  bool ReadResponse(void* out, int want, int& got, CefRefPtr<CefCallback> callback) override {
    got = 0;
    // False with got at 0 marks the end of the body. This comes before the mode checks, so a
    // trickling handler does not wait once more after its last byte.
    if (sent_ >= body_.size())
      return false;
    // waited_ makes waits and data take turns: one call gives nothing, the next gives up to two
    // bytes and clears the flag. The seven bytes of body_ therefore take four waits and four
    // pieces.
    if (mode_ == Mode::kTrickle && !waited_) {
      // No data yet: say so and continue from another thread.
      waited_ = true;
      std::thread([callback] { callback->Continue(); }).detach();
      // True with got still 0 means that the data comes later and the callback will tell when.
      // False here would end the body early.
      return true;
    }
    if (mode_ == Mode::kCancelWhileReading) {
      std::thread([callback] { callback->Cancel(); }).detach();
      return true;
    }
    waited_ = false;
    // Gives at most two bytes, and fewer when the caller's buffer or the rest of the body is
    // smaller. With enough room the pieces are "ab", "cd", "ef" and "g", so a reader must join
    // several of them.
    const size_t n = std::min<size_t>(static_cast<size_t>(want), std::min<size_t>(2, body_.size() - sent_));
    body_.copy(static_cast<char*>(out), n, sent_);
    sent_ += n;
    got = static_cast<int>(n);
    return true;
  }
  void Cancel() override { ++cancels; }

  // Static because the factory makes the handlers and the tests hold no pointer to them; atomic
  // because Cancel may come on another thread than the one that reads the count. It is not reset
  // between tests.
  static std::atomic<int> cancels;

 private:
  const Mode mode_;
  const std::string body_ = "abcdefg";
  size_t sent_ = 0;
  bool waited_ = false;
  std::string url_;
  IMPLEMENT_REFCOUNTING(ScriptedHandler);
};

std::atomic<int> ScriptedHandler::cancels{0};

// "held": the factory's Create waits until the test lets it go.
struct HeldCreate {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  void Enter() {
    // Waiting gives the mutex up, so WaitEntered and Release can take it while the factory stands
    // here. If Release came first, the predicate is already true and the call passes straight
    // through.
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [this] { return released; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> guard(lock);
    // Gives up with false after 30 seconds, so a factory that is never called fails the test
    // instead of hanging it. The predicate also covers an Enter that came before this wait.
    return changed.wait_for(guard, std::chrono::seconds(30), [this] { return entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock);
    // Stays true for good, so a second Release from TearDown does no harm.
    released = true;
    changed.notify_all();
  }
};
// The way for a factory to reach the running fixture's HeldCreate. It is null under RequestPath,
// where "held" then acts like "length".
HeldCreate* held = nullptr;

// Chooses the mode by the last part of the URL, so a test picks its script by the address it
// requests.
class ScriptedFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& scheme,
                                       CefRefPtr<CefRequest> request) override {
    // Holds in both fixtures: in PooledRequestPath a waiting Create counts as being on the IO
    // thread and still must not hold back tasks posted there.
    EXPECT_TRUE(CefCurrentlyOn(TID_IO));
    EXPECT_EQ(scheme.ToString(), "kqt");
    EXPECT_TRUE(request->IsReadOnly());
    const std::string url = request->GetURL().ToString();
    const std::string what = url.substr(url.rfind('/') + 1);
    if (what == "none") return nullptr;
    if (what == "held" && held) held->Enter();
    if (what == "refuse") return new ScriptedHandler(Mode::kRefuse);
    if (what == "later") return new ScriptedHandler(Mode::kLater);
    if (what == "trickle") return new ScriptedHandler(Mode::kTrickle);
    if (what == "cancel") return new ScriptedHandler(Mode::kCancelWhileReading);
    if (what == "fail") return new ScriptedHandler(Mode::kFail);
    // Reached by "length", by "held" once it is let go, and by every name not listed above.
    return new ScriptedHandler(Mode::kLength);
  }
  IMPLEMENT_REFCOUNTING(ScriptedFactory);
};

class RequestPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests play the page themselves: the built-in pages, also where Chromium is installed.
    kqengine::testing::PreferBuiltinPages();
    CefSettings settings;
    // The engine runs its message loop on a thread of its own, so the test thread is free to block
    // inside Request.
    settings.multi_threaded_message_loop = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("kqt", "", new ScriptedFactory()));
  }
  void TearDown() override { CefShutdown(); }
};

TEST_F(RequestPath, HandlersAnsweringLaterOrInPieces) {
  for (const char* what : {"later", "trickle"}) {
    SCOPED_TRACE(what);
    const RequestResult r = Request(nullptr, std::string("kqt://x/") + what);
    ASSERT_TRUE(r.completed);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.error, ERR_NONE);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.status_text, "Created");
    EXPECT_EQ(r.mime_type, "text/x-test");
    // Four pieces of at most two bytes must arrive in order and without gaps, whether or not a
    // wait came before each of them.
    EXPECT_EQ(r.body, "abcdefg");
  }
}

TEST_F(RequestPath, AnnouncedLengthEndsTheBody) {
  const RequestResult r = Request(nullptr, "kqt://x/length");
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.body, "abc");
}

TEST_F(RequestPath, RefusalsFailuresAndCancels) {
  RequestResult r = Request(nullptr, "kqt://x/none");
  ASSERT_TRUE(r.completed);
  EXPECT_FALSE(r.handled);  // the default handling goes on

  r = Request(nullptr, "kqt://x/refuse");
  ASSERT_TRUE(r.completed);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.error, ERR_ABORTED);

  r = Request(nullptr, "kqt://x/fail");
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.error, ERR_FAILED);
  // ReadResponse would still hand out bytes in kFail mode, so the empty body shows that the error
  // set with the headers keeps the body from the result.
  EXPECT_EQ(r.body, "");

  r = Request(nullptr, "kqt://x/cancel");
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.error, ERR_ABORTED);
  // The count covers the whole process up to here, so it also says that the refused and failed
  // requests before this one did not call Cancel.
  EXPECT_EQ(ScriptedHandler::cancels.load(), 1);
}

// Tells whether it ran on the IO thread.
class OnIoTask : public CefTask {
 public:
  // Test and task share the promise, so it stays alive if the test gives up waiting before the
  // task runs.
  explicit OnIoTask(std::shared_ptr<std::promise<bool>> ran) : ran_(std::move(ran)) {}
  void Execute() override { ran_->set_value(CefCurrentlyOn(TID_IO)); }

 private:
  std::shared_ptr<std::promise<bool>> ran_;
  IMPLEMENT_REFCOUNTING(OnIoTask);
};

// An embedder whose factory waits for its answer runs factories side by side.
class PooledRequestPath : public ::testing::Test {
 protected:
  void SetUp() override {
    held = &held_;
    kqengine::testing::PreferBuiltinPages();
    // argv needs writable char pointers, hence arrays and not literals. They are static so that
    // the pointers stay good after SetUp returns.
    static char program[] = "request_path_test";
    static char pooled[] = "--kq-concurrent-scheme-handlers";
    static char* argv[] = {program, pooled};
    cef_main_args_t args{2, argv};
    CefSettings settings;
    settings.multi_threaded_message_loop = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(args), settings, nullptr, nullptr));
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("kqt", "", new ScriptedFactory()));
  }
  void TearDown() override {
    // The order matters when a test stops early: without Release the factory would wait on and the
    // join would never end. The join comes before CefShutdown because the thread is inside
    // Request, and held is cleared last, when no factory can run any more.
    held_.Release();
    if (held_request_.joinable())
      held_request_.join();
    CefShutdown();
    held = nullptr;
  }

  HeldCreate held_;
  // Written by held_request_ without a lock, so it may be read only after that thread is joined.
  RequestResult first_;  // of the held request
  std::thread held_request_;
};

TEST_F(PooledRequestPath, WaitingFactoryHoldsBackNeitherOtherRequestsNorIoTasks) {
  held_request_ = std::thread([this] { first_ = Request(nullptr, "kqt://x/held", 60000); });
  // Makes sure that Create is really waiting before the other requests start; otherwise they could
  // slip past it and prove nothing.
  ASSERT_TRUE(held_.WaitEntered());

  for (const char* what : {"length", "later", "none", "refuse"}) {
    SCOPED_TRACE(what);
    const RequestResult r = Request(nullptr, std::string("kqt://x/") + what, 30000);
    ASSERT_TRUE(r.completed);
    // "none" is the one name here without a handler. "refuse" has one and so counts as handled,
    // although it ends with ERR_ABORTED.
    EXPECT_EQ(r.handled, std::string(what) != "none");
    EXPECT_EQ(r.error, std::string(what) == "refuse" ? ERR_ABORTED : ERR_NONE);
  }
  auto io_ran = std::make_shared<std::promise<bool>>();
  std::future<bool> io_done = io_ran->get_future();
  ASSERT_TRUE(CefPostTask(TID_IO, new OnIoTask(io_ran)));
  ASSERT_EQ(io_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(io_done.get());

  held_.Release();
  held_request_.join();
  ASSERT_TRUE(first_.completed);
  // A held request falls through to the kLength handler, so after the wait it ends like any other
  // "length" request.
  EXPECT_EQ(first_.body, "abc");
}

}  // namespace
