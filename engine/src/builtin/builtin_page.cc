/*
 * Plays a page without a browser engine: it keeps the history, loads documents from strings or
 * through scheme handlers, runs their scripts and paints one flat colour. Navigations, reloads and
 * history moves pass through AfterUnload, which may wait for the client's dialog, and then reach
 * Load. Load ends in FinishLoad or FailLoad, and a sequence number ties each result to its load.
 * Dialog answers and resource results are posted to the UI thread, where the alive flag is checked
 * first. The functions at the end keep the process's current backend in one slot behind a mutex.
 */
#include "src/builtin/builtin_page.h"

#include <cmath>
#include <mutex>

#include "include/base/cef_logging.h"
#include "src/bridge/resource_load.h"
#include "src/core/threads.h"
#include "src/bridge/render.h"
#include "src/builtin/page_script.h"
#include "src/bridge/url.h"
#include "src/browser/event_objects.h"

namespace kqengine {
namespace {

// Reload and the history moves load an entry again from here, so a string entry keeps its markup,
// which its address need not supply.
struct HistoryEntry {
  std::string url;
  bool is_string = false;
  std::string html;  // for LoadString entries
};

// A code not listed reads ERR_FAILED, while OnLoadError still gets the real code beside the text.
std::string ErrorName(cef_errorcode_t error) {
  switch (error) {
    case ERR_ABORTED:
      return "ERR_ABORTED";
    case ERR_NAME_NOT_RESOLVED:
      return "ERR_NAME_NOT_RESOLVED";
    case ERR_UNKNOWN_URL_SCHEME:
      return "ERR_UNKNOWN_URL_SCHEME";
    case ERR_INVALID_URL:
      return "ERR_INVALID_URL";
    case ERR_FILE_NOT_FOUND:
      return "ERR_FILE_NOT_FOUND";
    default:
      return "ERR_FAILED";
  }
}

class BuiltinPage : public Page {
 public:
  BuiltinPage(const PageConfig& config, PageObserver* observer)
      : config_(config), observer_(observer), alive_(std::make_shared<bool>(true)) {}
  // Tasks still queued may outlive the page; they hold a weak reference to this flag and return
  // when it is gone or false.
  ~BuiltinPage() override { *alive_ = false; }

  void Start() override {
    Paint();
    if (!config_.initial_url.empty())
      Navigate(config_.initial_url, nullptr, TT_EXPLICIT);
  }

  void Navigate(const std::string& url, CefRefPtr<CefRequest> request, cef_transition_type_t transition) override {
    if (closed_ || url.empty())
      return;
    AfterUnload(false, [this, url, request, transition]() {
      // A navigation the client starts asks for the focus.
      observer_->OnSetFocus(FOCUS_SOURCE_NAVIGATION);
      // The entry is added only once the old page may be left, so a refused dialog leaves the
      // history as it was.
      PushEntry(HistoryEntry{url, false, std::string()});
      Load(request, transition);
    });
  }

  void LoadString(const std::string& html, const std::string& url) override {
    if (closed_)
      return;
    AfterUnload(false, [this, html, url]() {
      PushEntry(HistoryEntry{url, true, html});
      Load(nullptr, TT_EXPLICIT);
    });
  }

  void Stop() override {
    if (!loading_)
      return;
    AbortLoad();
    // AbortLoad reports the error but not the loading state, so that Load can report the new state
    // itself; here it has to follow.
    ReportState();
  }

  void Reload(bool /*ignore_cache*/) override {
    if (closed_ || index_ < 0)
      return;
    AfterUnload(true, [this]() {
      if (index_ >= 0)
        Load(nullptr, TT_RELOAD);
    });
  }

  void GoBack() override { MoveInHistory(-1); }
  void GoForward() override { MoveInHistory(1); }

  void WasResized() override { Paint(); }
  void WasHidden(bool hidden) override {
    hidden_ = hidden;
    if (!hidden)
      Paint();
  }
  void ScreenInfoChanged() override { Paint(); }
  void Invalidate(cef_paint_element_type_t type) override {
    if (type == PET_VIEW)
      Paint();
  }
  void SetZoomLevel(double) override {}

  void SendKeyEvent(const CefKeyEvent&) override {}
  void SendMouseClickEvent(const CefMouseEvent&, cef_mouse_button_type_t, bool, int) override {}
  void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
  void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
  void SendFocusEvent(bool) override {}
  void SendCaptureLostEvent() override {}
  void SetFocus(bool) override {}

