// The V8 value and context model of the render side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/cef_v8.h"
#include "src/bridge/render.h"
#include "src/builtin/page_script.h"

namespace {

// Notes what the last call brought and answers with what the test has set: throw_text becomes the
// exception, result the return value, handled the return of Execute. Tests change these fields
// between calls to play different handlers.
class RecordingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    ++calls;
    last_name = name.ToString();
    // Raw pointers: a handler kept in a global must not hold the global or
    // its context, or neither would ever be freed.
    last_this = object.get();
    // Keeps references to the values, so a test can look at the arguments after the call has
    // ended.
    last_arguments = arguments;
    // Taken during the call, because the context is current only while it runs.
    current = CefV8Context::GetCurrentContext().get();
    if (!throw_text.empty())
      exception = throw_text;
    // Without a result retval stays as the caller passed it, which lets a test see what a call
    // gives when the handler sets nothing.
    if (result)
      retval = result;
    return handled;
  }
  int calls = 0;
  std::string last_name;
  CefV8Value* last_this = nullptr;
  CefV8ValueList last_arguments;
  CefV8Context* current = nullptr;
  std::string throw_text;
  CefRefPtr<CefV8Value> result;
  bool handled = true;
  IMPLEMENT_REFCOUNTING(RecordingHandler);
};

// Joining enum values with | gives an integer, so the result must be cast back to the attribute
// type.
const auto kLocked = static_cast<CefV8Value::PropertyAttribute>(
    V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
    V8_PROPERTY_ATTRIBUTE_DONTDELETE);

// Turns the keys into std::string, so that a whole list can be compared in one expectation.
std::vector<std::string> Keys(CefRefPtr<CefV8Value> object) {
  std::vector<CefString> keys;
  object->GetKeys(keys);
  std::vector<std::string> out;
  for (const CefString& k : keys)
    out.push_back(k.ToString());
  return out;
}

TEST(V8Model, LockedPropertyCannotBeReplacedListedOrDeleted) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", handler.get());
  // The attributes guard later changes, so this first set succeeds. READONLY then refuses both
  // SetValue and AssignProperty, DONTDELETE refuses the delete, and DONTENUM keeps "f" out of the
  // key list.
  ASSERT_TRUE(global->SetValue("f", fn, kLocked));
  ASSERT_TRUE(global->SetValue("plain", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));

  EXPECT_FALSE(global->SetValue("f", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_FALSE(kqengine::AssignProperty(global, "f", CefV8Value::CreateInt(3)));
  EXPECT_FALSE(global->DeleteValue("f"));
  // The refused writes and the refused delete must have left the same function in place, not a
  // copy or one of the numbers.
  EXPECT_TRUE(global->GetValue("f")->IsSame(fn));
  EXPECT_EQ(Keys(global), std::vector<std::string>{"plain"});

  // The property without attributes goes through the same steps with success, so the refusals
  // above come from the attributes.
  EXPECT_TRUE(kqengine::AssignProperty(global, "plain", CefV8Value::CreateInt(4)));
  EXPECT_EQ(global->GetValue("plain")->GetIntValue(), 4);
  EXPECT_TRUE(global->DeleteValue("plain"));
  EXPECT_FALSE(global->HasValue("plain"));
  EXPECT_TRUE(Keys(global).empty());
}

TEST(V8Model, FunctionCallsReachTheHandler) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("named", handler.get());
  EXPECT_TRUE(fn->IsFunction());
  EXPECT_TRUE(fn->IsObject());
  EXPECT_EQ(fn->GetFunctionName().ToString(), "named");

  handler->result = CefV8Value::CreateString("back");
  // The null object means that no this was given; the handler then gets the context's global, as
  // checked below.
  CefRefPtr<CefV8Value> result = fn->ExecuteFunctionWithContext(
      context, nullptr, {CefV8Value::CreateInt(5), CefV8Value::CreateString("x")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetStringValue().ToString(), "back");
  EXPECT_EQ(handler->last_name, "named");
  EXPECT_EQ(handler->last_this, context->GetGlobal().get());
  ASSERT_EQ(handler->last_arguments.size(), 2u);
  EXPECT_EQ(handler->current, context.get());
  EXPECT_FALSE(CefV8Context::InContext());  // left again after the call

  handler->result = nullptr;
  // An unhandled call without an exception gives undefined. That is still a value, while a call
  // that throws returns null.
  handler->handled = false;
  result = fn->ExecuteFunctionWithContext(context, nullptr, {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->IsUndefined());
}

TEST(V8Model, ExceptionFromTheHandlerThrows) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  handler->throw_text = "Invalid arguments";
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", handler.get());
  // A null result tells of a throw, and its text stays on the function value until the next call.
  // The call that succeeds below clears it.
  EXPECT_FALSE(fn->ExecuteFunctionWithContext(context, nullptr, {}));
  ASSERT_TRUE(fn->HasException());
  EXPECT_EQ(fn->GetException()->GetMessage().ToString(), "Invalid arguments");
  handler->throw_text.clear();
  EXPECT_TRUE(fn->ExecuteFunctionWithContext(context, nullptr, {}));
  EXPECT_FALSE(fn->HasException());
}

TEST(V8Model, CallsNeedALiveContext) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", handler.get());
  // ExecuteFunction runs in the current context, and outside any call there is none, so it fails
  // before it gets to the handler.
  EXPECT_FALSE(fn->ExecuteFunction(nullptr, {}));  // no current context
  kqengine::InvalidateScriptContext(context);
  EXPECT_FALSE(context->IsValid());
  EXPECT_FALSE(fn->ExecuteFunctionWithContext(context, nullptr, {}));
  // Neither the call without a context nor the one in a dead context may reach the handler, as its
  // count shows.
  EXPECT_EQ(handler->calls, 0);
  // Calling a value that is no function returns null, even in a live context.
  EXPECT_TRUE(CefV8Value::CreateInt(1)->ExecuteFunctionWithContext(
                  kqengine::NewScriptContext(nullptr, nullptr), nullptr, {}) == nullptr);
}

