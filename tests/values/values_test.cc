// Structured values and the JSON writer, on their own.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "../host/JsonReader.h"
#include "include/cef_parser.h"
#include "include/cef_values.h"
#include "src/core/json_writer.h"
#include "src/core/values_impl.h"

namespace {

// Takes options as an int so that callers can combine flags; the cast back to the enum is made
// here.
std::string Write(CefRefPtr<CefValue> v, int options = JSON_WRITER_DEFAULT) {
  return CefWriteJSON(v, static_cast<cef_json_writer_options_t>(options)).ToString();
}

// CefWriteJSON takes a CefValue, so the dictionary is wrapped in one first. WriteList does the
// same for lists.
std::string WriteDict(CefRefPtr<CefDictionaryValue> d, int options = JSON_WRITER_DEFAULT) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDictionary(d);
  return Write(v, options);
}

std::string WriteList(CefRefPtr<CefListValue> l, int options = JSON_WRITER_DEFAULT) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetList(l);
  return Write(v, options);
}

std::string WriteString(const std::string& s) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetString(s);
  return Write(v);
}

struct StringCase {
  // Becomes part of the gtest name below, so it must be unique and hold nothing but letters,
  // digits and underscores.
  const char* name;
  std::string input;      // UTF-8 bytes handed to the writer
  std::string written;    // exactly what the writer must produce
  std::string canonical;  // what an independent reader makes of it
};

// Holds no state of its own; it carries the StringCase parameter to the test.
class JsonStringEscaping : public ::testing::TestWithParam<StringCase> {};

// Checks the exact bytes first, then lets a separate reader parse them, so a mistake shared by
// writer and expectation can still show up.
TEST_P(JsonStringEscaping, WritesAndReadsBack) {
  const StringCase& c = GetParam();
  std::string out = WriteString(c.input);
  EXPECT_EQ(out, c.written);
  jsonreader::Result r = jsonreader::Canonical(out);
  // Stops here on a parse failure, because comparing the canonical text would then say nothing
  // useful.
  ASSERT_TRUE(r.ok) << r.error << " for " << out;
  EXPECT_EQ(r.canonical, c.canonical);
}

// Literals such as "a\xff" "b" are split on purpose: a hex escape takes in every hex digit that
// follows, so "\xffb" would be read as one escape. Among the invalid inputs, e2 82 is a valid
// start cut short and gives one U+FFFD, while in c0 af neither byte can begin a character, giving
// two.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringEscaping,
    ::testing::Values(
        StringCase{"empty", "", "\"\"", "\"\""},
        StringCase{"plain", "hello world", "\"hello world\"", "\"hello world\""},
        StringCase{"quote", "say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        StringCase{"backslash", "a\\b", "\"a\\\\b\"", "\"a\\\\b\""},
        StringCase{"slash_kept", "http://x/y", "\"http://x/y\"", "\"http://x/y\""},
        StringCase{"short_escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""},
        StringCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\"", "\"a\\u0000b\""},
        StringCase{"control_low", "\x01\x1f", "\"\\u0001\\u001F\"", "\"\\u0001\\u001f\""},
        StringCase{"delete_kept", "\x7f", "\"\x7f\"", "\"\\u007f\""},
        StringCase{"less_than", "</script>", "\"\\u003C/script>\"", "\"</script>\""},
        StringCase{"two_byte", "caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\\u00e9\""},
        StringCase{"three_byte", "\xe2\x82\xac", "\"\xe2\x82\xac\"", "\"\\u20ac\""},
        StringCase{"four_byte", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\""},
        StringCase{"line_separators", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\"",
                   "\"\\u2028\\u2029\""},
        StringCase{"lone_high_byte", "a\xff" "b", "\"a\xef\xbf\xbd" "b\"", "\"a\\ufffdb\""},
        StringCase{"cut_sequence", "\xe2\x82", "\"\xef\xbf\xbd\"", "\"\\ufffd\""},
        StringCase{"overlong", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\"\\ufffd\\ufffd\""},
        StringCase{"encoded_surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
                   "\"\\ufffd\\ufffd\\ufffd\""}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

// Engine code may hand the string writer bytes that never went through a CefString: they
// still come out as valid UTF-8, one U+FFFD for each maximal invalid part.
TEST(JsonWriter, MalformedBytesWrittenDirectly) {
  // f4 90 80 80 would encode a value above U+10FFFF. 90 may not follow f4, so the sequence breaks
  // at once and each of the four bytes is replaced. By contrast e2 82 before "a" is a single
  // invalid part.
  const struct {
    std::string input, written;
  } cases[] = {
      {"\xe2\x82" "a", "\"\xef\xbf\xbd" "a\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"ok\xe2\x82\xac<", "\"ok\xe2\x82\xac\\u003C\""},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, because AppendJsonString adds to what is already there. It
    // also writes the surrounding quotes.
    std::string out;
    kqengine::AppendJsonString(out, c.input);
    EXPECT_EQ(out, c.written);
    jsonreader::Result r = jsonreader::Canonical(out);
    EXPECT_TRUE(r.ok) << r.error;
  }
}

// Keys are set in a mixed order and must come out sorted by bytes: the empty key first, "Z" (5A)
// before "a" (61), and the key starting with C3 after all the ASCII ones.
TEST(JsonWriter, KeysInAscendingByteOrder) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetString("url", "u");
  d->SetInt("status", 200);
  d->SetInt("b", 2);
  d->SetInt("a", 1);
  d->SetInt("Z", 0);
  d->SetInt("\xc3\xa9", 9);
  d->SetInt("", -1);
  const std::string out = WriteDict(d);
  EXPECT_EQ(out, "{\"\":-1,\"Z\":0,\"a\":1,\"b\":2,\"status\":200,\"url\":\"u\",\"\xc3\xa9\":9}");
  jsonreader::Result r = jsonreader::Canonical(out);
  ASSERT_TRUE(r.ok) << r.error;
}

