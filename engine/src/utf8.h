// UTF-8 spelling of code points, for the string conversions and the JSON and script
// readers and writers.
#ifndef KQENGINE_UTF8_H_
#define KQENGINE_UTF8_H_
#pragma once

#include <cstdint>
#include <string>

namespace kqengine {

// Appends code point |cp| (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace kqengine

#endif  // KQENGINE_UTF8_H_
