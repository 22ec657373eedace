/*
 * Queues log lines in the calling threads and lets a single writer thread put them into a file.
 * write() stamps the time and queues the message; thread_writer() formats and writes the messages
 * in queue order. openFile() builds stream and queue before it starts the writer, and close() goes
 * the other way: it refuses new lines, lets the queue drain, joins the writer and only then closes
 * the stream.
 */
#include "orm/LogSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "orm/Exception.h"
#include "orm/ThreadUtil.h"

namespace Orm {

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "Debug";
        case LogLevel::Info: return "Info";
        case LogLevel::Warn: return "Warn";
        case LogLevel::Error: return "Error";
    }
    return "???";
}

LogSystem& LogSystem::instance() {
    static LogSystem system;
    return system;
}

LogSystem::~LogSystem() { close(); }

void LogSystem::openFile(String path, String newName) {
    // Ends an earlier log first, since its writer still uses file, queue and name.
    close();
    const int fd = ::open(path.str().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Failed to open log file");
    // An older log of ours may have been made with a wider mode: the lines are the user's alone.
    // (A device such as /dev/null keeps its mode.)
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        throw Exception("Failed to open log file");
    }
    file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        throw Exception("Failed to open log file");
    }
    queue = std::make_unique<MessageQueue<Message>>();
    name = newName;
    // Set only now: a thread that sees true goes straight to queue. If a step above throws, the
    // log stays inactive.
    active = true;
    writer = std::thread(&LogSystem::thread_writer, this);
}

void LogSystem::close() {
    active = false;
    // Draining, not discarding: dequeue() still hands out what is queued and then returns nothing,
    // which ends the writer.
    if (queue) queue->close(false, false);
    // The writer uses queue and file until it returns, so both are released after the join. The
    // checks let close() run again, or without an open log.
    if (writer.joinable()) writer.join();
    queue.reset();
    if (file) std::fclose(file);
    file = nullptr;
}

bool LogSystem::willLog(LogLevel level, const String& logger) {
    (void)level;
    (void)logger;
    // No filtering by level or logger: an open log takes them all.
    return active.load(std::memory_order_acquire);
}

void LogSystem::write(LogLevel level, String logger, String text) {
    if (!willLog(level, logger)) return;
    Message message;
    message.level = level;
    message.timestamp = timestamp();
    message.logger = std::move(logger);
    message.text = std::move(text);
    try {
        queue->push(std::move(message));
    } catch (const ClosedQueueException&) {
        // The log is being closed; the line is dropped like any line after close().
    }
}

String LogSystem::timestamp() {
    const std::time_t now = std::time(nullptr);
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[256];
    const size_t length = std::strftime(buffer, sizeof buffer, "%d %H:%M:%S", &local);
    // Padded to three digits, so 7 ms becomes ".007" and follows the seconds directly.
    std::snprintf(buffer + length, sizeof buffer - length, ".%03lld", millis);
    return String(buffer);
}

// With systemName "srv" a line reads "[05 14:03:09.007 srv Info SHM] text"; an empty systemName
// drops its space too.
std::string LogSystem::formatLine(const Message& message, const String& systemName) {
    std::string line = "[";
    line += message.timestamp.str();
    if (!systemName.empty()) {
        line += ' ';
        line += systemName.str();
    }
    line += ' ';
    line += logLevelName(message.level);
    line += ' ';
    line += message.logger.str();
    line += "] ";
    line += message.text.str();
    line += '\n';
    return line;
}

void LogSystem::thread_writer() {
    ThreadUtil::setThreadName("Orm::LogSystem log writer");
    for (;;) {
        Nullable<Message> message = queue->dequeue();
        if (!message) break;
        const std::string line = formatLine(*message, name);
        std::fwrite(line.data(), 1, line.size(), file);
        if (echoStdout) std::cout << line;
        // Flushes once the queue has run empty, so a burst of lines shares a flush.
        if (queue->size() == 0) std::fflush(file);
        // A failed stream (disk full) silences the log from here on.
        if (std::ferror(file)) active = false;
    }
    std::fflush(file);
}

Logger::Logger(const String& loggerName) : name(loggerName) {}

Logger::~Logger() = default;

}  // namespace Orm
