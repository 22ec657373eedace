// Requests and responses as the engine hands them to clients.
#ifndef KQ_ENGINE_SRC_BROWSER_REQUEST_IMPL_H_
#define KQ_ENGINE_SRC_BROWSER_REQUEST_IMPL_H_
#pragma once

#include "include/cef_request.h"
#include "include/cef_response.h"

namespace kqengine {

// A request of the page: its kind, how it came about, and read-only from then on when
// |read_only| is set (as requests handed to clients for information only are).
CefRefPtr<CefRequest> NewPageRequest(const CefString& url, const CefString& method,
                                     cef_resource_type_t resource_type,
                                     cef_transition_type_t transition_type, bool read_only);

// Marks a response read-only; every setter then does nothing.
void MakeReadOnly(CefRefPtr<CefResponse> response);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_REQUEST_IMPL_H_