  // Script runs through the engine's page script runner in the main frame's
  // context; a page that has no document yet gets one for it.
  void ExecuteJavaScript(const std::string& code, const std::string&, int) override {
    if (closed_)
      return;
    CefRefPtr<CefV8Context> context = FrameV8Context(observer_->MainFrame());
    if (!context)
      context = CreateFrameContext(observer_->Browser(), observer_->MainFrame());
    if (context)
      RunPageScript(context, code);
  }
  void RunEditCommand(EditCommand) override {}
  // Both getters answer at once with the loaded document as it came, markup included.
  void GetSource(std::function<void(const std::string&)> done) override { done(document_); }
  void GetText(std::function<void(const std::string&)> done) override { done(document_); }

  void RequestClose(bool force, std::function<void(bool)> done) override {
    // A forced close asks nobody, even with a leave-page handler set.
    if (force) {
      done(true);
      return;
    }
    // Set before AfterUnload, which may end in either callback: a refusal calls done(false),
    // leaving calls done(true).
    unload_refused_ = [done]() { done(false); };
    AfterUnload(false, [done]() { done(true); });
  }

  void SetBeforeUnload(const std::string& message) {
    has_before_unload_ = true;
    before_unload_message_ = message;
  }
  void ClearBeforeUnload() { has_before_unload_ = false; }
  const std::vector<Answer>& before_unload_answers() const { return unload_answers_; }

  void Close() override {
    // Before closed_ is set, so the observer hears the load end as aborted; FinishLoad and
    // FailLoad do nothing afterwards.
    if (loading_)
      AbortLoad();
    closed_ = true;
    ReleaseBrowserContexts(observer_->Browser());
  }

 private:
  void MoveInHistory(int step) {
    int target = index_ + step;
    if (closed_ || target < 0 || target >= static_cast<int>(history_.size()))
      return;
    AfterUnload(false, [this, step]() {
      // Counted again from the current entry, as the history may have changed while the dialog
      // waited.
      int to = index_ + step;
      if (to < 0 || to >= static_cast<int>(history_.size()))
        return;
      index_ = to;
      Load(nullptr, static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG));
    });
  }

  // Runs |leave| once the document may be left: at once without a leave-page
  // handler, else after the client's leave-page dialog answers ok. A client
  // that does not take the dialog lets the page go, as no dialog can be
  // shown here. While a dialog waits, a later request replaces the earlier
  // one.
  void AfterUnload(bool is_reload, std::function<void()> leave) {
    if (!has_before_unload_) {
      // Nobody is left to refuse, so the pending refusal callback is dropped.
      unload_refused_ = nullptr;
      leave();
      return;
    }
    unload_leave_ = std::move(leave);
    // The dialog already open will run the newer |leave|, so a second one is not shown.
    if (awaiting_unload_)
      return;
    awaiting_unload_ = true;
    auto record = std::make_shared<AnswerRecord>();
    std::weak_ptr<bool> alive = alive_;
    BuiltinPage* self = this;
    record->SetOnAnswer([alive, self](const Answer& answer) {
      // The client may answer on any thread; the page acts on the UI thread.
      threads::PostClosure(TID_UI, [alive, self, answer]() {
        auto locked = alive.lock();
        if (locked && *locked)
          self->UnloadAnswered(answer);
      });
    });
    CefRefPtr<CefClient> client = observer_->Client();
    CefRefPtr<CefJSDialogHandler> handler = client ? client->GetJSDialogHandler() : nullptr;
    CefRefPtr<CefJSDialogCallback> callback = NewJSDialogCallback(record);
    bool handled = handler && handler->OnBeforeUnloadDialog(observer_->Browser(), before_unload_message_,
                                                             is_reload, callback);
    if (!handled) {
      // The dialog was not taken, so the record is cut off from the page before it leaves.
      record->SetOnAnswer(nullptr);
      awaiting_unload_ = false;
      Leave();
    }
  }

  void UnloadAnswered(const Answer& answer) {
    unload_answers_.push_back(answer);
    awaiting_unload_ = false;
    // Only an explicit ok leaves; every other answer forgets the waiting step and tells a waiting
    // RequestClose.
    if (answer.state == Answer::State::kContinued && answer.ok) {
      Leave();
    } else {
      unload_leave_ = nullptr;
      // Moved out before the call, as the callback may ask to close again and set a new one.
      auto refused = std::move(unload_refused_);
      unload_refused_ = nullptr;
      if (refused)
        refused();
    }
  }

  // The document goes, and its leave-page handler with it.
  void Leave() {
    has_before_unload_ = false;
    unload_refused_ = nullptr;
    auto leave = std::move(unload_leave_);
    unload_leave_ = nullptr;
    if (leave && !closed_)
      leave();
  }

