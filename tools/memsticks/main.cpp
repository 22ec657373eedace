#include "MemorySticks.h"

#include <exception>
#include <iostream>
#include <string>

namespace {

// A field as printed: ";", a line break and a backslash are written as the mount
// table writes them ("\073", "\012", "\134"), so that a directory or a label
// cannot end its field or line early and every device stays one line of four fields.
std::string field(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case ';': result += "\\073"; break;
        case '\n': result += "\\012"; break;
        case '\\': result += "\\134"; break;
        default: result += c;
        }
    }
    return result;
}

} // namespace

int main()
{
    try {
        MemorySticks list;
        for (const usb_stick& stick : list.sticks)
            std::cout << field(stick.name) << ';' << field(stick.mountpoint) << ';' << field(stick.serial) << ';'
                      << field(stick.size) << std::endl;
    } catch (const std::exception& error) {
        // Only an allocation failure can get here; report it rather than abort.
        std::cerr << "memsticks: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
