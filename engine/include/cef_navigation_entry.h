/*
 * Exposes a history entry through getters alone, so a holder can inspect it but not alter it here;
 * test IsValid before relying on the other values.
 */
#ifndef CEF_INCLUDE_CEF_NAVIGATION_ENTRY_H_
#define CEF_INCLUDE_CEF_NAVIGATION_ENTRY_H_

#include "include/cef_base.h"
#include "include/cef_ssl_status.h"

// One entry of a browser's history.
class CefNavigationEntry : public virtual CefBaseRefCounted {
 public:
  typedef cef_transition_type_t TransitionType;

  virtual bool IsValid() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetDisplayURL() = 0;
  virtual CefString GetOriginalURL() = 0;
  virtual CefString GetTitle() = 0;
  virtual TransitionType GetTransitionType() = 0;
  // Tells whether a body was posted; the body itself cannot be fetched through this interface.
  virtual bool HasPostData() = 0;
  virtual CefTime GetCompletionTime() = 0;
  virtual int GetHttpStatusCode() = 0;
  virtual CefRefPtr<CefSSLStatus> GetSSLStatus() = 0;
};

#endif  // CEF_INCLUDE_CEF_NAVIGATION_ENTRY_H_
