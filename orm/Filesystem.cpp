/*
 * Picks the temporary directory from the environment, which is read anew on each call.
 */
#include "orm/Filesystem.h"

#include <cstdlib>

namespace Orm {

String Filesystem::getTempDir() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(variable)) return String(value);
    }
    return String("/tmp");
}

}  // namespace Orm
