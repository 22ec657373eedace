/*
 * Registers host callbacks for ids 0 to 3 that read the text they receive, so that a bad pointer
 * or a missing terminator shows while the input runs. Reads are added to one shared sink, which
 * keeps them from being optimised away. KQB_FUZZ_STUDIO selects the callback signatures, the
 * registration calls and the frame header size together. The relay API's types must be declared
 * before this header is included.
 */
#pragma once
// The host side of the fuzz target: callbacks that read everything they are handed.

#include <cstring>
#include <string>

namespace kqbfuzz {

inline std::string channel() { return "kqb_proxyChannel-fuzz"; }
inline std::string frameName() { return channel() + "-frame"; }
#ifdef KQB_FUZZ_STUDIO
// Agrees with the scripted child's "flagshm" memory, where byte 0 is the flag and filling starts
// at byte 4.
constexpr size_t frameLayoutHeader = 4;
#else
// Agrees with the scripted child's "shm" memory: 8 bytes of data size, then a 4-byte counter, then
// pixels.
constexpr size_t frameLayoutHeader = 12;
#endif

// Volatile, so the compiler must carry out each update and therefore the reads that feed it.
volatile size_t sink = 0;
inline void read(const char* text) {
    if (text) sink = sink + std::strlen(text);
}
inline void touch(const KQBImage& image) {
    if (!image.pixels) return;
    const auto* p = static_cast<const unsigned char*>(image.pixels);
    // Widened before multiplying, so large dimensions do not overflow int.
    const size_t n = size_t(image.width) * size_t(image.height) * 4;
    // Samples every 61st byte to stay quick on large images, then the last byte, where a mapping
    // that is too short would fail. A 2 by 2 image has n = 16 and reads bytes 0 and 15.
    for (size_t i = 0; i < n; i += 61) sink = sink + p[i];
    if (n) sink = sink + p[n - 1];
}

inline void onDebug(const char* t) { read(t); }
inline void onReady(int) {}
inline void onConsole(int, const char* m, const char* s, int) { read(m), read(s); }
inline void onJS(int, int, const char* d, int) { read(d); }
inline void onChange(int, int, const char* j) { read(j); }
inline void onDialog(int, int, const char* a, const char* b, const char* c) { read(a), read(b), read(c); }
inline void onMenu(int, const char* j, int, int, int) { read(j); }
inline void onCookie(BrowserCookie* c) {
    if (!c) return;
    read(c->name), read(c->value), read(c->domain), read(c->path), read(c->creation), read(c->lastAccess),
        read(c->expires);
}
#ifdef KQB_FUZZ_STUDIO
inline int onPopup(int, const char* url, bool, int, KQBBrowserSettings* s) {
    read(url);
    s->red = 1;
    return 3;
}
inline int onHeaders(const char* url, char* mime, int* size, int* status) {
    read(url);
    std::strcpy(mime, "text/plain");
    *size = 3;
    *status = 200;
    return 1;
}
inline void onData(int, void* buffer, int size) {
    // Fills the full stated size, so a shorter buffer is overrun visibly. The test also keeps a
    // negative size from becoming a huge size_t.
    if (size > 0) std::memset(buffer, 'x', size_t(size));
}
#else
inline void onPopup(int, int, const char* url) { read(url); }
inline void onNav(int, int, int, int, const char* url) { read(url); }
inline void onRequest(int, const char* url) { read(url); }
#endif

// Runs before each input: the library's records are cleared after each one.
inline void setUpHostOnce() {
    kqb_setDebugFunc(onDebug);
    kqb_setCallbacksEnabled(true);
    kqb_getCookies(1, onCookie);
#ifdef KQB_FUZZ_STUDIO
    kqb_localRequestFuncs(onHeaders, onData);
#else
    kqb_setLocalRequestHandler(onRequest);
#endif
    // The seeds' small ids fall in this range; this loop registers nothing for an id of 4 or more.
    for (int id = 0; id < 4; ++id) {
        kqb_setReadyCallback(id, onReady);
        kqb_registerConsoleCallback(id, onConsole);
        kqb_registerJSCallback(id, onJS);
        kqb_registerChangeCallback(id, onChange);
        kqb_registerDialogCallback(id, onDialog);
        kqb_registerContextMenuCallback(id, onMenu);
#ifdef KQB_FUZZ_STUDIO
        kqb_registerPopupCallback(id, onPopup);
#else
        kqb_registerPopupCallback(id, 3, onPopup, KQBBrowserSettings{1, 2, 3, 4, 1});
        kqb_registerNavStateCallback(id, onNav);
#endif
    }
}

}  // namespace kqbfuzz
