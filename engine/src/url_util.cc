#include "src/url_util.h"

#include <cctype>

namespace kqengine {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0)
    return parts;
  if (!std::isalpha(static_cast<unsigned char>(url[0])))
    return parts;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return parts;
  }
  parts.scheme = Lower(url.substr(0, colon));
  parts.valid = true;
  // "about:blank" stops here: valid, with a scheme but no host.
  if (url.compare(colon + 1, 2, "//") != 0)
    return parts;
  parts.has_authority = true;
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last '@' ends the user info, so an earlier one cannot be taken for the start of the host.
  size_t at = authority.rfind('@');
  if (at != std::string::npos)
    authority = authority.substr(at + 1);
  // A bracketed IPv6 host contains colons itself, so it is cut at ']' and not at the first ':':
  // "[::1]:80" gives "[::1]".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    parts.host = Lower(authority.substr(0, close == std::string::npos ? std::string::npos : close + 1));
  } else {
    parts.host = Lower(authority.substr(0, authority.find(':')));
  }
  return parts;
}

}  // namespace kqengine