TEST(JsonWriter, KeysAreEscapedLikeStrings) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  // The quote and the line break in the key need the same escapes as in a string value; unescaped,
  // they would end the key early or make the text invalid.
  d->SetBool("a\"b\n", true);
  EXPECT_EQ(WriteDict(d), "{\"a\\\"b\\n\":true}");
}

TEST(JsonWriter, ScalarsAndNesting) {
  CefRefPtr<CefDictionaryValue> cert = CefDictionaryValue::Create();
  cert->SetString("expires", "2021-03-05");
  cert->SetString("commonName", "example.org");
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetNull(0);
  inner->SetBool(1, false);
  // INT_MIN here and INT_MAX below cover both ends of the range; negating INT_MIN as an int would
  // overflow.
  inner->SetInt(2, INT_MIN);
  inner->SetList(3, CefListValue::Create());
  inner->SetDictionary(4, CefDictionaryValue::Create());
  CefRefPtr<CefDictionaryValue> top = CefDictionaryValue::Create();
  top->SetDictionary("cert", cert);
  top->SetList("list", inner);
  top->SetInt("max", INT_MAX);
  const std::string out = WriteDict(top);
  EXPECT_EQ(out,
            "{\"cert\":{\"commonName\":\"example.org\",\"expires\":\"2021-03-05\"},"
            "\"list\":[null,false,-2147483648,[],{}],\"max\":2147483647}");
  jsonreader::Result r = jsonreader::Canonical(out);
  ASSERT_TRUE(r.ok) << r.error;
  // The output must already be canonical: its keys are sorted, and it holds only ASCII text and
  // integers.
  EXPECT_EQ(r.canonical, out);
}

TEST(JsonWriter, DeepNestingAndTopLevelList) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  CefRefPtr<CefListValue> cur = l;
  // Each pass makes the current list [i, next] and steps into the inner list, so twenty lists hold
  // a number and a child, and one empty list sits at the centre.
  for (int i = 0; i < 20; ++i) {
    CefRefPtr<CefListValue> next = CefListValue::Create();
    cur->SetInt(0, i);
    cur->SetList(1, next);
    // Goes on with the list read back from its parent, so the following pass writes through the
    // reference the parent hands out.
    cur = cur->GetList(1);
  }
  std::string out = WriteList(l);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "[" + std::to_string(i) + ",";
  expected += "[]";
  // Closes the twenty numbered lists; the innermost "[]" has already closed itself.
  expected.append(20, ']');
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(jsonreader::Canonical(out).ok);
}

// A double and the exact text expected for it under the default options.
struct DoubleCase {
  double value;
  const char* written;
};

