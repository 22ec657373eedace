// LOG(), VLOG(), CHECK() and DCHECK() streaming macros that write through
// the engine's log.
//
//   LOG(INFO) << "Found " << num_cookies << " cookies";
//   LOG_IF(WARNING, num_cookies > 10) << "Many cookies";
//   VLOG(1) << "Shown only when the log severity is verbose";
//   DCHECK(ptr) << "Checked in debug builds only";
#ifndef CEF_INCLUDE_BASE_CEF_LOGGING_H_
#define CEF_INCLUDE_BASE_CEF_LOGGING_H_

#include <cstring>
#include <sstream>
#include <string>

#include "include/base/cef_build.h"
#include "include/base/cef_macros.h"
#include "include/internal/cef_logging_internal.h"

namespace cef {
namespace logging {

typedef int LogSeverity;
// The macros compare these numerically, so the order from verbose up to fatal matters.
const LogSeverity LOG_VERBOSE = -1;
const LogSeverity LOG_INFO = 0;
const LogSeverity LOG_WARNING = 1;
const LogSeverity LOG_ERROR = 2;
const LogSeverity LOG_FATAL = 3;
const LogSeverity LOG_NUM_SEVERITIES = 4;

#if defined(NDEBUG)
const LogSeverity LOG_DFATAL = LOG_ERROR;
#else
const LogSeverity LOG_DFATAL = LOG_FATAL;
#endif
// DCHECK failures are fatal in debug builds.
const LogSeverity LOG_DCHECK = LOG_FATAL;

inline int GetMinLogLevel() { return cef_get_min_log_level(); }

// N is deduced from the array, so this accepts string literals such as __FILE__ but not plain
// pointers. N includes the terminating null: "a.cc" passes 5.
template <size_t N>
int GetVlogLevel(const char (&file)[N]) {
  return cef_get_vlog_level(file, N);
}

// Collects one line and hands it to the engine's log when destroyed. A fatal
// line aborts the process afterwards.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity)
      : severity_(severity), file_(file), line_(line) {}
  // Takes ownership of result, which must be non-null and allocated with new, because its text is
  // copied into the stream and the string is then deleted.
  LogMessage(const char* file, int line, std::string* result)
      : severity_(LOG_FATAL), file_(file), line_(line) {
    stream_ << "Check failed: " << *result;
    delete result;
  }
  LogMessage(const char* file, int line, LogSeverity severity, std::string* result)
      : severity_(severity), file_(file), line_(line) {
    stream_ << "Check failed: " << *result;
    delete result;
  }
  // The macros create the message as a temporary, so this runs at the end of the logging
  // statement, after every << has been applied. The string from str() lives just until cef_log
  // returns.
  ~LogMessage() { cef_log(file_, line_, severity_, stream_.str().c_str()); }

  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  std::ostringstream stream_;
  // The pointer is stored without copying the text, so it must outlive the message; __FILE__
  // literals do.
  const char* file_;
  const int line_;
  // A copy would send the same line to the log a second time from its own destructor.
  DISALLOW_COPY_AND_ASSIGN(LogMessage);
};

// Turns the stream expression into void so it fits a conditional operator.
class LogMessageVoidify {
 public:
  LogMessageVoidify() {}
  // Lower precedence than << but higher than ?:.
  void operator&(std::ostream&) {}
};

}  // namespace logging
}  // namespace cef

