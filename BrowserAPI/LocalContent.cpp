/*
 * Answers a request by asking the host twice: first for MIME type, size and status, then for the
 * body, with the id from the first call passed to the second. The bytes become a stream that the
 * engine reads through a resource handler. When callbacks are unavailable or no body can be held,
 * a 500 response is returned instead.
 */
#include "LocalContent.h"

#include <new>
#include <string>

#include "API.h"
#include "include/wrapper/cef_stream_resource_handler.h"

namespace {

const char kNotInitialized[] = "Local handler not initialized";

CefRefPtr<CefResourceHandler> serverError(CefRefPtr<CefStreamReader> body) {
    return new CefStreamResourceHandler(500, "Server Error", "text/plain",
                                        CefResponse::HeaderMap(), body);
}

CefRefPtr<CefStreamReader> emptyBody() {
    return CefStreamReader::CreateForHandler(new EmptyReader());
}

const char* statusText(int status) {
    if (status == 200) return "OK";
    if (status == 404) return "Not Found";
    return "Response";
}

}  // namespace

CefRefPtr<CefResourceHandler> LocalRequestFactory::Create(CefRefPtr<CefBrowser> /*browser*/,
                                                          CefRefPtr<CefFrame> /*frame*/,
                                                          const CefString& /*scheme_name*/,
                                                          CefRefPtr<CefRequest> request) {
    GetRequestHeadersFunc headers = loadGlobal(getRequestHeaders);
    GetRequestDataFunc data = loadGlobal(getRequestData);
    if (!headers || !data || !callbacksOn()) {
        // The size leaves out the terminating NUL, which is not part of the body.
        return serverError(CefStreamReader::CreateForData(const_cast<char*>(kNotInitialized),
                                                          sizeof kNotInitialized - 1));
    }

    const std::string url = request->GetURL().ToString();
    char mimeType[KQB_MIME_TYPE_SIZE] = {};
    int size = 0;
    int status = 0;
    const int requestId = headers(url.c_str(), mimeType, &size, &status);
    // Ends the text even if the host filled the whole array, since the string conversion below
    // reads up to a NUL.
    mimeType[KQB_MIME_TYPE_SIZE - 1] = '\0';

    // A negative size has no buffer; one too large for memory cannot be served either.
    if (size < 0) return serverError(emptyBody());
    char* body = new (std::nothrow) char[size];
    if (!body) return serverError(emptyBody());

    // Also called for size 0, with a non-null pointer that has no bytes behind it.
    data(requestId, body, size);
    CefRefPtr<CefStreamReader> stream =
        size != 0 ? CefStreamReader::CreateForData(body, static_cast<size_t>(size)) : emptyBody();
    delete[] body;
    if (!stream) return serverError(emptyBody());  // the stream found no room for its copy

    return new CefStreamResourceHandler(status, statusText(status), CefString(std::string(mimeType)),
                                        CefResponse::HeaderMap(), stream);
}

size_t EmptyReader::Read(void* /*ptr*/, size_t /*size*/, size_t /*n*/) { return 0; }

// Nonzero reports that the seek failed.
int EmptyReader::Seek(int64 /*offset*/, int /*whence*/) { return 1; }

int64 EmptyReader::Tell() { return 0; }

// Nonzero means the end is reached, here from the start.
int EmptyReader::Eof() { return 1; }

bool EmptyReader::MayBlock() { return false; }
