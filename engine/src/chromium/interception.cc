/*
 * Pauses requests through DevTools Fetch events and settles each by fulfilling, failing or
 * continuing it. Refresh sends the URL patterns, and OnRequestPaused then looks first at the
 * stored document, next at the scheme handler factories, and last lets the request go to the
 * network. Factory answers are loaded on the IO thread and sent back on the session the request
 * was paused on. Child targets are held until their own interception is confirmed, and their
 * events come back through OnChildEvent into the same path. The stored document and the child
 * sessions are shared between threads under the page's mutex, while the pattern list belongs to
 * the UI thread.
 */
#include "src/chromium/interception.h"

#include "include/base/cef_logging.h"
#include "src/bridge/resource_load.h"
#include "src/bridge/resource_request.h"
#include "src/bridge/url.h"
#include "src/browser/event_objects.h"
#include "src/browser/request_impl.h"
#include "src/chromium/page.h"
#include "src/chromium/process.h"
#include "src/core/base64.h"
#include "src/core/threads.h"

namespace kqengine {
namespace {

// A Fetch URL pattern that matches |text| literally.
std::string LiteralPattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    // These three characters have a meaning in Fetch patterns, so "a?b" becomes "a\?b"; unescaped,
    // the question mark would match some other character too.
    if (c == '*' || c == '?' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// The port of a URL's authority, or the scheme's default.
int UrlPort(const std::string& url, bool secure) {
  const size_t start = url.find("://");
  if (start != std::string::npos) {
    const size_t begin = start + 3;
    // The authority ends at the first slash, question mark or hash. With none of them the count is
    // huge and substr cuts it to the rest of the string.
    const std::string authority = url.substr(begin, url.find_first_of("/?#", begin) - begin);
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    // A colon inside brackets belongs to an IPv6 address. In "[::1]" the last colon is at 2 and
    // the bracket at 4, so the default port applies; in "[::1]:8443" the colon at 5 follows the
    // bracket and 8443 is read.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      const std::string digits = authority.substr(colon + 1);
      // At most five digits keeps std::stoi within an int, so it cannot throw; an empty or
      // non-numeric port falls through to the default.
      if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
        return std::stoi(digits);
    }
  }
  return secure ? 443 : 80;
}

}  // namespace

std::string StripFragment(const std::string& url) {
  size_t hash = url.find('#');
  return hash == std::string::npos ? url : url.substr(0, hash);
}

Json AutoAttachParams(bool workers) {
  // The first filter entry that matches a target decides. For a page, the two exclusions must
  // therefore stand before the empty object, which matches every other type.
  const Json filter = workers ? Json::array({{{"type", "service_worker"}}, {{"type", "shared_worker"}}})
                              : Json::array({{{"type", "page"}, {"exclude", true}},
                                             {{"type", "tab"}, {"exclude", true}},
                                             Json::object()});
  // With flatten, a child's messages travel on the same connection under their own session id,
  // which the per-session handlers rely on.
  return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", filter}};
}

void ResumeWhenIntercepted(DevToolsConnection& conn, const std::string& session, const Json& info) {
  // Sent ahead of the resume, so that targets this one starts are held as well.
  conn.Send("Target.setAutoAttach", AutoAttachParams(false), session);
  if (StringField(info, "type") == "worker") {
    // A dedicated worker has no interception of its own: its requests are
    // its parent's, which are caught already.
    conn.Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    return;
  }
  const std::string target = StringField(info, "targetId");
  DevToolsConnection* c = &conn;  // the reply runs on its reader thread
  // The resume is sent from the reply, not right after the command: a target running before Fetch
  // is enabled could send requests that nobody pauses.
  conn.Send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}, session,
            [c, session, target](const DevToolsReply& reply) {
              if (reply.ok) {
                c->Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
                return;
              }
              LOG(WARNING) << "A target whose requests cannot be intercepted is closed: " << reply.error;
              if (!target.empty())
                c->Send("Target.closeTarget", {{"targetId", target}});
            });
}