// Throws "<count> of <needed>" below |needed| arguments; |needed| < 0: at every count.
class CountingHandler : public CefV8Handler {
 public:
  explicit CountingHandler(int needed) : needed(needed) {}
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>&, CefString& exception) override {
    ++calls;
    const int count = static_cast<int>(arguments.size());
    // With needed at 2, calls with no and with one argument throw "0 of 2" and "1 of 2", and the
    // third call, with two, is accepted.
    if (needed < 0 || count < needed)
      exception = std::to_string(count) + " of " + std::to_string(needed);
    return true;
  }
  const int needed;
  int calls = 0;
  IMPLEMENT_REFCOUNTING(CountingHandler);
};

// A function's argument check is learned by calling it with ever more arguments, up to the first
// count it accepts; one that throws at every count tried has no check to learn.
TEST(V8Model, TooFewArgumentsTextsByCount) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  const struct {
    int needed;
    std::vector<std::string> texts;
    // The calls made while trying 0, 1, 2 and so on up to 4 arguments, five at most. Needing 4 and
    // needing 5 both take five calls, but the first is accepted on the last of them and yields its
    // texts, while the second still throws and yields none.
    int calls;
  } cases[] = {
      {0, {}, 1},
      {2, {"0 of 2", "1 of 2"}, 3},
      {4, {"0 of 4", "1 of 4", "2 of 4", "3 of 4"}, 5},
      {5, {}, 5},   // still throws at the most tried
      {-1, {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needed);
    CefRefPtr<CountingHandler> handler = new CountingHandler(c.needed);
    CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", handler.get());
    // The 4 is the largest number of arguments to try.
    EXPECT_EQ(kqengine::TooFewArgumentsTexts(context, fn, 4), c.texts);
    EXPECT_EQ(handler->calls, c.calls);
  }
  // A value that is no function has no check to learn and gives an empty list.
  EXPECT_TRUE(kqengine::TooFewArgumentsTexts(context, CefV8Value::CreateInt(1), 4).empty());
}

