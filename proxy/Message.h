#pragma once
// The message types of the proxy protocol: one MessagePack array [name, payload] per frame.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <msgpack.hpp>

namespace KQBrowserProxy {

// A text that may be absent: packs as a str when present, as nil when absent.
struct PackStr {
    std::string str;
    bool isNull = true;

    PackStr() = default;
    PackStr(const char* text) : str(text ? text : ""), isNull(text == nullptr) {}
    PackStr(const std::string& text) : str(text), isNull(false) {}
    PackStr(std::string&& text) : str(std::move(text)), isNull(false) {}

    void null() {
        str.clear();
        isNull = true;
    }
    void set(const std::string& text) {
        str = text;
        isNull = false;
    }
    operator const char*() const { return isNull ? nullptr : str.c_str(); }
    explicit operator bool() const { return !isNull; }

    template <typename Packer>
    void msgpack_pack(Packer& pk) const {
        if (isNull)
            pk.pack_nil();
        else
            pk.pack(str);
    }
    // nil or str only; a bin is not a text that may be absent.
    void msgpack_unpack(const msgpack::object& o) {
        if (o.type == msgpack::type::NIL) {
            null();
        } else if (o.type == msgpack::type::STR) {
            str.assign(o.via.str.ptr, o.via.str.size);
            isNull = false;
        } else {
            throw msgpack::type_error();
        }
    }
};

// Bytes of a payload: packed as bin; decoded from bin or str.
struct Bytes {
    std::vector<uint8_t> data;

    Bytes() = default;
    Bytes(const void* bytes, size_t size)
        : data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size) {}

    template <typename Packer>
    void msgpack_pack(Packer& pk) const {
        pk.pack_bin(static_cast<uint32_t>(data.size()));
        pk.pack_bin_body(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()));
    }
    void msgpack_unpack(const msgpack::object& o) {
        if (o.type == msgpack::type::BIN)
            data.assign(o.via.bin.ptr, o.via.bin.ptr + o.via.bin.size);
        else if (o.type == msgpack::type::STR)
            data.assign(o.via.str.ptr, o.via.str.ptr + o.via.str.size);
        else
            throw msgpack::type_error();
    }
};

// One received message. args lives in handle's zone and is valid as long as the message.
struct UnpackedMessage {
    msgpack::object_handle handle;
    std::string name;
    msgpack::object args;
};
using MessagePtr = std::unique_ptr<UnpackedMessage>;

// Releases a mutex the current thread holds for the life of the scope.
class Unlocker {
public:
    explicit Unlocker(std::mutex& m) : mutex(m) { mutex.unlock(); }
    ~Unlocker() { mutex.lock(); }
    Unlocker(const Unlocker&) = delete;
    Unlocker& operator=(const Unlocker&) = delete;

private:
    std::mutex& mutex;
};

// Decodes one frame into a message: an array of at least 2 elements, element 0 a str or bin.
// Trailing bytes are ignored. The decoder's sizes are bounded by the frame, so a false count in
// a short frame cannot make it reserve memory for elements that are not there.
// Raises std::exception (msgpack's errors) when the frame does not decode.
MessagePtr unpackMessage(const uint8_t* data, size_t size);

// One payload element decoded strictly: int within range, bool, text from str or bin, PackStr,
// Bytes, float or double from a number.
template <typename T>
T decodeElement(const msgpack::object& o) {
    if constexpr (std::is_same_v<T, bool>) {
        if (o.type != msgpack::type::BOOLEAN) throw msgpack::type_error();
        return o.via.boolean;
    } else if constexpr (std::is_same_v<T, int>) {
        if (o.type != msgpack::type::POSITIVE_INTEGER && o.type != msgpack::type::NEGATIVE_INTEGER)
            throw msgpack::type_error();
        return o.as<int>();  // range-checked by the decoder
    } else {
        return o.as<T>();
    }
}

using Packer = msgpack::packer<msgpack::sbuffer>;

inline void packOne(Packer& pk, int v) { pk.pack_int(v); }
inline void packOne(Packer& pk, bool v) {
    if (v)
        pk.pack_true();
    else
        pk.pack_false();
}
inline void packOne(Packer& pk, float v) { pk.pack_float(v); }
inline void packOne(Packer& pk, double v) { pk.pack_double(v); }
inline void packOne(Packer& pk, const std::string& v) { pk.pack(v); }
inline void packOne(Packer& pk, const char* v) { pk.pack(std::string(v ? v : "")); }
inline void packOne(Packer& pk, const PackStr& v) { v.msgpack_pack(pk); }
inline void packOne(Packer& pk, const Bytes& v) { v.msgpack_pack(pk); }

// Packs values as the payload array: int as the smallest integer, float as float 32, double as
// float 64, texts as str, PackStr as str or nil, Bytes as bin.
template <typename... T>
void packArgs(Packer& pk, const T&... values) {
    pk.pack_array(static_cast<uint32_t>(sizeof...(T)));
    (packOne(pk, values), ...);
}

template <typename... T, size_t... I>
std::tuple<T...> decodeArgsAt(const msgpack::object& args, std::index_sequence<I...>) {
    return std::tuple<T...>{decodeElement<T>(args.via.array.ptr[I])...};
}

// The payload decoded by position: an array with at least as many elements; extra ones ignored.
template <typename... T>
std::tuple<T...> decodeArgs(const msgpack::object& args) {
    if (args.type != msgpack::type::ARRAY || args.via.array.size < sizeof...(T)) throw msgpack::type_error();
    return decodeArgsAt<T...>(args, std::index_sequence_for<T...>{});
}

}  // namespace KQBrowserProxy
