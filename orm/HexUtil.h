#pragma once

#include <cstdint>
#include <vector>

#include "orm/String.h"

namespace Orm {

class HexUtil {
public:
    HexUtil() = delete;

    // One-line dump: printable runs of at least minRun bytes stay text, other bytes
    // become two uppercase hex digits; items are joined by separator. A negative
    // maxBytes means no limit.
    static String toSemiHex(std::vector<uint8_t> bytes, int minRun, String separator, int maxBytes);
};

}  // namespace Orm
