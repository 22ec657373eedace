#pragma once
// What the exported operations of both relays share: no exception leaves them, the host's bool
// bytes count by their lowest bit, and the custom-cursor reply is copied only when it is whole.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "kqb/kqb_types.h"
#include "proxy/QueuePair.h"

namespace KQBrowserProxy {

// Runs body; an exception becomes one debug text and the "did nothing" result.
template <typename R, typename F>
R guarded(void (*debug)(const char*), const char* operation, R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        try {
            debug((std::string("Error in ") + operation + ": " + error.what()).c_str());
        } catch (...) {
        }
    } catch (...) {
        try {
            debug((std::string("Error in ") + operation).c_str());
        } catch (...) {
        }
    }
    return fallback;
}

template <typename F>
void guarded(void (*debug)(const char*), const char* operation, F&& body) noexcept {
    guarded(debug, operation, 0, [&] {
        body();
        return 0;
    });
}

// A POSIX shared-memory name as a child may announce one for its frame memory: one leading "/" at
// most and no other "/". Any such name is accepted: the child runs as the same user and could
// unlink any of them itself, so refusing names would protect nothing.
inline bool isSharedMemoryName(const std::string& name) {
    return name.find('/', !name.empty() && name[0] == '/' ? 1 : 0) == std::string::npos;
}

inline bool byteFlag(const bool& flag) {
    unsigned char raw;
    std::memcpy(&raw, &flag, 1);
    return (raw & 1) != 0;
}

// The reply [pixels, hotspotX, hotspotY]: the pixels go into the host's buffer only when the
// reply holds all width x height x 4 of them; the hotspot outs are written in every case.
inline void copyCustomCursor(const std::optional<std::tuple<Bytes, int, int>>& reply, void* buffer, int width,
                             int height, int* hotspotX, int* hotspotY) {
    if (!reply) return;
    const Bytes& pixels = std::get<0>(*reply);
    if (buffer && width > 0 && height > 0) {
        const uint64_t wanted = uint64_t(width) * uint64_t(height) * 4;  // fits: both below 2^31
        if (uint64_t(pixels.data.size()) >= wanted) std::memcpy(buffer, pixels.data.data(), size_t(wanted));
    }
    if (hotspotX) *hotspotX = std::get<1>(*reply);
    if (hotspotY) *hotspotY = std::get<2>(*reply);
}

// A request with a reply: element 0 of the reply, or fallback without a channel or a reply.
template <typename R, typename... T>
R ask(QueuePair* layer, const char* name, R fallback, const T&... values) {
    if (!layer) return fallback;
    layer->sendArgs(name, values...);
    return layer->recv<R>(name).value_or(fallback);
}

// kqb_getMouseCursor: [cursorType, width, height]; the outs stay as they were without a reply.
inline int askMouseCursor(QueuePair* layer, int id, int* width, int* height) {
    if (!layer) return 0;
    layer->sendArgs("kqb_getMouseCursor", id);
    auto reply = layer->recvMulti<int, int, int>("kqb_getMouseCursor");
    if (!reply) return 0;
    if (width) *width = std::get<1>(*reply);
    if (height) *height = std::get<2>(*reply);
    return std::get<0>(*reply);
}

inline void askMouseCustomCursor(QueuePair* layer, int id, void* buffer, int width, int height, int* hotspotX,
                                 int* hotspotY) {
    if (!layer) return;
    layer->sendArgs("kqb_getMouseCustomCursor", id, width, height);
    copyCustomCursor(layer->recvMulti<Bytes, int, int>("kqb_getMouseCustomCursor"), buffer, width, height, hotspotX,
                     hotspotY);
}

// kqb_editCookie: a null among the first six texts goes as "", a null expires as nil.
inline void sendCookieEdit(QueuePair* layer, int id, const BrowserCookie* c, int action, void (*debug)(const char*)) {
    if (!c) {
        debug("kqb_editCookie: no cookie record");
        return;
    }
    if (!layer) return;
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    layer->sendArgs("kqb_editCookie", id, text(c->name), text(c->value), text(c->domain), text(c->path),
                    text(c->creation), text(c->lastAccess), PackStr(c->expires), byteFlag(c->secure),
                    byteFlag(c->httpOnly), action);
}

}  // namespace KQBrowserProxy
