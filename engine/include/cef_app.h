#ifndef CEF_INCLUDE_CEF_APP_H_
#define CEF_INCLUDE_CEF_APP_H_

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_resource_bundle_handler.h"
#include "include/cef_scheme.h"

class CefApp;

// Runs a sub-process when the command line names one; returns its exit code,
// or -1 in the browser process.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Starts the engine in the browser process; call once, on the thread that
// will be the UI thread unless |settings.multi_threaded_message_loop| is set.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// Stops the engine; call on the thread that called CefInitialize, after every
// browser has closed.
void CefShutdown();

// Runs the UI work that is pending, without blocking. For hosts that drive
// the engine from their own loop.
void CefDoMessageLoopWork();

// Runs the UI loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();

void CefSetOSModalLoop(bool osModalLoop);
void CefEnableHighDPISupport();

// The application: process-wide callbacks.
class CefApp : public virtual CefBaseRefCounted {
 public:
  // Before the command line of a process is used; |process_type| is empty in
  // the browser process. Switches may be added.
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

#endif  // CEF_INCLUDE_CEF_APP_H_
