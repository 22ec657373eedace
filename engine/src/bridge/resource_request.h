// The scheme handler factory registry as the request path reads it.
#ifndef KQ_ENGINE_SRC_BRIDGE_RESOURCE_REQUEST_H_
#define KQ_ENGINE_SRC_BRIDGE_RESOURCE_REQUEST_H_

#include <string>

#include "include/cef_scheme.h"

namespace kqengine {

// The factory registered for the URL's scheme and host, or empty.
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(
    const std::string& url);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_RESOURCE_REQUEST_H_
