#pragma once
// One browser's frame memory in the child: a POSIX shared-memory object of mode 0600 that the
// proxy maps. Each new size gets an object under a new name.

#include <cstddef>
#include <cstdint>
#include <string>

namespace KQBrowser {

class FrameMemory {
public:
    // Newer layout: [u64 data size][i32 frame counter][pixels]. Older layout: [i8 new-frame
    // flag][3 unused][pixels], the object exactly pixels + 4 bytes.
    enum class Layout { Counter, Flag };

    explicit FrameMemory(Layout layout) : layout(layout) {}
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
    ~FrameMemory();

    // Makes, sizes and maps an object for width x height under name; releases the one held.
    bool create(const std::string& name, int width, int height);
    // Unmaps the object and removes its name.
    void release();

    bool holds(int w, int h) const { return base != nullptr && w == width && h == height; }
    const std::string& currentName() const { return name; }

    // Newer layout: copies the frame, then publishes the next counter value.
    void writeFrame(const void* pixels, int32_t counter);
    // Older layout: copies the frame, then sets the new-frame flag.
    void writeFlaggedFrame(const void* pixels);

private:
    size_t pixelOffset() const { return layout == Layout::Counter ? 12 : 4; }

    Layout layout;
    std::string name;
    uint8_t* base = nullptr;
    size_t length = 0;
    int width = 0;
    int height = 0;
};

}  // namespace KQBrowser
