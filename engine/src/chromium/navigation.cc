/*
 * Turns load, reload, stop and history calls into DevTools commands, and the resulting events into
 * address, loading state, load and error calls on the page's observer. OnEvent runs on the reader
 * thread and posts its work to the UI thread, where most of the state lives; only the table of
 * pending documents is shared, under the page's mutex. A loader id ties together a document's
 * response, commit and failure. A certificate error is held back until its certificate arrives,
 * the frame stops loading or another load or error follows. History is read back from the browser
 * after commits to work out whether back and forward are possible.
 */
#include "src/chromium/navigation.h"

#include "src/bridge/url.h"
#include "src/browser/event_objects.h"
#include "src/browser/request_impl.h"
#include "src/chromium/page.h"
#include "src/core/base64.h"
#include "src/core/threads.h"

namespace kqengine {
namespace {

// Makes the text and the code from one token, so the two cannot drift apart.
#define KQ_NET_ERROR(name) {#name, name}
// NetError searches this table by name. An error missing here reaches the client as ERR_FAILED, so
// a new code has to be added to be told apart.
const struct {
  const char* name;
  cef_errorcode_t code;
} kNetErrors[] = {
    KQ_NET_ERROR(ERR_FAILED), KQ_NET_ERROR(ERR_ABORTED), KQ_NET_ERROR(ERR_INVALID_ARGUMENT),
    KQ_NET_ERROR(ERR_INVALID_HANDLE), KQ_NET_ERROR(ERR_FILE_NOT_FOUND), KQ_NET_ERROR(ERR_TIMED_OUT),
    KQ_NET_ERROR(ERR_FILE_TOO_BIG), KQ_NET_ERROR(ERR_UNEXPECTED), KQ_NET_ERROR(ERR_ACCESS_DENIED),
    KQ_NET_ERROR(ERR_NOT_IMPLEMENTED), KQ_NET_ERROR(ERR_CONNECTION_CLOSED), KQ_NET_ERROR(ERR_CONNECTION_RESET),
    KQ_NET_ERROR(ERR_CONNECTION_REFUSED), KQ_NET_ERROR(ERR_CONNECTION_ABORTED),
    KQ_NET_ERROR(ERR_CONNECTION_FAILED), KQ_NET_ERROR(ERR_NAME_NOT_RESOLVED),
    KQ_NET_ERROR(ERR_INTERNET_DISCONNECTED), KQ_NET_ERROR(ERR_SSL_PROTOCOL_ERROR),
    KQ_NET_ERROR(ERR_ADDRESS_INVALID), KQ_NET_ERROR(ERR_ADDRESS_UNREACHABLE),
    KQ_NET_ERROR(ERR_SSL_CLIENT_AUTH_CERT_NEEDED), KQ_NET_ERROR(ERR_TUNNEL_CONNECTION_FAILED),
    KQ_NET_ERROR(ERR_NO_SSL_VERSIONS_ENABLED), KQ_NET_ERROR(ERR_SSL_VERSION_OR_CIPHER_MISMATCH),
    KQ_NET_ERROR(ERR_SSL_RENEGOTIATION_REQUESTED), KQ_NET_ERROR(ERR_CERT_COMMON_NAME_INVALID),
    KQ_NET_ERROR(ERR_CERT_DATE_INVALID), KQ_NET_ERROR(ERR_CERT_AUTHORITY_INVALID),
    KQ_NET_ERROR(ERR_CERT_CONTAINS_ERRORS), KQ_NET_ERROR(ERR_CERT_NO_REVOCATION_MECHANISM),
    KQ_NET_ERROR(ERR_CERT_UNABLE_TO_CHECK_REVOCATION), KQ_NET_ERROR(ERR_CERT_REVOKED),
    KQ_NET_ERROR(ERR_CERT_INVALID), KQ_NET_ERROR(ERR_CERT_WEAK_SIGNATURE_ALGORITHM),
    KQ_NET_ERROR(ERR_CERT_NON_UNIQUE_NAME), KQ_NET_ERROR(ERR_CERT_WEAK_KEY),
    KQ_NET_ERROR(ERR_CERT_NAME_CONSTRAINT_VIOLATION), KQ_NET_ERROR(ERR_CERT_VALIDITY_TOO_LONG),
    KQ_NET_ERROR(ERR_INVALID_URL), KQ_NET_ERROR(ERR_DISALLOWED_URL_SCHEME), KQ_NET_ERROR(ERR_UNKNOWN_URL_SCHEME),
    KQ_NET_ERROR(ERR_TOO_MANY_REDIRECTS), KQ_NET_ERROR(ERR_UNSAFE_REDIRECT), KQ_NET_ERROR(ERR_UNSAFE_PORT),
    KQ_NET_ERROR(ERR_INVALID_RESPONSE), KQ_NET_ERROR(ERR_INVALID_CHUNKED_ENCODING),
    KQ_NET_ERROR(ERR_METHOD_NOT_SUPPORTED), KQ_NET_ERROR(ERR_UNEXPECTED_PROXY_AUTH),
    KQ_NET_ERROR(ERR_EMPTY_RESPONSE), KQ_NET_ERROR(ERR_RESPONSE_HEADERS_TOO_BIG), KQ_NET_ERROR(ERR_CACHE_MISS),
    KQ_NET_ERROR(ERR_INSECURE_RESPONSE),
};
#undef KQ_NET_ERROR

// "net::ERR_NAME_NOT_RESOLVED" to the engine's code and name.
cef_errorcode_t NetError(const std::string& text, std::string* name) {
  // The prefix is optional: "net::ERR_TIMED_OUT" and "ERR_TIMED_OUT" give the same entry.
  std::string bare = text.compare(0, 5, "net::") == 0 ? text.substr(5) : text;
  for (const auto& e : kNetErrors) {
    if (bare == e.name) {
      *name = bare;
      return e.code;
    }
  }
  *name = "ERR_FAILED";
  return ERR_FAILED;
}

// The index of the oldest history entry a page may go back to: past the
// start entry (an id of 0 names none) when that is still the first.
int OldestEntry(const Json& entries, int start_entry_id) {
  // For entries [start, A, B] the result is 1, so A is the furthest back. Once the start entry has
  // fallen off the front the ids differ and the result is 0.
  return start_entry_id != 0 && !entries.empty() && IntField(entries[0], "id") == start_entry_id ? 1 : 0;
}

}  // namespace

void Navigation::Navigate(const std::string& url, cef_transition_type_t transition) {
  // Null HTML means that Load only drops a stored document and stores none.
  Load(url, transition, nullptr);
}

void Navigation::Load(const std::string& url, cef_transition_type_t transition, const std::string* html) {
  uint64_t navigation;
  {
    // The new number and the change of document happen under one lock, so the reader thread cannot
    // serve the old HTML in between.
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    navigation = ++navigations_;
    page_.interception().DropDocument();
    if (html)
      page_.interception().StoreDocument(navigation, url, *html);
  }
  // An error still waiting from the previous load is delivered before the new load begins.
  ReportCertError(nullptr);
  // Comes after the document is stored, so the patterns include its URL, and before the load
  // command, which has to wait for them.
  page_.interception().Refresh();
  transition_ = transition;
  std::weak_ptr<PageCore> weak = page_.weak();
  // The reply may come after the page is gone, so the page is held weakly, and the failure is
  // posted to the UI thread.
  page_.LoadCommand("Page.navigate", {{"url", url}}, [weak, url, navigation](const DevToolsReply& reply) {
    auto self = weak.lock();
    if (!self)
      return;
    // The navigation has committed or failed: its document is no longer asked for.
    self->interception().DropDocumentOf(navigation);
    std::string error = reply.ok ? StringField(reply.result, "errorText") : std::string();
    // A rejected command has no errorText. Its message is turned into the matching net error name,
    // so that NetError can find it in the table.
    if (!reply.ok && reply.error.find("Cannot navigate to invalid URL") != std::string::npos)
      error = "net::ERR_INVALID_URL";
    if (error.empty())
      return;
    // A rejected command has no loader id either; HandleLoadFailed then skips its check for
    // duplicates and reports the error.
    const std::string loader = reply.ok ? StringField(reply.result, "loaderId") : std::string();
    self->Ui([loader, url, error](PageCore& p) { p.navigation().HandleLoadFailed(loader, url, error); });
  });
}

void Navigation::LoadString(const std::string& html, const std::string& url) {
  ParsedUrl parsed = ParseUrl(url);
  // Only for these schemes is the HTML kept for interception, so that the document loads under the
  // URL given.
  if (parsed.valid && (parsed.scheme == "http" || parsed.scheme == "https")) {
    Load(url, TT_EXPLICIT, &html);
    return;
  }
  // Other URLs cannot be served from here: the text loads as a data URL.
  Navigate("data:text/html;charset=utf-8;base64," + Base64Encode(html.data(), html.size()), TT_EXPLICIT);
}

// The target entry is relative to the current one, so the history is fetched first and the move is
// made from the reply.
void Navigation::MoveInHistory(int step) {
  page_.interception().DropDocument();
  std::weak_ptr<PageCore> weak = page_.weak();
  // Copied here because the reply runs on the reader thread, while the field belongs to the UI
  // thread.
  const int start_entry = start_entry_id_;
  page_.Command("Page.getNavigationHistory", Json::object(), [weak, step, start_entry](const DevToolsReply& reply) {
    auto self = weak.lock();
    if (!self || !reply.ok)
      return;
    const Json& entries = reply.result.value("entries", Json::array());
    // With a current index of 2, a step of -1 asks for entry 1. If the start entry is still at 0,
    // a further step back gives 0, which is below the oldest entry allowed, and nothing happens.
    const int index = reply.result.value("currentIndex", -1) + step;
    if (!entries.is_array() || index < OldestEntry(entries, start_entry) ||
        index >= static_cast<int>(entries.size()))
      return;
    const Json& entry = entries[static_cast<size_t>(index)];
    if (!entry.contains("id") || !entry["id"].is_number_integer())
      return;
    // Posted before the command is sent, so it is queued ahead of the HandleNavigated call that
    // uses the transition.
    self->Ui([](PageCore& p) {
      p.navigation().transition_ = static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
    });
    self->LoadCommand("Page.navigateToHistoryEntry", {{"entryId", entry["id"].get<int>()}});
  });
}

// Handles the commit of a main frame document. The page is checked for closing after calls that
// leave this class, because a client may close it from inside a callback.
void Navigation::HandleNavigated(const Json& frame) {
  const std::string unreachable = StringField(frame, "unreachableUrl");
  page_.select().Hide(false);
  if (page_.closed())
    return;
  current_loader_ = StringField(frame, "loaderId");
  // Chromium sets unreachableUrl when it commits its own error page. The address then shows the
  // URL that failed, and no load start is reported for that page.
  error_document_ = !unreachable.empty();
  std::string url = error_document_ ? unreachable : StringField(frame, "url") + StringField(frame, "urlFragment");
  page_.observer()->OnAddressChange(url);
  if (page_.closed() || error_document_)
    return;
  const cef_transition_type_t transition = transition_;
  // The transition counts for one commit. Resetting it makes a navigation the page starts itself
  // report as a link.
  transition_ = TT_LINK;
  page_.observer()->OnLoadStart(transition);
  if (page_.closed())
    return;
  auto status = statuses_.find(current_loader_);
  // The response was stored under the same loader id before the commit. A document without a
  // network response has no entry, and no completion is reported for it.
  if (status != statuses_.end()) {
    // The main document's response, now that the frame shows its URL.
    CefRefPtr<CefRequest> request = NewPageRequest(url, "GET", RT_MAIN_FRAME, transition, true);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    response->SetStatus(status->second);
    response->SetMimeType(mime_types_[current_loader_]);
    // Comes after the status and MIME type are set, since a read-only response takes no more
    // changes.
    MakeReadOnly(response);
    CefRefPtr<CefBrowser> browser = page_.browser();
    PageObserver* observer = page_.observer();
    std::weak_ptr<PageCore> weak = page_.weak();
    // The completion is reported on the IO thread, so it may run after the page has closed; the
    // observer is used only once the page is found alive and open.
    threads::PostClosure(TID_IO, [weak, browser, observer, request, response]() {
      auto self = weak.lock();
      if (self && !self->closed())
        observer->OnResourceLoadComplete(request, response, UR_SUCCESS, 0);
    });
  }
  UpdateHistory(false);
}

void Navigation::HandleLoadFailed(const std::string& loader, const std::string& url, const std::string& error_text) {
  // The insert fails when the loader is already in the set, which drops the second report. An
  // empty loader id cannot be matched and passes each time.
  if (!loader.empty() && !failed_loaders_.insert(loader).second)
    return;  // both the navigation's reply and the network told us
  std::string name;
  const cef_errorcode_t code = NetError(error_text, &name);
  // Net error codes are negative and the certificate block starts at ERR_CERT_COMMON_NAME_INVALID,
  // -200, so this accepts -200 down to -299. ERR_CERT_DATE_INVALID, -201, is inside;
  // ERR_INVALID_URL, -300, is not.
  if (code <= ERR_CERT_COMMON_NAME_INVALID && code > ERR_CERT_COMMON_NAME_INVALID - 100) {
    // The client hears of it first, with the certificate. Chromium has
    // already refused the certificate, so the request stays cancelled
    // whatever the client answers.
    ReportCertError(nullptr);  // one still waiting goes as it is
    // Held until the security state event brings the certificate, or until the frame stops loading
    // without one.
    cert_error_.reset(new CertError{code, name, url});
    return;
  }
  page_.observer()->OnLoadError(code, name, url);
}

void Navigation::ReportCertError(const CertificateData* cert) {
  // Moved out before the client is called. If the client starts a new load from its callback, Load
  // calls this method again, finds nothing waiting, and the error is not reported twice.
  std::unique_ptr<CertError> error = std::move(cert_error_);
  if (!error || page_.closed())
    return;
  CefRefPtr<CefClient> client = page_.observer()->Client();
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  // The certificate callback is an extra step for clients that have a request handler; the load
  // error below follows with or without it.
  if (handler) {
    auto record = std::make_shared<AnswerRecord>();
    handler->OnCertificateError(page_.browser(), error->code, error->url, NewSSLInfo(cert, CERT_STATUS_NONE),
                                NewRequestCallback(record));
  }
  // The client may have closed the page inside OnCertificateError.
  if (page_.closed())
    return;
  page_.observer()->OnLoadError(error->code, error->name, error->url);
}

// With report set, the state goes out at once with the flags known so far. The reply then reports
// again, but only if back or forward has changed.
void Navigation::UpdateHistory(bool report) {
  std::weak_ptr<PageCore> weak = page_.weak();
  if (report)
    ReportState();
  // Taken when the query is made, on the UI thread, because the reply itself runs on the reader
  // thread.
  const bool after_first_document = !current_loader_.empty();
  page_.Command("Page.getNavigationHistory", Json::object(), [weak, after_first_document](const DevToolsReply& reply) {
    auto self = weak.lock();
    if (!self || !reply.ok)
      return;
    const int index = reply.result.value("currentIndex", 0);
    Json entries = reply.result.value("entries", Json::array());
    // With an empty list both flags come out false when the index is 0.
    if (!entries.is_array())
      entries = Json::array();
    self->Ui([index, entries, after_first_document](PageCore& page) {
      Navigation& c = page.navigation();
      // Once a document of the client's has committed, an older blank
      // entry is the page the target was made with.
      if (!c.start_entry_known_ && after_first_document) {
        // Decided once, so a blank page that later becomes the first entry is not taken for the
        // start entry.
        c.start_entry_known_ = true;
        // A single blank entry is the document now shown, not one older than it, so it is not
        // hidden.
        if (entries.size() > 1 && StringField(entries[0], "url") == "about:blank")
          c.start_entry_id_ = IntField(entries[0], "id");
      }
      // For [blank, A, B] with blank as the start entry, index 1 gives no back because 1 is not
      // above 1, while index 2 gives back. Forward needs a following entry, so it is true at 1 and
      // false at 2.
      const bool back = index > OldestEntry(entries, c.start_entry_id_);
      const bool forward = index + 1 < static_cast<int>(entries.size());
      if (back == c.can_go_back_ && forward == c.can_go_forward_)
        return;
      c.can_go_back_ = back;
      c.can_go_forward_ = forward;
      c.ReportState();
    });
  });
}

void Navigation::Reload(bool ignore_cache) {
  // A reload shows the site's own document, so HTML still stored for the URL is dropped, and the
  // refresh then removes its pattern.
  page_.interception().DropDocument();
  page_.interception().Refresh();
  transition_ = TT_RELOAD;
  // Stays set until TakeReloadAsked reads it.
  reload_asked_ = true;
  page_.LoadCommand("Page.reload", {{"ignoreCache", ignore_cache}});
}

void Navigation::Stop() { page_.Command("Page.stopLoading", Json::object()); }

bool Navigation::TakeReloadAsked() {
  const bool asked = reload_asked_;
  // Cleared on reading, so one reload is noticed once.
  reload_asked_ = false;
  return asked;
}

void Navigation::ReportState() { page_.observer()->OnLoadingStateChange(loading_, can_go_back_, can_go_forward_); }

// Returns true for each method it knows, even when the event is ignored because it is another
// frame's or incomplete; false tells the caller that the event is not one of these. The parameter
// main is the main frame's id.
bool Navigation::OnEvent(const std::string& method, const Json& p, const std::string& main) {
  // Reader thread.
  if (method == "Page.frameStartedLoading") {
    if (StringField(p, "frameId") == main)
      page_.Ui([](PageCore& page) {
        Navigation& c = page.navigation();
        // The start event may repeat during one load; the client hears of the first only, until
        // the stop event clears the flag.
        if (c.loading_)
          return;
        c.loading_ = true;
        c.ReportState();
      });
  } else if (method == "Page.frameNavigated") {
    const Json& frame = p.value("frame", Json::object());
    // The frame is copied into the closure because the event's data is not kept beyond this call.
    if (StringField(frame, "id") == main && !frame.contains("parentId"))
      page_.Ui([frame](PageCore& page) { page.navigation().HandleNavigated(frame); });
  } else if (method == "Page.navigatedWithinDocument") {
    // A fragment, pushState or replaceState: the address changes, and the
    // history may too.
    if (StringField(p, "frameId") == main) {
      const std::string url = StringField(p, "url");
      page_.Ui([url](PageCore& page) {
        Navigation& c = page.navigation();
        // The document stays the same, so no load start or load end is reported, only the address
        // and any change in history.
        page.observer()->OnAddressChange(url);
        if (!page.closed())
          c.UpdateHistory(false);
      });
    }
  } else if (method == "Page.loadEventFired") {
    page_.Ui([](PageCore& page) {
      Navigation& c = page.navigation();
      // Before any document of the client's has committed, this is the
      // blank page the target was made with, which nobody asked to load.
      if (c.error_document_ || c.current_loader_.empty())
        return;
      // A document without a recorded response ends with status 0.
      auto it = c.statuses_.find(c.current_loader_);
      page.observer()->OnLoadEnd(it == c.statuses_.end() ? 0 : it->second);
    });
  } else if (method == "Page.frameStoppedLoading") {
    if (StringField(p, "frameId") == main)
      page_.Ui([](PageCore& page) {
        Navigation& c = page.navigation();
        // The error page showed no certificate: the error goes without one.
        c.ReportCertError(nullptr);
        // Cleared before UpdateHistory, which reports the state at once, and after the certificate
        // error, so the client hears of the error before loading ends.
        c.loading_ = false;
        c.UpdateHistory(true);
      });
  } else if (method == "Network.requestWillBeSent") {
    if (StringField(p, "type") == "Document" && StringField(p, "frameId") == main) {
      std::lock_guard<std::recursive_mutex> lock(page_.mutex());
      const Json& request = p.value("request", Json::object());
      // A redirect repeats this event with the same request id and overwrites the entry, so a
      // failure is reported for the last URL asked for.
      documents_[StringField(p, "requestId")] = {StringField(p, "loaderId"), StringField(request, "url")};
    }
  } else if (method == "Network.responseReceived") {
    if (StringField(p, "type") == "Document" && StringField(p, "frameId") == main) {
      const Json& response = p.value("response", Json::object());
      const std::string loader = StringField(p, "loaderId");
      const int status = response.value("status", 0);
      const std::string mime = StringField(response, "mimeType");
      // Posted when the response arrives, ahead of the commit, so HandleNavigated finds the status
      // and MIME type under the loader id.
      page_.Ui([loader, status, mime](PageCore& page) {
        Navigation& c = page.navigation();
        c.statuses_[loader] = status;
        c.mime_types_[loader] = mime;
      });
    }
  } else if (method == "Network.loadingFailed") {
    std::pair<std::string, std::string> doc;
    {
      std::lock_guard<std::recursive_mutex> lock(page_.mutex());
      auto it = documents_.find(StringField(p, "requestId"));
      // Only main frame documents are in the table, so a failed image, script or iframe ends here
      // and is no load error.
      if (it == documents_.end())
        return true;
      // Copied and erased under the lock, and posted after it is released.
      doc = it->second;
      documents_.erase(it);
    }
    std::string error = StringField(p, "errorText");
    // A cancelled request may come without a text; without this it would be reported as ERR_FAILED
    // instead of as aborted.
    if (p.value("canceled", false) && error.empty())
      error = "net::ERR_ABORTED";
    page_.Ui([doc, error](PageCore& page) { page.navigation().HandleLoadFailed(doc.first, doc.second, error); });
  } else if (method == "Network.loadingFinished") {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    // A finished document cannot fail any more; removing it keeps the table to the requests still
    // running.
    documents_.erase(StringField(p, "requestId"));
  } else if (method == "Security.visibleSecurityStateChanged") {
    // The main frame's state: after a certificate error, the certificate it
    // was refused for, the server's own first.
    auto state = p.find("visibleSecurityState");
    if (state == p.end() || !state->is_object())
      return true;
    // The event also comes for ordinary pages. Without a certificate network error there is no
    // refused certificate to pass on.
    auto cert_state = state->find("certificateSecurityState");
    if (cert_state == state->end() || !cert_state->is_object() ||
        StringField(*cert_state, "certificateNetworkError").empty())
      return true;
    auto chain = cert_state->find("certificate");
    if (chain == cert_state->end() || !chain->is_array() || chain->empty() || !(*chain)[0].is_string())
      return true;
    const std::string der = (*chain)[0].get<std::string>();
    page_.Ui([der](PageCore& page) {
      Navigation& c = page.navigation();
      // The event can come with no error waiting, for instance after it was already reported, and
      // is then ignored.
      if (!c.cert_error_)
        return;
      CertificateData cert;
      // A certificate that cannot be read is passed as null: the client still hears of the error,
      // only without its details.
      c.ReportCertError(ReadCertificate(der, &cert) ? &cert : nullptr);
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace kqengine