// Builds the CEF request on the calling thread, then posts the load to the IO thread. The result
// callback answers the paused request with either Fetch.failRequest or Fetch.fulfillRequest, since
// a request left unanswered would stay paused.
void ServeLocalRequest(std::shared_ptr<ChromiumProcess> process, const std::string& session,
                       CefRefPtr<CefBrowser> browser, const std::string& request_id, const Json& request,
                       const std::string& type) {
  ResourceLoadRequest load;
  load.url = StripFragment(StringField(request, "url"));
  load.method = StringField(request, "method");
  if (load.method.empty())
    load.method = "GET";
  // Fetch counts as XHR, and a type not listed, such as Font, becomes a plain subresource.
  load.resource_type = type == "Document" ? RT_MAIN_FRAME
                       : type == "Stylesheet" ? RT_STYLESHEET
                       : type == "Script" ? RT_SCRIPT
                       : type == "Image" ? RT_IMAGE
                       : type == "XHR" ? RT_XHR
                       : type == "Fetch" ? RT_XHR
                       : RT_SUB_RESOURCE;
  CefRefPtr<CefRequest> cef_request = NewPageRequest(load.url, load.method, load.resource_type, TT_LINK, false);
  CefRequest::HeaderMap headers;
  const Json& h = request.value("headers", Json::object());
  // Header values that are not strings are skipped, because get<std::string> would throw on them.
  if (h.is_object())
    for (auto it = h.begin(); it != h.end(); ++it)
      if (it.value().is_string())
        headers.insert(std::make_pair(CefString(it.key()), CefString(it.value().get<std::string>())));
  CefRefPtr<CefPostData> post;
  const std::string body = StringField(request, "postData");
  // An empty or missing body leaves the post data null, so the factory sees a request without any.
  if (!body.empty()) {
    post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    // The size is passed along, so a body with zero bytes in it is not cut short.
    element->SetToBytes(body.size(), body.data());
    post->AddElement(element);
  }
  cef_request->Set(load.url, load.method, post, headers);
  load.request = cef_request;
  // The connection belongs to the process, which the closure keeps alive.
  DevToolsConnection* conn = &process->connection();
  // The process is captured here and again in the result callback, as the load may finish after
  // this closure is gone and conn is only a raw pointer into the process.
  threads::PostClosure(TID_IO, [browser, load, request_id, conn, session, process]() {
    LoadResource(browser, browser ? browser->GetMainFrame() : nullptr, load,
                 [conn, session, request_id, process](const ResourceLoadResult& result) {
                   // A request no factory took fails as an unresolved name instead of going to the
                   // network.
                   if (!result.handled || result.error != ERR_NONE) {
                     const char* reason = !result.handled              ? "NameNotResolved"
                                          : result.error == ERR_ABORTED ? "Aborted"
                                                                        : "Failed";
                     conn->Send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}}, session);
                     return;
                   }
                   Json headers = Json::array();
                   bool has_type = false;
                   if (result.response) {
                     CefResponse::HeaderMap map;
                     result.response->GetHeaderMap(map);
                     // The header map can hold a name several times, as with Set-Cookie; a list of
                     // pairs keeps each of them.
                     for (const auto& entry : map) {
                       std::string name = entry.first.ToString();
                       // Header names ignore case, so a "content-type" set by the handler also
                       // stops the MIME type from being added a second time below.
                       if (ToLowerAscii(name) == "content-type")
                         has_type = true;
                       headers.push_back({{"name", name}, {"value", entry.second.ToString()}});
                     }
                   }
                   if (!has_type && !result.mime_type.empty())
                     headers.push_back({{"name", "Content-Type"}, {"value", result.mime_type}});
                   // A handler that set no status is answered as 200.
                   const int status = result.status > 0 ? result.status : 200;
                   // The protocol is JSON, so the body travels as Base64 whatever bytes it holds.
                   conn->Send("Fetch.fulfillRequest",
                              {{"requestId", request_id},
                               {"responseCode", status},
                               {"responseHeaders", headers},
                               {"body", Base64Encode(result.body.data(), result.body.size())}},
                              session);
                 });
  });
}

void RequestInterception::StoreDocument(uint64_t navigation, const std::string& url, const std::string& html) {
  // Navigation::Load calls this with the mutex already held, which works because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> lock(page_.mutex());
  stored_ = StoredDocument{navigation, StripFragment(url), html};
}

