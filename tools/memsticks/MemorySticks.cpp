/*
 * Collects SCSI devices through libudev once, during construction, and then looks up mount points
 * by serial number. The constructor must obtain the udev context before it scans; each entry found
 * becomes a ScsiDevice, whose texts push_back stores as a usb_stick. find reads that stored list,
 * so devices attached later do not appear.
 */
#include "MemorySticks.h"

#include "ScsiDevice.h"

#include <libudev.h>

#include <utility>

usb_stick::usb_stick(std::string name, std::string size, std::string mountpoint, std::string serial)
    : name(std::move(name)), size(std::move(size)), mountpoint(std::move(mountpoint)), serial(std::move(serial))
{
}

usb_stick::usb_stick(usb_stick&& other) noexcept = default;

usb_stick::~usb_stick() = default;

MemorySticks::MemorySticks()
{
    // If no context can be had, the list stays empty and find returns an empty string.
    if (initialize())
        build_memory_stick_collection();
}

MemorySticks::~MemorySticks()
{
    if (context)
        udev_unref(context);
}

bool MemorySticks::initialize()
{
    context = udev_new();
    return context != nullptr;
}

void MemorySticks::build_memory_stick_collection()
{
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (!enumeration)
        return;
    udev_enumerate_add_match_subsystem(enumeration, "scsi");
    // Narrows the subsystem match above: an entry must satisfy both.
    udev_enumerate_add_match_property(enumeration, "DEVTYPE", "scsi_device");
    udev_enumerate_scan_devices(enumeration);

    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
        ScsiDevice device(context, udev_list_entry_get_name(entry));
        push_back(std::move(device));
    }
    // Comes after the loop because the entries and their names belong to the enumeration.
    udev_enumerate_unref(enumeration);
}

void MemorySticks::push_back(ScsiDevice&& device)
{
    // Takes ownership, so the device is released when this call ends, even if it is invalid.
    ScsiDevice taken(std::move(device));
    if (!taken.valid())
        return;
    // Evaluated in this order: name() runs the lookups that fill the other texts.
    std::string name = taken.name();
    std::string size = taken.size();
    std::string mountpoint = taken.mountpoint();
    std::string serial = taken.serial_number();
    sticks.push_back(usb_stick(std::move(name), std::move(size), std::move(mountpoint), std::move(serial)));
}

std::string MemorySticks::find(std::string serial) const
{
    for (const usb_stick& stick : sticks) {
        if (stick.serial == serial)
            return stick.mountpoint;
    }
    return std::string();
}
