/*
 * Keeps an error's text in message, and what() hands out a pointer into it. SystemException
 * completes its text before its base is built, so errno must still be that of the failed call when
 * it is constructed.
 */
#include "orm/Exception.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace Orm {

Exception::Exception(const char* msg) : message(msg) {}

Exception::Exception(const String& msg) : message(msg) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return message.c_str(); }

namespace {
// errno is read before anything else can allocate and disturb it.
String withErrorText(const char* msg) {
    String error = SystemException::lastError();
    return String(msg) + " " + error;
}
}  // namespace

SystemException::SystemException(const char* msg) : Exception(withErrorText(msg)) {}

SystemException::~SystemException() = default;

String SystemException::lastError() {
    const int error = errno;
    if (error == 0) return String("errno == 0");
    char buffer[1024];
    // The GNU form returns the text, which need not lie in buffer, so only the returned pointer is
    // used.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return String("errno == " + std::to_string(error) + " " + text);
}

ClosedQueueException::ClosedQueueException() : Exception("Queue is closed") {}

ClosedQueueException::~ClosedQueueException() = default;

}  // namespace Orm
