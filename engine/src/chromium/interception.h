// Request interception: every request of a page and of the targets it
// starts (frames of their own, workers) passes through the backend before it
// runs. Requests for a registered scheme handler factory's host are answered
// by the factory (local content), the HTML given for a navigation is served
// to that navigation alone, a server's or proxy's request for credentials
// reaches the client, and the rest continue to the network.
#ifndef KQ_ENGINE_SRC_CHROMIUM_INTERCEPTION_H_
#define KQ_ENGINE_SRC_CHROMIUM_INTERCEPTION_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

class ChromiumProcess;
class PageCore;

// Auto-attach that holds each new target until it is resumed. Service and
// shared workers serve every page of their origin: the process takes them
// (|workers|), wherever they start. A page takes its own targets, its
// service workers too: only through it is a new worker's script caught.
// Windows the page opens are not held: the process closes each at once, and
// one closed while held would leave the page's window.open unanswered.
Json AutoAttachParams(bool workers);

// A target held at its start runs once every request of it passes through
// us (each one decided when it comes, so that handlers registered later
// count too), and so do the targets it starts. One whose requests cannot be
// caught is closed instead: none of them may leave for the network.
void ResumeWhenIntercepted(DevToolsConnection& conn, const std::string& session, const Json& info);

// Answers a paused request from the registered scheme handler factories, on
// |session|; |browser| is the one the factory hears made it (null for a
// worker that serves every page of its origin).
void ServeLocalRequest(std::shared_ptr<ChromiumProcess> process, const std::string& session,
                       CefRefPtr<CefBrowser> browser, const std::string& request_id, const Json& request,
                       const std::string& type);

std::string StripFragment(const std::string& url);

class RequestInterception {
 public:
  explicit RequestInterception(PageCore& page) : page_(page) {}

  // UI: the patterns follow the registered factories and the stored
  // document; a change holds the page's loads until it applies.
  void Refresh();
  // The HTML given for navigation |navigation| of |url|: served once, to the
  // main frame's document request of that navigation, and dropped when it
  // ends or another one replaces it, so that a later visit of the URL gets
  // the site's own document. With the page's mutex held.
  void StoreDocument(uint64_t navigation, const std::string& url, const std::string& html);
  void DropDocument();
  void DropDocumentOf(uint64_t navigation);
  // The sessions of the page's own targets, which go with the page.
  std::set<std::string> TakeChildren();

  // Reader thread. |session| is the one the request was paused on: the
  // page's or a child's.
  void OnRequestPaused(const Json& params, const std::string& session);
  // A target of the page's own (a frame in a process of its own, a
  // dedicated worker): its requests pass through us too before it runs.
  void AttachChild(const std::string& session, const Json& info);
  void OnChildEvent(const std::string& session, const std::string& method, const Json& params);
  void OnAuthRequired(const Json& params);

 private:
  struct StoredDocument {
    uint64_t navigation = 0;
    std::string url;  // without its fragment; empty when nothing is stored
    std::string html;
  };
  void ServeFromFactory(const std::string& request_id, const Json& request, const std::string& resource_type,
                        const std::string& session);
  // UI: the request waits until the client has answered.
  void HandleAuth(const std::string& request_id, const Json& challenge);

  PageCore& page_;
  StoredDocument stored_;           // guarded by the page's mutex
  std::set<std::string> children_;  // sessions of the page's own targets; guarded by the page's mutex
  // UI.
  std::vector<std::string> fetch_patterns_;
  bool fetch_enabled_ = false;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_INTERCEPTION_H_
