// Placeholder entry points so the library links until the runtime lands.
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"

// To a CEF host -1 means that this is not a secondary process, so it goes on to CefInitialize,
// which refuses here.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }
bool CefInitialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>, void*) { return false; }
void CefShutdown() {}
void CefDoMessageLoopWork() {}
// Returns at once instead of blocking, so a host falls straight through to whatever follows its
// message loop.
void CefRunMessageLoop() {}
void CefQuitMessageLoop() {}
void CefSetOSModalLoop(bool) {}
void CefEnableHighDPISupport() {}
// The client is not kept or called, so the false result is the only sign that no browser was made.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&,
                                   const CefBrowserSettings&, CefRefPtr<CefRequestContext>) {
  return false;
}
CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo&, CefRefPtr<CefClient>,
                                                        const CefString&, const CefBrowserSettings&,
                                                        CefRefPtr<CefRequestContext>) {
  return nullptr;
}
// request_context.cc defines the same three functions, so one binary can take in only one of the
// two sets.
CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() { return nullptr; }
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings&,
                                                              CefRefPtr<CefRequestContextHandler>) {
  return nullptr;
}
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext>,
                                                              CefRefPtr<CefRequestContextHandler>) {
  return nullptr;
}
CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() { return nullptr; }
CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId) { return nullptr; }
bool CefCurrentlyOn(CefThreadId) { return false; }
// The task is not run: false tells the caller so, and the reference passed in is simply released.
bool CefPostTask(CefThreadId, CefRefPtr<CefTask>) { return false; }
bool CefPostDelayedTask(CefThreadId, CefRefPtr<CefTask>, int64) { return false; }
extern "C" struct _XDisplay* cef_get_xdisplay(void) { return nullptr; }