void RequestInterception::DropDocument() {
  std::lock_guard<std::recursive_mutex> lock(page_.mutex());
  // An empty URL marks that nothing is stored. The pattern list still names the old URL until the
  // next Refresh.
  stored_ = StoredDocument();
}

void RequestInterception::DropDocumentOf(uint64_t navigation) {
  std::lock_guard<std::recursive_mutex> lock(page_.mutex());
  // A late reply must not drop a newer document: when navigation 3 ends after navigation 4 has
  // stored its HTML, the numbers differ and the HTML stays.
  if (stored_.navigation == navigation)
    stored_ = StoredDocument();
}

std::set<std::string> RequestInterception::TakeChildren() {
  std::set<std::string> children;
  std::lock_guard<std::recursive_mutex> lock(page_.mutex());
  // The swap leaves the member empty, so each session is handed out once and a later detach event
  // for it finds nothing to erase.
  children.swap(children_);
  return children;
}

void RequestInterception::Refresh() {
  std::vector<std::string> patterns;
  for (const auto& key : RegisteredSchemeHosts()) {
    // Factories for other schemes, or without a host, add no pattern of their own.
    if ((key.first != "http" && key.first != "https") || key.second.empty())
      continue;
    patterns.push_back(key.first + "://" + LiteralPattern(key.second) + "/*");
    patterns.push_back(key.first + "://" + LiteralPattern(key.second) + ":*");
  }
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    if (!stored_.url.empty())
      patterns.push_back(LiteralPattern(stored_.url));
  }
  // Every other request passes through as well, continued at once, so that
  // a server's or proxy's request for credentials reaches the client.
  patterns.push_back("*");
  // An unchanged list is not sent again. On the first call fetch_enabled_ is still false, so the
  // command goes out.
  if (patterns == fetch_patterns_ && fetch_enabled_ == !patterns.empty())
    return;
  fetch_patterns_ = patterns;
  fetch_enabled_ = !patterns.empty();
  DevToolsConnection::ReplyCallback applied;
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    applied = page_.SetupStep();
  }
  if (patterns.empty()) {
    // An empty list would catch every request.
    page_.Command("Fetch.disable", Json::object(), applied);
    return;
  }
  Json list = Json::array();
  for (const std::string& p : patterns)
    list.push_back({{"urlPattern", p}, {"requestStage", "Request"}});
  // Each Fetch.enable carries the whole list. handleAuthRequests is what makes credential requests
  // arrive as events for OnAuthRequired.
  page_.Command("Fetch.enable", {{"patterns", list}, {"handleAuthRequests", true}}, applied);
}

void RequestInterception::OnRequestPaused(const Json& p, const std::string& session) {
  // Reader thread.
  const std::string id = StringField(p, "requestId");
  const Json& request = p.value("request", Json::object());
  const std::string url = StripFragment(StringField(request, "url"));
  const std::string type = StringField(p, "resourceType");
  std::string html;
  bool from_string = false;
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    // The main frame's id equals the page's target id, so an iframe or a script request for the
    // same URL does not use up the document.
    if (!stored_.url.empty() && stored_.url == url && type == "Document" &&
        StringField(p, "frameId") == page_.target()) {
      // The HTML is taken and the store cleared under one lock, so a second request for the URL
      // cannot get it; the encoding then runs without the lock.
      html = std::move(stored_.html);
      stored_ = StoredDocument();
      from_string = true;
    }
  }
  if (from_string) {
    page_.conn().Send("Fetch.fulfillRequest",
            {{"requestId", id},
             {"responseCode", 200},
             {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}})},
             {"body", Base64Encode(html.data(), html.size())}},
            session);
    // The pattern list is UI state, so the refresh that removes the served URL is posted there.
    page_.Ui([](PageCore& c) { c.interception().Refresh(); });
    return;
  }
  if (FindSchemeHandlerFactory(url)) {
    ServeFromFactory(id, request, type, session);
    return;
  }
  // Only the id is given, so the request continues unchanged.
  page_.conn().Send("Fetch.continueRequest", {{"requestId", id}}, session);
}

