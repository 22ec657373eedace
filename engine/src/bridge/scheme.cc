// The scheme handler factory registry and the request path through it.
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "src/bridge/resource_request.h"
#include "src/bridge/resource_load.h"
#include "src/core/threads.h"
#include "src/bridge/url.h"
#include "include/cef_response.h"
#include "src/browser/request_impl.h"

namespace kqengine {
namespace {

// The host is empty for a factory that covers a whole scheme, which includes every factory of a
// non-standard scheme.
typedef std::pair<std::string, std::string> FactoryKey;  // scheme, host

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<FactoryKey, CefRefPtr<CefSchemeHandlerFactory>>& Registry() {
  static auto* registry =
      new std::map<FactoryKey, CefRefPtr<CefSchemeHandlerFactory>>();
  return *registry;
}

// One-shot continuation handed to a resource handler.
class FunctionCallback : public CefCallback {
 public:
  FunctionCallback(std::function<void()> on_continue,
                   std::function<void()> on_cancel)
      : on_continue_(std::move(on_continue)), on_cancel_(std::move(on_cancel)) {}

  void Continue() override { Fire(true); }
  void Cancel() override { Fire(false); }
  // Makes later Continue and Cancel calls do nothing. The job uses it once the handler's return
  // value has already settled what happens next.
  void Disarm() {
    std::lock_guard<std::mutex> lock(lock_);
    fired_ = true;
  }

 private:
  // The first call wins. The function is moved out under the lock but run after it, so it may
  // reach this callback again without blocking on the mutex.
  void Fire(bool go_on) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (fired_)
        return;
      fired_ = true;
      fn = go_on ? std::move(on_continue_) : std::move(on_cancel_);
    }
    if (fn)
      fn();
  }

  std::mutex lock_;
  bool fired_ = false;
  std::function<void()> on_continue_;
  std::function<void()> on_cancel_;

  IMPLEMENT_REFCOUNTING(FunctionCallback);
};

// State of one request; every step runs on the IO thread, the factory's
// Create on a blocking IO pool thread when the pool is on.
struct Job : std::enable_shared_from_this<Job> {
  CefRefPtr<CefResourceHandler> handler;
  int64 remaining = -1;  // announced body length, -1 when not known
  ResourceLoadResult result;
  std::function<void(const ResourceLoadResult&)> done;

  // Safe to reach twice: done is taken out before it is called, so a second Finish reports
  // nothing. Clearing handler marks the job as over for steps still queued, and breaks the
  // reference cycle of job, handler and callback when the handler has kept its callback.
  void Finish() {
    auto fn = std::move(done);
    done = nullptr;
    handler = nullptr;
    if (fn)
      fn(result);
  }

  // Runs |step| on the IO thread; finishes as cancelled when it cannot.
  void Post(void (Job::*step)()) {
    // The task holds the job alive until it runs; often nothing else does.
    auto self = shared_from_this();
    if (!threads::PostClosure(TID_IO, [self, step] { ((*self).*step)(); })) {
      result.error = ERR_ABORTED;
      Finish();
    }
  }

  // After the factory's Create.
  void Begin() {
    if (!handler) {
      Finish();
      return;
    }
    // Set before the handler is asked, so a handler that refuses gives handled with ERR_ABORTED,
    // unlike a URL for which no handler was made.
    result.handled = true;
    auto self = shared_from_this();
    CefRefPtr<FunctionCallback> callback =
        new FunctionCallback([self] { self->Post(&Job::Headers); },
                             [self] { self->Post(&Job::Cancelled); });
    // The handler may call Continue before it returns. That only posts Headers, so the step cannot
    // run inside this call, and if the handler then returns false, the queued step finds no
    // handler and stops.
    if (!handler->ProcessRequest(result.request, callback.get())) {
      callback->Disarm();
      result.error = ERR_ABORTED;
      Finish();
    }
  }

  void Cancelled() {
    if (handler)
      handler->Cancel();
    result.error = ERR_ABORTED;
    Finish();
  }

  void Headers() {
    if (!handler)
      return;
    CefRefPtr<CefResponse> response = CefResponse::Create();
    CefString redirect;
    int64 length = -1;
    handler->GetResponseHeaders(response, length, redirect);
    result.response = response;
    result.status = response->GetStatus();
    result.mime_type = response->GetMimeType().ToString();
    if (response->GetError() != ERR_NONE)
      result.error = response->GetError();
    remaining = length;
    // An error, a redirect or an announced length of 0 ends the request here, with the headers
    // filled in and the body empty.
    if (result.error != ERR_NONE || !redirect.empty() || remaining == 0) {
      Finish();
      return;
    }
    Read();
  }

