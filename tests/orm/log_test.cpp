/*
 * Exercises a process-wide log that writes lines of the form "[stamp system level logger] text" to
 * a file. The fixture tests typically open a file in their own temporary directory, log through
 * small Logger objects, close the log and then read the file back, since lines may stay queued
 * until the log is closed. That log instance is shared, so the fixture closes it after each test
 * and the next one starts with a closed log. Two further tests need no open file and check the
 * time stamp and the line layout through static functions.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "orm/Exception.h"
#include "orm/LogSystem.h"

using Orm::LogLevel;
using Orm::LogSystem;
using Orm::Logger;

namespace {

using OrmTest::LogLine;

// Pass false for withSystem when the log was opened with an empty system name, since the line then
// has one field fewer before the level.
bool parse(const std::string& text, LogLine& out, bool withSystem) {
    return OrmTest::parseLogLine(text, out, withSystem);
}

int dayOfMonthNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

class OrmLog : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test early, and before dir is destroyed, so the shared log
    // does not carry an open file into the next test.
    void TearDown() override { LogSystem::instance().close(); }
    std::vector<std::string> closeAndRead(const std::string& path) {
        // The order matters: lines may still be queued until close returns, so reading first could
        // miss the last ones.
        LogSystem::instance().close();
        return OrmTest::readLines(path);
    }
    OrmTest::TempDir dir;
};

}  // namespace

TEST_F(OrmLog, LineFieldsParseBack) {
    const std::string path = dir.file("proxyShell.log");
    // The day is read before and after logging, so a run across midnight, say from the 7th to the
    // 8th, can match either one.
    const int dayBefore = dayOfMonthNow();
    LogSystem::instance().openFile(path, "shell");
    Logger("QueuePair").info("ready received");
    const auto lines = closeAndRead(path);
    const int dayAfter = dayOfMonthNow();
    ASSERT_EQ(lines.size(), 1u);
    LogLine line;
    ASSERT_TRUE(parse(lines[0], line, true)) << lines[0];
    EXPECT_TRUE(line.day == dayBefore || line.day == dayAfter);
    EXPECT_LE(line.hour, 23);
    EXPECT_LE(line.minute, 59);
    // 60 leaves room for a leap second, which std::tm allows.
    EXPECT_LE(line.second, 60);
    EXPECT_LE(line.millis, 999);
    EXPECT_EQ(line.system, "shell");
    EXPECT_EQ(line.level, "Info");
    EXPECT_EQ(line.logger, "QueuePair");
    EXPECT_EQ(line.text, "ready received");
}

TEST_F(OrmLog, EmptySystemNameAndEmptyLoggerName) {
    const std::string path = dir.file("log");
    LogSystem::instance().openFile(path, "");
    Logger("SHM").debug("x");
    Logger("").error("y");
    const auto lines = closeAndRead(path);
    ASSERT_EQ(lines.size(), 2u);
    LogLine line;
    ASSERT_TRUE(parse(lines[0], line, false)) << lines[0];
    EXPECT_EQ(line.level, "Debug");
    EXPECT_EQ(line.logger, "SHM");
    EXPECT_EQ(line.text, "x");
    // Offset 16 skips the opening bracket and the 15 characters of a stamp such as "07
    // 14:03:09.045", so the rest begins at the blank.
    EXPECT_EQ(lines[0].substr(16), " Debug SHM] x");  // one blank after the time stamp
    ASSERT_TRUE(parse(lines[1], line, false)) << lines[1];
    EXPECT_EQ(line.level, "Error");
    EXPECT_EQ(line.logger, "");
    EXPECT_EQ(line.text, "y");
    EXPECT_EQ(lines[1].substr(16), " Error ] y");
}

TEST_F(OrmLog, LevelNames) {
    const std::string path = dir.file("log");
    LogSystem::instance().openFile(path, "shell");
    const std::pair<LogLevel, const char*> cases[] = {
        {LogLevel::Debug, "Debug"},         {LogLevel::Info, "Info"},
        {LogLevel::Warn, "Warn"},           {LogLevel::Error, "Error"},
        {static_cast<LogLevel>(4), "???"}, {static_cast<LogLevel>(-1), "???"},
    };
    Logger logger("L");
    for (const auto& c : cases) logger.log(c.first, c.second);
    const auto lines = closeAndRead(path);
    // Stops the test on a wrong count, which keeps cases[i] in range below.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        LogLine line;
        ASSERT_TRUE(parse(lines[i], line, true)) << lines[i];
        EXPECT_EQ(line.level, cases[i].second);
        EXPECT_EQ(line.text, cases[i].second);
    }
}

TEST_F(OrmLog, ArgumentsJoinedWithBlanks) {
    const std::string path = dir.file("log");
    LogSystem::instance().openFile(path, "shell");
    Logger logger("ShellSystem");
    // The variable gives the null pointer the type const char*, so it is logged as a C string and
    // must print as "<null>"; a bare nullptr has a type of its own.
    const char* none = nullptr;
    // One entry for each call below, in the same order. Blanks go between arguments only, so "a",
    // 5, "b" gives "a 5 b" with none at either end.
    const std::vector<std::string> expected = {
        "a 5 b",
        "<null>",
        "Child process exited with code -3",
        "Pid 77 for /usr/bin/child --kqBrowserAPIProxy kqb_proxyChannel-77",
        "18446744073709551615 bytes in: 92 AD",
        "Unlink SHM /frame error -1 errno 2",
        "byte 200",
        "",
    };
    logger.debug("a", 5, "b");
    logger.debug(none);
    logger.debug("Child process exited with code", -3);
    logger.debug("Pid", 77, "for", std::string("/usr/bin/child"), "--kqBrowserAPIProxy",
                 std::string("kqb_proxyChannel-77"));
    logger.debug(std::numeric_limits<uint64_t>::max(), "bytes in:", Orm::String("92 AD"));
    logger.debug("Unlink SHM", Orm::String("/frame"), "error", -1, "errno", 2);
    // uint8_t is normally a character type, which a stream would write as one raw byte; the log
    // must print the number 200.
    logger.debug("byte", uint8_t{200});
    // A call without arguments still makes a line, with empty text.
    logger.debug();
    const auto lines = closeAndRead(path);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        LogLine line;
        ASSERT_TRUE(parse(lines[i], line, true)) << lines[i];
        EXPECT_EQ(line.text, expected[i]);
    }
}

TEST_F(OrmLog, NothingWrittenWhileClosed) {
    const std::string path = dir.file("log");
    EXPECT_FALSE(LogSystem::instance().willLog(LogLevel::Error, "L"));
    EXPECT_NO_THROW(Logger("L").error("before open"));
    LogSystem::instance().openFile(path, "shell");
    EXPECT_TRUE(LogSystem::instance().willLog(LogLevel::Debug, "L"));
    Logger("L").error("while open");
    LogSystem::instance().close();
    EXPECT_FALSE(LogSystem::instance().willLog(LogLevel::Error, "L"));
    EXPECT_NO_THROW(Logger("L").error("after close"));
    EXPECT_NO_THROW(LogSystem::instance().close());
    const auto lines = OrmTest::readLines(path);
    // A count of one shows that the call before openFile was dropped, not kept for the file opened
    // next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] while open"), std::string::npos);
}

TEST_F(OrmLog, OpenTruncatesAndReopenCompletesTheFirstFile) {
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    // The temporary stream is closed at the end of this statement, so both old lines are in the
    // file before openFile. Had the log appended to them, the count below would be 502 instead of
    // 500.
    std::ofstream(first) << "old content\nmore\n";
    LogSystem::instance().openFile(first, "shell");
    Logger logger("L");
    for (int i = 0; i < 500; ++i) logger.info("first", i);
    // There is no close in between, so lines for the first file may still be queued here. The
    // switch must write them to the first file, while the same Logger goes on into the second.
    LogSystem::instance().openFile(second, "shell");
    logger.info("second");
    const auto lines = closeAndRead(second);
    const auto firstLines = OrmTest::readLines(first);
    ASSERT_EQ(firstLines.size(), 500u);
    EXPECT_NE(firstLines[0].find("] first 0"), std::string::npos);
    EXPECT_NE(firstLines[499].find("] first 499"), std::string::npos);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] second"), std::string::npos);
}

TEST_F(OrmLog, FailedOpenLeavesTheLogClosed) {
    try {
        LogSystem::instance().openFile(dir.file("missing/dir/log"), "shell");
        FAIL() << "opened";
    } catch (const Orm::Exception& e) {
        EXPECT_STREQ(e.what(), "Failed to open log file");
    }
    EXPECT_FALSE(LogSystem::instance().willLog(LogLevel::Info, "L"));
    EXPECT_NO_THROW(Logger("L").info("dropped"));
    // A later open works again.
    LogSystem::instance().openFile(dir.file("log"), "shell");
    Logger("L").info("kept");
    EXPECT_EQ(closeAndRead(dir.file("log")).size(), 1u);
}

// The log holds what the host sent its child: private to the user, and never written through a
// link someone planted where the log goes.
TEST_F(OrmLog, FileIsPrivateAndALinkInItsPlaceIsRefused) {
    const std::string path = dir.file("proxyShell.log");
    std::ofstream(path) << "older log\n";
    // Starting from 0644 shows that openFile tightens the mode of a file that already exists; a
    // mode passed at creation has no effect on such a file.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    LogSystem::instance().openFile(path, "shell");
    Logger("L").info("line");
    EXPECT_EQ(closeAndRead(path).size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string target = dir.file("victim");
    std::ofstream(target) << "keep me\n";
    const std::string link = dir.file("linked.log");
    // The target is an ordinary file that this user can write, so the refusal below has to come
    // from the link itself.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_THROW(LogSystem::instance().openFile(link, "shell"), Orm::Exception);
    EXPECT_FALSE(LogSystem::instance().willLog(LogLevel::Info, "L"));
    // The refusal must come before any truncation, or the target would be empty here.
    EXPECT_EQ(OrmTest::readLines(target), std::vector<std::string>{"keep me"});
}

TEST_F(OrmLog, EveryQueuedLineIsWrittenByClose) {
    constexpr int threads = 4;
    constexpr int perThread = 5000;
    const std::string path = dir.file("log");
    LogSystem::instance().openFile(path, "shell");
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([t] {
            Logger logger("T" + std::to_string(t));
            for (int i = 0; i < perThread; ++i) logger.debug("line", i);
        });
    // Join before closing: a line logged after close is dropped, and the count would fall short of
    // 4 * 5000 = 20000.
    for (auto& t : loggers) t.join();
    const auto lines = closeAndRead(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    // next[t] is the number that the next line of thread t must carry; logger "T2" gives t = 2.
    // This finds lost, repeated and swapped lines, yet lets the lines of different threads
    // interleave freely.
    std::vector<int> next(threads, 0);
    for (const std::string& text : lines) {
        LogLine line;
        ASSERT_TRUE(parse(text, line, true)) << text;
        const int t = std::stoi(line.logger.substr(1));
        // Lines of one thread keep their order.
        ASSERT_EQ(line.text, "line " + std::to_string(next.at(t)));
        ++next[t];
    }
}

TEST_F(OrmLog, WriteErrorSilencesTheLog) {
    // On Linux /dev/full opens normally but fails writes for lack of space, so the open succeeds
    // and the error comes only with the first line.
    LogSystem::instance().openFile("/dev/full", "shell");
    Logger("L").info("cannot be written");
    // The write may happen after info has returned, so wait for the log to go silent instead of
    // checking once.
    EXPECT_TRUE(OrmTest::waitFor([] { return !LogSystem::instance().willLog(LogLevel::Info, "L"); }));
    EXPECT_NO_THROW(Logger("L").info("dropped"));
    LogSystem::instance().close();
}

// The stamp is the local time of the call, to the millisecond: compared with clock
// readings taken around it, within one whole second so that the stamp's two clock
// reads cannot straddle a second.
TEST(OrmLogFormat, TimestampIsTheLocalTimeOfTheCall) {
    using Clock = std::chrono::system_clock;
    // The limit uses the steady clock, which a change of the system time during the test cannot
    // move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no two clock readings within one second";
        const Clock::time_point before = Clock::now();
        const std::string stamp = LogSystem::timestamp().str();
        const Clock::time_point after = Clock::now();
        const auto secondOf = [](Clock::time_point t) { return Clock::to_time_t(t); };
        const auto millisOf = [](Clock::time_point t) {
            return static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
        };
        // time() may lag the precise clock by a tick, so stay clear of the second's start.
        if (secondOf(before) != secondOf(after) || millisOf(before) < 50) continue;
        ASSERT_TRUE(OrmTest::isTimestamp(stamp)) << stamp;
        const std::time_t whole = secondOf(before);
        std::tm local{};
        localtime_r(&whole, &local);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%02d %02d:%02d:%02d.", local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec);
        // The first 12 characters run through the dot, as in "07 14:03:09."; the three digits
        // after it are compared as a number.
        EXPECT_EQ(stamp.substr(0, 12), expected) << stamp;
        const int millis = std::stoi(stamp.substr(12));
        // The clock readings are cut down to whole milliseconds, so a stamp taken in the same
        // millisecond as one of them is equal to it, and the bounds must include equality.
        EXPECT_GE(millis, millisOf(before)) << stamp;
        EXPECT_LE(millis, millisOf(after)) << stamp;
        break;
    }
}

TEST(OrmLogFormat, TimestampAndLineLayout) {
    const std::string stamp = LogSystem::timestamp().str();
    EXPECT_TRUE(OrmTest::isTimestamp(stamp)) << stamp;

    LogSystem::Message message;
    // A fixed stamp makes the whole line predictable, including the newline that formatLine adds.
    message.level = LogLevel::Info;
    message.timestamp = "07 14:03:09.045";
    message.logger = "QueuePair";
    message.text = "text";
    EXPECT_EQ(LogSystem::formatLine(message, "shell"), "[07 14:03:09.045 shell Info QueuePair] text\n");
    // An empty system name takes its blank with it, so no double blank is left.
    EXPECT_EQ(LogSystem::formatLine(message, ""), "[07 14:03:09.045 Info QueuePair] text\n");
}
