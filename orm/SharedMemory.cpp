/*
 * Maps a shared-memory object in two steps: connect() maps the header alone to learn the data
 * size, checks it against the object's real size, then maps header and data together. memory_
 * points just behind the header, while header keeps the start that munmap needs. When connect()
 * throws after opening, fd stays held until close().
 */
#include "orm/SharedMemory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orm/Exception.h"

namespace Orm {

namespace {
constexpr uint64_t headerSize = sizeof(uint64_t);

uint64_t readLittleEndian64(const void* at) {
    unsigned char bytes[headerSize];
    std::memcpy(bytes, at, headerSize);
    uint64_t value = 0;
    // Goes from the last byte to the first, so the host's byte order does not matter: 10 02 and
    // six zero bytes give 0x0210, or 528.
    for (size_t i = headerSize; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// An object shorter than its header promises would fault the first reader of the
// missing pages, so it is refused before it is mapped.
[[noreturn]] void refuseTooSmall() {
    errno = EINVAL;
    throw SystemException("Shared memory smaller than its size header");
}
}  // namespace

SharedMemory::SharedMemory() = default;

SharedMemory::~SharedMemory() { close(); }

// The logger is never deleted, so it outlasts static objects that log while they are destroyed.
Logger& SharedMemory::log() {
    static Logger* const logger = new Logger("SHM");
    return *logger;
}

void SharedMemory::connect(const String& newName) {
    close();
    const String path = "/" + newName;

    fd = shm_open(path.c_str(), O_RDWR, 0600);
    if (fd < 0) throw SystemException("Failed to open shared memory");

    struct stat info;
    if (fstat(fd, &info) != 0) throw SystemException("Failed to open shared memory");
    const uint64_t objectSize = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (objectSize < headerSize) refuseTooSmall();

    void* head = mmap(nullptr, headerSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (head == MAP_FAILED) throw SystemException("Failed to map shared memory");
    const uint64_t dataSize = readLittleEndian64(head);
    munmap(head, headerSize);

    // Subtracting cannot wrap, as objectSize is at least headerSize, while adding to a huge
    // dataSize could. An object of 4096 bytes may promise up to 4088.
    if (dataSize > objectSize - headerSize) refuseTooSmall();

    const uint64_t length = dataSize + headerSize;
    void* whole = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (whole == MAP_FAILED) throw SystemException("Failed to map file");

    log().debug("Opened SHM named", path, "of size", dataSize);

    header = static_cast<uint64_t*>(whole);
    memory_ = Memory<uint8_t>(static_cast<uint8_t*>(whole) + headerSize, dataSize);
    name = newName;
}

void SharedMemory::close() {
    // The length comes from memory_, so this must precede its reset below.
    if (header) munmap(header, memory_.size + headerSize);
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
        const String path = "/" + name;
        const int result = shm_unlink(path.c_str());
        // Saved before logging, which may change errno; it has a meaning only when result is -1.
        const int error = errno;
        log().debug("Unlink SHM", path, "error", result, "errno", error);
    }
    name = String();
    memory_ = nullptr;
    header = nullptr;
}

}  // namespace Orm