  void PushEntry(const HistoryEntry& entry) {
    // Entries ahead of the current one are cut: with A, B, C and A current, pushing D leaves A, D
    // and index 1.
    if (index_ + 1 < static_cast<int>(history_.size()))
      history_.erase(history_.begin() + index_ + 1, history_.end());
    history_.push_back(entry);
    index_ = static_cast<int>(history_.size()) - 1;
  }

  bool CanGoBack() const { return index_ > 0; }
  bool CanGoForward() const { return index_ + 1 < static_cast<int>(history_.size()); }

  void ReportState() { observer_->OnLoadingStateChange(loading_, CanGoBack(), CanGoForward()); }

  // A load still running ends as aborted.
  void AbortLoad() {
    loading_ = false;
    // Makes results still under way stale: if load 4 is replaced, this raises the number to 5 and
    // Load to 6, so a late result for 4 is ignored.
    ++load_seq_;
    observer_->OnLoadError(ERR_ABORTED, ErrorName(ERR_ABORTED), loading_url_);
  }

  void Load(CefRefPtr<CefRequest> request, cef_transition_type_t transition) {
    if (loading_)
      AbortLoad();
    // A copy, because the observer calls below may navigate and so change or reallocate history_.
    const HistoryEntry entry = history_[index_];
    loading_ = true;
    loading_url_ = entry.url;
    uint64 seq = ++load_seq_;
    observer_->OnAddressChange(entry.url);
    ReportState();
    observer_->OnLoadStart(transition);
    if (!loading_ || seq != load_seq_)
      return;  // a handler stopped or replaced the load

    if (entry.is_string) {
      FinishLoad(seq, 200, entry.html);
      return;
    }
    ParsedUrl parts = ParseUrl(entry.url);
    if (!parts.valid) {
      FailLoad(seq, ERR_INVALID_URL);
      return;
    }
    if (parts.scheme == "about" || parts.scheme == "chrome-devtools") {
      // Both give an empty document without asking a factory: about with status 0, chrome-devtools
      // with 200.
      FinishLoad(seq, parts.scheme == "about" ? 0 : 200, std::string());
      return;
    }
    // Everything else is offered to the scheme handler factories.
    cef_errorcode_t unanswered = ERR_UNKNOWN_URL_SCHEME;
    // Kept for the case that no factory answers; a factory's own error is reported instead when
    // there is one.
    if (parts.scheme == "http" || parts.scheme == "https")
      unanswered = ERR_NAME_NOT_RESOLVED;
    else if (parts.scheme == "file")
      unanswered = ERR_FILE_NOT_FOUND;
    ResourceLoadRequest load;
    load.url = entry.url;
    load.request = request;
    CefRefPtr<CefBrowser> browser = observer_->Browser();
    CefRefPtr<CefFrame> frame = observer_->MainFrame();
    std::weak_ptr<bool> alive = alive_;
    PageObserver* observer = observer_;
    BuiltinPage* self = this;
    // The closure copies what it needs, as it runs on the IO thread, where the page's own fields
    // must not be read.
    bool posted = threads::PostClosure(TID_IO, [=]() {
      LoadResource(browser, frame, load, [=](const ResourceLoadResult& result) {
        // The browser object (the observer) stays alive through |browser|.
        if (result.handled && result.request && result.response)
          observer->OnResourceLoadComplete(result.request, result.response,
                                           result.error == ERR_NONE ? UR_SUCCESS : UR_FAILED,
                                           static_cast<int64>(result.body.size()));
        // Back to the UI thread, since loading_, load_seq_ and the history are used there without
        // a lock.
        threads::PostClosure(TID_UI, [=]() {
          auto locked = alive.lock();
          if (!locked || !*locked)
            return;
          if (!result.handled)
            self->FailLoad(seq, unanswered);
          else if (result.error != ERR_NONE)
            self->FailLoad(seq, result.error);
          else
            self->FinishLoad(seq, result.status, result.body);
        });
      });
    });
    // Without the IO task no result would ever come, and the page would stay loading.
    if (!posted)
      FailLoad(seq, ERR_ABORTED);
  }

  void FinishLoad(uint64 seq, int status, const std::string& document) {
    if (closed_ || seq != load_seq_ || !loading_)
      return;
    // Cleared before the scripts run, so a load one of them starts does not report this one as
    // aborted.
    loading_ = false;
    document_ = document;
    // The new document gets its script context, and its scripts run, before
    // the load ends.
    CefRefPtr<CefV8Context> context = CreateFrameContext(observer_->Browser(), observer_->MainFrame());
    if (context) {
      for (const std::string& script : ExtractScripts(document)) {
        // A script may close the page or start a new load; the remaining scripts and the end of
        // this load are then skipped.
        if (closed_ || seq != load_seq_)
          break;
        RunPageScript(context, script);
      }
    }
    if (closed_ || seq != load_seq_)
      return;
    observer_->OnLoadEnd(status);
    ReportState();
    Paint();
  }

