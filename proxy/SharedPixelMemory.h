#pragma once
// One browser's frame memory as libKQStudioRelay maps it: a named shared-memory object that the
// child makes, sizes, names and writes; the proxy only opens it.

#include <memory>
#include <string>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace KQBrowserProxy {

class SharedPixelMemory {
public:
    SharedPixelMemory() = default;
    SharedPixelMemory(const SharedPixelMemory&) = delete;
    SharedPixelMemory& operator=(const SharedPixelMemory&) = delete;
    ~SharedPixelMemory();

    // Empty name: drops what is held. Otherwise opens the object (when it is another than the one
    // held) and maps it whole anew. Raises interprocess_exception; what was held then stays.
    void openRead(const std::string& name);

    unsigned char* data() const;
    size_t size() const;

private:
    bool ownsMemory = false;
    std::string name;
    std::shared_ptr<boost::interprocess::shared_memory_object> memoryObject;
    std::shared_ptr<boost::interprocess::mapped_region> mappedRegion;
};

}  // namespace KQBrowserProxy
