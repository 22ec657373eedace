// The JSON reader, URL parts, Base64, percent-encoding and MIME types.
#include <gtest/gtest.h>

#include <string>

#include "include/cef_parser.h"

namespace {

// CefString(&s) wraps the raw struct field in place, and ToString copies it out as UTF-8.
std::string Part(cef_string_t& s) { return CefString(&s).ToString(); }

TEST(JsonReader, ReadsWhatTheWriterWrites) {
  // The escapes decode to U+00E9 and, from the surrogate pair d83d de00, to the single character
  // U+1F600, which takes four bytes in UTF-8.
  const std::string text =
      "{\"a\":[1,-2,3.5,true,false,null,\"x\\\"\\u00e9\\ud83d\\ude00\"],\"b\":{\"c\":{}},\"d\":[]}";
  CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
  ASSERT_TRUE(v.get());
  EXPECT_EQ(v->GetType(), VTYPE_DICTIONARY);
  CefRefPtr<CefListValue> a = v->GetDictionary()->GetList("a");
  ASSERT_TRUE(a.get());
  EXPECT_EQ(a->GetType(0), VTYPE_INT);
  EXPECT_EQ(a->GetInt(1), -2);
  EXPECT_EQ(a->GetType(2), VTYPE_DOUBLE);
  EXPECT_EQ(a->GetString(6).ToString(), "x\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT).ToString(),
            "{\"a\":[1,-2,3.5,true,false,null,\"x\\\"\xc3\xa9\xf0\x9f\x98\x80\"],\"b\":{\"c\":{}},\"d\":[]}");
  // Integers past int range become doubles.
  EXPECT_EQ(CefParseJSON("[2147483648]", JSON_PARSER_RFC)->GetList()->GetType(0), VTYPE_DOUBLE);
}

// A malformed text and the exact error code the reader must report for it.
struct BadJson {
  const char* text;
  cef_json_parser_error_t error;
};

TEST(JsonReader, RejectsMalformedTexts) {
  const BadJson cases[] = {
      {"", JSON_SYNTAX_ERROR},
      {"[1,]", JSON_TRAILING_COMMA},
      {"{a:1}", JSON_UNQUOTED_DICTIONARY_KEY},
      {"[1] 2", JSON_UNEXPECTED_DATA_AFTER_ROOT},
      {"\"\\x\"", JSON_INVALID_ESCAPE},
      {"\"\\ud800\"", JSON_INVALID_ESCAPE},
      {"[01]", JSON_SYNTAX_ERROR},
      {"\"a\nb\"", JSON_SYNTAX_ERROR},
      {"[nul]", JSON_UNEXPECTED_TOKEN},
      {"[1e999]", JSON_SYNTAX_ERROR},
  };
  for (const BadJson& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop so that a code or message left by an earlier case cannot satisfy
    // the checks.
    cef_json_parser_error_t error = JSON_NO_ERROR;
    CefString message;
    EXPECT_EQ(CefParseJSONAndReturnError(c.text, JSON_PARSER_RFC, error, message), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(message.empty());
  }
  // A thousand open brackets and no closing one: the nesting limit must be reported before the
  // reader meets the end of the text, which would be a different error.
  std::string deep(1000, '[');
  cef_json_parser_error_t error = JSON_NO_ERROR;
  CefString message;
  EXPECT_EQ(CefParseJSONAndReturnError(deep, JSON_PARSER_RFC, error, message), nullptr);
  EXPECT_EQ(error, JSON_TOO_MUCH_NESTING);
  // The option admits the trailing comma in both the list and the dictionary; under
  // JSON_PARSER_RFC "[1,]" is refused above.
  EXPECT_TRUE(CefParseJSON("[1,{\"a\":2,},]", JSON_PARSER_ALLOW_TRAILING_COMMAS).get());
}

TEST(Urls, ParseIntoParts) {
  CefURLParts parts;
  // Scheme and host are lowered, while the path keeps its text. The query part comes without its
  // question mark. The origin leaves out the credentials, but the spec keeps them along with the
  // fragment.
  ASSERT_TRUE(CefParseURL("HTTP://user:pw@Example.COM:8080/a/b?x=1#frag", parts));
  EXPECT_EQ(Part(parts.scheme), "http");
  EXPECT_EQ(Part(parts.username), "user");
  EXPECT_EQ(Part(parts.password), "pw");
  EXPECT_EQ(Part(parts.host), "example.com");
  EXPECT_EQ(Part(parts.port), "8080");
  EXPECT_EQ(Part(parts.path), "/a/b");
  EXPECT_EQ(Part(parts.query), "x=1");
  EXPECT_EQ(Part(parts.origin), "http://example.com:8080/");
  EXPECT_EQ(Part(parts.spec), "http://user:pw@example.com:8080/a/b?x=1#frag");

  CefURLParts plain;
  // 443 is the default port for https, so it vanishes from both port and spec, and the empty path
  // becomes "/".
  ASSERT_TRUE(CefParseURL("https://example.com:443", plain));
  EXPECT_EQ(Part(plain.port), "");
  EXPECT_EQ(Part(plain.path), "/");
  EXPECT_EQ(Part(plain.spec), "https://example.com/");

  CefURLParts bad;
  EXPECT_FALSE(CefParseURL("no scheme here", bad));
  // An http URL needs a host. The next two fail on the port: 99999 is above 65535, and "8x" is not
  // a number.
  EXPECT_FALSE(CefParseURL("http://", bad));
  EXPECT_FALSE(CefParseURL("http://h:99999/", bad));
  EXPECT_FALSE(CefParseURL("http://h:8x/", bad));
  // This URL has no host part, so everything after the colon is the path.
  CefURLParts about;
  ASSERT_TRUE(CefParseURL("about:blank", about));
  EXPECT_EQ(Part(about.path), "blank");
}

TEST(Urls, CreateFromParts) {
  CefURLParts parts;
  // Assigning through the temporary CefString writes into the struct field itself.
  CefString(&parts.scheme) = "https";
  CefString(&parts.host) = "Local.Example";
  // Given without a leading slash, which CefCreateURL adds, along with the question mark before
  // the query. The host is lowered as in parsing.
  CefString(&parts.path) = "index.html";
  CefString(&parts.query) = "a=b";
  CefString url;
  ASSERT_TRUE(CefCreateURL(parts, url));
  EXPECT_EQ(url.ToString(), "https://local.example/index.html?a=b");
  // A scheme without a host is not enough to build a URL.
  CefURLParts missing;
  CefString(&missing.scheme) = "https";
  EXPECT_FALSE(CefCreateURL(missing, url));
  // The display form drops user name, path and query, and keeps the port because 444 is not the
  // https default.
  EXPECT_EQ(CefFormatUrlForSecurityDisplay("https://user@a.example:444/p?q").ToString(),
            "https://a.example:444");
}

TEST(Encodings, Base64RoundTrip) {
  // Lengths 0 to 6 cover each amount of padding. The last entry needs its explicit length because
  // it starts with a zero byte; its bytes 00 FF 80 split into the six-bit values 0, 15, 62, 0,
  // hence "AP+A".
  const std::string cases[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x80", 3)};
  const char* encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "AP+A"};
  // The bound is the length of both arrays, which are paired by index, so a new case must change
  // all three.
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(encoded[i]);
    EXPECT_EQ(CefBase64Encode(cases[i].data(), cases[i].size()).ToString(), encoded[i]);
    CefRefPtr<CefBinaryValue> back = CefBase64Decode(encoded[i]);
    // Decoding an empty text gives null, not an empty binary, so the loop must move on before back
    // is used.
    if (cases[i].empty()) {
      EXPECT_EQ(back, nullptr);
      continue;
    }
    ASSERT_TRUE(back.get());
    std::string bytes(back->GetSize(), '\0');
    back->GetData(&bytes[0], bytes.size(), 0);
    EXPECT_EQ(bytes, cases[i]);
  }
  // Refused for a character outside the Base64 alphabet; the next text is refused for data after
  // the padding.
  EXPECT_EQ(CefBase64Decode("Zm9v!"), nullptr);
  EXPECT_EQ(CefBase64Decode("Zg==Zg"), nullptr);
}

TEST(Encodings, PercentEncoding) {
  EXPECT_EQ(CefURIEncode("a b/c?\xc3\xa9", false).ToString(), "a%20b%2Fc%3F%C3%A9");
  EXPECT_EQ(CefURIEncode("a b", true).ToString(), "a+b");
  // UU_NORMAL leaves the escaped space, the escaped slash and the plus alone. Each of the three
  // flags in the next call releases one of them.
  EXPECT_EQ(CefURIDecode("a%20b%2Fc+d", true, UU_NORMAL).ToString(), "a%20b%2Fc+d");
  EXPECT_EQ(CefURIDecode("a%20b%2Fc+d", true,
                         static_cast<cef_uri_unescape_rule_t>(UU_SPACES | UU_PATH_SEPARATORS |
                                                              UU_REPLACE_PLUS_WITH_SPACE))
                .ToString(),
            "a b/c d");
  // Complete escapes are decoded to UTF-8, while the cut "%4" at the end is passed through
  // unchanged.
  EXPECT_EQ(CefURIDecode("%C3%A9%4", true, UU_NORMAL).ToString(), "\xc3\xa9%4");
  // An escaped line feed stays escaped until the control character flag asks for it.
  EXPECT_EQ(CefURIDecode("%0A", true, UU_NORMAL).ToString(), "%0A");
  EXPECT_EQ(CefURIDecode("%0A", true, UU_SPOOFING_AND_CONTROL_CHARS).ToString(), "\n");
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(CefGetMimeType("HTML").ToString(), "text/html");
  EXPECT_EQ(CefGetMimeType("png").ToString(), "image/png");
  EXPECT_EQ(CefGetMimeType("nosuch").ToString(), "");
  std::vector<CefString> extensions;
  CefGetExtensionsForMimeType("image/jpeg", extensions);
  // An ASSERT, since reading extensions[0] from an empty vector would be undefined.
  ASSERT_EQ(extensions.size(), 2u);
  EXPECT_EQ(extensions[0].ToString(), "jpg");
}

}  // namespace
