// Base64 of byte strings, for the parser's API and for the DevTools client
// (frames and bodies travel as Base64 inside JSON).
#ifndef KQ_ENGINE_SRC_CORE_BASE64_H_
#define KQ_ENGINE_SRC_CORE_BASE64_H_

#include <cstddef>
#include <string>

namespace kqengine {

std::string Base64Encode(const void* data, size_t size);
// False for a text that is not Base64 (padding only at the end).
bool Base64Decode(const std::string& text, std::string* out);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_BASE64_H_
