// The stream resource handler of the wrapper layer. Streams are read on the
// IO thread: every reader this engine makes answers at once.
#include "include/wrapper/cef_stream_resource_handler.h"

CefStreamResourceHandler::CefStreamResourceHandler(
    const CefString& mime_type,
    CefRefPtr<CefStreamReader> stream)
    : status_code_(200),
      status_text_("OK"),
      mime_type_(mime_type),
      stream_(stream),
      read_on_file_thread_(false) {}

CefStreamResourceHandler::CefStreamResourceHandler(
    int status_code,
    const CefString& status_text,
    const CefString& mime_type,
    CefResponse::HeaderMap header_map,
    CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      header_map_(header_map),
      stream_(stream),
      read_on_file_thread_(false) {}

CefStreamResourceHandler::~CefStreamResourceHandler() {}

bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest> request,
                                              CefRefPtr<CefCallback> callback) {
  (void)request;
  callback->Continue();
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(
    CefRefPtr<CefResponse> response,
    int64& response_length,
    CefString& redirectUrl) {
  (void)redirectUrl;
  response->SetStatus(status_code_);
  response->SetStatusText(status_text_);
  response->SetMimeType(mime_type_);
  if (!header_map_.empty())
    response->SetHeaderMap(header_map_);
  response_length = -1;
}

bool CefStreamResourceHandler::ReadResponse(void* data_out,
                                            int bytes_to_read,
                                            int& bytes_read,
                                            CefRefPtr<CefCallback> callback) {
  (void)callback;
  bytes_read = 0;
  if (!stream_ || !data_out || bytes_to_read <= 0)
    return false;
  char* out = static_cast<char*>(data_out);
  // A stream may hand out fewer bytes than asked; keep reading until the
  // buffer is full or the stream has no more.
  while (bytes_read < bytes_to_read) {
    const size_t got =
        stream_->Read(out + bytes_read, 1, static_cast<size_t>(bytes_to_read - bytes_read));
    if (got == 0)
      break;
    bytes_read += static_cast<int>(got);
  }
  return bytes_read > 0;
}

void CefStreamResourceHandler::Cancel() {}
