/*
 * Cuts a URL into scheme, host and path by searching for separators from left to right, with no
 * state kept between calls. ParseUrl lowers scheme and host through ToLowerAscii and asks
 * IsStandardScheme whether a missing host makes the result invalid. A bad scheme returns the
 * struct early with its defaults, so valid must be tested before the other fields.
 */
#include "src/bridge/url.h"

#include <cctype>

namespace kqengine {

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsStandardScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss" || scheme == "ftp";
}

ParsedUrl ParseUrl(const std::string& url) {
  ParsedUrl out;
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0)
    return out;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalnum(c) || ((c == '+' || c == '-' || c == '.') && i > 0)))
      return out;
  }
  out.scheme = ToLowerAscii(url.substr(0, colon));
  out.secure = out.scheme == "https" || out.scheme == "wss";
  if (url.compare(colon + 1, 2, "//") != 0) {
    // "about:blank", "data:..." and the like have no host.
    out.valid = !IsStandardScheme(out.scheme);
    out.path = url.substr(colon + 1);
    return out;
  }
  const size_t start = colon + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos)
    authority.erase(0, at + 1);
  std::string host = authority;
  // An IPv6 literal has colons of its own, so brackets are handled before the port search:
  // "[::1]:80" gives "::1".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    host = close == std::string::npos ? std::string() : host.substr(1, close - 1);
  } else {
    const size_t port = host.find(':');
    if (port != std::string::npos)
      host.erase(port);
  }
  out.host = ToLowerAscii(host);
  if (end != std::string::npos && url[end] == '/') {
    const size_t path_end = url.find_first_of("?#", end);
    out.path = url.substr(
        end, path_end == std::string::npos ? std::string::npos : path_end - end);
  } else {
    out.path = "/";
  }
  out.valid = !out.host.empty() || !IsStandardScheme(out.scheme);
  return out;
}

}  // namespace kqengine
