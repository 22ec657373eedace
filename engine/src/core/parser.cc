// URL parts, MIME types, Base64, percent-encoding and the JSON reader.
#include "src/core/base64.h"
#include "include/cef_parser.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/core/utf8.h"

namespace kqengine {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must go through
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The CefString made from the pointer refers to the part itself, so FromString writes straight
// into the caller's structure.
void SetPart(cef_string_t& part, const std::string& value) { CefString(&part).FromString(value); }

// Ports that are the default of their scheme are left out of the origin.
bool IsDefaultPort(const std::string& scheme, const std::string& port) {
  // The comparison is plain text, so the scheme must already be in lower case; both callers pass
  // it through Lower first.
  return (scheme == "http" && port == "80") || (scheme == "https" && port == "443") ||
         (scheme == "ws" && port == "80") || (scheme == "wss" && port == "443") ||
         (scheme == "ftp" && port == "21");
}

struct Url {
  std::string scheme, username, password, host, port, path, query, fragment;
  bool has_authority = false;
};

// scheme ":" ["//" [user[":"password]"@"] host [":"port]] path ["?"query] ["#"fragment]
bool SplitUrl(const std::string& text, Url& url) {
  // The text is cut from the outside in: scheme, fragment, query, then authority and path. A false
  // result can leave url partly filled, so callers must not use it then.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  url.scheme = Lower(text.substr(0, colon));
  std::string rest = text.substr(colon + 1);
  // The fragment goes first because a '?' after the '#' belongs to it: "a:b?c#d?e" has the query
  // "c" and the fragment "d?e".
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    url.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string::npos) {
    url.query = rest.substr(question + 1);
    rest.resize(question);
  }
  if (rest.compare(0, 2, "//") == 0) {
    url.has_authority = true;
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last '@' ends the user info, so "u@v@h" gives the user "u@v" and the host "h".
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      const std::string user_info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const size_t c = user_info.find(':');
      url.username = user_info.substr(0, c);
      if (c != std::string::npos) url.password = user_info.substr(c + 1);
    }
    size_t port_colon = authority.rfind(':');
    // A ']' after the last colon means that the colon is part of a bracketed IPv6 address. "[::1]"
    // therefore has no port, while "[::1]:8080" has 8080.
    if (port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos) {
      url.port = authority.substr(port_colon + 1);
      authority.resize(port_colon);
      for (char c : url.port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      if (url.port.size() > 5 || (!url.port.empty() && std::atoi(url.port.c_str()) > 65535)) return false;
    }
    url.host = Lower(authority);
    if (url.host.empty() && url.scheme != "file") return false;
    // Default ports are removed here once, so Spec, Origin and the display form don't have to test
    // for them.
    if (IsDefaultPort(url.scheme, url.port)) url.port.clear();
  } else {
    url.path = rest;
  }
  return true;
}

std::string Spec(const Url& url) {
  std::string spec = url.scheme + ":";
  if (url.has_authority) {
    spec += "//";
    if (!url.username.empty() || !url.password.empty()) {
      spec += url.username;
      // A password can stand without a user name; the user info is then ":" and the password.
      if (!url.password.empty()) spec += ":" + url.password;
      spec += "@";
    }
    spec += url.host;
    if (!url.port.empty()) spec += ":" + url.port;
  }
  spec += url.path;
  if (!url.query.empty()) spec += "?" + url.query;
  if (!url.fragment.empty()) spec += "#" + url.fragment;
  return spec;
}

std::string Origin(const Url& url) {
  if (!url.has_authority) return std::string();
  std::string origin = url.scheme + "://" + url.host;
  if (!url.port.empty()) origin += ":" + url.port;
  return origin + "/";
}

void FillParts(const Url& url, CefURLParts& parts) {
  SetPart(parts.spec, Spec(url));
  SetPart(parts.scheme, url.scheme);
  SetPart(parts.username, url.username);
  SetPart(parts.password, url.password);
  SetPart(parts.host, url.host);
  SetPart(parts.port, url.port);
  SetPart(parts.origin, Origin(url));
  SetPart(parts.path, url.path);
  SetPart(parts.query, url.query);
}

struct MimeType {
  const char* extension;
  const char* type;
};

