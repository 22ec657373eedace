#pragma once

#include "orm/String.h"

namespace Orm {

class Filesystem {
public:
    Filesystem() = delete;

    // First of TMPDIR, TMP, TEMP, TEMPDIR that is set (even to ""), else "/tmp".
    static String getTempDir();
};

}  // namespace Orm
