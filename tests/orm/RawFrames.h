#pragma once

// The peer's view of the channel's wire format: frames of a signed 32-bit
// little-endian length and the bytes, read and written on raw descriptors.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace OrmTest {

using Bytes = std::vector<uint8_t>;

inline Bytes lengthField(int32_t length) {
    const uint32_t n = static_cast<uint32_t>(length);
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
}

inline Bytes frame(const Bytes& message) {
    Bytes out(4 + message.size());
    const Bytes length = lengthField(static_cast<int32_t>(message.size()));
    std::copy(length.begin(), length.end(), out.begin());
    std::copy(message.begin(), message.end(), out.begin() + 4);
    return out;
}

inline bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Bytes read before the end of the stream; fewer than asked means the stream ended.
inline size_t readUpTo(int fd, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

enum class FrameResult { Message, EndAtBoundary, EndMidFrame };

inline FrameResult readFrame(int fd, Bytes& message) {
    uint8_t head[4];
    const size_t got = readUpTo(fd, head, 4);
    if (got == 0) return FrameResult::EndAtBoundary;
    if (got < 4) return FrameResult::EndMidFrame;
    const int32_t length = static_cast<int32_t>(head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24);
    if (length < 0) return FrameResult::EndMidFrame;
    message.assign(static_cast<size_t>(length), 0);
    return readUpTo(fd, message.data(), message.size()) == message.size() ? FrameResult::Message
                                                                           : FrameResult::EndMidFrame;
}

}  // namespace OrmTest
