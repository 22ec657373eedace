/*
 * Adapts a CefStreamReader to the calls CEF makes on a resource handler: ProcessRequest first,
 * then GetResponseHeaders, then ReadResponse repeatedly for the body. Both constructors fix the
 * status, headers and stream for the handler's whole life.
 */
#ifndef CEF_INCLUDE_WRAPPER_CEF_STREAM_RESOURCE_HANDLER_H_
#define CEF_INCLUDE_WRAPPER_CEF_STREAM_RESOURCE_HANDLER_H_

#include <memory>

#include "include/base/cef_macros.h"
#include "include/cef_resource_handler.h"
#include "include/cef_response.h"
#include "include/cef_stream.h"

// Serves a response from a stream reader, with a given status, MIME type and
// headers.
class CefStreamResourceHandler : public CefResourceHandler {
 public:
  // Status 200 "OK".
  CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream);
  CefStreamResourceHandler(int status_code, const CefString& status_text, const CefString& mime_type,
                           CefResponse::HeaderMap header_map, CefRefPtr<CefStreamReader> stream);
  ~CefStreamResourceHandler() OVERRIDE;

  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) OVERRIDE;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                          CefString& redirectUrl) OVERRIDE;
  bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                    CefRefPtr<CefCallback> callback) OVERRIDE;
  void Cancel() OVERRIDE;

 private:
  const int status_code_;
  const CefString status_text_;
  const CefString mime_type_;
  // A multimap, so a repeated header name such as two Set-Cookie entries keeps both values.
  const CefResponse::HeaderMap header_map_;
  // Only the pointer is const: reads still advance the reader's position, so handlers sharing one
  // reader would take bytes from each other.
  const CefRefPtr<CefStreamReader> stream_;
  // Has no initializer here, so each constructor must set it.
  bool read_on_file_thread_;

  IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
  DISALLOW_COPY_AND_ASSIGN(CefStreamResourceHandler);
};

#endif  // CEF_INCLUDE_WRAPPER_CEF_STREAM_RESOURCE_HANDLER_H_
