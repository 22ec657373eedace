#include "MemorySticks.h"

#include <exception>
#include <iostream>

int main()
{
    try {
        MemorySticks list;
        for (const usb_stick& stick : list.sticks)
            std::cout << stick.name << ';' << stick.mountpoint << ';' << stick.serial << ';' << stick.size << std::endl;
    } catch (const std::exception& error) {
        // Only an allocation failure can get here; report it rather than abort.
        std::cerr << "memsticks: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
