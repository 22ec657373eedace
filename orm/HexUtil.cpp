/*
 * Renders bytes as one line of mixed text and hex for dumps. With minRun 3 and a space as
 * separator, 41 42 43 00 gives "ABC 00"; with minRun 4 it gives "41 42 43 00".
 */
#include "orm/HexUtil.h"

#include <algorithm>
#include <string>

namespace Orm {

namespace {
// Space (32) is left out, so it shows as 20 and ends a run.
bool printable(uint8_t b) { return b >= 33 && b <= 126; }
}  // namespace

String HexUtil::toSemiHex(std::vector<uint8_t> bytes, int minRun, String separator, int maxBytes) {
    static const char digits[] = "0123456789ABCDEF";
    size_t limit = bytes.size();
    if (maxBytes >= 0) limit = std::min(limit, static_cast<size_t>(maxBytes));

    std::string out;
    size_t i = 0;
    while (i < limit) {
        if (i > 0) out += separator.str();
        // The run may reach past the limit; it is cut below.
        size_t run = 0;
        while (i + run < bytes.size() && printable(bytes[i + run])) ++run;
        // The test for 0 keeps the loop advancing when minRun is 0 or negative.
        if (run == 0 || run < static_cast<size_t>(std::max(minRun, 0))) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 0x0F];
            ++i;
            continue;
        }
        // i is below maxBytes here, so at least one byte stays.
        if (maxBytes >= 0 && i + run > static_cast<size_t>(maxBytes)) run = static_cast<size_t>(maxBytes) - i;
        out.append(reinterpret_cast<const char*>(bytes.data() + i), run);
        i += run;
    }
    return String(std::move(out));
}

}  // namespace Orm
