// Requests served by registered scheme handler factories.
#ifndef KQENGINE_BRIDGE_RESOURCE_REQUEST_H_
#define KQENGINE_BRIDGE_RESOURCE_REQUEST_H_

#include <functional>
#include <map>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_scheme.h"

namespace kqengine {

struct ResourceResult {
  bool handled = false;   // a factory answered with a handler
  bool canceled = false;  // the handler refused or cancelled the request
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::string redirect_url;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// The factory registered for the URL's scheme and host, or empty.
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(
    const std::string& url);

// Runs one GET request for |url| on the IO thread through the matching
// factory and its handler. |done| runs once, on the IO thread; with no
// matching factory (or a factory that declines) |handled| is false.
// Callable on any thread.
void StartResourceRequest(CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefFrame> frame,
                          const std::string& url,
                          std::function<void(const ResourceResult&)> done);


}  // namespace kqengine

#endif  // KQENGINE_BRIDGE_RESOURCE_REQUEST_H_
