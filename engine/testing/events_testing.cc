/*
 * Delivers page requests and notifications to a browser's client and hands back what the client
 * answered. Two routes are used: most functions look up the client's handler on the UI or IO
 * thread through RunOn and call it directly, while main-frame loads, console lines and the end of
 * the render process go through InjectPageEvent and the page's observer. Both routes return after
 * the event has run, which is why the lambdas can capture locals and parameters by reference. On
 * the direct route a missing client or handler is no error: the result keeps its initial values.
 */
#include "testing/events_testing.h"

#include "testing/engine_testing.h"

#include <functional>

#include "include/cef_request.h"
#include "include/cef_response.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "src/browser/popups.h"

namespace kqengine {
namespace testing {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be visible in this file alone.
const char kSubFrameUrl[] = "kqtest://page/sub-frame";

namespace {

// The notification runs where the engine delivers it; the caller waits for it.
void RunOn(CefThreadId thread, const std::function<void()>& fn) { RunOnThread(thread, fn); }

// A null browser, or one without a host, yields a null client. Callers therefore test only the
// handler, and once they hold one they can dereference the browser.
CefRefPtr<CefClient> ClientOf(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  return host ? host->GetClient() : nullptr;
}

// A child frame of the page, for notifications that the client must tell apart from
// those of the main frame.
class SubFrame : public CefFrame {
 public:
  // Holds a counted reference, so the browser object lives at least as long as a client keeps the
  // frame. GetParent dereferences it, so it must not be null.
  explicit SubFrame(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
  bool IsValid() override { return true; }
  // Edit, load and script commands on this frame are swallowed.
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void Delete() override {}
  void SelectAll() override {}
  void ViewSource() override {}
  // The visitor is dropped without being called, so a client that waits for the source or text of
  // this frame gets no reply.
  void GetSource(CefRefPtr<CefStringVisitor>) override {}
  void GetText(CefRefPtr<CefStringVisitor>) override {}
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void LoadURL(const CefString&) override {}
  void LoadString(const CefString&, const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  bool IsMain() override { return false; }
  bool IsFocused() override { return false; }
  CefString GetName() override { return "sub"; }
  // FrameOf makes a new object on each call, so two notifications carry different frame pointers.
  // The fixed identifier is what stays equal between them.
  int64 GetIdentifier() override { return 1000000; }
  CefRefPtr<CefFrame> GetParent() override { return browser_->GetMainFrame(); }
  CefString GetURL() override { return kSubFrameUrl; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

 private:
  CefRefPtr<CefBrowser> browser_;
  IMPLEMENT_REFCOUNTING(SubFrame);
};

// The browser must not be null: the main-frame branch dereferences it at once, the sub-frame later
// in GetParent.
CefRefPtr<CefFrame> FrameOf(CefRefPtr<CefBrowser> browser, bool main_frame) {
  if (main_frame) return browser->GetMainFrame();
  return new SubFrame(browser);
}

// Allocates the answer record up front, so a caller can read the answer without a null check even
// when no handler was found.
Raised WithRecord() {
  Raised r;
  r.answer = std::make_shared<AnswerRecord>();
  return r;
}

}  // namespace

Raised RaiseJSDialog(CefRefPtr<CefBrowser> browser, cef_jsdialog_type_t type,
                     const std::string& origin_url, const std::string& message,
                     const std::string& default_prompt) {
  Raised r = WithRecord();
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefJSDialogHandler> handler = client ? client->GetJSDialogHandler() : nullptr;
    if (!handler) return;
    // OnJSDialog needs this output argument, but its value is not passed on: Raised carries only
    // the return value and the callback's answer.
    bool suppress = false;
    r.handled = handler->OnJSDialog(browser, origin_url, type, message, default_prompt,
                                    NewJSDialogCallback(r.answer), suppress);
  });
  return r;
}

// Only asks the handler: no navigation, reload or close depends on the answer here, unlike with
// the handler that SetBeforeUnloadHandler gives a document.
Raised RaiseBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const std::string& message,
                               bool is_reload) {
  Raised r = WithRecord();
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefJSDialogHandler> handler = client ? client->GetJSDialogHandler() : nullptr;
    if (!handler) return;
    r.handled = handler->OnBeforeUnloadDialog(browser, message, is_reload,
                                              NewJSDialogCallback(r.answer));
  });
  return r;
}

void RaiseResetDialogState(CefRefPtr<CefBrowser> browser) {
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefJSDialogHandler> handler = client ? client->GetJSDialogHandler() : nullptr;
    if (handler) handler->OnResetDialogState(browser);
  });
}

Raised RaiseAuthRequest(CefRefPtr<CefBrowser> browser, bool is_proxy, const std::string& host,
                        int port, const std::string& realm, const std::string& scheme) {
  Raised r = WithRecord();
  // The client lookup runs inside the task too, so GetClient and GetRequestHandler are called on
  // the IO thread along with GetAuthCredentials.
  RunOn(TID_IO, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
    if (!handler) return;
    r.handled = handler->GetAuthCredentials(browser, browser->GetMainFrame(), is_proxy, host, port,
                                            realm, scheme, NewAuthCallback(r.answer));
  });
  return r;
}

bool RaiseConsoleMessage(CefRefPtr<CefBrowser> browser, const std::string& message,
                         const std::string& source, int line) {
  bool handled = false;
  // Stays false when the browser has closed, since the event then does not run. The browser is
  // dereferenced before that check, so unlike on the direct route it must not be null.
  InjectPageEvent(browser->GetIdentifier(), [&](PageObserver& page) {
    handled = page.OnConsoleMessage(message, source, line);
  });
  return handled;
}