void RequestInterception::ServeFromFactory(const std::string& request_id, const Json& request, const std::string& type,
                                const std::string& session) {
  CefRefPtr<CefBrowser> browser = page_.io_browser();
  if (!browser) {
    // Without a browser the factory cannot be asked; failing the request keeps it from hanging.
    page_.conn().Send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session);
    return;
  }
  ServeLocalRequest(page_.process_ref(), session, browser, request_id, request, type);
}

void RequestInterception::AttachChild(const std::string& session, const Json& info) {
  // Reader thread. The child waits for the debugger until it is resumed.
  if (session.empty())
    return;
  {
    std::lock_guard<std::recursive_mutex> lock(page_.mutex());
    if (page_.closed())
      return;
    // Recorded under the same lock as the closed check, so a closed page gains no new child.
    children_.insert(session);
  }
  // The handler holds the page weakly: events that arrive after the page is gone are ignored, and
  // the connection does not keep it alive.
  std::weak_ptr<PageCore> weak = page_.weak();
  // Set before the child is resumed, otherwise its first paused request could arrive with no
  // handler to answer it.
  page_.conn().SetSessionHandler(session, [weak, session](const std::string& method, const Json& params) {
    if (auto self = weak.lock())
      self->interception().OnChildEvent(session, method, params);
  });
  ResumeWhenIntercepted(page_.conn(), session, info);
}

void RequestInterception::OnChildEvent(const std::string& session, const std::string& method, const Json& p) {
  // Reader thread.
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(p, session);
  } else if (method == "Target.attachedToTarget") {
    // A child's own children join the page's one flat set, however deep they are nested.
    AttachChild(StringField(p, "sessionId"), p.value("targetInfo", Json::object()));
  } else if (method == "Target.detachedFromTarget") {
    const std::string child = StringField(p, "sessionId");
    {
      std::lock_guard<std::recursive_mutex> lock(page_.mutex());
      // A session that is unknown or was already taken by TakeChildren keeps its handler untouched
      // here.
      if (!children_.erase(child))
        return;
    }
    page_.conn().RemoveSessionHandler(child);
  }
}

void RequestInterception::OnAuthRequired(const Json& p) {
  // Reader thread: the request waits until the client has answered.
  const std::string id = StringField(p, "requestId");
  const Json challenge = p.value("authChallenge", Json::object());
  if (id.empty())
    return;
  // The id and challenge are copied into the closure because the client is asked on the UI thread,
  // after this event is over.
  page_.Ui([id, challenge](PageCore& c) { c.interception().HandleAuth(id, challenge); });
}

void RequestInterception::HandleAuth(const std::string& request_id, const Json& challenge) {
  const std::string origin = StringField(challenge, "origin");
  const ParsedUrl parsed = ParseUrl(origin);
  const bool is_proxy = StringField(challenge, "source") == "Proxy";
  auto record = std::make_shared<AnswerRecord>();
  std::weak_ptr<PageCore> weak = page_.weak();
  // Set before the callback reaches the client, which may answer inside GetAuthCredentials or much
  // later; the page is held weakly for the second case.
  record->SetOnAnswer([weak, request_id](const Answer& answer) {
    auto self = weak.lock();
    if (!self || self->closed())
      return;
    // Anything but a continued answer cancels the authentication.
    Json response = {{"response", "CancelAuth"}};
    if (answer.state == Answer::State::kContinued)
      response = {{"response", "ProvideCredentials"}, {"username", answer.text}, {"password", answer.password}};
    self->Command("Fetch.continueWithAuth", {{"requestId", request_id}, {"authChallengeResponse", response}});
  });
  CefRefPtr<CefAuthCallback> callback = NewAuthCallback(record);
  CefRefPtr<CefClient> client = page_.observer()->Client();
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  const bool handled =
      handler && handler->GetAuthCredentials(page_.browser(), page_.observer()->MainFrame(), is_proxy, parsed.host,
                                             UrlPort(origin, parsed.secure), StringField(challenge, "realm"),
                                             StringField(challenge, "scheme"), callback);
  // Not taken: the request goes on without credentials (an answer already
  // given counts, this one changes nothing).
  if (!handled)
    callback->Cancel();
}

}  // namespace kqengine
