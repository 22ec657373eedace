#include "ScsiDevice.h"

#include <libudev.h>

#include <fstream>
#include <optional>
#include <utility>

namespace {

std::string text_or_empty(const char* text)
{
    return text ? std::string(text) : std::string();
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

// The next blank-separated field of a mount-table line, from `at` on. The table
// writes a blank, tab, line break or backslash inside a field as a backslash and
// three octal digits.
std::string next_field(const std::string& line, size_t& at)
{
    while (at < line.size() && is_blank(line[at]))
        ++at;
    std::string field;
    while (at < line.size() && !is_blank(line[at])) {
        if (line[at] == '\\' && at + 3 < line.size() && line[at + 1] >= '0' && line[at + 1] <= '3'
            && is_octal(line[at + 2]) && is_octal(line[at + 3])) {
            field += char((line[at + 1] - '0') * 64 + (line[at + 2] - '0') * 8 + (line[at + 3] - '0'));
            at += 4;
        } else {
            field += line[at++];
        }
    }
    return field;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the mount-table device `name` is the node itself or one of its
// partitions: the node followed by digits, or by "p" and digits where the node
// itself ends in a digit ("/dev/sdb1", "/dev/mmcblk0p1"). "/dev/sdbq" is another disk.
bool is_node_or_partition(const std::string& name, const std::string& node)
{
    if (name.compare(0, node.size(), node) != 0)
        return false;
    size_t at = node.size();
    if (at == name.size())
        return true;
    if (is_digit(node.back()) && name[at++] != 'p')
        return false;
    if (at == name.size())
        return false;
    for (; at < name.size(); ++at) {
        if (!is_digit(name[at]))
            return false;
    }
    return true;
}

// The mount directory of the first mount-table entry that is the device node or
// one of its partitions, if any. A disk therefore counts as mounted when one of
// its partitions is. Lines are read whole, however long.
std::optional<std::string> get_mountpoint(const char* devnode)
{
    if (!devnode || !*devnode)
        return std::nullopt;
    std::ifstream table("/etc/mtab");
    if (!table)
        return std::nullopt;
    const std::string node = devnode;
    for (std::string line; std::getline(table, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] == '#')
            continue;
        if (is_node_or_partition(next_field(line, at), node))
            return next_field(line, at);
    }
    return std::nullopt;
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
    std::optional<std::string> dir;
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
        mount_dir = std::move(*dir);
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