// Searched from the top in both directions. Each extension occurs once and is in lower case
// without a dot; a type may occur several times, and its extensions are then reported in table
// order.
const MimeType kMimeTypes[] = {
    {"html", "text/html"}, {"htm", "text/html"}, {"css", "text/css"},
    {"js", "application/javascript"}, {"json", "application/json"}, {"txt", "text/plain"},
    {"xml", "text/xml"}, {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"}, {"ico", "image/x-icon"},
    {"bmp", "image/bmp"}, {"wasm", "application/wasm"}, {"woff", "application/font-woff"},
    {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"}, {"wav", "audio/wav"}, {"mp4", "video/mp4"}, {"webm", "video/webm"},
    {"pdf", "application/pdf"}, {"zip", "application/zip"},
};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Takes three bytes at a time as one 24-bit number and writes it as four characters of six bits.
// data must hold size bytes; a size of zero gives an empty string.
std::string Base64Encode(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Bytes missing from the last group count as zero. "Ma" becomes 0x4D6100, which splits into
    // 19, 22, 4 and 0; the last place turns into '=' below, giving "TWE=".
    const unsigned v = (unsigned(p[i]) << 16) | (i + 1 < size ? unsigned(p[i + 1]) << 8 : 0) |
                       (i + 2 < size ? unsigned(p[i + 2]) : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64[v & 63] : '=';
  }
  return out;
}

// Gathers six bits per character and writes a byte whenever eight are there. Characters outside
// the alphabet, white space included, make it fail, and out may then hold the bytes decoded so
// far. out is emptied before the input is read, so it must not be the same string as in.
bool Base64Decode(const std::string& in, std::string* out) {
  // A table, not a search per character: frames of megabytes come this way.
  static const struct Table {
    signed char v[256];
    Table() {
      // -1 marks a byte outside the alphabet; signed char is spelled out because plain char may be
      // unsigned.
      for (int i = 0; i < 256; ++i) v[i] = -1;
      for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
    }
  } table;
  out->clear();
  out->reserve(in.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;
  size_t i = 0;
  // Decoding ends at the first '=' or at the end of the text, so unpadded input works too: "TWE"
  // gives "Ma" just as "TWE=" does.
  for (; i < in.size() && in[i] != '='; ++i) {
    const int v = table.v[static_cast<unsigned char>(in[i])];
    if (v < 0) return false;
    // Old bits run off the top of acc harmlessly, since it is unsigned and only the lowest bits
    // are read.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // After "TW" there are 12 bits: the upper eight are 'M' and four wait for the next
      // character. Bits still waiting at the end are dropped.
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Once padding has begun, nothing but '=' may follow.
  for (; i < in.size(); ++i)
    if (in[i] != '=') return false;
  return true;
}

namespace {

// Returns -1 for anything but a hex digit, which callers use as their validity test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a decoded byte may replace its escape under |rule|.
bool MayUnescape(unsigned char c, int rule) {
  if (rule & UU_SPOOFING_AND_CONTROL_CHARS) return true;
  // Control characters are settled here, so a zero byte can't reach strchr below, which would
  // match it with the end of its list.
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80) return true;
  if (c == ' ') return (rule & UU_SPACES) != 0;
  if (c == '/' || c == '\\') return (rule & UU_PATH_SEPARATORS) != 0;
  // '%' is in the list because decoding it can form a new escape: "%2541" turns into "%41".
  if (std::strchr(";,?:@&=+$#%", c)) return (rule & UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS) != 0;
  return true;
}

// JSON reader. Nesting beyond kMaxDepth fails instead of exhausting the stack.
class Reader {
 public:
  // Only a reference to the text is kept, so the string must outlive the reader; both JSON entry
  // points hold it in a local declared before the reader.
  Reader(const std::string& text, int options)
      : text_(text), trailing_commas_((options & JSON_PARSER_ALLOW_TRAILING_COMMAS) != 0) {}

  // Meant to run once per reader, as pos_ and the error are not reset. On success error() stays
  // JSON_NO_ERROR and message() stays empty.
  CefRefPtr<CefValue> Parse() {
    CefRefPtr<CefValue> v = CefValue::Create();
    if (!ParseValue(v, 0)) return nullptr;
    SkipSpace();
    // A root value may be followed by white space only, so "1 2" fails at the 2.
    if (pos_ != text_.size()) return Fail(JSON_UNEXPECTED_DATA_AFTER_ROOT, "Trailing data after the root value");
    return v;
  }

  cef_json_parser_error_t error() const { return error_; }
  const std::string& message() const { return message_; }

 private:
  // The root has depth 0 and a value at depth 200 is still read. The JSON writer counts the same
  // way to the same limit, so a tree read here is not too deep to write again.
  static constexpr int kMaxDepth = 200;

  // Notes the first error only, with the place taken from pos_, so callers must not move pos_
  // before the call. The nullptr suits Parse; the bool methods discard it with a comma and return
  // false.
  std::nullptr_t Fail(cef_json_parser_error_t error, const std::string& what) {
    if (error_ == JSON_NO_ERROR) {
      error_ = error;
      int line = 1, column = 1;
      for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      message_ = "Line: " + std::to_string(line) + ", column: " + std::to_string(column) + ", " + what + ".";
    }
    return nullptr;
  }

  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos_;
      else break;
    }
  }

  // Skips leading space, then chooses the kind of value from its first character. On success pos_
  // stands just after the value, and the space behind it is left to the caller.
  bool ParseValue(CefRefPtr<CefValue> out, int depth) {
    if (depth > kMaxDepth) return Fail(JSON_TOO_MUCH_NESTING, "Too much nesting"), false;
    SkipSpace();
    if (pos_ >= text_.size()) return Fail(JSON_SYNTAX_ERROR, "Unexpected end of input"), false;
    const char c = text_[pos_];
    if (c == '{') return ParseObject(out, depth);
    if (c == '[') return ParseArray(out, depth);
    if (c == '"') {
      std::string s;
      if (!ParseString(s)) return false;
      out->SetString(s);
      return true;
    }
    if (Word("true")) return out->SetBool(true);
    if (Word("false")) return out->SetBool(false);
    if (Word("null")) return out->SetNull();
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return ParseNumber(out);
    return Fail(JSON_UNEXPECTED_TOKEN, "Unexpected token"), false;
  }

  // Matches a prefix only and moves pos_ only on a match. In "trueish" it takes "true", and the
  // caller then fails on the "i", where it expects a separator or the end.
  bool Word(const char* w) {
    const size_t n = std::strlen(w);
    if (text_.compare(pos_, n, w) != 0) return false;
    pos_ += n;
    return true;
  }

  // Entered with pos_ on the opening brace. Each round reads one key, colon and value, then needs
  // a comma or the closing brace.
  bool ParseObject(CefRefPtr<CefValue> out, int depth) {
    ++pos_;
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return out->SetDictionary(dict);
    }
    while (true) {
      SkipSpace();
      if (pos_ >= text_.size()) return Fail(JSON_SYNTAX_ERROR, "Unexpected end of input"), false;
      if (text_[pos_] != '"') return Fail(JSON_UNQUOTED_DICTIONARY_KEY, "Dictionary keys must be quoted"), false;
      std::string key;
      if (!ParseString(key)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail(JSON_SYNTAX_ERROR, "Expected ':'"), false;
      ++pos_;
      CefRefPtr<CefValue> member = CefValue::Create();
      if (!ParseValue(member, depth + 1)) return false;
      dict->SetValue(key, member);
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        SkipSpace();
        // A comma directly before the brace is accepted only with the trailing-comma option. A
        // lone comma, as in "{,}", fails in either case, because a key must come first.
        if (pos_ < text_.size() && text_[pos_] == '}') {
          if (!trailing_commas_) return Fail(JSON_TRAILING_COMMA, "Trailing comma not allowed"), false;
          ++pos_;
          return out->SetDictionary(dict);
        }
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return out->SetDictionary(dict);
      }
      return Fail(JSON_SYNTAX_ERROR, "Expected ',' or '}'"), false;
    }
  }

  bool ParseArray(CefRefPtr<CefValue> out, int depth) {
    ++pos_;
    CefRefPtr<CefListValue> list = CefListValue::Create();
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return out->SetList(list);
    }
    while (true) {
      CefRefPtr<CefValue> item = CefValue::Create();
      if (!ParseValue(item, depth + 1)) return false;
      // The current size is the index just past the end, so each item is appended.
      list->SetValue(list->GetSize(), item);
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
          if (!trailing_commas_) return Fail(JSON_TRAILING_COMMA, "Trailing comma not allowed"), false;
          ++pos_;
          return out->SetList(list);
        }
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return out->SetList(list);
      }
      return Fail(JSON_SYNTAX_ERROR, "Expected ',' or ']'"), false;
    }
  }

  // Reads four hex digits at pos_. On failure pos_ stays at the first of them, which is where the
  // error is then reported.
  bool Hex4(unsigned& value) {
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = HexValue(text_[pos_ + static_cast<size_t>(i)]);
      if (h < 0) return false;
      value = value * 16 + static_cast<unsigned>(h);
    }
    pos_ += 4;
    return true;
  }


  // Entered with pos_ on the opening quote and leaves it after the closing one. Text is appended
  // to out, so callers pass an empty string.
  bool ParseString(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      // With a signed char, bytes from 0x80 up would be negative and fail the control character
      // test, which would reject text outside ASCII.
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail(JSON_SYNTAX_ERROR, "Control character in string"), false;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return Fail(JSON_INVALID_ESCAPE, "Invalid escape sequence"), false;
          // A high surrogate is half a character and must be followed at once by an escaped low
          // one, since a lone half has no UTF-8 form.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (text_.compare(pos_, 2, "\\u") == 0) {
              pos_ += 2;
              if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return Fail(JSON_INVALID_ESCAPE, "Invalid escape sequence"), false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              return Fail(JSON_INVALID_ESCAPE, "Invalid escape sequence"), false;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Fail(JSON_INVALID_ESCAPE, "Invalid escape sequence"), false;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail(JSON_INVALID_ESCAPE, "Invalid escape sequence"), false;
      }
    }
    return Fail(JSON_SYNTAX_ERROR, "Unterminated string"), false;
  }

  // Integers that fit an int read as ints, every other number as a double.
  bool ParseNumber(CefRefPtr<CefValue> out) {
    // The characters are checked against the JSON grammar first, because strtod alone would also
    // take forms such as "0x10" or "inf".
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
      return Fail(JSON_SYNTAX_ERROR, "Invalid number"), false;
    // A zero may not be followed by another digit: "01" fails, while "0" and "0.5" pass.
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))
      return Fail(JSON_SYNTAX_ERROR, "Invalid number"), false;
    bool integral = true;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      // A point or an exponent makes the number a double even when its value is whole, so "1.0"
      // and "1e2" are doubles.
      integral = false;
      ++pos_;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
        return Fail(JSON_SYNTAX_ERROR, "Invalid number"), false;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
        return Fail(JSON_SYNTAX_ERROR, "Invalid number"), false;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    const std::string number = text_.substr(start, pos_ - start);
    if (integral) {
      // strtoll sets errno on overflow but doesn't clear it on success, so an old value would
      // spoil the test below.
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(number.c_str(), &end, 10);
      // 2147483647 is stored as an int, 2147483648 falls through to a double, and so do numbers
      // too long for a long long.
      if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX) return out->SetInt(static_cast<int>(v));
    }
    const double d = std::strtod(number.c_str(), nullptr);
    // A number too large for a double, such as 1e999, is an error instead of an infinity.
    if (!std::isfinite(d)) return Fail(JSON_SYNTAX_ERROR, "Number out of range"), false;
    return out->SetDouble(d);
  }

  const std::string& text_;
  const bool trailing_commas_;
  size_t pos_ = 0;
  cef_json_parser_error_t error_ = JSON_NO_ERROR;
  std::string message_;
};

}  // namespace
}  // namespace kqengine

