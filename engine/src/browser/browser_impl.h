// The engine's browser: the CefBrowser and CefBrowserHost a client sees, the
// frames it hands out, and the observer its page reports to.
#ifndef KQ_ENGINE_SRC_BROWSER_BROWSER_IMPL_H_
#define KQ_ENGINE_SRC_BROWSER_BROWSER_IMPL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "src/core/call_record.h"
#include "src/browser/page_backend.h"

namespace kqengine {

class BrowserImpl : public CefBrowser, public CefBrowserHost, public PageObserver {
 public:
  struct CreateParams {
    CefWindowInfo window_info;
    CefRefPtr<CefClient> client;
    std::string url;
    CefBrowserSettings settings;
    CefRefPtr<CefRequestContext> request_context;
    bool is_devtools = false;
    bool is_popup = false;
    // The inspected browser for developer tools, the opener for popups.
    CefRefPtr<BrowserImpl> related;
    CefPoint inspect_element_at;

    CreateParams() = default;
    CreateParams(const CreateParams& other);
  };

  // UI thread: makes the browser and its page, tells the client
  // OnAfterCreated and starts the page. Null when the engine is not running.
  static CefRefPtr<BrowserImpl> Create(const CreateParams& params);

  // The browsers that are open or closing, in creation order.
  static std::vector<CefRefPtr<BrowserImpl>> AllBrowsers();
  static CefRefPtr<BrowserImpl> FindBrowser(int id);
  // UI thread: closes every browser that is still open, without asking.
  static void CloseAllNow();

  // UI thread: runs the close now (DoClose, OnBeforeClose, client dropped).
  void CloseNow();
  bool IsClosed();
  bool IsWindowless() const { return windowless_; }
  bool IsDevTools() const { return is_devtools_; }
  int RelatedBrowserId() const { return related_id_; }
  // The client while the browser is open; null afterwards.
  CefRefPtr<CefClient> CurrentClient();
  // UI thread: the page, or null once closed.
  Page* page() { return page_.get(); }

  // CefBrowser.
  CefRefPtr<CefBrowserHost> GetHost() override;
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override;
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override;
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;
  bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

  // CefBrowserHost.
  CefRefPtr<CefBrowser> GetBrowser() override;
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  void SetFocus(bool focus) override;
  CefWindowHandle GetWindowHandle() override;
  CefWindowHandle GetOpenerWindowHandle() override;
  bool HasView() override;
  CefRefPtr<CefClient> GetClient() override;
  CefRefPtr<CefRequestContext> GetRequestContext() override;
  double GetZoomLevel() override;
  void SetZoomLevel(double zoomLevel) override;
  void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                     const std::vector<CefString>& accept_filters, int selected_accept_filter,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;
  void StartDownload(const CefString& url) override;
  void Print() override;
  void Find(int identifier, const CefString& searchText, bool forward, bool matchCase, bool findNext) override;
  void StopFinding(bool clearSelection) override;
  void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings, const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor, bool current_only) override;
  void SetMouseCursorChangeDisabled(bool disabled) override;
  bool IsMouseCursorChangeDisabled() override;
  void ReplaceMisspelling(const CefString& word) override;
  void AddWordToDictionary(const CefString& word) override;
  bool IsWindowRenderingDisabled() override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void NotifyScreenInfoChanged() override;
  void Invalidate(PaintElementType type) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                           int clickCount) override;
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
  void SendFocusEvent(bool setFocus) override;
  void SendCaptureLostEvent() override;
  void NotifyMoveOrResizeStarted() override;
  int GetWindowlessFrameRate() override;
  void SetWindowlessFrameRate(int frame_rate) override;
  void ImeSetComposition(const CefString& text, const std::vector<CefCompositionUnderline>& underlines,
                         const CefRange& replacement_range, const CefRange& selection_range) override;
  void ImeCommitText(const CefString& text, const CefRange& replacement_range, int relative_cursor_pos) override;
  void ImeFinishComposingText(bool keep_selection) override;
  void ImeCancelComposition() override;
  CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override;
  void SetAccessibilityState(cef_state_t accessibility_state) override;

  // PageObserver.
  void OnAddressChange(const std::string& url) override;
  void OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnLoadStart(cef_transition_type_t transition) override;
  void OnLoadEnd(int http_status) override;
  void OnLoadError(cef_errorcode_t error, const std::string& error_text, const std::string& failed_url) override;
  void OnResourceLoadComplete(CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                              cef_urlrequest_status_t status, int64 received_content_length) override;
  bool GetViewRect(CefRect& rect) override;
  bool GetScreenInfo(CefScreenInfo& screen_info) override;
  void OnPaint(cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects, const void* buffer,
               int width, int height) override;
  void OnPopupShow(bool show) override;
  void OnPopupSize(const CefRect& rect) override;
  void OnCursorChange(cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) override;
  bool OnSetFocus(cef_focus_source_t source) override;
  bool OnConsoleMessage(const std::string& message, const std::string& source, int line) override;
  void OnRenderProcessTerminated(cef_termination_status_t status) override;
  bool OnProcessMessageReceived(CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;
  CefRefPtr<CefBrowser> Browser() override { return this; }
  CefRefPtr<CefFrame> MainFrame() override { return GetMainFrame(); }
  CefRefPtr<CefClient> Client() override { return CurrentClient(); }
  bool ReportsStopped() override { return reports_stopped_.load(); }

  // The main frame's identifier and its URL as last reported.
  int64 MainFrameId() const;
  std::string MainFrameUrl();

  // Records a call of |method| on this browser with the fields |fill| sets.
  void RecordCall(const char* method, const std::function<void(CallRecord&)>& fill = nullptr);
  // Runs |fn| with the page on the UI thread, unless the browser has closed
  // by then.
  void RunOnPage(std::function<void(Page*)> fn);

 private:
  BrowserImpl(int id, const CreateParams& params);
  ~BrowserImpl() override;

  // UI thread: the asked-for close after the page agreed.
  void FinishClose();

  std::atomic<bool> reports_stopped_{false};
  const int id_;
  const bool windowless_;
  const bool is_devtools_;
  const bool is_popup_;
  const int related_id_;
  const CefRefPtr<CefRequestContext> request_context_;

  std::mutex mutex_;
  CefRefPtr<CefClient> client_;  // dropped at close
  std::string url_;
  bool loading_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  bool has_document_ = false;
  double zoom_level_ = 0.0;
  int frame_rate_;
  bool closing_ = false;
  bool closed_ = false;
  bool close_forced_ = false;  // a forced close was asked for: the page need not start
  bool cursor_change_disabled_ = false;
  CefRefPtr<BrowserImpl> devtools_;

  // UI thread only.
  std::unique_ptr<Page> page_;

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_BROWSER_IMPL_H_
