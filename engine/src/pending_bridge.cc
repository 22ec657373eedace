// Factories whose classes the bridge work builds (V8, process messages,
// cookies, schemes, streams, time); each returns nothing until its
// implementation replaces it here.
#include "include/cef_cookie.h"
#include "include/cef_process_message.h"
#include "include/cef_scheme.h"
#include "include/cef_stream.h"
#include "include/cef_v8.h"
#include "include/internal/cef_time.h"
#include "include/wrapper/cef_stream_resource_handler.h"

// not yet built
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString&) { return nullptr; }

// not yet built
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return nullptr; }
// not yet built
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() { return nullptr; }
// not yet built
bool CefV8Context::InContext() { return false; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateDate(const CefTime&) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString&) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor>, CefRefPtr<CefV8Interceptor>) {
  return nullptr;
}
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int) { return nullptr; }
// not yet built
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString&, CefRefPtr<CefV8Handler>) { return nullptr; }
// not yet built
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int) { return nullptr; }
// not yet built
bool CefRegisterExtension(const CefString&, const CefString&, CefRefPtr<CefV8Handler>) { return false; }

// not yet built
CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback>) {
  return nullptr;
}
// not yet built
CefRefPtr<CefCookieManager> CefCookieManager::GetBlockingManager() { return nullptr; }
// not yet built
CefRefPtr<CefCookieManager> CefCookieManager::CreateManager(const CefString&, bool,
                                                            CefRefPtr<CefCompletionCallback>) {
  return nullptr;
}

// not yet built
bool CefRegisterSchemeHandlerFactory(const CefString&, const CefString&, CefRefPtr<CefSchemeHandlerFactory>) {
  return false;
}
// not yet built
bool CefClearSchemeHandlerFactories() { return false; }

// not yet built
CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString&) { return nullptr; }
// not yet built
CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void*, size_t) { return nullptr; }
// not yet built
CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler>) { return nullptr; }
// not yet built
CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForFile(const CefString&) { return nullptr; }
// not yet built
CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(CefRefPtr<CefWriteHandler>) { return nullptr; }

// not yet built
CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream)
    : status_code_(200), status_text_("OK"), mime_type_(mime_type), stream_(stream), read_on_file_thread_(false) {}
// not yet built
CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type, CefResponse::HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      header_map_(header_map),
      stream_(stream),
      read_on_file_thread_(false) {}
CefStreamResourceHandler::~CefStreamResourceHandler() {}
// not yet built
bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback>) { return false; }
// not yet built
void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse>, int64& response_length, CefString&) {
  response_length = 0;
}
// not yet built
bool CefStreamResourceHandler::ReadResponse(void*, int, int& bytes_read, CefRefPtr<CefCallback>) {
  bytes_read = 0;
  return false;
}
// not yet built
void CefStreamResourceHandler::Cancel() {}

extern "C" {
// not yet built
int cef_time_to_timet(const cef_time_t*, time_t*) { return 0; }
// not yet built
int cef_time_from_timet(time_t, cef_time_t*) { return 0; }
// not yet built
int cef_time_to_doublet(const cef_time_t*, double*) { return 0; }
// not yet built
int cef_time_from_doublet(double, cef_time_t*) { return 0; }
// not yet built
int cef_time_now(cef_time_t*) { return 0; }
// not yet built
int cef_time_delta(const cef_time_t*, const cef_time_t*, long long*) { return 0; }
}
