#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "orm/MessageQueue.h"
#include "orm/String.h"

namespace Orm {

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "Debug", "Info", "Warn", "Error"; any other value gives "???".
const char* logLevelName(LogLevel level);

// The process-wide log: lines are formatted by the caller and written to one file by
// a thread of its own. While no file is open, logging costs one check.
class LogSystem {
public:
    struct Message {
        LogLevel level = LogLevel::Debug;
        String timestamp;
        String logger;
        String text;
    };

    static LogSystem& instance();

    LogSystem(const LogSystem&) = delete;
    LogSystem& operator=(const LogSystem&) = delete;

    // Truncates path; the file is private to the user (0600) and a symbolic link in its place is
    // refused, so a planted link cannot redirect the log. Raises Orm::Exception "Failed to open log file".
    void openFile(String path, String name);
    // Writes every line queued so far, then closes the file.
    void close();

    bool willLog(LogLevel level, const String& logger);
    void write(LogLevel level, String logger, String text);

    // "DD HH:MM:SS.mmm" in local time.
    static String timestamp();
    // One line of the file, line feed included.
    static std::string formatLine(const Message& message, const String& systemName);

    bool echoStdout = false;

private:
    LogSystem() = default;
    ~LogSystem();

    void thread_writer();

    std::FILE* file = nullptr;
    String name;
    std::thread writer;
    std::unique_ptr<MessageQueue<Message>> queue;
    // Mirrors "queue exists and file is good" for logging threads; only the writer
    // thread touches the stream while the log is open.
    std::atomic<bool> active{false};
};

class Logger {
public:
    explicit Logger(const String& name);
    ~Logger();

    template <typename... Args>
    void log(LogLevel level, const Args&... args) const {
        LogSystem& system = LogSystem::instance();
        if (!system.willLog(level, name)) return;
        std::ostringstream text;
        bool first = true;
        (renderArgument(text, first, args), ...);
        (void)first;
        system.write(level, name, String(text.str()));
    }

    template <typename... Args>
    void debug(const Args&... args) const { log(LogLevel::Debug, args...); }
    template <typename... Args>
    void info(const Args&... args) const { log(LogLevel::Info, args...); }
    template <typename... Args>
    void error(const Args&... args) const { log(LogLevel::Error, args...); }

    String name;

private:
    static void render(std::ostream& os, const char* text) { os << (text ? text : "<null>"); }
    static void render(std::ostream& os, const String& text) { os << text; }
    static void render(std::ostream& os, const std::string& text) { os << text; }
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                                      !std::is_same_v<T, char>>>
    static void render(std::ostream& os, T value) {
        if constexpr (sizeof(T) == 1)
            os << static_cast<int>(value);  // a byte is a number here, not a character
        else
            os << value;
    }

    template <typename T>
    static void renderArgument(std::ostream& os, bool& first, const T& value) {
        if (!first) os << ' ';
        first = false;
        if constexpr (std::is_array_v<T>)
            render(os, static_cast<const char*>(value));
        else
            render(os, value);
    }
};

}  // namespace Orm
