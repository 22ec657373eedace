/*
 * Runs page script without a script engine, by reading the text one statement at a time and acting
 * on each through CEF's V8 values. RunPageScript loops over a Parser, which hands back a name,
 * literal values and whether the statement assigns or calls; the values then go to a global of the
 * context or to the function found there. Nothing is parsed ahead, so statements before a throwing
 * call have already taken effect. ExtractScripts stands apart: it cuts script bodies out of HTML
 * and runs nothing.
 */
#include "src/builtin/page_script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "src/bridge/render.h"
#include "src/bridge/url.h"
#include "src/core/utf8.h"

namespace kqengine {
namespace {

// A cursor, i_, moves over text that the caller must keep alive, since s_ is a reference. The
// parsing steps may stop anywhere when they fail; NextStatement is what brings the cursor back to
// a known place.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  // Leaves the cursor on the first character of a statement, so a NextStatement that fails still
  // moves on by at least one character and the caller's loop ends.
  bool AtEnd() {
    SkipSpace();
    return i_ >= s_.size();
  }

  // Parses "name(arg, ...)" or "name = literal" followed by ";" or the end of
  // a line. On any other form, skips to the next ";" or line end and returns
  // false.
  bool NextStatement(std::string& name, CefV8ValueList& args, bool& assign) {
    const size_t start = i_;
    name.clear();
    args.clear();
    if (ParseStatement(name, args, assign)) {
      // A statement counts only when nothing else follows it on its line: "f(1) g(2)" is rejected
      // whole, and f is not called.
      SkipBlanks();
      if (i_ >= s_.size() || s_[i_] == ';' || s_[i_] == '\n') {
        if (i_ < s_.size())
          ++i_;
        return true;
      }
    }
    // A failed parse may already be past the line end. In an escape cut short by a newline,
    // ParseHex4 steps over that newline, and skipping from there would lose the next line too.
    i_ = start;
    SkipStatement();
    return false;
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[i_])) || s_[i_] == ';'))
      ++i_;
  }

  void SkipStatement() {
    while (i_ < s_.size() && s_[i_] != ';' && s_[i_] != '\n')
      ++i_;
    if (i_ < s_.size())
      ++i_;
  }

  // Newlines are left alone because they end a statement, so an argument list cannot run over
  // several lines.
  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }

  static bool IdentChar(char c, bool first) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalpha(u) || c == '_' || c == '$' || (!first && std::isdigit(u));
  }

  bool ParseStatement(std::string& name, CefV8ValueList& args, bool& assign) {
    SkipSpace();
    if (i_ >= s_.size() || !IdentChar(s_[i_], true))
      return false;
    while (i_ < s_.size() && IdentChar(s_[i_], name.empty()))
      name += s_[i_++];
    SkipBlanks();
    // A second "=" makes it a comparison, so "a == 1" is no assignment and then fails the test for
    // "(".
    assign = i_ < s_.size() && s_[i_] == '=' &&
             (i_ + 1 >= s_.size() || s_[i_ + 1] != '=');
    if (assign) {
      ++i_;
      SkipBlanks();
      CefRefPtr<CefV8Value> value;
      if (!ParseLiteral(value))
        return false;
      args.push_back(value);
      return true;
    }
    if (i_ >= s_.size() || s_[i_] != '(')
      return false;
    ++i_;
    SkipBlanks();
    // The empty list is handled here because the loop below demands a literal after each comma,
    // which also rejects "f(1,)".
    if (i_ < s_.size() && s_[i_] == ')') {
      ++i_;
      return true;
    }
    for (;;) {
      CefRefPtr<CefV8Value> value;
      SkipBlanks();
      if (!ParseLiteral(value))
        return false;
      args.push_back(value);
      SkipBlanks();
      if (i_ >= s_.size())
        return false;
      if (s_[i_] == ')') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',')
        return false;
      ++i_;
    }
  }

  bool ParseLiteral(CefRefPtr<CefV8Value>& value) {
    if (i_ >= s_.size())
      return false;
    const char c = s_[i_];
    if (c == '"' || c == '\'')
      return ParseString(c, value);
    if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c)))
      return ParseNumber(value);
    static const struct {
      const char* word;
      int kind;
    } words[] = {{"true", 0}, {"false", 1}, {"null", 2}, {"undefined", 3}};
    for (const auto& w : words) {
      const size_t n = std::char_traits<char>::length(w.word);
      // The word must end here: "nullable" is not null followed by more text.
      if (s_.compare(i_, n, w.word) == 0 &&
          (i_ + n >= s_.size() || !IdentChar(s_[i_ + n], false))) {
        i_ += n;
        switch (w.kind) {
          case 0: value = CefV8Value::CreateBool(true); break;
          case 1: value = CefV8Value::CreateBool(false); break;
          case 2: value = CefV8Value::CreateNull(); break;
          default: value = CefV8Value::CreateUndefined(); break;
        }
        return true;
      }
    }
    return false;
  }

  bool ParseNumber(CefRefPtr<CefV8Value>& value) {
    const char* begin = s_.c_str() + i_;
    char* end = nullptr;
    errno = 0;
    // strtod stops where the number does, so "5px" gives 5 and the leftover "px" makes the
    // statement fail. A value out of double's range, such as 1e999, fails too.
    const double number = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
      return false;
    i_ += static_cast<size_t>(end - begin);
    // Numbers that are whole and fit 32 bits are ints, as V8 keeps them.
    // The range is checked before the cast: casting a value out of range
    // (1e300, Infinity, NaN) is undefined.
    if (number >= -2147483648.0 && number <= 2147483647.0 &&
        number == static_cast<double>(static_cast<int32>(number))) {
      // 5.0 becomes the int 5, while 2.5 and 2147483648 go to the double branch.
      value = CefV8Value::CreateInt(static_cast<int32>(number));
    } else {
      value = CefV8Value::CreateDouble(number);
    }
    return true;
  }

  bool ParseHex4(unsigned& code) {
    if (i_ + 4 > s_.size())
      return false;
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      if (!std::isxdigit(static_cast<unsigned char>(h)))
        return false;
      // The digits "00e9" run 0, 0, 14, then 14 * 16 + 9 = 233.
      code = code * 16 +
             static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                       ? h - '0'
                                       : (std::tolower(h) - 'a' + 10));
    }
    return true;
  }

  // A script's strings are UTF-16, as the page's are: each \uXXXX escape is one code unit, so
  // a surrogate without its partner stays in the string as it is. The source text around the
  // escapes is UTF-8.
  bool ParseString(char quote, CefRefPtr<CefV8Value>& value) {
    std::u16string out;
    ++i_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s_.data());
    while (i_ < s_.size() && s_[i_] != quote) {
      if (s_[i_] == '\n')
        return false;
      if (s_[i_] != '\\') {
        // The loop relies on DecodeUtf8 to move i_ on. The valid flag is not looked at, so
        // malformed bytes do not reject the string.
        bool valid = true;
        AppendUtf16(out, DecodeUtf8(bytes, s_.size(), i_, valid));
        continue;
      }
      ++i_;
      if (i_ >= s_.size())
        return false;
      const char c = s_[i_];
      switch (c) {
        case 'n': out += u'\n'; ++i_; break;
        case 't': out += u'\t'; ++i_; break;
        case 'r': out += u'\r'; ++i_; break;
        case '0': out += u'\0'; ++i_; break;
        case 'u': {
          ++i_;
          unsigned code = 0;
          if (!ParseHex4(code))
            return false;
          out += static_cast<char16_t>(code);
          break;
        }
        default: {
          // Any other escaped character stands for itself.
          bool valid = true;
          AppendUtf16(out, DecodeUtf8(bytes, s_.size(), i_, valid));
          break;
        }
      }
    }
    // The text ended before the closing quote.
    if (i_ >= s_.size())
      return false;
    ++i_;
    value = CefV8Value::CreateString(CefString(out));
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

