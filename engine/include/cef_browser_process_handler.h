#ifndef CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
#define CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_print_handler.h"
#include "include/cef_values.h"

// Browser-process events.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // UI thread, once the engine's context exists.
  virtual void OnContextInitialized() {}
  // Before a child process starts; |command_line| may be changed.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
  // IO thread, for each new render process; |extra_info| reaches it.
  virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}
  virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
  // With an external message pump: run CefDoMessageLoopWork after |delay_ms|.
  virtual void OnScheduleMessagePumpWork(int64 /*delay_ms*/) {}
};

#endif  // CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
