#pragma once

#include "orm/String.h"

namespace Orm {

class ThreadUtil {
public:
    ThreadUtil() = delete;

    // Every thread of the library calls this first. The name stays ours: the
    // operating system's thread name is left as it is.
    static void setThreadName(const String& name);
};

}  // namespace Orm
