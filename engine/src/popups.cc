/*
 * Opens a popup's browser through CefBrowserHost::CreateBrowser without a request context; with no
 * opener or no client it does nothing.
 */
#include "src/popups.h"

namespace kqengine {

void CreatePopupBrowser(CefRefPtr<CefBrowser> opener, const CefWindowInfo& window_info,
                        CefRefPtr<CefClient> client, const CefString& target_url,
                        const CefBrowserSettings& settings) {
  if (!opener || !client) return;
  CefBrowserHost::CreateBrowser(window_info, client, target_url, settings, nullptr);
}

}  // namespace kqengine
