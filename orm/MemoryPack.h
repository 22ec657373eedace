#pragma once

// MessagePack form of Orm::Memory: a byte range goes into a message as one bin object.

#include <msgpack.hpp>

#include "orm/Memory.h"

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
namespace adaptor {

template <>
struct pack<Orm::Memory<unsigned char>> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& o, const Orm::Memory<unsigned char>& v) const {
        // A range without data is sent as an empty bin rather than read through a null pointer.
        const uint64_t size = v.data ? v.size : 0;
        const uint32_t size32 = checked_get_container_size(size);
        o.pack_bin(size32);
        if (size32 > 0) o.pack_bin_body(reinterpret_cast<const char*>(v.data), size32);
        return o;
    }
};

}  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
}  // namespace msgpack
