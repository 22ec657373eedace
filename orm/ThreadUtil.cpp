/*
 * Takes a thread name and discards it, so a call changes nothing.
 */
#include "orm/ThreadUtil.h"

namespace Orm {

void ThreadUtil::setThreadName(const String& name) { (void)name; }

}  // namespace Orm
