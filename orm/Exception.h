#pragma once

#include <exception>

#include "orm/String.h"

namespace Orm {

class Exception : public std::exception {
public:
    explicit Exception(const char* msg);
    explicit Exception(const String& msg);
    Exception(const Exception& other) = default;
    ~Exception() override;

    const char* what() const noexcept override;

    String message;
};

// The message ends with the text of the errno that was current when it was built.
class SystemException : public Exception {
public:
    explicit SystemException(const char* msg);
    SystemException(const SystemException& other) = default;
    ~SystemException() override;

    static String lastError();
};

class ClosedQueueException : public Exception {
public:
    ClosedQueueException();
    ClosedQueueException(const ClosedQueueException& other) = default;
    ~ClosedQueueException() override;
};

}  // namespace Orm
