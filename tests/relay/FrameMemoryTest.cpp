// The child's frame memory as the host's side maps it: every byte of each frame, for sizes on both
// sides of where the copy starts to go past the caches and at odd widths, in both layouts.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameMemory.h"

namespace {

using KQBrowser::FrameMemory;

// i * 31 alone repeats every 256 bytes, so a block copied to the wrong place could look right. The
// i >> 12 term shifts the values each 4096 bytes: byte 0 is seed, byte 4096 is seed + 1.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> pixels(bytes);
    for (size_t i = 0; i < bytes; ++i) pixels[i] = uint8_t(i * 31 + seed + (i >> 12));
    return pixels;
}

// The object's bytes as a reader that opens it by name sees them.
std::vector<uint8_t> mapped(const std::string& name) {
    // Opens and maps the object anew on each call and returns a copy. A failure gives an empty
    // vector, which the size check in the test reports.
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) return {};
    const off_t size = lseek(fd, 0, SEEK_END);
    void* at = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping outlives its descriptor.
    close(fd);
    if (at == MAP_FAILED) return {};
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(at), static_cast<uint8_t*>(at) + size);
    munmap(at, size_t(size));
    return bytes;
}

TEST(FrameMemory, TheReaderSeesEveryByteOfEachFrame) {
    // 511 x 513 gives 1048572 bytes and 512 x 512 gives 1048576, so these two lie just below and
    // exactly at 1 MiB. 1921 x 1079 is far above it, with rows that are no round number of bytes.
    const struct {
        int width, height;
    } sizes[] = {{16, 16}, {511, 513}, {512, 512}, {1921, 1079}};
    for (const FrameMemory::Layout layout : {FrameMemory::Layout::Counter, FrameMemory::Layout::Flag}) {
        const bool counted = layout == FrameMemory::Layout::Counter;
        // Pixels start after 8 bytes of size and 4 of counter in one layout, and after 4 bytes of
        // flag in the other.
        const size_t offset = counted ? 12 : 4;
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         (counted ? ", counter" : ", flag"));
            const size_t bytes = size_t(size.width) * size_t(size.height) * 4;
            const std::string name = "kqb_frame_memory_test_" + std::to_string(getpid());
            FrameMemory memory(layout);
            ASSERT_TRUE(memory.create(name, size.width, size.height));
            // The second frame has another seed, so bytes left over from the first would show.
            for (uint8_t frame = 1; frame <= 2; ++frame) {
                const std::vector<uint8_t> pixels = pattern(bytes, frame);
                if (counted)
                    memory.writeFrame(pixels.data(), 40 + frame);
                else
                    memory.writeFlaggedFrame(pixels.data());
                const std::vector<uint8_t> seen = mapped(name);
                ASSERT_EQ(seen.size(), offset + bytes);
                if (counted) {
                    uint64_t dataSize;
                    int32_t counter;
                    std::memcpy(&dataSize, seen.data(), 8);
                    std::memcpy(&counter, seen.data() + 8, 4);
                    // The stored size covers the counter as well as the pixels: 16 x 16 gives 1024
                    // + 4 = 1028.
                    EXPECT_EQ(dataSize, bytes + 4);
                    EXPECT_EQ(counter, 40 + frame);
                } else {
                    EXPECT_EQ(seen[0], 1);
                }
                EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), seen.begin() + std::ptrdiff_t(offset)))
                    << "frame " << int(frame);
            }
        }
    }
}

}  // namespace
