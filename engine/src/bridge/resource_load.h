// The path of a page's request through the registered scheme handler
// factories: the factory for the URL's scheme and host makes a resource
// handler, and the handler's response is read in full.
#ifndef KQ_ENGINE_SRC_BRIDGE_RESOURCE_LOAD_H_
#define KQ_ENGINE_SRC_BRIDGE_RESOURCE_LOAD_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

namespace kqengine {

struct ResourceLoadRequest {
  std::string url;
  std::string method = "GET";
  // The request object handed to the factory; may be null, then the loader
  // makes one from |url| and |method|.
  CefRefPtr<CefRequest> request;
  cef_resource_type_t resource_type = RT_MAIN_FRAME;
};

struct ResourceLoadResult {
  // A factory matched and made a handler.
  bool handled = false;
  // Set when the handler failed or cancelled.
  cef_errorcode_t error = ERR_NONE;
  int status = 0;
  std::string mime_type;
  std::string body;
  CefRefPtr<CefRequest> request;
  CefRefPtr<CefResponse> response;
};

// The (scheme, host) pairs that have a factory; the host is empty for a
// factory of a whole scheme.
std::vector<std::pair<std::string, std::string>> RegisteredSchemeHosts();

// IO thread. Calls |done| exactly once, on the IO thread, possibly after this
// returns (handlers may answer later).
void LoadResource(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const ResourceLoadRequest& request,
                  std::function<void(const ResourceLoadResult&)> done);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_RESOURCE_LOAD_H_
