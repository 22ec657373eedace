// The engine's log file: where LOG() lines go and which severities pass.
#ifndef KQ_ENGINE_SRC_CORE_LOGGING_H_
#define KQ_ENGINE_SRC_CORE_LOGGING_H_

#include <string>

#include "include/internal/cef_types.h"

namespace kqengine {
namespace logging {

// Sends lines to |path| ("debug.log" in the working directory when empty) at
// the minimum severity |severity| asks for. Until this is called lines of
// INFO and above go to stderr.
void Configure(const std::string& path, cef_log_severity_t severity);

// Closes the file; later lines reopen it.
void CloseFile();

// The path lines currently go to; empty while they go to stderr.
std::string CurrentPath();

// The prefix of a line: "[MMDD/HHMMSS.mmm:SEVERITY:file(line)] ".
std::string FormatPrefix(int severity, const char* file, int line);

}  // namespace logging
}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_LOGGING_H_