TEST(JsonWriter, Doubles) {
  // Whole numbers keep ".0" so that they read back as doubles. The plain form is used up to 1e20
  // and down to 0.000001; 1e21 and 1e-7 switch to an exponent. Digits are the fewest that identify
  // the value, so 0.1 stays "0.1".
  const DoubleCase cases[] = {
      {3.0, "3.0"},     {1.5, "1.5"},        {-0.5, "-0.5"},     {0.1, "0.1"},
      {0.0, "0.0"},     {1e21, "1e+21"},     {1e20, "100000000000000000000.0"},
      {1e-7, "1e-7"},   {0.000001, "0.000001"}, {123.456, "123.456"},
      {-2.5e-10, "-2.5e-10"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const DoubleCase& c : cases) {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetDouble(c.value);
    const std::string out = Write(v);
    EXPECT_EQ(out, c.written) << c.value;
    jsonreader::Result r = jsonreader::Canonical(out);
    EXPECT_TRUE(r.ok) << r.error << " for " << out;
  }
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDouble(3.0);
  // With this option the ".0" is dropped, and a reader would then take the value for an integer.
  EXPECT_EQ(Write(v, JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION), "3");
}

// JSON has no notation for infinity or NaN, so they become null and the rest of the list is still
// written.
TEST(JsonWriter, NonFiniteDoubleIsNull) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetDouble(0, std::numeric_limits<double>::infinity());
  l->SetDouble(1, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(WriteList(l), "[null,null]");
}

TEST(JsonWriter, BinaryFailsUnlessOmitted) {
  const char bytes[] = "xyz";
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetBinary("bin", CefBinaryValue::Create(bytes, 3));
  d->SetInt("n", 1);
  // Without the option a single binary member makes the whole result empty; no partial text is
  // returned.
  EXPECT_EQ(WriteDict(d), "");
  EXPECT_EQ(WriteDict(d, JSON_WRITER_OMIT_BINARY_VALUES), "{\"n\":1}");
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetBinary(0, CefBinaryValue::Create(bytes, 3));
  l->SetInt(1, 2);
  // The omitted element leaves no null behind, so the 2 moves from index 1 to index 0 in the
  // written list.
  EXPECT_EQ(WriteList(l, JSON_WRITER_OMIT_BINARY_VALUES), "[2]");
}

TEST(JsonWriter, NullNodeWritesNothing) {
  EXPECT_EQ(CefWriteJSON(nullptr, JSON_WRITER_DEFAULT).ToString(), "");
  // A missing node gives an empty string, but a new CefValue is a real node of null type and is
  // written as "null".
  EXPECT_EQ(Write(CefValue::Create()), "null");
}

TEST(JsonWriter, PrettyPrint) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetInt(0, 1);
  l->SetInt(1, 2);
  d->SetList("b", l);
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetBool("c", true);
  d->SetDictionary("a", inner);
  const std::string out = WriteDict(d, JSON_WRITER_PRETTY_PRINT);
  // Dictionaries indent three spaces per level, lists stay on one line with inner spaces, and the
  // text ends with a line break. "a" comes before "b" although it was set later, since keys are
  // sorted here too.
  EXPECT_EQ(out, "{\n   \"a\": {\n      \"c\": true\n   },\n   \"b\": [ 1, 2 ]\n}\n");
  EXPECT_TRUE(jsonreader::Canonical(out).ok);
}

TEST(Values, ChildrenReadBackReferToTheParentsData) {
  CefRefPtr<CefDictionaryValue> top = CefDictionaryValue::Create();
  top->SetDictionary("child", CefDictionaryValue::Create());
  // The object returned by GetDictionary is a temporary, yet the write survives it, because it
  // refers to data held by top.
  top->GetDictionary("child")->SetInt("x", 5);
  EXPECT_EQ(top->GetDictionary("child")->GetInt("x"), 5);
  EXPECT_TRUE(top->GetDictionary("child")->IsOwned());
  // Complex members of GetValue share data too; simple members are snapshots.
  top->GetValue("child")->GetDictionary()->SetInt("y", 6);
  EXPECT_EQ(top->GetDictionary("child")->GetInt("y"), 6);
  top->SetInt("n", 1);
  CefRefPtr<CefValue> n = top->GetValue("n");
  n->SetInt(2);
  EXPECT_EQ(top->GetInt("n"), 1);
}

TEST(Values, OwnedChildIsCopiedIntoSecondParent) {
  CefRefPtr<CefListValue> a = CefListValue::Create();
  CefRefPtr<CefListValue> b = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
  child->SetInt("v", 1);
  a->SetDictionary(0, child);
  // The dictionary already belongs to a, so b receives a copy. Setting v to 2 through b therefore
  // leaves the 1 in a untouched, and IsSame is false.
  b->SetDictionary(0, a->GetDictionary(0));
  b->GetDictionary(0)->SetInt("v", 2);
  EXPECT_EQ(a->GetDictionary(0)->GetInt("v"), 1);
  EXPECT_EQ(b->GetDictionary(0)->GetInt("v"), 2);
  EXPECT_FALSE(a->GetDictionary(0)->IsSame(b->GetDictionary(0)));
  // IsEqual compares contents, so a copy is equal; a and b differ by now because v is 1 in one and
  // 2 in the other.
  EXPECT_TRUE(a->IsEqual(a->Copy()));
  EXPECT_FALSE(a->IsEqual(b));
}

