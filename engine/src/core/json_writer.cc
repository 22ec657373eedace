// JSON writer for structured values. Walks the public value interface, so it serves
// any CefValue; object members are written in ascending byte order of their keys.
#include "include/cef_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/core/json_writer.h"
#include "src/core/utf8.h"

namespace kqengine {

namespace {

// Shortest decimal digits that read back as |v| (finite, nonzero), with the
// decimal exponent of the first digit.
void ShortestDigits(double v, std::string& digits, int& exp10) {
  char buf[40];
  // The precision counts digits after the point, so the first try has one digit and each later one
  // adds a digit. For 0.1 the first try, "1e-01", already reads back equal and the loop stops.
  // Seventeen significant digits identify any double, so a match comes by precision 16, and the
  // last pass is only a bound.
  for (int prec = 0; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec, v);
    if (std::strtod(buf, nullptr) == v || prec == 17) break;
  }
  // buf: [-]d[.ddd]e[+-]xx
  digits.clear();
  const char* p = buf;
  if (*p == '-') ++p;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  // atoi takes the sign and the zero padding of the exponent: "+02" gives 2 and "-07" gives -7.
  exp10 = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Numbers as script engines print them: plain notation for exponents from -6 to 20,
// exponent notation outside.
std::string FormatDouble(double v) {
  // Zero has no first significant digit, so it must not reach ShortestDigits. Negative zero
  // compares equal too and loses its sign.
  if (v == 0) return "0";
  std::string digits;
  int e = 0;
  ShortestDigits(v, digits, e);
  std::string out = v < 0 ? "-" : "";
  const int n = static_cast<int>(digits.size());
  if (e >= -6 && e < 21) {
    if (e < 0) {
      // With 0.00015 the digits are "15" and e is -4: three zeros follow the point, then the
      // digits.
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += digits;
    } else if (e + 1 >= n) {
      // All digits lie left of the point. For 1500 they are "15" with e = 3, so 3 + 1 - 2 = 2
      // zeros are added.
      out += digits;
      out.append(static_cast<size_t>(e + 1 - n), '0');
    } else {
      // The point falls inside the digits: 12.5 has "125" and e = 1, so two digits go before it.
      out += digits.substr(0, static_cast<size_t>(e + 1));
      out += '.';
      out += digits.substr(static_cast<size_t>(e + 1));
    }
  } else {
    // 1.5e21 comes out as "1.5e+21" and 1e-7 as "1e-7", with no padding of the exponent.
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}

// Collects one JSON text in out_, which is never cleared, so each text needs a new Writer. Write
// picks the spelling by type and recurses through WriteDict and WriteList, one depth further per
// level. Once a call has returned false, out_ may hold broken text and must be dropped.
class Writer {
 public:
  explicit Writer(int options)
      : omit_binary_((options & JSON_WRITER_OMIT_BINARY_VALUES) != 0),
        omit_double_type_((options & JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION) != 0),
        pretty_((options & JSON_WRITER_PRETTY_PRINT) != 0) {}

  // v must not be null; CefWriteJSON and both container methods check before they call.
  bool Write(CefRefPtr<CefValue> v, size_t depth) {
    // Values nest only as deep as their owners allow; this bound keeps a hostile tree
    // from exhausting the stack.
    if (depth > kMaxDepth) return false;
    switch (v->GetType()) {
      case VTYPE_NULL: out_ += "null"; return true;
      case VTYPE_BOOL: out_ += v->GetBool() ? "true" : "false"; return true;
      case VTYPE_INT: out_ += std::to_string(v->GetInt()); return true;
      case VTYPE_DOUBLE: WriteDouble(v->GetDouble()); return true;
      case VTYPE_STRING: AppendJsonString(out_, v->GetString().ToString()); return true;
      // Containers skip binary members beforehand when these are to be omitted. What arrives here
      // is a binary root, which fails under either setting, or a member that was not to be
      // omitted.
      case VTYPE_BINARY: return false;
      case VTYPE_DICTIONARY: return WriteDict(v->GetDictionary(), depth);
      case VTYPE_LIST: return WriteList(v->GetList(), depth);
      default: return false;
    }
  }

  std::string& out() { return out_; }
  bool pretty() const { return pretty_; }

 private:
  static constexpr size_t kMaxDepth = 200;

  void WriteDouble(double d) {
    if (!std::isfinite(d)) {
      // JSON has no spelling for these.
      out_ += "null";
      return;
    }
    std::string s = FormatDouble(d);
    // A whole double such as 5 gets ".0", because a JSON reader that separates the two kinds, like
    // CefParseJSON, would otherwise give back an int. "1e+21" is already marked by its exponent.
    if (!omit_double_type_ && s.find_first_of(".eE") == std::string::npos) s += ".0";
    out_ += s;
  }

  bool WriteDict(CefRefPtr<CefDictionaryValue> dict, size_t depth) {
    if (!dict) return false;
    CefDictionaryValue::KeyList keys;
    dict->GetKeys(keys);
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (auto& k : keys) names.push_back(k.ToString());
    // Sorting makes the text independent of the order in which GetKeys lists the members.
    std::sort(names.begin(), names.end());
    bool ok = true, first = true;
    out_ += '{';
    if (pretty_) out_ += '\n';
    for (auto& name : names) {
      CefRefPtr<CefValue> member = dict->GetValue(CefString(name));
      // Skipped members must be passed over before the comma is written, or the text would hold a
      // stray one.
      if (!member || (omit_binary_ && member->GetType() == VTYPE_BINARY)) continue;
      if (!first) {
        out_ += ',';
        if (pretty_) out_ += '\n';
      }
      first = false;
      if (pretty_) Indent(depth + 1);
      AppendJsonString(out_, name);
      out_ += ':';
      if (pretty_) out_ += ' ';
      // A failed member doesn't end the loop; the false result travels up and CefWriteJSON
      // discards the whole text.
      if (!Write(member, depth + 1)) ok = false;
    }
    if (pretty_) {
      out_ += '\n';
      Indent(depth);
    }
    out_ += '}';
    return ok;
  }

  bool WriteList(CefRefPtr<CefListValue> list, size_t depth) {
    if (!list) return false;
    bool ok = true, first = true;
    out_ += '[';
    // Lists stay on one line even in pretty form, as in "[ 1, 2 ]". They still count as a level,
    // so members of a dictionary inside a root list are indented by six spaces.
    if (pretty_) out_ += ' ';
    const size_t n = list->GetSize();
    for (size_t i = 0; i < n; ++i) {
      CefRefPtr<CefValue> item = list->GetValue(i);
      if (!item || (omit_binary_ && item->GetType() == VTYPE_BINARY)) continue;
      if (!first) {
        out_ += ',';
        if (pretty_) out_ += ' ';
      }
      first = false;
      if (!Write(item, depth + 1)) ok = false;
    }
    if (pretty_) out_ += ' ';
    out_ += ']';
    return ok;
  }

  void Indent(size_t depth) { out_.append(depth * 3, ' '); }

  bool omit_binary_, omit_double_type_, pretty_;
  std::string out_;
};

}  // namespace

void AppendJsonString(std::string& out, const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  bool valid = true;
  // The loop has no step of its own: it relies on DecodeUtf8 to move i past the bytes it consumed.
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = DecodeUtf8(bytes, utf8.size(), i, valid);
    switch (cp) {
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // Keeps a text that is pasted into a page from closing a script element.
      case '<': out += "\\u003C"; break;
      // Line breaks to script engines, though not to JSON.
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          AppendUtf8(out, cp);
        }
    }
  }
  out += '"';
}

}  // namespace kqengine

CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options) {
  if (!node) return CefString();
  kqengine::Writer w(options);
  // A failure anywhere in the tree gives an empty string, never a partial text.
  if (!w.Write(node, 0)) return CefString();
  if (w.pretty()) w.out() += '\n';
  return CefString(w.out());
}
