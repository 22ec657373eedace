#pragma once
// Local content: http and https requests to KQB_LOCAL_CONTENT_HOST are answered from the host's
// two callbacks (getRequestHeaders, getRequestData) on the engine's IO thread.

#include "include/cef_scheme.h"
#include "include/cef_stream.h"

class LocalRequestFactory : public CefSchemeHandlerFactory {
public:
    LocalRequestFactory() = default;
    ~LocalRequestFactory() override = default;
    // Always answers with a handler, so no request to the local-content host leaves the library.
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme_name,
                                         CefRefPtr<CefRequest> request) override;

private:
    IMPLEMENT_REFCOUNTING(LocalRequestFactory);
};

// The body of a response without bytes.
class EmptyReader : public CefReadHandler {
public:
    EmptyReader() = default;
    ~EmptyReader() override = default;
    size_t Read(void* ptr, size_t size, size_t n) override;
    int Seek(int64 offset, int whence) override;
    int64 Tell() override;
    int Eof() override;
    bool MayBlock() override;

private:
    IMPLEMENT_REFCOUNTING(EmptyReader);
};