TEST(Values, InsertingIntoItselfMakesNoCycle) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetInt(0, 7);
  // The list is copied as it stands at this moment, holding just the 7, and the copy becomes
  // element 1. A link to itself would make the writer recurse without end.
  l->SetList(1, l);
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
  d->SetDictionary("c", child);
  child->SetDictionary("up", d);  // d is an ancestor of child: copied, not linked
  EXPECT_EQ(WriteList(l), "[7,[7]]");
  // The copy of d was taken while "c" was still empty, so the inner "c" is {} and does not contain
  // "up".
  EXPECT_EQ(WriteDict(d), "{\"c\":{\"up\":{\"c\":{}}}}");
}

TEST(Values, ListGrowsShrinksAndRemoves) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  // Setting index 2 of an empty list grows it to three elements, with nulls in the gap.
  EXPECT_TRUE(l->SetString(2, "x"));
  EXPECT_EQ(l->GetSize(), 3u);
  EXPECT_EQ(l->GetType(0), VTYPE_NULL);
  EXPECT_EQ(l->GetType(3), VTYPE_INVALID);
  EXPECT_EQ(l->GetValue(3), nullptr);
  // Removing index 0 closes the gap, so "x" moves from index 2 to 1. SetSize(1) then cuts it off
  // and leaves the single null.
  EXPECT_TRUE(l->Remove(0));
  EXPECT_FALSE(l->Remove(5));
  EXPECT_EQ(l->GetString(1).ToString(), "x");
  EXPECT_TRUE(l->SetSize(1));
  EXPECT_EQ(WriteList(l), "[null]");
  EXPECT_FALSE(l->SetInt(size_t(1) << 40, 1));  // no unbounded growth
  EXPECT_TRUE(l->Clear());
  EXPECT_EQ(l->GetSize(), 0u);
}

TEST(Values, TypedReads) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetInt("i", 4);
  d->SetString("s", "str");
  // An int can be read as a double. The other mismatches below convert nothing and give the empty
  // answer of the requested type: 0, "" or null.
  EXPECT_EQ(d->GetDouble("i"), 4.0);
  EXPECT_EQ(d->GetInt("s"), 0);
  EXPECT_EQ(d->GetString("i").ToString(), "");
  EXPECT_EQ(d->GetDictionary("s"), nullptr);
  EXPECT_EQ(d->GetType("missing"), VTYPE_INVALID);
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].ToString(), "i");
  EXPECT_TRUE(d->Remove("i"));
  EXPECT_FALSE(d->HasKey("i"));
  const unsigned char bytes[] = {1, 2, 3, 4};
  CefRefPtr<CefBinaryValue> b = CefBinaryValue::Create(bytes, 4);
  unsigned char out[8] = {};
  // The third argument is an offset: starting at 1, three of the four bytes remain, so 3 is
  // returned although the buffer has room for 8. An offset equal to the size gives 0.
  EXPECT_EQ(b->GetData(out, sizeof out, 1), 3u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(b->GetData(out, sizeof out, 4), 0u);
  // A null data pointer with a nonzero size yields no object at all.
  EXPECT_EQ(CefBinaryValue::Create(nullptr, 4), nullptr);
}

TEST(Values, CopyWithoutEmptyChildren) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetDictionary("empty", CefDictionaryValue::Create());
  // Not empty itself, but its one member is. Once the empty list is left out the holder is empty
  // too and goes with it, so the true argument must work from the inside out.
  CefRefPtr<CefDictionaryValue> holder = CefDictionaryValue::Create();
  holder->SetList("l", CefListValue::Create());
  d->SetDictionary("onlyEmpty", holder);
  d->SetInt("x", 1);
  EXPECT_EQ(WriteDict(d->Copy(true)), "{\"x\":1}");
  EXPECT_EQ(WriteDict(d->Copy(false)), "{\"empty\":{},\"onlyEmpty\":{\"l\":[]},\"x\":1}");
}

TEST(Values, ReadOnlyTreeRefusesChanges) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetDictionary(0, CefDictionaryValue::Create());
  // The mark covers the whole tree: the nested dictionary refuses SetInt as well, even when it is
  // fetched afterwards.
  kqengine::MakeReadOnly(l);
  EXPECT_TRUE(l->IsReadOnly());
  EXPECT_FALSE(l->SetInt(1, 1));
  EXPECT_FALSE(l->GetDictionary(0)->SetInt("a", 1));
  EXPECT_FALSE(l->Clear());
  // Still one element, so neither the refused SetInt nor the refused Clear changed anything.
  EXPECT_EQ(l->GetSize(), 1u);
  // A copy is a new, writable tree.
  EXPECT_TRUE(l->Copy()->SetInt(1, 1));
}

}  // namespace
