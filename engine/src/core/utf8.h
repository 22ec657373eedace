// UTF-8 and UTF-16 spelling of code points, for the string conversions and the JSON and
// script readers and writers.
#ifndef KQ_ENGINE_SRC_CORE_UTF8_H_
#define KQ_ENGINE_SRC_CORE_UTF8_H_
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kqengine {

// Appends code point |cp| (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// Appends code point |cp| (at most U+10FFFF) in UTF-16: a surrogate pair above U+FFFF.
void AppendUtf16(std::u16string& out, char32_t cp);

// Decodes the code point at |s|[|i|] and moves |i| past it. A malformed sequence reads
// as one U+FFFD for each maximal invalid part, and clears |valid|.
uint32_t DecodeUtf8(const unsigned char* s, size_t len, size_t& i, bool& valid);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_UTF8_H_
