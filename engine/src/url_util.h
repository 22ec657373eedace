#ifndef KQ_ENGINE_SRC_URL_UTIL_H_
#define KQ_ENGINE_SRC_URL_UTIL_H_

#include <string>

namespace kqengine {

// The parts of a URL the engine routes by. Scheme and host are lower case.
struct UrlParts {
  bool valid = false;
  std::string scheme;
  std::string host;
  // True for schemes with an authority ("scheme://host/...").
  bool has_authority = false;
};

UrlParts SplitUrl(const std::string& url);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_URL_UTIL_H_