// The parts are filled only after the whole URL has been split, so a false result leaves them
// untouched.
bool CefParseURL(const CefString& url, CefURLParts& parts) {
  kqengine::Url u;
  if (!kqengine::SplitUrl(url.ToString(), u)) return false;
  kqengine::FillParts(u, parts);
  return true;
}

bool CefCreateURL(const CefURLParts& parts, CefString& url) {
  // The parts are only read through p, although the reference is no longer const.
  CefURLParts& p = const_cast<CefURLParts&>(parts);
  const std::string spec = CefString(&p.spec).ToString();
  kqengine::Url u;
  // A spec that is not empty wins, and the single parts are then ignored.
  if (!spec.empty()) {
    if (!kqengine::SplitUrl(spec, u)) return false;
  } else {
    u.scheme = kqengine::Lower(CefString(&p.scheme).ToString());
    u.host = kqengine::Lower(CefString(&p.host).ToString());
    if (u.scheme.empty() || u.host.empty()) return false;
    u.has_authority = true;
    u.username = CefString(&p.username).ToString();
    u.password = CefString(&p.password).ToString();
    u.port = CefString(&p.port).ToString();
    if (kqengine::IsDefaultPort(u.scheme, u.port)) u.port.clear();
    u.path = CefString(&p.path).ToString();
    // Without the slash the path would run into the host: "x" becomes "/x" and an empty path "/".
    if (u.path.empty() || u.path[0] != '/') u.path = "/" + u.path;
    u.query = CefString(&p.query).ToString();
    kqengine::Url check;
    // The assembled text is split again only as a test; it rejects parts such as the port "80a" or
    // "70000".
    if (!kqengine::SplitUrl(kqengine::Spec(u), check)) return false;
  }
  url = kqengine::Spec(u);
  return true;
}