// The ## before __VA_ARGS__ is a GNU extension that removes the preceding comma when no extra
// arguments are passed.
#define COMPACT_GOOGLE_LOG_EX_INFO(ClassName, ...) \
  ::cef::logging::ClassName(__FILE__, __LINE__, ::cef::logging::LOG_INFO, ##__VA_ARGS__)
#define COMPACT_GOOGLE_LOG_EX_WARNING(ClassName, ...) \
  ::cef::logging::ClassName(__FILE__, __LINE__, ::cef::logging::LOG_WARNING, ##__VA_ARGS__)
#define COMPACT_GOOGLE_LOG_EX_ERROR(ClassName, ...) \
  ::cef::logging::ClassName(__FILE__, __LINE__, ::cef::logging::LOG_ERROR, ##__VA_ARGS__)
#define COMPACT_GOOGLE_LOG_EX_FATAL(ClassName, ...) \
  ::cef::logging::ClassName(__FILE__, __LINE__, ::cef::logging::LOG_FATAL, ##__VA_ARGS__)
#define COMPACT_GOOGLE_LOG_EX_DFATAL(ClassName, ...) \
  ::cef::logging::ClassName(__FILE__, __LINE__, ::cef::logging::LOG_DFATAL, ##__VA_ARGS__)
#define COMPACT_GOOGLE_LOG_EX_DCHECK(ClassName, ...) \
  ::cef::logging::ClassName(__FILE__, __LINE__, ::cef::logging::LOG_DCHECK, ##__VA_ARGS__)

#define COMPACT_GOOGLE_LOG_INFO COMPACT_GOOGLE_LOG_EX_INFO(LogMessage)
#define COMPACT_GOOGLE_LOG_WARNING COMPACT_GOOGLE_LOG_EX_WARNING(LogMessage)
#define COMPACT_GOOGLE_LOG_ERROR COMPACT_GOOGLE_LOG_EX_ERROR(LogMessage)
#define COMPACT_GOOGLE_LOG_FATAL COMPACT_GOOGLE_LOG_EX_FATAL(LogMessage)
#define COMPACT_GOOGLE_LOG_DFATAL COMPACT_GOOGLE_LOG_EX_DFATAL(LogMessage)
#define COMPACT_GOOGLE_LOG_DCHECK COMPACT_GOOGLE_LOG_EX_DCHECK(LogMessage)

// With a minimum level of 2, LOG_WARNING (1) is off and LOG_ERROR (2) is on.
#define LOG_IS_ON(severity) \
  ((::cef::logging::LOG_##severity) >= ::cef::logging::GetMinLogLevel())

// __FILE__ expands where the macro is used, so the level looked up is that of the calling source
// file.
#define VLOG_IS_ON(verboselevel) ((verboselevel) <= ::cef::logging::GetVlogLevel(__FILE__))

// Evaluates the stream only when the condition holds.
#define LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::cef::logging::LogMessageVoidify() & (stream)

// The severity is pasted as a bare token: LOG_STREAM(INFO) becomes
// COMPACT_GOOGLE_LOG_INFO.stream(), which builds a LogMessage with LOG_INFO. A variable cannot be
// passed as the severity.
#define LOG_STREAM(severity) COMPACT_GOOGLE_LOG_##severity.stream()

// Operands after << are skipped when the severity is off, so they must not have side effects the
// program needs. Being an expression rather than an if statement, the macro also works in an
// unbraced if/else.
#define LOG(severity) LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity))
// The severity is tested first, so condition is not evaluated when that severity is off.
#define LOG_IF(severity, condition) \
  LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity) && (condition))

// Verbose levels map to negative severities: VLOG(1) logs at -1, which is LOG_VERBOSE, and VLOG(2)
// at -2.
#define VLOG_STREAM(verbose_level) \
  ::cef::logging::LogMessage(__FILE__, __LINE__, -(verbose_level)).stream()
#define VLOG(verbose_level) LAZY_STREAM(VLOG_STREAM(verbose_level), VLOG_IS_ON(verbose_level))
#define VLOG_IF(verbose_level, condition) \
  LAZY_STREAM(VLOG_STREAM(verbose_level), VLOG_IS_ON(verbose_level) && (condition))

#define LOG_ASSERT(condition) \
  LOG_IF(FATAL, !(condition)) << "Assert failed: " #condition ". "

// Active in release builds and independent of the minimum log level, unlike LOG(FATAL). Since <<
// binds tighter than &, the failure text and anything the caller streams reach the message before
// LogMessageVoidify discards the result.
#define CHECK(condition) \
  LAZY_STREAM(LOG_STREAM(FATAL), !(condition)) << "Check failed: " #condition ". "

// Each operand is pasted into the condition once, so it is evaluated once. The message shows the
// expression, such as (a)==(b), not the operand values; name is unused.
#define CHECK_OP(name, op, val1, val2) CHECK((val1)op(val2))
#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)

#if defined(NDEBUG)
// Defined as 0 rather than left undefined, so it works both in #if and inside ordinary
// expressions; test its value, not whether it is defined.
#define DCHECK_IS_ON() 0
#else
#define DCHECK_IS_ON() 1
#endif

#define DLOG_IS_ON(severity) (DCHECK_IS_ON() && LOG_IS_ON(severity))
#define DLOG(severity) LAZY_STREAM(LOG_STREAM(severity), DLOG_IS_ON(severity))
#define DLOG_IF(severity, condition) \
  LAZY_STREAM(LOG_STREAM(severity), DLOG_IS_ON(severity) && (condition))
#define DVLOG(verboselevel) \
  LAZY_STREAM(VLOG_STREAM(verboselevel), DCHECK_IS_ON() && VLOG_IS_ON(verboselevel))

// The condition is compiled in release builds too but never evaluated.
#define DCHECK(condition)                                              \
  LAZY_STREAM(LOG_STREAM(DCHECK), DCHECK_IS_ON() ? !(condition) : false) \
      << "Check failed: " #condition ". "

// In release builds the operands must still compile but are not evaluated, so keep required side
// effects out of them.
#define DCHECK_OP(name, op, val1, val2) DCHECK((val1)op(val2))
#define DCHECK_EQ(val1, val2) DCHECK_OP(EQ, ==, val1, val2)
#define DCHECK_NE(val1, val2) DCHECK_OP(NE, !=, val1, val2)
#define DCHECK_LE(val1, val2) DCHECK_OP(LE, <=, val1, val2)
#define DCHECK_LT(val1, val2) DCHECK_OP(LT, <, val1, val2)
#define DCHECK_GE(val1, val2) DCHECK_OP(GE, >=, val1, val2)
#define DCHECK_GT(val1, val2) DCHECK_OP(GT, >, val1, val2)

// Fatal in debug builds; in release builds it does nothing and execution continues, so the code
// after it still needs a sensible path.
#define NOTREACHED() DCHECK(false)
// Logs in release builds as well, subject to the minimum level, and lets execution continue.
#define NOTIMPLEMENTED() LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__

#endif  // CEF_INCLUDE_BASE_CEF_LOGGING_H_