// The getters do not convert as a script would. An integer can be read as a double, but a double
// of 2.5 or the string "12" read as an int gives 0, and an int read as a string gives an empty
// one.
TEST(V8Model, ConversionsGiveZeroValuesAcrossTypes) {
  CefRefPtr<CefV8Value> i = CefV8Value::CreateInt(-7);
  // Above the largest signed int, so it has to be kept as unsigned to come back whole.
  CefRefPtr<CefV8Value> u = CefV8Value::CreateUInt(4000000000u);
  CefRefPtr<CefV8Value> d = CefV8Value::CreateDouble(2.5);
  CefRefPtr<CefV8Value> s = CefV8Value::CreateString("12");
  CefRefPtr<CefV8Value> b = CefV8Value::CreateBool(true);
  EXPECT_EQ(i->GetIntValue(), -7);
  EXPECT_DOUBLE_EQ(i->GetDoubleValue(), -7.0);
  EXPECT_EQ(u->GetUIntValue(), 4000000000u);
  EXPECT_DOUBLE_EQ(u->GetDoubleValue(), 4000000000.0);
  EXPECT_EQ(d->GetIntValue(), 0);
  EXPECT_EQ(s->GetIntValue(), 0);
  EXPECT_TRUE(i->GetStringValue().empty());
  EXPECT_EQ(s->GetStringValue().ToString(), "12");
  EXPECT_TRUE(b->GetBoolValue());
  // A nonzero number is true in a script, but here a value that is no bool reads as false.
  EXPECT_FALSE(i->GetBoolValue());
  EXPECT_TRUE(CefV8Value::CreateNull()->IsNull());
  EXPECT_FALSE(s->IsObject());
  EXPECT_FALSE(s->SetValue("k", i, V8_PROPERTY_ATTRIBUTE_NONE));

  // The array has a length of 2 but no elements, so HasValue(0) is false. Setting index 3 raises
  // the length to 3 + 1 = 4 and leaves the gap empty.
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(2);
  EXPECT_EQ(array->GetArrayLength(), 2);
  EXPECT_TRUE(array->SetValue(3, s));
  EXPECT_EQ(array->GetArrayLength(), 4);
  EXPECT_EQ(array->GetValue(3)->GetStringValue().ToString(), "12");
  EXPECT_FALSE(array->HasValue(0));
}

}  // namespace

namespace {

TEST(PageScript, RunsCallsAndAssignments) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", handler.get());
  context->GetGlobal()->SetValue("f", fn, kLocked);

  // The doubled backslashes leave the escapes for the script parser to read. A newline ends a
  // statement just as a semicolon does.
  const kqengine::ScriptOutcome outcome = kqengine::RunPageScript(
      context,
      "f(5, \"h\\u00e9llo\", 'it\\'s', -2.5, true, null)\n"
      "var x = 1; f = 3\n"
      "answer = 42; f()");
  EXPECT_FALSE(outcome.threw);
  // The two calls of f count; the assignments do not. Writing to the locked f neither throws nor
  // ends the script, so the statements after it still run.
  EXPECT_EQ(outcome.calls, 2);
  EXPECT_EQ(handler->calls, 2);
  EXPECT_TRUE(context->GetGlobal()->GetValue("f")->IsSame(fn));
  EXPECT_EQ(context->GetGlobal()->GetValue("answer")->GetIntValue(), 42);
  // The handler keeps the last call only, here f() without arguments. That is why the long call is
  // run again below on its own.
  EXPECT_TRUE(handler->last_arguments.empty());

  kqengine::RunPageScript(context, "f(5, \"h\\u00e9llo\", 'it\\'s', -2.5, true, null)");
  ASSERT_EQ(handler->last_arguments.size(), 6u);
  EXPECT_EQ(handler->last_arguments[0]->GetIntValue(), 5);
  EXPECT_EQ(handler->last_arguments[1]->GetStringValue().ToString(), "h\xc3\xa9llo");
  EXPECT_EQ(handler->last_arguments[2]->GetStringValue().ToString(), "it's");
  EXPECT_DOUBLE_EQ(handler->last_arguments[3]->GetDoubleValue(), -2.5);
  EXPECT_TRUE(handler->last_arguments[4]->GetBoolValue());
  EXPECT_TRUE(handler->last_arguments[5]->IsNull());

