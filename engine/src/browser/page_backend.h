// The one interface between the engine's CEF-shaped objects and whatever
// runs the pages. A Page is told what the client asked of its browser; it
// reports back through the PageObserver, which the browser object implements
// by handing each report to the client's handlers. Nothing here is visible
// to code that uses the public API.
//
// Threads: every Page method is called on the UI thread, and a page reports
// on the UI thread unless a report says otherwise (resource completion is an
// IO-thread report). A page stops reporting once Close() has returned.
//
// Lifetime: a client may close the browser, or shut the engine down, from
// inside any report, so Close() can come while the page's own code is on the
// UI thread's stack below the report. The page object stays until the UI
// thread has left that code (the engine destroys it once the running task has
// unwound); after a report returns a page checks whether it was closed before
// it reports again. Work of a page on other threads must not reach the page
// object once Close() has returned.
//
// The render side (script contexts, the application's render process
// handler, process messages) runs in this process for every backend; a page
// tells it when a document gets a context (src/bridge/render.h).
//
// Developer tools are a page of their own: the engine makes a browser for
// the tools' client whose page has is_devtools set and names the inspected
// browser in related_browser_id; closing it closes that page. Requests that
// reach the client's handlers as they stand (dialogs, authentication,
// context menus, popups, certificate errors) are raised by the page through
// the objects Browser(), MainFrame() and Client() give.
#ifndef KQ_ENGINE_SRC_BROWSER_PAGE_BACKEND_H_
#define KQ_ENGINE_SRC_BROWSER_PAGE_BACKEND_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_process_message.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

namespace kqengine {

// Fixed facts about a page, given when it is made.
struct PageConfig {
  int browser_id = 0;
  bool windowless = false;
  bool is_devtools = false;
  bool is_popup = false;
  // For developer tools: the browser being inspected; for popups: the opener.
  int related_browser_id = 0;
  CefPoint inspect_element_at;
  // The colour painted before and without a document, ARGB; alpha 0 is
  // transparent (windowless only).
  cef_color_t background_color = 0xFFFFFFFF;
  int frame_rate = 30;
  std::string initial_url;
};

enum class EditCommand { kUndo, kRedo, kCut, kCopy, kPaste, kDelete, kSelectAll, kViewSource };

// What a page reports.
class PageObserver {
 public:
  virtual ~PageObserver() {}

  // Navigation.
  virtual void OnAddressChange(const std::string& url) = 0;
  virtual void OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
  virtual void OnLoadStart(cef_transition_type_t transition) = 0;
  virtual void OnLoadEnd(int http_status) = 0;
  virtual void OnLoadError(cef_errorcode_t error, const std::string& error_text,
                           const std::string& failed_url) = 0;
  // IO thread: a resource of the main frame finished.
  virtual void OnResourceLoadComplete(CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                      cef_urlrequest_status_t status, int64 received_content_length) = 0;

  // The view (windowless pages only).
  virtual bool GetViewRect(CefRect& rect) = 0;
  virtual bool GetScreenInfo(CefScreenInfo& screen_info) = 0;
  virtual void OnPaint(cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
                       const void* buffer, int width, int height) = 0;
  virtual void OnPopupShow(bool show) = 0;
  virtual void OnPopupSize(const CefRect& rect) = 0;
  virtual void OnCursorChange(cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) = 0;
  // True when the client refuses the focus.
  virtual bool OnSetFocus(cef_focus_source_t source) = 0;

  // Page output. True when the client took the console message.
  virtual bool OnConsoleMessage(const std::string& message, const std::string& source, int line) = 0;
  virtual void OnRenderProcessTerminated(cef_termination_status_t status) = 0;
  // A process message from the page's render side to the browser side.
  virtual bool OnProcessMessageReceived(CefProcessId source_process, CefRefPtr<CefProcessMessage> message) = 0;

  // For reports that go to the client's handlers as they are (dialogs,
  // authentication, menus, popups, certificate errors): the objects those
  // handlers take. Client() is null once the browser has closed.
  virtual CefRefPtr<CefBrowser> Browser() = 0;
  virtual CefRefPtr<CefFrame> MainFrame() = 0;
  virtual CefRefPtr<CefClient> Client() = 0;
  // Any thread. True once the browser is closed or a forced close was asked
  // for: a report still queued by then is dropped.
  virtual bool ReportsStopped() = 0;
};

// What a page is told.
class Page {
 public:
  virtual ~Page() {}

  // Once, after the client heard OnAfterCreated.
  virtual void Start() = 0;

  // Navigation. |request| may be null; |url| is always set.
  virtual void Navigate(const std::string& url, CefRefPtr<CefRequest> request, cef_transition_type_t transition) = 0;
  virtual void LoadString(const std::string& html, const std::string& url) = 0;
  virtual void Stop() = 0;
  virtual void Reload(bool ignore_cache) = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;

  // View.
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void ScreenInfoChanged() = 0;
  virtual void Invalidate(cef_paint_element_type_t type) = 0;
  virtual void SetZoomLevel(double level) = 0;

  // Input and focus.
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouse_up,
                                   int click_count) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouse_leave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) = 0;
  virtual void SendFocusEvent(bool set_focus) = 0;
  virtual void SendCaptureLostEvent() = 0;
  virtual void SetFocus(bool focus) = 0;

  // Content.
  virtual void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) = 0;
  virtual void RunEditCommand(EditCommand command) = 0;
  // The document's source and text, handed to |done| on the UI thread.
  virtual void GetSource(std::function<void(const std::string&)> done) = 0;
  virtual void GetText(std::function<void(const std::string&)> done) = 0;

  // The client asked to close. |done| says whether the close goes ahead
  // (the page's unload handlers may refuse an unforced one); it may be
  // called later, on the UI thread.
  virtual void RequestClose(bool force, std::function<void(bool proceed)> done) = 0;
  // The browser is closing; no report may follow.
  virtual void Close() = 0;
};

// Makes pages.
class PageBackend {
 public:
  virtual ~PageBackend() {}
  // UI thread. |observer| outlives the page.
  virtual std::unique_ptr<Page> CreatePage(const PageConfig& config, PageObserver* observer) = 0;
  // Engine shutdown, after every page closed.
  virtual void Shutdown() {}
};

// The backend new pages come from: the built-in one unless another was set.
PageBackend& CurrentPageBackend();
// Replaces the backend for pages made from now on (before CefInitialize).
// A backend set this way is kept when the engine starts without a backend
// switch.
void SetPageBackend(std::unique_ptr<PageBackend> backend);
// Whether SetPageBackend was called since the last ResetPageBackend.
bool PageBackendWasSet();
// The built-in backend again, as if none had been set.
void ResetPageBackend();

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_PAGE_BACKEND_H_
