// The C string functions behind CefString: allocation and UTF conversions.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "include/internal/cef_string_types.h"
#include "src/core/utf8.h"

namespace {
// Implements owning, borrowing, clearing, comparing and converting for the C string structs in
// three widths (char, char16 and wchar_t), with templates holding the logic and thin C functions
// choosing the type. A conversion builds its whole result in a local string, which StoreCopy then
// hands to SetString as a fresh heap copy. Ownership lives in the struct's dtor field: set for a
// copied buffer, null for a borrowed one, and consulted whenever contents are replaced or cleared.
// Malformed input does not stop a conversion: it becomes U+FFFD, the result is still stored, and
// the return value is 0.
const char32_t kReplacement = 0xFFFD;
}  // namespace

namespace kqengine {

// Trusts its argument to be a valid scalar value, so callers pass what a decoder or CheckScalar
// returned. U+20AC takes the three-byte branch: 0xE0|2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // With the offset removed 20 bits remain, ten for each surrogate. U+1F600 becomes 0xF600,
    // whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one code point from UTF-8 at |i|; invalid sequences yield one
// replacement character for each maximal invalid subpart.
uint32_t DecodeUtf8(const unsigned char* s, size_t len, size_t& i, bool& valid) {
  // The caller must ensure i < len, as this read is unchecked. At least this byte is consumed on
  // every path, which is what lets the callers' loops end.
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need;
  uint32_t cp;
  // The bounds for the next continuation byte. Some lead bytes narrow them, but only for the byte
  // right after the lead.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms, so they land in the final
  // branch with stray continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;  // no overlong forms
    else if (c == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    else if (c == 0xF4)
      hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    valid = false;
    return kReplacement;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    // The offending byte is not consumed, so decoding resumes on it: E2 82 41 gives one U+FFFD and
    // then 'A'. Input that ends in mid-sequence also fails here.
    if (i >= len || s[i] < lo || s[i] > hi) {
      valid = false;
      return kReplacement;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
    ++i;
    // Later continuation bytes have the full range again.
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

}  // namespace kqengine

namespace {

using kqengine::AppendUtf16;
using kqengine::AppendUtf8;
using kqengine::DecodeUtf8;

// Serves as the dtor of copied buffers, pairing with the new[] in SetString.
template <typename C>
void FreeArray(C* str) {
  delete[] str;
}

// Stores |len| units of |src| into |output|, copying or referring. The new
// contents are in place before the old ones are freed, so |src| may point
// into |output|'s own buffer.
template <typename S, typename C>
int SetString(const C* src, size_t src_len, S* output, int copy) {
  if (!output)
    return 0;
  C* old_str = output->str;
  void (*old_dtor)(C*) = output->dtor;
  // An empty source leaves a null str, not a pointer to an empty string, and still counts as
  // success. Conversions with an empty result end here too.
  if (!src || src_len == 0) {
    output->str = nullptr;
    output->length = 0;
    output->dtor = nullptr;
  } else if (copy) {
    C* buf = new C[src_len + 1];
    std::memcpy(buf, src, src_len * sizeof(C));
    // The terminator is extra room in the buffer and is not counted in length.
    buf[src_len] = 0;
    output->str = buf;
    output->length = src_len;
    output->dtor = &FreeArray<C>;
  } else {
    // Going on would clear dtor and then free the very buffer that output refers to. Returning
    // early also keeps the existing dtor, so an owned buffer stays owned.
    if (src == old_str) {
      // Referring to what it already holds: keep it as it is.
      output->length = src_len;
      return 1;
    }
    output->str = const_cast<C*>(src);
    output->length = src_len;
    // Without a dtor the buffer is never freed from here, so the caller has to keep it alive as
    // long as output refers to it.
    output->dtor = nullptr;
  }
  if (old_dtor && old_str)
    old_dtor(old_str);
  return 1;
}

template <typename S>
void ClearString(S* str) {
  if (!str)
    return;
  if (str->dtor && str->str)
    str->dtor(str->str);
  // Resetting the fields makes a second clear harmless and leaves the struct ready to be set
  // again.
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

// A null struct compares equal to an empty one, and a prefix sorts before the longer string.
// UTF-16 order is by unit, not code point: U+1F600 starts with D83D and so sorts before U+FFFD.
template <typename S>
int CompareString(const S* a, const S* b) {
  size_t alen = a ? a->length : 0;
  size_t blen = b ? b->length : 0;
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; ++i) {
    // Compare as unsigned code units.
    auto ca = static_cast<uint32_t>(a->str[i]);
    auto cb = static_cast<uint32_t>(b->str[i]);
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  if (alen == blen)
    return 0;
  return alen < blen ? -1 : 1;
}

// Decodes one code point from UTF-16; a lone surrogate becomes U+FFFD.
char32_t DecodeUtf16(const char16* s, size_t len, size_t& i, bool& valid) {
  char32_t c = s[i++];
  if (c < 0xD800 || c > 0xDFFF)
    return c;
  // The second unit is consumed only if it completes the pair; otherwise it is decoded by itself
  // on the next call. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (c <= 0xDBFF && i < len && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    char32_t low = s[i++];
    return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  valid = false;
  return kReplacement;
}

// Vets a wide character before it is encoded. A negative wchar_t arrives here as a huge unsigned
// value and fails the upper limit.
char32_t CheckScalar(char32_t c, bool& valid) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    valid = false;
    return kReplacement;
  }
  return c;
}

template <typename S, typename C>
int StoreCopy(const std::basic_string<C>& s, S* output) {
  // Must copy, since the string passed in is a local of the caller and its buffer dies with it.
  return SetString(s.data(), s.size(), output, 1);
}

}  // namespace

extern "C" {

int cef_string_wide_set(const wchar_t* src, size_t src_len, cef_string_wide_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}
int cef_string_utf8_set(const char* src, size_t src_len, cef_string_utf8_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}
int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}

void cef_string_wide_clear(cef_string_wide_t* str) { ClearString(str); }
void cef_string_utf8_clear(cef_string_utf8_t* str) { ClearString(str); }
void cef_string_utf16_clear(cef_string_utf16_t* str) { ClearString(str); }

int cef_string_wide_cmp(const cef_string_wide_t* a, const cef_string_wide_t* b) { return CompareString(a, b); }
int cef_string_utf8_cmp(const cef_string_utf8_t* a, const cef_string_utf8_t* b) { return CompareString(a, b); }
int cef_string_utf16_cmp(const cef_string_utf16_t* a, const cef_string_utf16_t* b) {
  return CompareString(a, b);
}

// A result of 0 means either a null output, where nothing is stored, or malformed input, where the
// repaired text is stored. A null src counts as empty text and succeeds.
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  if (!output)
    return 0;
  std::u16string out;
  // Enough for the whole result, as no sequence yields more units than it has bytes: four bytes
  // make two units, and a replacement uses up at least one byte.
  out.reserve(src_len);
  bool valid = true;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  for (size_t i = 0; src && i < src_len;)
    AppendUtf16(out, DecodeUtf8(s, src_len, i, valid));
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_utf16_to_utf8(const char16* src, size_t src_len, cef_string_utf8_t* output) {
  if (!output)
    return 0;
  std::string out;
  // Only a starting size: a single unit can need three bytes, so the string may still grow.
  out.reserve(src_len);
  bool valid = true;
  for (size_t i = 0; src && i < src_len;)
    AppendUtf8(out, DecodeUtf16(src, src_len, i, valid));
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_wide_to_utf16(const wchar_t* src, size_t src_len, cef_string_utf16_t* output) {
  if (!output)
    return 0;
  std::u16string out;
  bool valid = true;
  // Each wchar_t is taken as a whole code point, so surrogates are not paired here: wide D83D DE00
  // becomes two U+FFFD.
  for (size_t i = 0; src && i < src_len; ++i)
    AppendUtf16(out, CheckScalar(static_cast<char32_t>(src[i]), valid));
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_utf16_to_wide(const char16* src, size_t src_len, cef_string_wide_t* output) {
  if (!output)
    return 0;
  // One wchar_t is stored per code point, which relies on the platform's 32-bit wchar_t. A
  // surrogate pair therefore shrinks to one element.
  std::wstring out;
  bool valid = true;
  for (size_t i = 0; src && i < src_len;)
    out.push_back(static_cast<wchar_t>(DecodeUtf16(src, src_len, i, valid)));
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_wide_to_utf8(const wchar_t* src, size_t src_len, cef_string_utf8_t* output) {
  if (!output)
    return 0;
  std::string out;
  bool valid = true;
  for (size_t i = 0; src && i < src_len; ++i)
    AppendUtf8(out, CheckScalar(static_cast<char32_t>(src[i]), valid));
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_utf8_to_wide(const char* src, size_t src_len, cef_string_wide_t* output) {
  if (!output)
    return 0;
  std::wstring out;
  bool valid = true;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  for (size_t i = 0; src && i < src_len;)
    out.push_back(static_cast<wchar_t>(DecodeUtf8(s, src_len, i, valid)));
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_ascii_to_wide(const char* src, size_t src_len, cef_string_wide_t* output) {
  if (!output)
    return 0;
  std::wstring out;
  bool valid = true;
  for (size_t i = 0; src && i < src_len; ++i) {
    // Where char is signed, a byte such as 0xE9 would be negative and slip past the 0x80 test
    // without this cast.
    auto c = static_cast<unsigned char>(src[i]);
    if (c >= 0x80) {
      valid = false;
      out.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  if (!output)
    return 0;
  std::u16string out;
  bool valid = true;
  // Bytes are judged singly, so the output has as many units as the input has bytes; C3 A9 gives
  // two U+FFFD rather than one letter.
  for (size_t i = 0; src && i < src_len; ++i) {
    auto c = static_cast<unsigned char>(src[i]);
    if (c >= 0x80) {
      valid = false;
      out.push_back(static_cast<char16_t>(kReplacement));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  StoreCopy(out, output);
  return valid ? 1 : 0;
}

// Zeroed memory is already a valid empty string with no dtor, so the struct can be set or freed at
// once. The result is null when allocation fails.
cef_string_userfree_wide_t cef_string_userfree_wide_alloc(void) {
  return static_cast<cef_string_userfree_wide_t>(std::calloc(1, sizeof(cef_string_wide_t)));
}
cef_string_userfree_utf8_t cef_string_userfree_utf8_alloc(void) {
  return static_cast<cef_string_userfree_utf8_t>(std::calloc(1, sizeof(cef_string_utf8_t)));
}
cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc(void) {
  return static_cast<cef_string_userfree_utf16_t>(std::calloc(1, sizeof(cef_string_utf16_t)));
}
// The contents go first, because their dtor is stored in the struct being freed. Null is accepted,
// as both calls ignore it.
void cef_string_userfree_wide_free(cef_string_userfree_wide_t str) {
  ClearString(str);
  std::free(str);
}
void cef_string_userfree_utf8_free(cef_string_userfree_utf8_t str) {
  ClearString(str);
  std::free(str);
}
void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
  ClearString(str);
  std::free(str);
}

}  // extern "C"
