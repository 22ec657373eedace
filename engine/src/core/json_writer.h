// The JSON string spelling of the engine's writer, for engine code that writes JSON
// texts of its own.
#ifndef KQ_ENGINE_SRC_CORE_JSON_WRITER_H_
#define KQ_ENGINE_SRC_CORE_JSON_WRITER_H_
#pragma once

#include <string>

namespace kqengine {

// Appends |utf8| as a quoted JSON string. Malformed UTF-8 is written as U+FFFD, so
// the result is always valid UTF-8.
void AppendJsonString(std::string& out, const std::string& utf8);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_JSON_WRITER_H_
