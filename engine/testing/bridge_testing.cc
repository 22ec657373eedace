/*
 * Plays the page's side of the bridge for tests. The script and message helpers run a closure on
 * the UI thread and wait for it, which is why the closures may capture locals by reference; when a
 * closure finds no browser or context, the default result stands. Request instead posts to the IO
 * thread and waits with a timeout, so it shares its state with the load through a
 * reference-counted block.
 */
#include "testing/bridge_testing.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "include/cef_client.h"
#include "src/bridge/render.h"
#include "src/bridge/resource_load.h"
#include "src/builtin/page_script.h"
#include "src/core/threads.h"

namespace kqengine {
namespace testing {
namespace {

// One-shot signal between two threads: |done| is set once and not reset, so each wait needs a new
// Waiter. |lock| also guards the result that Request stores beside it.
struct Waiter {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;

  void Done() {
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    // Signalled after the lock is released, so the woken thread does not block on it at once.
    done_signal.notify_all();
  }
  bool Wait(int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers a Done that came before the wait as well as spurious wakeups; the
    // result is false only if |done| is still unset at the timeout.
    return done_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [this] { return done; });
  }
};

// Runs |fn| on the UI thread and waits for it.
bool RunOnUI(const std::function<void()>& fn) {
  return threads::RunAndWait(TID_UI, fn);
}

CefRefPtr<CefV8Context> MainFrameContext(CefRefPtr<CefBrowser> browser) {
  return browser ? FrameV8Context(browser->GetMainFrame()) : nullptr;
}

}  // namespace

bool NewMainFrameContext(CefRefPtr<CefBrowser> browser) {
  bool made = false;
  RunOnUI([&] {
    if (browser && browser->GetMainFrame())
      made = CreateFrameContext(browser, browser->GetMainFrame()).get() != nullptr;
  });
  return made;
}

PageScriptResult RunMainFrameScript(CefRefPtr<CefBrowser> browser,
                                    const std::string& script) {
  PageScriptResult result;
  RunOnUI([&] {
    CefRefPtr<CefV8Context> context = MainFrameContext(browser);
    // Leaves |ran| false, which sets a missing or released context apart from a script that ran
    // and made no calls.
    if (!context || !context->IsValid())
      return;
    const ScriptOutcome outcome = RunPageScript(context, script);
    result.ran = true;
    result.calls = outcome.calls;
    result.threw = outcome.threw;
    result.exception = outcome.exception;
  });
  return result;
}

GlobalProperty InspectMainFrameGlobal(CefRefPtr<CefBrowser> browser,
                                      const std::string& name) {
  GlobalProperty property;
  RunOnUI([&] {
    CefRefPtr<CefV8Context> context = MainFrameContext(browser);
    if (!context)
      return;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Value> value = global->GetValue(name);
    property.present = value.get() != nullptr;
    // Stays false for an absent property, so the name is read only from a real function value.
    property.function = value && value->IsFunction();
    if (property.function)
      property.function_name = value->GetFunctionName().ToString();
    std::vector<CefString> keys;
    global->GetKeys(keys);
    // Presence and enumerability are found separately: a property that GetValue returns but
    // GetKeys does not list ends up present and not enumerable.
    for (const CefString& key : keys)
      property.enumerable |= key.ToString() == name;
  });
  return property;
}

bool DeleteMainFrameGlobal(CefRefPtr<CefBrowser> browser,
                           const std::string& name) {
  bool deleted = false;
  RunOnUI([&] {
    if (CefRefPtr<CefV8Context> context = MainFrameContext(browser))
      deleted = context->GetGlobal()->DeleteValue(name);
  });
  return deleted;
}

bool DeliverToClient(CefRefPtr<CefBrowser> browser, const std::string& name,
                     int int_argument, const std::string& string_argument) {
  bool handled = false;
  RunOnUI([&] {
    if (!browser)
      return;
    CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    // The receiver finds the integer at index 0 and the string at index 1. Both are set before
    // MakeReceivedMessage turns the message into the form a client receives.
    message->GetArgumentList()->SetInt(0, int_argument);
    message->GetArgumentList()->SetString(1, string_argument);
    if (client)
      handled = client->OnProcessMessageReceived(browser, PID_RENDERER,
                                                 MakeReceivedMessage(message));
  });
  return handled;
}

RequestResult Request(CefRefPtr<CefBrowser> browser, const std::string& url,
                      int timeout_ms) {
  // Owned jointly by this call and the load's callback. After a timeout this function returns
  // while the load may still be running, and a late answer then writes here and not into a dead
  // stack frame.
  struct Shared {
    Waiter waiter;
    ResourceLoadResult result;
  };
  auto shared = std::make_shared<Shared>();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  ResourceLoadRequest load;
  load.url = url;
  const bool posted = threads::PostClosure(TID_IO, [browser, frame, load, shared] {
    LoadResource(browser, frame, load, [shared](const ResourceLoadResult& result) {
      {
        // The result is stored before Done sets the flag, so a waiter that sees the flag also sees
        // the result. The guard must end before Done, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(shared->waiter.lock);
        shared->result = result;
      }
      shared->waiter.Done();
    });
  });
  RequestResult out;
  // If the post failed no answer can come, so the wait is skipped and the call returns without
  // using up the timeout.
  out.completed = posted && shared->waiter.Wait(timeout_ms);
  if (!out.completed)
    return out;
  std::lock_guard<std::mutex> guard(shared->waiter.lock);
  out.handled = shared->result.handled;
  out.error = shared->result.error;
  out.status = shared->result.status;
  // The response can be null, for which the status text stays empty while the other fields are
  // still copied.
  if (shared->result.response)
    out.status_text = shared->result.response->GetStatusText().ToString();
  out.mime_type = shared->result.mime_type;
  out.body = shared->result.body;
  return out;
}

}  // namespace testing
}  // namespace kqengine
