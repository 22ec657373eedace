#pragma once

#include <cstdint>

#include "orm/LogSystem.h"
#include "orm/Memory.h"
#include "orm/String.h"

namespace Orm {

// Maps a POSIX shared-memory object that another process made. The object starts
// with its data size (unsigned 64-bit, little-endian), followed by the data area.
class SharedMemory {
public:
    SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    // Releases what is held, then maps "/" + name. Raises Orm::SystemException.
    void connect(const String& name);
    // Unmaps, closes and unlinks the object's name.
    void close();

    Memory<uint8_t> memory() const { return memory_; }

    static Logger& log();

private:
    String name;
    int fd = -1;
    Memory<uint8_t> memory_;
    uint64_t* header = nullptr;
};

}  // namespace Orm
