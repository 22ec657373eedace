// The parts of a URL that scheme handlers and cookies look at.
#ifndef KQ_ENGINE_SRC_BRIDGE_URL_H_
#define KQ_ENGINE_SRC_BRIDGE_URL_H_

#include <string>

namespace kqengine {

struct ParsedUrl {
  bool valid = false;     // a scheme and, for hierarchical schemes, a host
  std::string scheme;     // lower case, without ":"
  std::string host;       // lower case, without user info, port or brackets
  std::string path;       // "/" when the URL has none; no query or fragment
  bool secure = false;    // https or wss
};

// Parses "scheme://[user@]host[:port][/path][?query][#fragment]" and
// "scheme:rest" (no host). Nothing is unescaped or normalised beyond case.
ParsedUrl ParseUrl(const std::string& url);

// Whether |scheme| carries a host that registrations and cookies key on.
bool IsStandardScheme(const std::string& scheme);

std::string ToLowerAscii(std::string text);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BRIDGE_URL_H_