void RaiseLoadStart(CefRefPtr<CefBrowser> browser, bool main_frame) {
  // The observer's load events take no frame argument and so can only stand for the main frame. A
  // sub-frame's event has to be handed to the load handler directly, with a SubFrame.
  if (main_frame) {
    InjectPageEvent(browser->GetIdentifier(), [](PageObserver& page) { page.OnLoadStart(TT_EXPLICIT); });
    return;
  }
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr;
    if (handler) handler->OnLoadStart(browser, FrameOf(browser, false), TT_EXPLICIT);
  });
}

void RaiseLoadEnd(CefRefPtr<CefBrowser> browser, bool main_frame, int http_status) {
  if (main_frame) {
    InjectPageEvent(browser->GetIdentifier(), [&](PageObserver& page) { page.OnLoadEnd(http_status); });
    return;
  }
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr;
    if (handler) handler->OnLoadEnd(browser, FrameOf(browser, false), http_status);
  });
}

void RaiseLoadError(CefRefPtr<CefBrowser> browser, bool main_frame, int error_code,
                    const std::string& error_text, const std::string& failed_url) {
  // Converted once, ahead of the split, so both routes report the same code.
  const cef_errorcode_t error = static_cast<cef_errorcode_t>(error_code);
  if (main_frame) {
    InjectPageEvent(browser->GetIdentifier(),
                    [&](PageObserver& page) { page.OnLoadError(error, error_text, failed_url); });
    return;
  }
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefLoadHandler> handler = client ? client->GetLoadHandler() : nullptr;
    if (handler) handler->OnLoadError(browser, FrameOf(browser, false), error, error_text, failed_url);
  });
}

// Both kinds of frame go straight to the request handler here, without the observer.
void RaiseResourceLoadComplete(CefRefPtr<CefBrowser> browser, bool main_frame,
                               const std::string& request_url, int http_status) {
  RunOn(TID_IO, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
    if (!handler) return;
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(request_url);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    response->SetStatus(http_status);
    // The transfer is reported as successful whatever the HTTP status: with http_status 404 the
    // client sees UR_SUCCESS, a response status of 404 and 0 bytes received.
    handler->OnResourceLoadComplete(browser, FrameOf(browser, main_frame), request, response,
                                    UR_SUCCESS, 0);
  });
}

Raised RaiseCertificateError(CefRefPtr<CefBrowser> browser, int cert_error,
                             const std::string& request_url, const CertificateData* cert) {
  Raised r = WithRecord();
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
    if (!handler) return;
    // The SSL information carries the date-invalid status for every cert_error, so a test that
    // varies the error changes only the code argument.
    r.handled = handler->OnCertificateError(browser, static_cast<cef_errorcode_t>(cert_error),
                                            request_url,
                                            NewSSLInfo(cert, CERT_STATUS_DATE_INVALID),
                                            NewRequestCallback(r.answer));
  });
  return r;
}

void RaiseRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
  InjectPageEvent(browser->GetIdentifier(), [&](PageObserver& page) { page.OnRenderProcessTerminated(status); });
}

PopupOffer RaisePopup(CefRefPtr<CefBrowser> browser, const std::string& target_url,
                      bool user_gesture) {
  // Starts out cancelled, so without a life span handler no popup is created and the offer comes
  // back with a null client.
  PopupOffer offer;
  RunOn(TID_IO, [&] {
    CefRefPtr<CefClient> opener = ClientOf(browser);
    CefRefPtr<CefLifeSpanHandler> handler = opener ? opener->GetLifeSpanHandler() : nullptr;
    if (!handler) return;
    CefPopupFeatures features;
    // Preset to the opener's client, which the handler may replace through the reference. If it
    // leaves the argument alone, client_changed is false; if it sets null, client_changed is true
    // and offer.client is null.
    CefRefPtr<CefClient> client = opener;
    bool no_javascript_access = false;
    offer.cancelled = handler->OnBeforePopup(browser, browser->GetMainFrame(), target_url, "",
                                             WOD_NEW_POPUP, user_gesture, features,
                                             offer.window_info, client, offer.settings,
                                             &no_javascript_access);
    offer.client = client;
    offer.client_changed = client.get() != opener.get();
  });
  // Runs after the IO task has finished, on the caller's thread, so the handler's edits to the
  // window information, client and settings are complete by now.
  if (!offer.cancelled)
    CreatePopupBrowser(browser, offer.window_info, offer.client, target_url, offer.settings);
  return offer;
}

Raised RaiseContextMenu(CefRefPtr<CefBrowser> browser, const ContextMenuParamsData& params,
                        CefRefPtr<CefMenuModel> model) {
  Raised r = WithRecord();
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
    if (!handler) return;
    // The caller's model is passed as it is; OnBeforeContextMenu is not called first to let the
    // client fill it.
    r.handled = handler->RunContextMenu(browser, browser->GetMainFrame(),
                                        NewContextMenuParams(params), model,
                                        NewRunContextMenuCallback(r.answer));
  });
  return r;
}

// RaiseContextMenu does not send this itself; a test that plays the closing of the menu raises it
// separately.
void RaiseContextMenuDismissed(CefRefPtr<CefBrowser> browser) {
  RunOn(TID_UI, [&] {
    CefRefPtr<CefClient> client = ClientOf(browser);
    CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
    if (handler) handler->OnContextMenuDismissed(browser, browser->GetMainFrame());
  });
}

}  // namespace testing
}  // namespace kqengine
