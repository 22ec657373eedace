#pragma once

#include <string>

struct udev;
struct udev_device;
struct udev_enumerate;

// One SCSI device under examination. It owns the libudev references it takes,
// so it can be moved but never copied.
class ScsiDevice {
public:
    ScsiDevice(udev* context, const std::string& syspath);
    ScsiDevice(ScsiDevice&& other) noexcept;
    ScsiDevice(const ScsiDevice&) = delete;
    ScsiDevice& operator=(const ScsiDevice&) = delete;
    ScsiDevice& operator=(ScsiDevice&&) = delete;
    ~ScsiDevice();

    // A SCSI device with a mounted block child, a scsi_disk child and a USB ancestor.
    bool valid();
    bool is_block();
    bool is_scsi_disk();
    bool is_usb();

    udev_device* block();
    udev_device* scsi_disk();
    udev_device* scsi(const char* syspath);
    udev_device* usb();

    std::string mountpoint();
    std::string name();
    std::string size();
    std::string serial_number();

private:
    // An enumeration of the descendants of `device` in `subsystem`, not yet scanned.
    udev_enumerate* children(const char* subsystem);

    udev* context;
    udev_device* device = nullptr;
    udev_device* block_device = nullptr;
    udev_device* disk_device = nullptr;
    // Owned by `device` (libudev ties a parent to its child), so never released here.
    udev_device* usb_device = nullptr;
    std::string mount_dir;
    std::string size_text;
    std::string display_name;
};