// A null or invalid context gives the default outcome: no calls and no exception.
ScriptOutcome RunPageScript(CefRefPtr<CefV8Context> context,
                            const std::string& script) {
  ScriptOutcome outcome;
  if (!context || !context->IsValid())
    return outcome;
  Parser parser(script);
  while (!parser.AtEnd()) {
    std::string name;
    CefV8ValueList args;
    bool assign = false;
    if (!parser.NextStatement(name, args, assign))
      continue;
    // An accepted assignment carries exactly one value, so args[0] exists.
    if (assign) {
      // A read-only property keeps its value, as in sloppy-mode script.
      AssignProperty(context->GetGlobal(), name, args[0]);
      continue;
    }
    CefRefPtr<CefV8Value> fn = context->GetGlobal()->GetValue(name);
    if (!fn || !fn->IsFunction()) {
      outcome.threw = true;
      outcome.exception = name + " is not defined";
      return outcome;
    }
    // Counted before the call is made, so a call that throws is included.
    ++outcome.calls;
    // With a null object the function runs with the global object as its receiver. A failed call
    // without an exception does not end the script.
    if (!fn->ExecuteFunctionWithContext(context, nullptr, args) &&
        fn->HasException()) {
      outcome.threw = true;
      outcome.exception = fn->GetException()->GetMessage().ToString();
      return outcome;
    }
  }
  return outcome;
}

// Tags are searched in a lowered copy so that any letter case matches, but the body is cut from
// the original at the same offsets. In "<script>f()</script>" the ">" is at 7 and the end tag at
// 11, so 3 characters from 8 are taken. An element with no end tag is dropped and ends the search;
// an empty one still gives an empty string.
std::vector<std::string> ExtractScripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string lower = ToLowerAscii(html);
  size_t at = 0;
  for (;;) {
    const size_t open = lower.find("<script", at);
    if (open == std::string::npos)
      break;
    const size_t body = lower.find('>', open);
    if (body == std::string::npos)
      break;
    const size_t close = lower.find("</script", body + 1);
    if (close == std::string::npos)
      break;
    scripts.push_back(html.substr(body + 1, close - body - 1));
    at = close + 1;
  }
  return scripts;
}

}  // namespace kqengine
