#ifndef CEF_INCLUDE_CEF_RESOURCE_HANDLER_H_
#define CEF_INCLUDE_CEF_RESOURCE_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_callback.h"
#include "include/cef_cookie.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

// Serves one request with custom content. Called on the IO thread.
class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // Start on the request: return true and call |callback|->Continue() once
  // the response headers are known, or return false to cancel.
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
  // Fill in the response; |response_length| is -1 when unknown.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                                  CefString& redirectUrl) = 0;
  // Copy up to |bytes_to_read| bytes; return false when the body is complete.
  virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                            CefRefPtr<CefCallback> callback) = 0;
  virtual bool CanGetCookie(const CefCookie& /*cookie*/) { return true; }
  virtual bool CanSetCookie(const CefCookie& /*cookie*/) { return true; }
  virtual void Cancel() = 0;
};

#endif  // CEF_INCLUDE_CEF_RESOURCE_HANDLER_H_
