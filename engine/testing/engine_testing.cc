/*
 * Gives tests a view into the running engine. Browsers are looked up by identifier in
 * BrowserImpl's list, and work on a page is run on the UI thread while the caller waits. Checks of
 * what the engine did read the call record, which ClearCalls empties and RecordCalls switches on
 * or off. Tests that wait for an effect go through WaitUntil, which pumps the engine between
 * checks so that a single-threaded loop also makes progress.
 */
#include "testing/engine_testing.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "include/cef_app.h"
#include "src/browser/browser_impl.h"
#include "src/builtin/builtin_page.h"
#include "src/core/context.h"
#include "src/browser/page_backend_choice.h"
#include "src/core/threads.h"

namespace kqengine {
namespace testing {

void PreferBuiltinPages() { kqengine::PreferBuiltinPageBackend(); }

void SetExtraChromiumSwitches(const std::vector<std::string>& switches) {
  kqengine::SetExtraChromiumSwitches(switches);
}

int ChromiumProcessId() { return kqengine::ChromiumProcessId(); }

bool ChromiumCommand(int identifier, const std::string& method, const std::string& params, std::string* reply,
                     int timeout_ms) {
  // The engine's function takes the timeout before the reply, the reverse of this one.
  return kqengine::ChromiumCommand(identifier, method, params, timeout_ms, reply);
}

bool ChromiumFrameCounts(int identifier, bool keep_encoded, kqengine::ChromiumFrameStats* stats) {
  return kqengine::ChromiumPageFrameStats(identifier, keep_encoded, stats);
}

bool ChromiumToolsTraffic(int identifier, kqengine::ToolsTraffic* traffic) {
  return kqengine::ChromiumToolsTraffic(identifier, traffic);
}

bool EngineRunning() { return context::Running(); }

bool MultiThreadedLoop() { return context::MultiThreaded(); }

namespace {

// The kernel ids of this process's threads whose name marks them as the
// engine's.
std::vector<pid_t> NamedEngineThreads() {
  std::vector<pid_t> ids;
  // Linux lists one directory per thread here, named by its kernel id, with the thread's name in
  // the "comm" file.
  DIR* dir = opendir("/proc/self/task");
  if (!dir)
    return ids;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are not threads.
    if (entry->d_name[0] == '.')
      continue;
    std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    FILE* f = std::fopen(path.c_str(), "r");
    // The thread may have ended since the directory was read; it is then left out of the count.
    if (!f)
      continue;
    char name[64] = {0};
    // Compares just the 10 characters of the prefix, so the newline that fgets keeps does not
    // matter. A new engine thread must be named with this prefix to be counted.
    if (std::fgets(name, sizeof(name), f) && std::string(name).compare(0, 10, "kq_engine_") == 0)
      ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    std::fclose(f);
  }
  closedir(dir);
  return ids;
}

}  // namespace

size_t EngineThreadCount() {
  // A joined thread can stay listed for a moment after its join returned
  // (the kernel wakes the joiner before it drops the entry). Such entries are
  // re-read until they go, within a bound; any other engine thread counts.
  const std::vector<pid_t> joined = threads::JoinedThreadIds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    // Listed afresh in each round, so the count returned is from the same reading that showed no
    // joined thread left.
    const std::vector<pid_t> listed = NamedEngineThreads();
    const bool lingering = std::any_of(listed.begin(), listed.end(), [&](pid_t id) {
      return std::find(joined.begin(), joined.end(), id) != joined.end();
    });
    // After 10 seconds the count is returned with the lingering entries still in it, so a stuck
    // entry shows up as an extra thread and not as a hang.
    if (!lingering || std::chrono::steady_clock::now() >= deadline)
      return listed.size();
    std::this_thread::yield();
  }
}

std::vector<CefRefPtr<CefBrowser>> AllBrowsers() {
  std::vector<CefRefPtr<CefBrowser>> out;
  for (auto& b : BrowserImpl::AllBrowsers())
    out.push_back(b.get());
  return out;
}

CefRefPtr<CefBrowser> FindBrowser(int identifier) { return BrowserImpl::FindBrowser(identifier).get(); }

// Takes the last entry, so it relies on the list being in creation order, as BrowserAt does.
CefRefPtr<CefBrowser> NewestBrowser() {
  auto all = BrowserImpl::AllBrowsers();
  return all.empty() ? nullptr : all.back().get();
}

CefRefPtr<CefBrowser> BrowserAt(size_t creation_index) {
  auto all = BrowserImpl::AllBrowsers();
  return creation_index < all.size() ? all[creation_index].get() : nullptr;
}

CefRefPtr<CefBrowser> BrowserOfClient(const CefClient* client) {
  // Only open browsers still hold their client.
  int found = 0;
  // The loop does not stop at a match, so when several browsers share a client the last one listed
  // wins. 0 stands for no match, so it cannot serve as a browser's identifier.
  for (auto& b : BrowserImpl::AllBrowsers()) {
    CefRefPtr<CefClient> current = b->CurrentClient();
    if (current && current.get() == client)
      found = b->GetIdentifier();
  }
  return found ? FindBrowser(found) : nullptr;
}

size_t OpenBrowserCount() {
  size_t n = 0;
  for (auto& b : BrowserImpl::AllBrowsers())
    n += b->IsClosed() ? 0 : 1;
  return n;
}

bool IsClosed(int identifier) {
  auto b = BrowserImpl::FindBrowser(identifier);
  // An identifier that is not found counts as closed, so a wait for closing also ends when the
  // browser has left the list.
  return !b || b->IsClosed();
}