  kqengine::RunPageScript(context, "f('\\uD83D\\uDE00', \"\\u20ac\")");
  ASSERT_EQ(handler->last_arguments.size(), 2u);
  // The two escapes form a surrogate pair: 0x10000 + (0x3D << 10) + 0x200 is U+1F600, one
  // character of four bytes in UTF-8.
  EXPECT_EQ(handler->last_arguments[0]->GetStringValue().ToString(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(handler->last_arguments[1]->GetStringValue().ToString(), "\xe2\x82\xac");
}

TEST(PageScript, StringsAreUtf16AndKeepUnpairedSurrogates) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  context->GetGlobal()->SetValue("f", CefV8Value::CreateFunction("f", handler.get()), kLocked);
  const kqengine::ScriptOutcome outcome =
      kqengine::RunPageScript(context, "f('\\uD800\\u0041', 'a\\uDC00', '\xf0\x9f\x98\x80\\\xc3\xa9')");
  EXPECT_FALSE(outcome.threw);
  ASSERT_EQ(handler->last_arguments.size(), 3u);
  // Compared as UTF-16, because a surrogate without its partner has no valid UTF-8 form and would
  // not survive ToString.
  EXPECT_EQ(handler->last_arguments[0]->GetStringValue().ToString16(), (std::u16string{0xD800, u'A'}));
  EXPECT_EQ(handler->last_arguments[1]->GetStringValue().ToString16(), (std::u16string{u'a', 0xDC00}));
  // Raw UTF-8 in the source, and an escaped character that stands for itself.
  EXPECT_EQ(handler->last_arguments[2]->GetStringValue().ToString16(), (std::u16string{0xD83D, 0xDE00, 0xE9}));
}

// The first five arguments must stay doubles: two are far out of range or infinite, two miss the
// int range by one, and 0.5 is not whole. Their int reading is 0, not a wrapped or cut number. The
// last is the smallest int and still fits.
TEST(PageScript, NumbersOutsideTheIntRangeStayDoubles) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  context->GetGlobal()->SetValue("f", CefV8Value::CreateFunction("f", handler.get()), kLocked);
  kqengine::RunPageScript(context, "f(1e300, -Infinity, 2147483648, -2147483649, 0.5, -2147483648)");
  ASSERT_EQ(handler->last_arguments.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(handler->last_arguments[i]->IsDouble());
    EXPECT_EQ(handler->last_arguments[i]->GetIntValue(), 0);
  }
  EXPECT_TRUE(handler->last_arguments[5]->IsInt());
  // Written as a difference because 2147483648 does not fit an int, so its negation would have a
  // wider type.
  EXPECT_EQ(handler->last_arguments[5]->GetIntValue(), -2147483647 - 1);
}

TEST(PageScript, ExceptionEndsTheScript) {
  CefRefPtr<CefV8Context> context = kqengine::NewScriptContext(nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  handler->throw_text = "Invalid arguments";
  context->GetGlobal()->SetValue("f", CefV8Value::CreateFunction("f", handler.get()), kLocked);
  kqengine::ScriptOutcome outcome = kqengine::RunPageScript(context, "f(1); f(2)");
  EXPECT_TRUE(outcome.threw);
  EXPECT_EQ(outcome.exception, "Invalid arguments");
  // The throw in f(1) ends the script, so f(2) is not reached.
  EXPECT_EQ(handler->calls, 1);

  // An unknown name throws by itself. No function ran, so the count stays at 0.
  outcome = kqengine::RunPageScript(context, "missing(1)");
  EXPECT_TRUE(outcome.threw);
  EXPECT_EQ(outcome.calls, 0);
}

TEST(PageScript, ExtractsScriptElements) {
  // Tag names match in either case, and attributes in the opening tag are skipped. Text outside
  // the elements is ignored, and the last script is left out because it is never closed.
  const auto scripts = kqengine::ExtractScripts(
      "<html><SCRIPT type='x'>a(1)</SCRIPT><p>t</p><script>b(2)</script><script>c(");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "a(1)");
  EXPECT_EQ(scripts[1], "b(2)");
}

}  // namespace
