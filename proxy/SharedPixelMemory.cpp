/*
 * Opens a named shared-memory object, maps it and hands out the address and length of the mapping.
 * openRead fills or clears the held object; data and size read it and give null and zero while
 * nothing is mapped.
 */
#include "proxy/SharedPixelMemory.h"

namespace KQBrowserProxy {

namespace bip = boost::interprocess;

SharedPixelMemory::~SharedPixelMemory() {
    mappedRegion.reset();
    memoryObject.reset();
    if (ownsMemory && !name.empty()) bip::shared_memory_object::remove(name.c_str());
}

void SharedPixelMemory::openRead(const std::string& newName) {
    if (newName.empty()) {
        mappedRegion.reset();
        memoryObject.reset();
        name.clear();
        ownsMemory = false;
        return;
    }
    std::shared_ptr<bip::shared_memory_object> object = memoryObject;
    if (!object || newName != name)
        object = std::make_shared<bip::shared_memory_object>(bip::open_only, newName.c_str(), bip::read_write);
    // Mapped anew in every case: the child may have resized the object under the same name.
    auto region = std::make_shared<bip::mapped_region>(*object, bip::read_write);
    // The members change only once opening and mapping have both succeeded, so an exception above
    // leaves the earlier object, mapping and name matching each other.
    memoryObject = object;
    mappedRegion = region;
    name = newName;
    ownsMemory = false;
}

unsigned char* SharedPixelMemory::data() const {
    return memoryObject && mappedRegion ? static_cast<unsigned char*>(mappedRegion->get_address()) : nullptr;
}

size_t SharedPixelMemory::size() const { return memoryObject && mappedRegion ? mappedRegion->get_size() : 0; }

}  // namespace KQBrowserProxy