bool IsWindowless(int identifier) {
  auto b = BrowserImpl::FindBrowser(identifier);
  return b && b->IsWindowless();
}

bool IsDevTools(int identifier) {
  auto b = BrowserImpl::FindBrowser(identifier);
  return b && b->IsDevTools();
}

int InspectedBrowserOf(int identifier) {
  auto b = BrowserImpl::FindBrowser(identifier);
  // 0 means that the browser is unknown or is not a DevTools window.
  return b && b->IsDevTools() ? b->RelatedBrowserId() : 0;
}

bool RunOnThread(CefThreadId thread, std::function<void()> fn) { return threads::RunAndWait(thread, std::move(fn)); }

void PumpEngine() { CefDoMessageLoopWork(); }

// Returns true once |condition| holds and false at the timeout. The condition is tested before the
// clock, so a timeout of 0 still tests it once, without pumping. An empty |pump| means PumpEngine;
// a caller passes its own when the engine is driven some other way.
bool WaitUntil(const std::function<bool()>& condition, const std::function<void()>& pump, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    if (pump)
      pump();
    else
      PumpEngine();
    // Tested again right after the pump, so an effect of that pump is seen without the sleep and
    // even if the deadline has just passed.
    if (condition())
      return true;
    // Give the engine's threads a moment before checking again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Hands the browser to |event| as the observer of its page, so a test can report page events
// itself. True only if the closure ran and the browser was still open.
bool InjectPageEvent(int identifier, const std::function<void(PageObserver&)>& event) {
  CefRefPtr<BrowserImpl> browser = BrowserImpl::FindBrowser(identifier);
  if (!browser || browser->IsClosed())
    return false;
  bool delivered = false;
  bool ran = threads::RunAndWait(TID_UI, [&]() {
    // Checked again on the UI thread, because the browser may have closed between the first check
    // and this closure.
    if (browser->IsClosed())
      return;
    event(*browser);
    delivered = true;
  });
  return ran && delivered;
}

// An unknown browser, or one without a page, gives an empty string.
std::string DocumentOf(int identifier) {
  CefRefPtr<BrowserImpl> browser = BrowserImpl::FindBrowser(identifier);
  if (!browser)
    return std::string();
  std::string document;
  threads::RunAndWait(TID_UI, [&]() {
    if (Page* page = browser->page())
      page->GetSource([&](const std::string& source) { document = source; });
  });
  return document;
}

namespace {

// Runs |fn| on the UI thread with the page of |browser| while it is open.
bool WithPage(CefRefPtr<CefBrowser> browser, const std::function<bool(Page*)>& fn) {
  // Looked up by identifier to get the BrowserImpl, which has the page; a browser no longer in the
  // list gives false without a hop to the UI thread.
  CefRefPtr<BrowserImpl> impl = browser ? BrowserImpl::FindBrowser(browser->GetIdentifier()) : nullptr;
  if (!impl)
    return false;
  bool result = false;
  threads::RunAndWait(TID_UI, [&]() {
    // The page pointer is fetched and used within one UI-thread closure and must not be kept by
    // |fn|. A closed browser leaves the result false.
    if (Page* page = impl->IsClosed() ? nullptr : impl->page())
      result = fn(page);
  });
  return result;
}

}  // namespace

bool SetBeforeUnloadHandler(CefRefPtr<CefBrowser> browser, const std::string& message) {
  // Passing the address of |message| works because WithPage waits for the closure; a null pointer,
  // as in ClearBeforeUnloadHandler, removes the handler.
  return WithPage(browser, [&](Page* page) { return kqengine::SetBeforeUnloadHandler(page, &message); });
}

bool ClearBeforeUnloadHandler(CefRefPtr<CefBrowser> browser) {
  return WithPage(browser, [&](Page* page) { return kqengine::SetBeforeUnloadHandler(page, nullptr); });
}

std::vector<kqengine::Answer> BeforeUnloadAnswers(CefRefPtr<CefBrowser> browser) {
  std::vector<kqengine::Answer> answers;
  WithPage(browser, [&](Page* page) {
    answers = kqengine::BeforeUnloadAnswers(page);
    // Only satisfies WithPage's signature; the result is not used, so a closed browser and a page
    // without answers both give an empty list.
    return true;
  });
  return answers;
}

std::vector<std::string> LoadsOf(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> urls;
  if (!browser)
    return urls;
  for (const CallRecord& r : CallsOf(browser->GetIdentifier())) {
    // A new kind of load call must be added here, or the loads made through it are missing from
    // the list. The URLs keep the order of the record.
    if (r.method == "LoadURL" || r.method == "LoadRequest" || r.method == "LoadString")
      urls.push_back(r.url);
  }
  return urls;
}

std::vector<std::string> CommandLineSwitches() { return record::Init().switches; }

std::vector<CallRecord> Calls() { return record::All(); }

std::vector<CallRecord> CallsOf(int identifier, const std::string& method) {
  std::vector<CallRecord> out;
  for (const CallRecord& r : record::All()) {
    // An empty |method| matches each call of the browser.
    if (r.browser_id == identifier && (method.empty() || r.method == method))
      out.push_back(r);
  }
  return out;
}

std::vector<CallRecord> CallsNamed(const std::string& method) {
  std::vector<CallRecord> out;
  for (const CallRecord& r : record::All()) {
    if (r.method == method)
      out.push_back(r);
  }
  return out;
}

void ClearCalls() { record::Clear(); }

void RecordCalls(bool on) { record::SetRecording(on); }

InitRecord GetInitRecord() { return record::Init(); }

}  // namespace testing
}  // namespace kqengine
