// Popups: what the engine does once a client has let a page open one.
#ifndef KQ_ENGINE_SRC_BROWSER_POPUPS_H_
#define KQ_ENGINE_SRC_BROWSER_POPUPS_H_
#pragma once

#include "include/cef_browser.h"
#include "include/cef_client.h"

namespace kqengine {

// Creates the popup of |opener| with the window information, client and settings that
// the client's OnBeforePopup left. Any thread.
void CreatePopupBrowser(CefRefPtr<CefBrowser> opener, const CefWindowInfo& window_info,
                        CefRefPtr<CefClient> client, const CefString& target_url,
                        const CefBrowserSettings& settings);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_POPUPS_H_