CefString CefFormatUrlForSecurityDisplay(const CefString& origin_url) {
  kqengine::Url u;
  if (!kqengine::SplitUrl(origin_url.ToString(), u)) return origin_url;
  if (!u.has_authority) return u.scheme + ":" + u.path;
  std::string shown = u.scheme + "://" + u.host;
  if (!u.port.empty()) shown += ":" + u.port;
  return shown;
}

CefString CefGetMimeType(const CefString& extension) {
  // The table has no dots, so "PNG" is found but ".png" is not. An unknown extension gives an
  // empty string.
  const std::string ext = kqengine::Lower(extension.ToString());
  for (const kqengine::MimeType& m : kqengine::kMimeTypes)
    if (ext == m.extension) return m.type;
  return CefString();
}

void CefGetExtensionsForMimeType(const CefString& mime_type, std::vector<CefString>& extensions) {
  const std::string type = kqengine::Lower(mime_type.ToString());
  // Matches are added to what the vector already holds; "image/jpeg" adds "jpg" and then "jpeg".
  for (const kqengine::MimeType& m : kqengine::kMimeTypes)
    if (type == m.type) extensions.push_back(m.extension);
}

CefString CefBase64Encode(const void* data, size_t data_size) {
  if (!data || data_size == 0) return CefString();
  return kqengine::Base64Encode(data, data_size);
}

CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data) {
  std::string out;
  // Null stands for bad input as well as for input that decodes to nothing, such as an empty
  // string.
  if (!kqengine::Base64Decode(data.ToString(), &out) || out.empty()) return nullptr;
  return CefBinaryValue::Create(out.data(), out.size());
}

CefString CefURIEncode(const CefString& text, bool use_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string in = text.ToString();
  std::string out;
  // Works on UTF-8 bytes, so "é" becomes "%C3%A9". The bytes must be unsigned, or a negative one
  // would index kHex out of range.
  for (unsigned char c : in) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && use_plus) {
      // A plus sign in the text is itself written as "%2B", so it stays distinct from a space.
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

CefString CefURIDecode(const CefString& text, bool convert_to_utf8, cef_uri_unescape_rule_t unescape_rule) {
  const std::string in = text.ToString();
  if (unescape_rule == UU_NONE) return in;
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // This tests the input, not the decoded result, so "%2B" stays a plus sign and never becomes a
    // space.
    if (c == '+' && (unescape_rule & UU_REPLACE_PLUS_WITH_SPACE)) {
      out += ' ';
    } else if (c == '%' && i + 2 < in.size() &&
               kqengine::HexValue(in[i + 1]) >= 0 && kqengine::HexValue(in[i + 2]) >= 0) {
      const unsigned char v =
          static_cast<unsigned char>(kqengine::HexValue(in[i + 1]) * 16 + kqengine::HexValue(in[i + 2]));
      // Each escape is decoded at most once, since the output is not scanned again. A refused
      // escape keeps its '%' here and its two digits follow as ordinary characters; malformed ones
      // such as "%4" or "%G1" are also copied as they stand.
      if (kqengine::MayUnescape(v, unescape_rule)) {
        out += static_cast<char>(v);
        i += 2;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  // Bytes that are not UTF-8 are read as Latin-1 unless UTF-8 was asked for.
  if (!convert_to_utf8) {
    std::string latin;
    for (unsigned char b : out) kqengine::AppendUtf8(latin, b);
    return latin;
  }
  return out;
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options) {
  const std::string text = json_string.ToString();
  kqengine::Reader reader(text, options);
  return reader.Parse();
}

CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t options,
                                               cef_json_parser_error_t& error_code_out,
                                               CefString& error_msg_out) {
  const std::string text = json_string.ToString();
  kqengine::Reader reader(text, options);
  // Parse must run before the two reads below, which report its outcome; on success they overwrite
  // the caller's values with JSON_NO_ERROR and an empty message.
  CefRefPtr<CefValue> v = reader.Parse();
  error_code_out = reader.error();
  error_msg_out = reader.message();
  return v;
}