  void Read() {
    if (!handler)
      return;
    char buffer[16384];
    // With an announced length of 20000 the loop asks for 16384 bytes, then 3616, and finishes
    // when 0 remain. With -1 it asks for a full buffer each time until the handler returns false.
    for (;;) {
      int ask = static_cast<int>(sizeof(buffer));
      if (remaining >= 0 && remaining < ask)
        ask = static_cast<int>(remaining);
      if (ask == 0) {
        Finish();
        return;
      }
      auto self = shared_from_this();
      CefRefPtr<FunctionCallback> callback = new FunctionCallback(
          [self] { self->Post(&Job::Read); },
          [self] { self->Post(&Job::Cancelled); });
      int got = 0;
      const bool more = handler->ReadResponse(buffer, ask, got, callback.get());
      // The end of the body, which may come before the announced length; what was gathered so far
      // is still the result.
      if (!more) {
        callback->Disarm();
        Finish();
        return;
      }
      // True with no bytes means the data comes later. The callback stays armed, and its Continue
      // posts a new Read that goes on from the stored remaining count.
      if (got <= 0)
        return;  // the handler continues through |callback| later
      // Data came at once and the loop goes on by itself, so a late Continue must not start a
      // second Read beside it.
      callback->Disarm();
      // Limits the count to what was asked for, so the append stays inside the buffer and
      // remaining does not drop below 0.
      got = std::min(got, ask);
      result.body.append(buffer, static_cast<size_t>(got));
      if (remaining > 0)
        remaining -= got;
    }
  }
};

}  // namespace

CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(
    const std::string& url) {
  const ParsedUrl parsed = ParseUrl(url);
  if (!parsed.valid)
    return nullptr;
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto& registry = Registry();
  // The exact host is tried first, then the scheme-wide entry. With factories for host "a" and for
  // the empty host, a URL on "a" gets the first and one on "b" the second.
  if (IsStandardScheme(parsed.scheme)) {
    auto it = registry.find(FactoryKey(parsed.scheme, parsed.host));
    if (it != registry.end())
      return it->second;
  }
  auto it = registry.find(FactoryKey(parsed.scheme, std::string()));
  return it == registry.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::string>> RegisteredSchemeHosts() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& entry : Registry())
    keys.push_back(entry.first);
  return keys;
}

void LoadResource(CefRefPtr<CefBrowser> browser,
                  CefRefPtr<CefFrame> frame,
                  const ResourceLoadRequest& load,
                  std::function<void(const ResourceLoadResult&)> done) {
  auto job = std::make_shared<Job>();
  job->done = std::move(done);
  const ParsedUrl parsed = ParseUrl(load.url);
  CefRefPtr<CefSchemeHandlerFactory> factory = FindSchemeHandlerFactory(load.url);
  // done runs before LoadResource returns in this case, with handled still false.
  if (!parsed.valid || !factory) {
    job->Finish();
    return;
  }
  CefRefPtr<CefRequest> request =
      load.request ? load.request
                   : NewPageRequest(load.url, load.method, load.resource_type,
                                    TT_EXPLICIT, true);
  // Kept in the result so that the caller sees the same request object the factory and handler
  // were given.
  job->result.request = request;
  // Without the pool, Create runs right here and may hold up the calling thread; Begin follows
  // directly with no extra task.
  if (!threads::BlockingIoPooled()) {
    job->handler = factory->Create(browser, frame, parsed.scheme, request);
    job->Begin();
    return;
  }
  // The factory may wait for its embedder: it runs on a pool thread of its
  // own, and the request goes on on the IO thread.
  const std::string scheme = parsed.scheme;
  if (!threads::PostBlockingIo([job, factory, browser, frame, scheme, request] {
        job->handler = factory->Create(browser, frame, scheme, request);
        // The handler is stored before the step is posted, so Begin finds it on the IO thread.
        job->Post(&Job::Begin);
      })) {
    // No handler exists, but handled is set so that the caller sees an aborted load and not an
    // unmatched URL.
    job->result.handled = true;
    job->result.error = ERR_ABORTED;
    job->Finish();
  }
}

}  // namespace kqengine

bool CefRegisterSchemeHandlerFactory(
    const CefString& scheme_name,
    const CefString& domain_name,
    CefRefPtr<CefSchemeHandlerFactory> factory) {
  using namespace kqengine;
  const std::string scheme = ToLowerAscii(scheme_name.ToString());
  if (scheme.empty())
    return false;
  // The domain is dropped for a non-standard scheme, matching the lookup, which tries only the
  // empty host for those.
  const std::string host =
      IsStandardScheme(scheme) ? ToLowerAscii(domain_name.ToString()) : std::string();
  std::lock_guard<std::mutex> lock(RegistryLock());
  // Registering again for the same key replaces the factory, and a null factory removes the entry;
  // removing one that is not there also returns true.
  if (factory)
    Registry()[FactoryKey(scheme, host)] = factory;
  else
    Registry().erase(FactoryKey(scheme, host));
  return true;
}

bool CefClearSchemeHandlerFactories() {
  // Factories are released outside the lock: their destructors are client code.
  std::map<kqengine::FactoryKey, CefRefPtr<CefSchemeHandlerFactory>> old;
  {
    std::lock_guard<std::mutex> lock(kqengine::RegistryLock());
    old.swap(kqengine::Registry());
  }
  return true;
}
