#pragma once

#include <string>
#include <vector>

class ScsiDevice;
struct udev;

// One listed device.
struct usb_stick {
    usb_stick(std::string name, std::string size, std::string mountpoint, std::string serial);
    usb_stick(usb_stick&& other) noexcept;
    ~usb_stick();

    std::string name;
    std::string size;       // 512-byte sectors, as the "size" attribute reads
    std::string mountpoint;
    std::string serial;
};

// The mounted USB mass-storage devices, found once at construction.
class MemorySticks {
public:
    MemorySticks();
    MemorySticks(const MemorySticks&) = delete;
    MemorySticks& operator=(const MemorySticks&) = delete;
    ~MemorySticks();

    bool initialize();
    void build_memory_stick_collection();
    void push_back(ScsiDevice&& device);
    std::string find(std::string serial) const;

    std::vector<usb_stick> sticks;

private:
    udev* context = nullptr;
};
