#ifndef CEF_INCLUDE_INTERNAL_CEF_LOGGING_INTERNAL_H_
#define CEF_INCLUDE_INTERNAL_CEF_LOGGING_INTERNAL_H_

#include <stddef.h>

#include "include/internal/cef_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The lowest severity that is logged: -1 verbose, 0 info, 1 warning, 2 error,
// 3 fatal.
CEF_EXPORT int cef_get_min_log_level(void);

// The verbose level up to which VLOG lines are logged for a file.
CEF_EXPORT int cef_get_vlog_level(const char* file_start, size_t N);

// Writes one log line for |file| and |line| at |severity|.
CEF_EXPORT void cef_log(const char* file, int line, int severity, const char* message);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_INTERNAL_CEF_LOGGING_INTERNAL_H_
