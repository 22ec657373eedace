#include "ScsiDevice.h"

#include <libudev.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>

namespace {

std::string text_or_empty(const char* text)
{
    return text ? std::string(text) : std::string();
}

// The mount directory of the first mount-table entry whose device name begins
// with `devnode`, or null. A disk therefore counts as mounted when one of its
// partitions is. The result points into `buffer` and lasts until the next call.
const char* get_mountpoint(const char* devnode)
{
    static char buffer[4096];

    // An empty prefix would match every entry.
    if (!devnode || !*devnode)
        return nullptr;
    FILE* table = setmntent("/etc/mtab", "r");
    if (!table)
        return nullptr;
    const size_t length = strlen(devnode);
    const char* dir = nullptr;
    mntent entry;
    while (getmntent_r(table, &entry, buffer, sizeof buffer)) {
        if (strncmp(entry.mnt_fsname, devnode, length) == 0) {
            dir = entry.mnt_dir;
            break;
        }
    }
    endmntent(table);
    return dir;
}

} // namespace

ScsiDevice::ScsiDevice(udev* context, const std::string& syspath)
    : context(context)
{
    device = scsi(syspath.c_str());
}

ScsiDevice::ScsiDevice(ScsiDevice&& other) noexcept
    : context(other.context),
      device(other.device),
      block_device(other.block_device),
      disk_device(other.disk_device),
      usb_device(other.usb_device),
      mount_dir(std::move(other.mount_dir)),
      size_text(std::move(other.size_text)),
      display_name(std::move(other.display_name))
{
    other.device = nullptr;
    other.block_device = nullptr;
    other.disk_device = nullptr;
    other.usb_device = nullptr;
}

ScsiDevice::~ScsiDevice()
{
    if (device)
        udev_device_unref(device);
    if (block_device)
        udev_device_unref(block_device);
    if (disk_device)
        udev_device_unref(disk_device);
}

bool ScsiDevice::valid()
{
    return is_block() && is_scsi_disk() && is_usb();
}

bool ScsiDevice::is_block()
{
    if (!block_device)
        block_device = block();
    return block_device != nullptr;
}

bool ScsiDevice::is_scsi_disk()
{
    if (!disk_device)
        disk_device = scsi_disk();
    return disk_device != nullptr;
}

bool ScsiDevice::is_usb()
{
    if (!usb_device)
        usb_device = usb();
    return usb_device != nullptr;
}

udev_enumerate* ScsiDevice::children(const char* subsystem)
{
    // Without the device the parent match would be dropped and every device of the subsystem would qualify.
    if (!device)
        return nullptr;
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (!enumeration)
        return nullptr;
    udev_enumerate_add_match_parent(enumeration, device);
    udev_enumerate_add_match_subsystem(enumeration, subsystem);
    return enumeration;
}

udev_device* ScsiDevice::block()
{
    udev_enumerate* enumeration = children("block");
    if (!enumeration)
        return nullptr;
    // Property matches are alternatives: a disk or a partition qualifies.
    udev_enumerate_add_match_property(enumeration, "DEVTYPE", "disk");
    udev_enumerate_add_match_property(enumeration, "DEVTYPE", "partition");
    udev_enumerate_scan_devices(enumeration);

    udev_device* found = nullptr;
    const char* dir = nullptr;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
        udev_device* candidate = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!candidate)
            continue;
        dir = get_mountpoint(udev_device_get_devnode(candidate));
        if (dir) {
            found = candidate;
            break;
        }
        udev_device_unref(candidate);
    }

    if (found) {
        mount_dir = dir;
        size_text = text_or_empty(udev_device_get_sysattr_value(found, "size"));
        const char* label = udev_device_get_property_value(found, "ID_FS_LABEL");
        if (label)
            display_name = label;
        else
            display_name = text_or_empty(udev_device_get_sysattr_value(found, "device/vendor"))
                + text_or_empty(udev_device_get_sysattr_value(found, "device/model"));
    }
    udev_enumerate_unref(enumeration);
    return found;
}

udev_device* ScsiDevice::scsi_disk()
{
    udev_enumerate* enumeration = children("scsi_disk");
    if (!enumeration)
        return nullptr;
    udev_enumerate_scan_devices(enumeration);

    udev_device* found = nullptr;
    udev_list_entry* first = udev_enumerate_get_list_entry(enumeration);
    if (first)
        found = udev_device_new_from_syspath(context, udev_list_entry_get_name(first));
    udev_enumerate_unref(enumeration);
    return found;
}

udev_device* ScsiDevice::scsi(const char* syspath)
{
    return udev_device_new_from_syspath(context, syspath);
}

udev_device* ScsiDevice::usb()
{
    if (!device)
        return nullptr;
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

std::string ScsiDevice::mountpoint()
{
    return valid() ? mount_dir : std::string();
}

std::string ScsiDevice::name()
{
    return valid() ? display_name : std::string();
}

std::string ScsiDevice::size()
{
    return valid() ? size_text : std::string();
}

std::string ScsiDevice::serial_number()
{
    udev_device* parent = usb();
    return parent ? text_or_empty(udev_device_get_sysattr_value(parent, "serial")) : std::string();
}
