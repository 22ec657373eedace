/*
 * Turns a popup the client allowed into browser parameters and has the UI thread create the
 * browser from them.
 */
#include "src/browser/popups.h"

#include "src/browser/browser_impl.h"
#include "src/core/threads.h"

namespace kqengine {

void CreatePopupBrowser(CefRefPtr<CefBrowser> opener, const CefWindowInfo& window_info,
                        CefRefPtr<CefClient> client, const CefString& target_url,
                        const CefBrowserSettings& settings) {
  if (!opener || !client) return;
  BrowserImpl::CreateParams params;
  params.window_info = window_info;
  params.client = client;
  params.url = target_url.ToString();
  params.settings = settings;
  params.is_popup = true;
  params.related = BrowserImpl::FindBrowser(opener->GetIdentifier());
  // Captured by value, so the task does not depend on the caller's arguments staying alive.
  threads::PostClosure(TID_UI, [params]() { BrowserImpl::Create(params); });
}

}  // namespace kqengine
