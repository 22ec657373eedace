// Log lines in the engine's default form. The line prefix is the one the
// engine writes with its default log items: no process or thread id, the local
// time as MMDD/HHMMSS.mmm, the severity name and the source file's base name
// with the line, e.g. "[1218/233435.123:INFO:api.cc(42)] text".
#include "src/core/logging.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "include/base/cef_logging.h"
#include "include/internal/cef_logging_internal.h"

namespace kqengine {
namespace logging {
namespace {

std::atomic<int> g_min_level{::cef::logging::LOG_INFO};
// False for LOGSEVERITY_DISABLE: nothing is written at all.
std::atomic<bool> g_enabled{true};

std::mutex g_file_mutex;
bool g_configured = false;  // guarded by g_file_mutex
FILE* g_file = nullptr;     // guarded by g_file_mutex
// Guarded by g_file_mutex. Never destroyed: lines may come from static
// destructors at exit.
std::string& Path() {
  static auto* path = new std::string();
  return *path;
}

int MinLevelFor(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      return ::cef::logging::LOG_VERBOSE;
    case LOGSEVERITY_WARNING:
      return ::cef::logging::LOG_WARNING;
    case LOGSEVERITY_ERROR:
      return ::cef::logging::LOG_ERROR;
    case LOGSEVERITY_DISABLE:
      // Fatal lines still end the process, but nothing is written.
      return ::cef::logging::LOG_FATAL;
    case LOGSEVERITY_DEFAULT:
    case LOGSEVERITY_INFO:
    default:
      return ::cef::logging::LOG_INFO;
  }
}

std::string SeverityName(int severity) {
  switch (severity) {
    case ::cef::logging::LOG_INFO:
      return "INFO";
    case ::cef::logging::LOG_WARNING:
      return "WARNING";
    case ::cef::logging::LOG_ERROR:
      return "ERROR";
    case ::cef::logging::LOG_FATAL:
      return "FATAL";
    default:
      break;
  }
  if (severity < 0)
    return "VERBOSE" + std::to_string(-severity);
  return "UNKNOWN";
}

const char* BaseName(const char* file) {
  if (!file)
    return "";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

void WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (!g_configured) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (!g_file)
    g_file = std::fopen(Path().c_str(), "a");
  if (!g_file)
    return;
  std::fwrite(line.data(), 1, line.size(), g_file);
  std::fflush(g_file);
}

}  // namespace

void Configure(const std::string& path, cef_log_severity_t severity) {
  {
    std::lock_guard<std::mutex> lock(g_file_mutex);
    if (g_file) {
      std::fclose(g_file);
      g_file = nullptr;
    }
    Path() = path.empty() ? std::string("debug.log") : path;
    g_configured = true;
  }
  g_enabled.store(severity != LOGSEVERITY_DISABLE);
  g_min_level.store(MinLevelFor(severity));
}

void CloseFile() {
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (g_file) {
    std::fclose(g_file);
    g_file = nullptr;
  }
}

std::string CurrentPath() {
  std::lock_guard<std::mutex> lock(g_file_mutex);
  return g_configured ? Path() : std::string();
}

std::string FormatPrefix(int severity, const char* file, int line) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%02d%02d/%02d%02d%02d.%03d", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return "[" + std::string(stamp) + ":" + SeverityName(severity) + ":" + BaseName(file) + "(" +
         std::to_string(line) + ")] ";
}

}  // namespace logging
}  // namespace kqengine

extern "C" {

int cef_get_min_log_level(void) {
  return kqengine::logging::g_min_level.load(std::memory_order_relaxed);
}

int cef_get_vlog_level(const char* /*file_start*/, size_t /*N*/) {
  // Verbose levels follow the minimum severity: verbose admits VLOG(1).
  int level = ::cef::logging::LOG_INFO - cef_get_min_log_level();
  return level < -1 ? -1 : level;
}

void cef_log(const char* file, int line, int severity, const char* message) {
  using namespace kqengine::logging;
  if (g_enabled.load(std::memory_order_relaxed) && severity >= cef_get_min_log_level()) {
    std::string text = FormatPrefix(severity, file, line);
    text += message ? message : "";
    text += "\n";
    WriteLine(text);
  }
  if (severity >= ::cef::logging::LOG_FATAL)
    std::abort();
}

}  // extern "C"
