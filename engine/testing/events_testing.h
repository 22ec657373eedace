// Test support for page requests and notifications: raise one in a browser as the page
// would, and see how the client answered it.
//
// Each Raise* delivers its notification to the client of |browser| on the engine thread
// that delivers it in the engine (named with each function) and returns once the handler
// has returned. What a page reports itself (main-frame loads, console lines, the end of
// the render process) goes the page's own way through the browser. When that thread is the caller's own (the UI thread is the host's thread
// in single-threaded mode) it runs inline; otherwise the caller waits for it.
#ifndef KQENGINE_TESTING_EVENTS_TESTING_H_
#define KQENGINE_TESTING_EVENTS_TESTING_H_
#pragma once

#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_menu_model.h"
#include "src/browser/event_objects.h"

namespace kqengine {
namespace testing {

using kqengine::Answer;
using kqengine::AnswerRecord;
using kqengine::CertificateData;
using kqengine::ContextMenuParamsData;

struct Raised {
  bool handled = false;                  // what the handler returned
  std::shared_ptr<AnswerRecord> answer;  // the answer of the callback handed with it
};

// UI thread.
Raised RaiseJSDialog(CefRefPtr<CefBrowser> browser, cef_jsdialog_type_t type,
                     const std::string& origin_url, const std::string& message,
                     const std::string& default_prompt);
Raised RaiseBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const std::string& message,
                               bool is_reload);
void RaiseResetDialogState(CefRefPtr<CefBrowser> browser);

// IO thread. Asked by the main frame.
Raised RaiseAuthRequest(CefRefPtr<CefBrowser> browser, bool is_proxy, const std::string& host,
                        int port, const std::string& realm, const std::string& scheme);

// UI thread. Returns what the handler returned; false when the browser has no handler.
bool RaiseConsoleMessage(CefRefPtr<CefBrowser> browser, const std::string& message,
                         const std::string& source, int line);

// UI thread. |main_frame| false: a sub-frame of the page (URL |sub_frame_url|).
void RaiseLoadStart(CefRefPtr<CefBrowser> browser, bool main_frame);
void RaiseLoadEnd(CefRefPtr<CefBrowser> browser, bool main_frame, int http_status);
void RaiseLoadError(CefRefPtr<CefBrowser> browser, bool main_frame, int error_code,
                    const std::string& error_text, const std::string& failed_url);

// IO thread. A resource of a frame completed with the response status |http_status|.
void RaiseResourceLoadComplete(CefRefPtr<CefBrowser> browser, bool main_frame,
                               const std::string& request_url, int http_status);

// UI thread. |cert| null: SSL information without a certificate. The answer is that of
// the request callback offered with it; a handler that returns false leaves it unanswered
// and the engine cancels the request.
Raised RaiseCertificateError(CefRefPtr<CefBrowser> browser, int cert_error,
                             const std::string& request_url, const CertificateData* cert);

// UI thread.
void RaiseRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status);

// The URL that sub-frames of the tests report.
extern const char kSubFrameUrl[];

struct PopupOffer {
  bool cancelled = true;           // what OnBeforePopup returned
  CefRefPtr<CefClient> client;     // the client after the call (the opener's, unless changed)
  bool client_changed = false;
  CefWindowInfo window_info;       // as the handler left them
  CefBrowserSettings settings;
};

// IO thread. The engine proposes the window information and settings of a windowed
// popup with default settings. Unless cancelled, it then creates the popup browser with
// what the handler left, as any popup.
PopupOffer RaisePopup(CefRefPtr<CefBrowser> browser, const std::string& target_url,
                      bool user_gesture);

// UI thread.
Raised RaiseContextMenu(CefRefPtr<CefBrowser> browser, const ContextMenuParamsData& params,
                        CefRefPtr<CefMenuModel> model);
void RaiseContextMenuDismissed(CefRefPtr<CefBrowser> browser);

}  // namespace testing
}  // namespace kqengine

#endif  // KQENGINE_TESTING_EVENTS_TESTING_H_
