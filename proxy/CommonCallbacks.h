#pragma once
// The callback messages both relays handle alike: debug text, the per-browser callbacks that the
// gate holds, and the cookie listing that it does not. Records is a map from browser id to the
// library's own record type.

#include <string>

#include "kqb/kqb_types.h"
#include "proxy/Message.h"

namespace KQBrowserProxy {

inline char* mutableText(const PackStr& text) { return text.isNull ? nullptr : const_cast<char*>(text.str.c_str()); }

// True when the message was one of these (and was dealt with). Raises the decoder's error for a
// payload of the wrong shape.
template <typename Records>
bool handleCommonCallback(const UnpackedMessage& message, Records& browserData, bool callbacksEnabled,
                          void (*debug)(const char*), CookieFunc cookieFunc) {
    const std::string& name = message.name;
    const msgpack::object& args = message.args;
    // The record is made only once the gate is passed.
    auto record = [&](int id) { return callbacksEnabled ? &browserData[id] : nullptr; };

    if (name == "cb_doMessageFunc") {
        auto [text] = decodeArgs<PackStr>(args);
        debug(text);
    } else if (name == "cb_doReadyFunc") {
        auto [id] = decodeArgs<int>(args);
        if (auto* b = record(id); b && b->readyCallback) b->readyCallback(id);
    } else if (name == "cb_doConsoleFunc") {
        auto [id, text, source, line] = decodeArgs<int, PackStr, PackStr, int>(args);
        if (auto* b = record(id); b && b->consoleCallback) b->consoleCallback(id, text, source, line);
    } else if (name == "cb_doForwardJSCallFunc") {
        auto [id, callbackId, data, length] = decodeArgs<int, int, PackStr, int>(args);
        if (auto* b = record(id); b && b->jsCallback) b->jsCallback(id, callbackId, data, length);
    } else if (name == "cb_doChangeFunc") {
        auto [id, type, json] = decodeArgs<int, int, PackStr>(args);
        if (auto* b = record(id); b && b->changeCallback) b->changeCallback(id, type, json);
    } else if (name == "cb_doDisplayDialogFunc") {
        auto [id, type, text, prompt, url] = decodeArgs<int, int, PackStr, PackStr, PackStr>(args);
        if (auto* b = record(id); b && b->dialogCallback) b->dialogCallback(id, type, text, prompt, url);
    } else if (name == "cb_doShowContextMenuFunc") {
        auto [id, json, x, y, origin] = decodeArgs<int, PackStr, int, int, int>(args);
        if (auto* b = record(id); b && b->contextMenuCallback) b->contextMenuCallback(id, json, x, y, origin);
    } else if (name == "cb_getCookies") {
        auto [cname, value, domain, path, creation, lastAccess, expires, secure, httpOnly] =
            decodeArgs<PackStr, PackStr, PackStr, PackStr, PackStr, PackStr, PackStr, bool, bool>(args);
        if (cookieFunc) {
            BrowserCookie cookie{mutableText(cname),      mutableText(value),      mutableText(domain),
                                 mutableText(path),       mutableText(creation),   mutableText(lastAccess),
                                 mutableText(expires),    secure,                  httpOnly};
            cookieFunc(&cookie);
        }
    } else if (name == "cb_getCookies_end") {
        if (cookieFunc) cookieFunc(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace KQBrowserProxy
