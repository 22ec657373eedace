/*
 * Keeps one script context for each pair of browser id and frame id, and moves process messages
 * between the two sides. The application and the context map are shared state, each behind its own
 * lock. The locks are held while that state is read or swapped, and handler callbacks run after
 * they are released, since client code may call straight back into these functions.
 * SetRenderApplication has to come first: without an application, contexts are still made and
 * released but no handler hears of it.
 */
#include "src/bridge/render.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "src/core/threads.h"
#include "include/cef_app.h"
#include "include/cef_client.h"

namespace kqengine {
namespace {

std::mutex& AppLock() {
  static std::mutex lock;
  return lock;
}

// Allocated once and never deleted, so no client destructor runs during static destruction at
// process exit.
CefRefPtr<CefApp>& App() {
  static auto* app = new CefRefPtr<CefApp>();
  return *app;
}

// Returns its own reference, so the application stays alive for the caller even if
// SetRenderApplication replaces it meanwhile.
CefRefPtr<CefApp> RenderApplication() {
  std::lock_guard<std::mutex> lock(AppLock());
  return App();
}

typedef std::pair<int, int64> FrameKey;  // browser id, frame id

std::mutex& ContextsLock() {
  static std::mutex lock;
  return lock;
}

std::map<FrameKey, CefRefPtr<CefV8Context>>& Contexts() {
  static auto* contexts = new std::map<FrameKey, CefRefPtr<CefV8Context>>();
  return *contexts;
}

CefRefPtr<CefRenderProcessHandler> RenderHandler() {
  CefRefPtr<CefApp> app = RenderApplication();
  return app ? app->GetRenderProcessHandler() : nullptr;
}

// Set while a function is called only to learn how it checks its arguments.
thread_local bool dropping_messages = false;

// The handler is told first and the context invalidated after, so OnContextReleased still receives
// a context that this call has not yet invalidated.
void Released(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
              CefRefPtr<CefV8Context> context) {
  if (CefRefPtr<CefRenderProcessHandler> handler = RenderHandler())
    handler->OnContextReleased(browser, frame, context);
  InvalidateScriptContext(context);
}

}  // namespace

void SetRenderApplication(CefRefPtr<CefApp> app) {
  // Declared outside the block so that the old reference is dropped after the lock is released;
  // the application's destructor is client code.
  CefRefPtr<CefApp> old;
  {
    std::lock_guard<std::mutex> lock(AppLock());
    old = App();
    App() = app;
  }
}

CefRefPtr<CefV8Context> CreateFrameContext(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame) {
  if (!browser || !frame)
    return nullptr;
  const FrameKey key(browser->GetIdentifier(), frame->GetIdentifier());
  CefRefPtr<CefV8Context> context = NewScriptContext(browser, frame);
  CefRefPtr<CefV8Context> previous;
  {
    std::lock_guard<std::mutex> lock(ContextsLock());
    // For a frame seen for the first time this inserts a null entry, so previous stays null and no
    // release is announced.
    CefRefPtr<CefV8Context>& slot = Contexts()[key];
    previous = slot;
    slot = context;
  }
  // The map already holds the new context here, so FrameV8Context called from OnContextReleased
  // gives the new one, not the one being released.
  if (previous)
    Released(browser, frame, previous);
  if (CefRefPtr<CefRenderProcessHandler> handler = RenderHandler())
    handler->OnContextCreated(browser, frame, context);
  return context;
}

CefRefPtr<CefV8Context> FrameV8Context(CefRefPtr<CefFrame> frame) {
  if (!frame)
    return nullptr;
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  if (!browser)
    return nullptr;
  std::lock_guard<std::mutex> lock(ContextsLock());
  auto it = Contexts().find(FrameKey(browser->GetIdentifier(), frame->GetIdentifier()));
  return it == Contexts().end() ? nullptr : it->second;
}

void ReleaseBrowserContexts(CefRefPtr<CefBrowser> browser) {
  if (!browser)
    return;
  const int id = browser->GetIdentifier();
  // Contexts are gathered under the lock and released after it, because a handler that calls
  // FrameV8Context would otherwise block on the same mutex.
  std::vector<CefRefPtr<CefV8Context>> gone;
  {
    std::lock_guard<std::mutex> lock(ContextsLock());
    auto& contexts = Contexts();
    for (auto it = contexts.begin(); it != contexts.end();) {
      if (it->first.first == id) {
        gone.push_back(it->second);
        it = contexts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& context : gone)
    Released(browser, context->GetFrame(), context);
}

std::vector<std::string> TooFewArgumentsTexts(CefRefPtr<CefV8Context> context,
                                              CefRefPtr<CefV8Value> function,
                                              int most) {
  std::vector<std::string> texts;
  if (!context || !function || !function->IsFunction())
    return texts;
  // The old value is saved and put back, so a nested call does not switch dropping off for the
  // outer one.
  const bool was_dropping = dropping_messages;
  dropping_messages = true;
  CefV8ValueList arguments;
  bool accepted = false;
  // A function that throws with 0 and 1 arguments and accepts 2 is called three times and yields
  // two texts. With a limit of 1 it is never accepted, and the texts are cleared.
  for (int count = 0; count <= most && !accepted; ++count) {
    function->ExecuteFunctionWithContext(context, nullptr, arguments);
    if (function->HasException()) {
      texts.push_back(function->GetException()->GetMessage().ToString());
      arguments.push_back(CefV8Value::CreateUndefined());
    } else {
      accepted = true;
    }
  }
  dropping_messages = was_dropping;
  if (!accepted)
    texts.clear();
  return texts;
}

bool SendProcessMessage(CefRefPtr<CefBrowser> browser,
                        CefProcessId target_process,
                        CefRefPtr<CefProcessMessage> message,
                        std::function<bool()> wanted) {
  if (!browser || !message || !message->IsValid())
    return false;
  if (dropping_messages)
    return true;  // sent, as far as the caller can tell
  // Copied before posting, so what the sender changes after this call cannot show up in the
  // delivered message.
  CefRefPtr<CefProcessMessage> copy = MakeReceivedMessage(message);
  if (target_process == PID_BROWSER) {
    CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
    if (!client)
      return false;
    return threads::PostClosure(TID_UI, [client, browser, copy, wanted] {
      // Asked when the task runs, not when the message is sent, so the answer reflects the state
      // at delivery. True from this function therefore means queued, not received.
      if (!wanted || wanted())
        client->OnProcessMessageReceived(browser, PID_RENDERER, copy);
    });
  }
  if (target_process == PID_RENDERER) {
    return threads::PostClosure(TID_UI, [browser, copy] {
      // Looked up at delivery: if the application has been cleared by then, the message is dropped
      // without notice.
      if (CefRefPtr<CefRenderProcessHandler> handler = RenderHandler())
        handler->OnProcessMessageReceived(browser, PID_BROWSER, copy);
    });
  }
  return false;
}

}  // namespace kqengine
