// CefString and the C string functions: conversions, ownership, edge cases.
#include <gtest/gtest.h>

#include <string>

#include "include/cef_base.h"

namespace {

// Checks CefString and the C conversion functions by pushing literals through UTF-8, UTF-16 and
// wide forms and comparing exact code units. Two parameterized suites take tables of valid and
// malformed UTF-8, and the single tests after them cover lone surrogates, empty input and who owns
// a buffer. Raw structures start zeroed and, once a C function has filled them, are cleared by the
// test, while CefString objects release what they own themselves. Results are rebuilt from pointer
// and length, so an embedded NUL does not cut a comparison short.
std::u16string Units(const CefString& s) { return s.ToString16(); }

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, ConvertsBothWays) {
  const Utf8Case& c = GetParam();
  CefString s(c.utf8);
  EXPECT_EQ(Units(s), c.utf16);
  // The length counts UTF-16 code units, not characters: the surrogate_pair case is one code point
  // but has length 2.
  EXPECT_EQ(s.length(), c.utf16.size());
  EXPECT_EQ(s.ToString(), c.utf8);
  CefString back(c.utf16);
  EXPECT_EQ(back.ToString(), c.utf8);
  EXPECT_EQ(CefString(back.ToWString()).ToString(), c.utf8);
}

// The embedded_nul case passes the length 3 explicitly, since construction from a plain literal
// would stop after "a". The case names become part of the test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Strings, Utf8RoundTrip,
    ::testing::Values(Utf8Case{"ascii", "abc", u"abc"},
                      Utf8Case{"two_byte", "caf\xc3\xa9", u"caf\u00e9"},
                      Utf8Case{"three_byte", "\xe2\x82\xac", u"\u20ac"},
                      Utf8Case{"surrogate_pair", "\xf0\x9f\x98\x80", std::u16string{0xD83D, 0xDE00}},
                      Utf8Case{"highest_code_point", "\xf4\x8f\xbf\xbf", std::u16string{0xDBFF, 0xDFFF}},
                      Utf8Case{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      Utf8Case{"mixed", "x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80y",
                               std::u16string{u'x', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'y'}}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

struct InvalidUtf8Case {
  const char* name;
  std::string input;
  std::u16string expected;
};

class InvalidUtf8 : public ::testing::TestWithParam<InvalidUtf8Case> {};

TEST_P(InvalidUtf8, IsReplacedAndReported) {
  const InvalidUtf8Case& c = GetParam();
  cef_string_utf16_t out = {nullptr, 0, nullptr};
  // A return of 0 reports malformed input, yet the output is still filled, with replacement
  // characters in place of the bad bytes.
  EXPECT_EQ(cef_string_utf8_to_utf16(c.input.data(), c.input.size(), &out), 0);
  EXPECT_EQ(std::u16string(out.str, out.length), c.expected);
  cef_string_utf16_clear(&out);
  EXPECT_EQ(Units(CefString(c.input)), c.expected);
}

const char16_t R = 0xFFFD;
// A cut-off but so far valid prefix gives one replacement: E2 82 before "z" becomes R, z. Bytes
// that cannot begin a valid sequence give one each, so ED A0 80 becomes three. The literal "a\xff"
// "b" is split because the hex escape would otherwise swallow the b.
INSTANTIATE_TEST_SUITE_P(
    Strings, InvalidUtf8,
    ::testing::Values(InvalidUtf8Case{"stray_byte", "a\xff" "b", {u'a', R, u'b'}},
                      InvalidUtf8Case{"lone_continuation", "\x80", {R}},
                      InvalidUtf8Case{"truncated_at_end", "a\xe2\x82", {u'a', R}},
                      InvalidUtf8Case{"truncated_then_ascii", "\xe2\x82z", {R, u'z'}},
                      InvalidUtf8Case{"overlong", "\xc0\xaf", {R, R}},
                      InvalidUtf8Case{"encoded_surrogate", "\xed\xa0\x80", {R, R, R}},
                      InvalidUtf8Case{"above_unicode", "\xf4\x90\x80\x80", {R, R, R, R}}),
    [](const ::testing::TestParamInfo<InvalidUtf8Case>& info) { return std::string(info.param.name); });

TEST(CefStringTest, LoneSurrogatesBecomeReplacementInUtf8) {
  // A high surrogate alone, a low one with no high before it, and a high one at the end of the
  // input.
  const std::u16string cases[] = {{0xD800}, {0xDC00, u'a'}, {u'a', 0xD83D}};
  const std::string expected[] = {"\xef\xbf\xbd", "\xef\xbf\xbd" "a", "a\xef\xbf\xbd"};
  for (size_t i = 0; i < 3; ++i) {
    cef_string_utf8_t out = {nullptr, 0, nullptr};
    EXPECT_EQ(cef_string_utf16_to_utf8(cases[i].data(), cases[i].size(), &out), 0) << i;
    EXPECT_EQ(std::string(out.str, out.length), expected[i]) << i;
    cef_string_utf8_clear(&out);
  }
}

TEST(CefStringTest, WideStringsCarryCodePoints) {
  // This literal has two elements where wchar_t is 32 bits wide and three where it is 16, but the
  // UTF-16 result is three units either way.
  CefString s(std::wstring(L"a\U0001F600"));
  EXPECT_EQ(Units(s), (std::u16string{u'a', 0xD83D, 0xDE00}));
  EXPECT_EQ(s.ToWString(), std::wstring(L"a\U0001F600"));
}

TEST(CefStringTest, NullAndEmptyAreEmpty) {
  CefString from_null(static_cast<const char*>(nullptr));
  CefString from_empty("");
  CefString def;
  for (const CefString* s : {&from_null, &from_empty, &def}) {
    EXPECT_TRUE(s->empty());
    EXPECT_EQ(s->length(), 0u);
    EXPECT_EQ(s->ToString(), "");
  }
  // A default string has no buffer at all, so c_str() can be null and callers must not assume a
  // terminated empty string.
  EXPECT_EQ(def.c_str(), nullptr);
  EXPECT_TRUE(from_null == def);
  cef_string_utf16_t out = {nullptr, 0, nullptr};
  // Null input with length 0 counts as a successful conversion to empty, whereas a null output
  // below is a failure.
  EXPECT_EQ(cef_string_utf8_to_utf16(nullptr, 0, &out), 1);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(cef_string_utf8_to_utf16("x", 1, nullptr), 0);
}

TEST(CefStringTest, CStrIsTerminated) {
  CefString s("hey");
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_EQ(s.c_str()[3], 0);
}

TEST(CefStringTest, ReferencedStructureReceivesAssignments) {
  cef_window_info_t info = {};
  cef_string_t& raw = info.window_name;
  // The temporary wraps the structure instead of copying it, so the assignment lands in
  // window_name and outlives the temporary.
  CefString(&info.window_name) = "hello";
  EXPECT_EQ(std::u16string(raw.str, raw.length), u"hello");
  // A destructor in the structure marks the buffer as owned by it, which is what lets the next
  // assignment and the final clear release it.
  ASSERT_NE(raw.dtor, nullptr);
  CefString(&info.window_name) = std::string("bye");
  EXPECT_EQ(std::u16string(raw.str, raw.length), u"bye");
  // Reading through a const pointer copies.
  CefString copy(static_cast<const cef_string_t*>(&raw));
  EXPECT_TRUE(copy.IsOwner());
  // Clearing the source before reading the copy shows that the two share no buffer.
  cef_string_clear(&raw);
  EXPECT_EQ(copy.ToString(), "bye");
}

TEST(CefStringTest, CopyMoveAndCompare) {
  CefString a("apple");
  CefString b(a);
  CefString c(std::move(b));
  EXPECT_EQ(c.ToString(), "apple");
  CefString d;
  d = c;
  EXPECT_TRUE(d == a);
  d = "banana";
  EXPECT_TRUE(a < d);
  EXPECT_TRUE(a != d);
  EXPECT_EQ(a.compare(CefString()), 1);
  // Self-assignment must keep the text; releasing the old buffer before copying would lose it.
  d = d;
  EXPECT_EQ(d.ToString(), "banana");
  d.clear();
  EXPECT_TRUE(d.empty());
}

TEST(CefStringTest, SettingFromItsOwnBufferIsSafe) {
  cef_string_t raw = {nullptr, 0, nullptr};
  cef_string_utf8_to_utf16("abcdef", 6, &raw);
  // The source lies inside the buffer being replaced, so the copy has to be made before the old
  // buffer is freed. Offset 2 and length 3 pick "cde" out of "abcdef".
  cef_string_utf16_set(raw.str + 2, 3, &raw, 1);
  EXPECT_EQ(std::u16string(raw.str, raw.length), u"cde");
  cef_string_clear(&raw);
}

TEST(CefStringTest, NonOwningReferenceLeavesBufferAlone) {
  std::u16string buffer = u"shared";
  {
    // Passing false asks for a reference without a copy, so buffer must outlive ref. The inner
    // scope destroys ref before the last check.
    CefString ref(buffer.data(), buffer.size(), false);
    EXPECT_FALSE(ref.GetStruct()->dtor);
    EXPECT_EQ(ref.ToString(), "shared");
  }
  EXPECT_EQ(buffer, u"shared");
}

TEST(CefStringTest, UserFreeRoundTrip) {
  CefString s("transfer");
  cef_string_userfree_t uf = s.DetachToUserFree();
  ASSERT_NE(uf, nullptr);
  EXPECT_TRUE(s.empty());
  CefString t;
  // Attaching takes over the detached allocation, so the test must not free uf itself.
  t.AttachToUserFree(uf);
  EXPECT_EQ(t.ToString(), "transfer");
  EXPECT_EQ(CefString().DetachToUserFree(), nullptr);
}

TEST(CefStringTest, SettingsCopyDeeply) {
  CefSettings settings;
  EXPECT_EQ(settings.size, sizeof(cef_settings_t));
  CefString(&settings.log_file) = "a.log";
  settings.log_severity = LOGSEVERITY_WARNING;
  CefSettings copy(settings);
  // Changing the source after the copy would show through in copy.log_file if only the pointer had
  // been copied.
  CefString(&settings.log_file) = "b.log";
  EXPECT_EQ(CefString(&copy.log_file).ToString(), "a.log");
  EXPECT_EQ(copy.log_severity, LOGSEVERITY_WARNING);
  EXPECT_NE(copy.log_file.str, settings.log_file.str);
}

}  // namespace
