// The scripts the backend puts into pages, as sources to evaluate. Each
// script is a .js file of scripts/ (a function expression, embedded at build
// time); its parameters come as arguments of the call, never spliced into it.
#ifndef KQ_ENGINE_SRC_CHROMIUM_PAGE_SCRIPTS_H_
#define KQ_ENGINE_SRC_CHROMIUM_PAGE_SCRIPTS_H_

#include <string>

#include "src/chromium/devtools_connection.h"

namespace kqengine {

// The page bridge on binding |binding|; |functions| lists each function as
// [name, [what a call with 0, 1, ... arguments throws]]; |budget| is
// {calls, bytes, refillMs, dropPrefix} (see scripts/bridge.js).
std::string BridgeScript(const std::string& binding, const Json& functions, const Json& budget);
// The helper world's script on binding |binding|, with the select lists.
std::string HelperScript(const std::string& binding);
// The developer tools frontend's socket on binding |binding|: it runs in a
// document of |origin| only, takes sockets to |host| and hears what is
// handed to the global |deliver|.
std::string ToolsFrontendScript(const std::string& binding, const std::string& origin, const std::string& host,
                                const std::string& deliver);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_PAGE_SCRIPTS_H_
