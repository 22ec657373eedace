// The engine's log file: line prefix, severity filter, default name and
// whole lines from many threads.

// GCC 12 reports std::regex's own std::function members as maybe uninitialized when building
// with the address sanitizer; the warning is about the library's code, not this file's.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "engine_fixture.h"
#include "include/base/cef_logging.h"

namespace kqtest {
namespace {

// getline drops the newline, and a final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// [MMDD/HHMMSS.mmm:SEVERITY:file(line)] text
const std::regex kLine(R"(^\[(\d{2})(\d{2})/(\d{2})(\d{2})(\d{2})\.(\d{3}):([A-Z0-9]+):log_test\.cc\((\d+)\)\] (.*)$)");

// One severity setting and the lines that should pass it, in the order the test writes them.
struct SeverityCase {
  const char* name;
  cef_log_severity_t severity;
  std::vector<std::string> expected;  // "SEVERITY text" of the lines written
};

// "verbose two" is expected in no case, so even the verbose setting must hold back level 2. The
// default setting passes the same lines as Info.
const SeverityCase kSeverityCases[] = {
    {"Default", LOGSEVERITY_DEFAULT, {"INFO info", "WARNING warning", "ERROR error"}},
    {"Verbose", LOGSEVERITY_VERBOSE, {"INFO info", "WARNING warning", "ERROR error", "VERBOSE1 verbose one"}},
    {"Info", LOGSEVERITY_INFO, {"INFO info", "WARNING warning", "ERROR error"}},
    {"Warning", LOGSEVERITY_WARNING, {"WARNING warning", "ERROR error"}},
    {"Error", LOGSEVERITY_ERROR, {"ERROR error"}},
    {"Disable", LOGSEVERITY_DISABLE, {}},
};

class LogFilter : public EngineTest {};

TEST_P(LogFilter, WritesPrefixedLinesAtOrAboveTheSeverity) {
  for (const SeverityCase& c : kSeverityCases) {
    SCOPED_TRACE(c.name);
    // One engine per process: each severity runs in a child process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's copy of log_path_ is its own, so the parent sets the same path again after the
      // wait.
      log_path_ = dir_ + "/" + c.name + ".log";
      // Exit code 2 marks a failed start; an assertion here would only be recorded in the child.
      if (!Start(c.severity))
        _exit(2);
      LOG(INFO) << "info";
      LOG(WARNING) << "warning";
      LOG(ERROR) << "error";
      VLOG(1) << "verbose one";
      VLOG(2) << "verbose two";
      CefShutdown();
      // _exit skips the rest of the test run and TearDown in the child, which would otherwise
      // remove the directory that the parent still reads.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checks for a normal exit first, because the exit code has no meaning after a signal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    log_path_ = dir_ + "/" + c.name + ".log";
    std::vector<std::string> got;
    for (const std::string& line : Lines(ReadLog())) {
      std::smatch m;
      // Group 1 is the month, 3 the hour, 7 the severity and 9 the text.
      // "[0314/090507.012:INFO:log_test.cc(10)] info" becomes "INFO info".
      ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
      int month = std::stoi(m[1]);
      EXPECT_GE(month, 1);
      EXPECT_LE(month, 12);
      EXPECT_LE(std::stoi(m[3]), 23);
      got.push_back(m[7].str() + " " + m[9].str());
    }
    // Compares the whole list, so extra, missing or reordered lines fail too.
    EXPECT_EQ(got, c.expected);
  }
}

// Only the single-threaded mode is run here; each child starts its own engine after the fork.
INSTANTIATE_TEST_SUITE_P(Modes, LogFilter, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "SingleThreaded"; });

class LogFile : public EngineTest {};

// The late line shows that the file is being written, so the absence of the early one means
// something.
TEST_P(LogFile, LoggingBeforeInitializeStaysOutOfTheFile) {
  LOG(INFO) << "early line";
  ASSERT_TRUE(Start());
  LOG(INFO) << "late line";
  std::string text = ReadLog();
  EXPECT_EQ(text.find("early line"), std::string::npos);
  EXPECT_NE(text.find("late line"), std::string::npos);
}

TEST_P(LogFile, EmptyNameMeansDebugLogInTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Entered before initialization because Start is not used here: it would set log_file, which
  // must stay empty.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  CefSettings settings;
  settings.multi_threaded_message_loop = MultiThreaded() ? 1 : 0;
  started_ = CefInitialize(CefMainArgs(), settings, app_.get(), nullptr);
  ASSERT_TRUE(started_);
  LOG(WARNING) << "to the default file";
  // Goes back before TearDown deletes dir_; ReadLog uses a full path and does not depend on the
  // working directory.
  ASSERT_EQ(chdir(cwd), 0);
  log_path_ = dir_ + "/debug.log";
  EXPECT_NE(ReadLog().find(":WARNING:log_test.cc("), std::string::npos);
}

TEST_P(LogFile, LinesFromManyThreadsStayWhole) {
  ASSERT_TRUE(Start());
  const int kThreads = 8;
  const int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t]() {
      for (int i = 0; i < kLines; ++i)
        LOG(INFO) << "thread " << t << " line " << i << " " << std::string(50, 'x');
    });
  }
  // Engine threads log too.
  for (CefThreadId id : {TID_IO, TID_UI}) {
    // In single-threaded mode the UI thread is the test's own thread, which is about to block in
    // join and could not run the task.
    if (id == TID_UI && !MultiThreaded())
      continue;
    threads.emplace_back([id]() {
      kqengine::testing::RunOnThread(id, []() {
        for (int i = 0; i < kLines; ++i)
          LOG(INFO) << "thread 9 line " << i << " " << std::string(50, 'x');
      });
    });
  }
  for (auto& th : threads)
    th.join();
  int count = 0;
  const std::regex body(R"(thread \d line \d+ x{50})");
  for (const std::string& line : Lines(ReadLog())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    // The fixed run of 50 x at the end shows up a line that was cut short or mixed with another.
    ASSERT_TRUE(std::regex_match(m[9].str(), body)) << line;
    ++count;
  }
  // Eight plain threads plus IO give 9 * 200 = 1800 lines; the UI thread makes it 2000 in
  // multi-threaded mode.
  EXPECT_EQ(count, (kThreads + (MultiThreaded() ? 2 : 1)) * kLines);
}

INSTANTIATE_TEST_SUITE_P(Modes, LogFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiThreaded" : "SingleThreaded";
                         });

}  // namespace
}  // namespace kqtest