  void FailLoad(uint64 seq, cef_errorcode_t error) {
    if (closed_ || seq != load_seq_ || !loading_)
      return;
    loading_ = false;
    document_.clear();
    observer_->OnLoadError(error, ErrorName(error), loading_url_);
    ReportState();
    Paint();
  }

  // Paints the background colour over the whole view, as BGRA.
  void Paint() {
    if (closed_ || !config_.windowless || hidden_)
      return;
    CefRect view;
    if (!observer_->GetViewRect(view))
      return;
    CefScreenInfo screen;
    float scale = 1.0f;
    if (observer_->GetScreenInfo(screen) && screen.device_scale_factor > 0.0f)
      scale = screen.device_scale_factor;
    // The view size is scaled to pixels: 800x600 at 1.25 gives 1000x750. The values stay double
    // until the limit is checked, so a huge view is refused before the casts to int.
    double w = std::round(view.width * static_cast<double>(scale));
    double h = std::round(view.height * static_cast<double>(scale));
    if (w <= 0 || h <= 0)
      return;
    if (w > kMaxPaintSide || h > kMaxPaintSide) {
      LOG(ERROR) << "View of " << view.width << "x" << view.height << " is too large to paint";
      return;
    }
    int width = static_cast<int>(w);
    int height = static_cast<int>(h);
    // 0xAARRGGBB in memory on a little-endian machine is B, G, R, A.
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), config_.background_color);
    std::vector<CefRect> dirty(1, CefRect(0, 0, width, height));
    observer_->OnPaint(PET_VIEW, dirty, pixels_.data(), width, height);
  }

  const PageConfig config_;
  PageObserver* const observer_;
  std::shared_ptr<bool> alive_;

  std::vector<HistoryEntry> history_;
  int index_ = -1;
  bool loading_ = false;
  std::string loading_url_;
  uint64 load_seq_ = 0;
  std::string document_;
  bool hidden_ = false;
  bool closed_ = false;
  std::vector<uint32> pixels_;

  // The document's leave-page handler and the dialog it may be waiting on.
  bool has_before_unload_ = false;
  std::string before_unload_message_;
  bool awaiting_unload_ = false;
  std::function<void()> unload_leave_;
  std::function<void()> unload_refused_;
  std::vector<Answer> unload_answers_;
};

std::mutex g_backend_mutex;
bool g_backend_set = false;  // guarded by g_backend_mutex
// Callers hold g_backend_mutex. The slot starts with the built-in backend and is never destroyed;
// it holds a backend whenever the mutex is free.
std::unique_ptr<PageBackend>& BackendSlot() {
  static auto* slot = new std::unique_ptr<PageBackend>(new BuiltinPageBackend());
  return *slot;
}

}  // namespace

bool SetBeforeUnloadHandler(Page* page, const std::string* message) {
  auto* builtin = dynamic_cast<BuiltinPage*>(page);
  if (!builtin)
    return false;
  if (message)
    builtin->SetBeforeUnload(*message);
  else
    builtin->ClearBeforeUnload();
  return true;
}

std::vector<Answer> BeforeUnloadAnswers(Page* page) {
  auto* builtin = dynamic_cast<BuiltinPage*>(page);
  return builtin ? builtin->before_unload_answers() : std::vector<Answer>();
}

std::unique_ptr<Page> BuiltinPageBackend::CreatePage(const PageConfig& config, PageObserver* observer) {
  return std::unique_ptr<Page>(new BuiltinPage(config, observer));
}

// The lock covers only the lookup: the reference holds until the next SetPageBackend or
// ResetPageBackend replaces the backend.
PageBackend& CurrentPageBackend() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  return *BackendSlot();
}

void SetPageBackend(std::unique_ptr<PageBackend> backend) {
  if (!backend)
    return;
  // Declared outside the locked block, so the old backend is destroyed after the mutex is released
  // and its destructor may use these functions.
  std::unique_ptr<PageBackend> old;
  {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    old = std::move(BackendSlot());
    BackendSlot() = std::move(backend);
    g_backend_set = true;
  }
}

bool PageBackendWasSet() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  return g_backend_set;
}

void ResetPageBackend() {
  std::unique_ptr<PageBackend> old;
  {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    old = std::move(BackendSlot());
    BackendSlot().reset(new BuiltinPageBackend());
    // After a reset the built-in backend counts as the default again, not as a choice made through
    // SetPageBackend.
    g_backend_set = false;
  }
}

}  // namespace kqengine
