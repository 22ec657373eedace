// libKQStudioRelay: the older kqb_* interface (the 49 operations of libKQPageHost) relayed to the
// browser child over two Boost message queues, frames in shared memory the child writes.
#include "proxy/StudioRelay.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proxy/BoostQueueTransport.h"
#include "proxy/ChildProcess.h"
#include "proxy/CommonCallbacks.h"
#include "proxy/Leftovers.h"
#include "proxy/ShellSupport.h"

#define STUDIO_EXPORT __attribute__((visibility("default")))

// Declared by the interface header; inside this library (the version script keeps them there).
bool callbacksEnabled = false;
DebugFunc debugCallback = nullptr;
GetRequestHeadersFunc getRequestHeaders = nullptr;
GetRequestDataFunc getRequestData = nullptr;

namespace {

std::vector<std::string> cliSwitches;
// Set once the child has reported "ready" and cleared by releaseChannel, so a child that never got
// that far is not sent "end".
bool queueRunning = false;
// One slot for the whole library, not one per browser: a second kqb_getCookies replaces the
// function even if replies to the first are still to come.
CookieFunc currentCookieFunc = nullptr;
KQBrowserProxy::ChildProcess child;
bool stopRegistered = false;

const char* const IPC_CHANNEL_PREFIX = "kqb_proxyChannel-";
const char* const IPC_MODE_FLAG = "--kqBrowserAPIProxy";
const char REQUEST_ERROR_TEXT[] = "Page load system error";  // 22 bytes
constexpr std::chrono::milliseconds readyBound{10000};
constexpr std::chrono::milliseconds exitBound{5000};

void debug(const char* text) {
    if (debugCallback && callbacksEnabled) debugCallback(text);
}

}  // namespace

namespace KQBrowserProxy {
namespace studio {

std::map<int, StudioBrowserData> browserData;
QueuePair* parentToChild = nullptr;

namespace {

// A reference, not a second pointer: clearing either name clears both, and the layer is deleted
// once.
QueuePair*& childToParent = parentToChild;  // one layer carries both directions

// The cast holds because startQueue builds the layer on a BoostQueueTransport. It dereferences
// parentToChild, so callers check that for null first.
BoostQueueTransport& queues() { return static_cast<BoostQueueTransport&>(parentToChild->transport()); }

// Takes down whatever part of a channel exists, so it serves a normal stop, a start that failed
// halfway and a call with nothing to release. The order matters: the child is told to end, the
// queues go, the child is reaped, and only then is its frame memory removed.
void releaseChannel(std::chrono::milliseconds exitWait) {
    if (queueRunning && parentToChild) parentToChild->sendArgs("end");
    std::vector<std::string> names;
    if (parentToChild) {
        // The names are copied out because the transport that knows them is destroyed with the
        // layer on the next line.
        names = {queues().getSendChannelName(), queues().getRecvChannelName()};
        delete parentToChild;
        childToParent = nullptr;
    }
    for (const std::string& name : names)
        if (!name.empty() && !BoostQueueTransport::remove(name)) debug(("Failed to remove " + name).c_str());
    queueRunning = false;
    if (child.pid() != 0) {
        // The id is read before reaping because the frame memory is looked up by it afterwards.
        const pid_t id = child.pid();
        child.reap(exitWait);
        // What a child that was killed could not remove itself; the proxy never removes the
        // frame memory of a live child.
        leftovers::removeFrameMemoryOf(IPC_CHANNEL_PREFIX + std::to_string(getpid()), id);
    }
}

void answerRequestHeaders(const msgpack::object& args) {
    auto [url] = decodeArgs<std::string>(args);
    char mimeType[KQB_MIME_TYPE_SIZE] = {};
    // These values are the answer when the host has no handler or callbacks are off: request 0, an
    // empty type, 22 bytes and status 500. The peer gets a reply in that case too.
    int requestId = 0, size = 22, status = 500;
    if (callbacksEnabled && getRequestHeaders) {
        // The failure values are cleared first, so a host function that leaves an out parameter
        // alone reports 0 and not 22 or 500.
        size = 0;
        status = 0;
        requestId = getRequestHeaders(url.c_str(), mimeType, &size, &status);
        // The host may have filled the whole array; without a terminator the std::string built
        // below would read past its end.
        mimeType[KQB_MIME_TYPE_SIZE - 1] = '\0';
    }
    parentToChild->sendArgs("cb_doGetRequestHeadersFunc", requestId, std::string(mimeType), size, status);
}

void answerRequestData(const msgpack::object& args) {
    auto [requestId, size] = decodeArgs<int, int>(args);
    // The answer must fit in one queue message; a size beyond that comes from a broken peer.
    if (size < 0 || size_t(size) > BoostQueueTransport::maxMessage - 64)
        throw std::length_error("no body of " + std::to_string(size) + " bytes fits in one queue message");
    Bytes body;
    // Zero-filled, so bytes the host function does not write go out as zeros.
    body.data.assign(size_t(size), 0);
    if (callbacksEnabled && getRequestData) {
        getRequestData(requestId, body.data.data(), size);
    } else {
        // The error text is cut to the size asked for and the last byte is made zero. A size of 10
        // yields "Page load" and a zero; a size of 100 leaves zeros after the text; a size of 0
        // touches nothing.
        if (size > 0) std::memcpy(body.data.data(), REQUEST_ERROR_TEXT, std::min<size_t>(size_t(size), 22));
        if (size > 0) body.data[size_t(size) - 1] = 0;
    }
    parentToChild->sendArgs("cb_doGetRequestDataFunc", body);
}

void answerNewWindow(const msgpack::object& args) {
    auto [id, url, userGesture, newId] = decodeArgs<int, PackStr, bool, int>(args);
    // Without a popup callback, or with callbacks off, the popup is blocked and the settings below
    // go out unchanged. The callback gets a pointer to those settings and may alter them before
    // they are sent.
    int action = POPUP_BLOCK;
    KQBBrowserSettings settings{0, 0, 0, 0, 1};
    if (callbacksEnabled) {
        StudioBrowserData& record = browserData[id];
        if (record.popupCallback) action = record.popupCallback(id, url, userGesture, newId, &settings);
    }
    parentToChild->send("cb_doNewWindowFunc", [&](Packer& pk) {
        // The reply has two elements: the action, then the five settings packed together as the
        // second one.
        pk.pack_array(2);
        pk.pack_int(action);
        packArgs(pk, settings.red, settings.green, settings.blue, settings.alpha, settings.offscreen);
    });
}

void answerResizeBuffer(const msgpack::object& args) {
    auto [id, name, width, height] = decodeArgs<int, PackStr, int, int>(args);
    if (!isSharedMemoryName(name.str))
        throw std::invalid_argument("frame memory name \"" + name.str + "\" is not a shared-memory name");
    StudioBrowserData& record = browserData[id];
    // Mapping comes before the new width and height are stored. If it throws, the old mapping
    // stays with its old dimensions and no answer is sent. A null name drops the memory held for
    // this browser.
    record.pixelMemory.openRead(name.isNull ? std::string() : name.str);
    record.image.width = width;
    record.image.height = height;
    // Sent last, so the child hears back only after the new memory and dimensions are in place.
    parentToChild->sendArgs("cb_resizeBuffer");
}

}  // namespace

// Returns true with a child that has reported ready. A child that is still alive is reused with
// its channel and only loses its browsers; otherwise the remains of the old channel are cleared
// and a new child is started. Each failure after the queues exist goes through releaseChannel, so
// a later call starts from nothing.
bool startQueue(const std::string& path) {
    if (queueRunning) {
        if (child.alive()) {
            kqb_destroyAllBrowsers();
            return true;
        }
        // The child has died: its browsers are gone, and a new child takes its place.
        browserData.clear();
    }
    // A channel left by a start that failed, or by a child that died, is replaced.
    releaseChannel(std::chrono::milliseconds(0));
    // What killed hosts and children of this user left behind.
    leftovers::removeSharedMemory(IPC_CHANNEL_PREFIX);
    // The process id keeps two hosts of the same user apart: process 1234 uses
    // "kqb_proxyChannel-1234".
    const std::string channel = IPC_CHANNEL_PREFIX + std::to_string(getpid());
    if (!stopRegistered) {
        // Registered once however often the queue is started. The handler runs before the
        // destructors of this library's globals, which were built earlier, so child and
        // browserData still exist when it does.
        std::atexit(stopQueue);
        stopRegistered = true;
    }
    std::unique_ptr<BoostQueueTransport> transport;
    try {
        transport = BoostQueueTransport::create(channel);
    } catch (const boost::interprocess::interprocess_exception& error) {
        debug((std::string("Failed to set up IPC channels: ") + error.what()).c_str());
        // Nothing needs undoing here: the old channel is already released and no child has been
        // started.
        return false;
    }
    // A child that has died ends every wait and every send into a full queue.
    transport->setPeerCheck([] { return child.alive(); });
    parentToChild = new QueuePair(channel, std::move(transport), handleMessage, debug);

    // The queues exist before the child does, because the child is handed their channel name on
    // its command line.
    const int error = child.start(path, IPC_MODE_FLAG, channel);
    if (error != 0) {
        debug(("Failed to start child process for API proxy: " + path + " Error: " + std::to_string(error)).c_str());
        releaseChannel(std::chrono::milliseconds(0));
        return false;
    }
    // Waits up to ten seconds. A child that dies sooner ends the wait through the peer check set
    // above.
    if (!parentToChild->waitForMessage("ready", readyBound)) {
        debug("The browser child did not get ready");
        releaseChannel(std::chrono::milliseconds(0));
        return false;
    }
    queueRunning = true;
    return true;
}

// Also runs as the exit handler, where an escaping exception would terminate the process, so
// errors become debug text. A second call finds no channel and no child and does nothing. The
// child gets five seconds to exit, where failed starts allow none.
void stopQueue() {
    try {
        releaseChannel(exitBound);
    } catch (const std::exception& error) {
        debug((std::string("Error while stopping the browser child: ") + error.what()).c_str());
    }
}

// Called by the message layer for what the child sends. Callbacks handled by the shared code are
// tried first, then the four that only this relay answers; false tells the caller that the name is
// unknown.
bool handleMessage(UnpackedMessage& message) {
    if (handleCommonCallback(message, browserData, callbacksEnabled, debug, currentCookieFunc)) return true;
    const std::string& name = message.name;
    if (name == "cb_doGetRequestHeadersFunc")
        answerRequestHeaders(message.args);
    else if (name == "cb_doGetRequestDataFunc")
        answerRequestData(message.args);
    else if (name == "cb_doNewWindowFunc")
        answerNewWindow(message.args);
    else if (name == "cb_resizeBuffer")
        answerResizeBuffer(message.args);
    else
        return false;
    return true;
}

// Reads the frame straight from shared memory without asking the child. Byte 0 is the "new frame"
// flag and the pixels begin at byte 4. An empty image means no memory, no new frame (unless force
// is set) or a size that does not match. An unknown id gets a fresh record, whose data() is null.
KQBImage recvImageData(int browserId, bool force) {
    const KQBImage empty{nullptr, 0, 0};
    StudioBrowserData& record = browserData[browserId];
    unsigned char* p = record.pixelMemory.data();
    if (!p) return empty;
    // The acquire load keeps the later pixel reads from moving ahead of the flag.
    if (!force && __atomic_load_n(reinterpret_cast<signed char*>(p), __ATOMIC_ACQUIRE) == 0) return empty;
    // Cleared before the host reads the pixels, so a frame the child finishes after this point
    // raises the flag again and is picked up by a later call.
    __atomic_store_n(reinterpret_cast<signed char*>(p), static_cast<signed char>(0), __ATOMIC_RELAXED);
    // The mapping must hold exactly the pixels plus the four leading bytes: 640 x 480 needs
    // 1228804. The product is taken in 64 bits because int would overflow for large frames, and
    // negative dimensions are tested separately because the unsigned casts turn -1 into
    // 4294967295.
    if (uint64_t(record.pixelMemory.size()) !=
        uint64_t(uint32_t(record.image.width)) * uint64_t(uint32_t(record.image.height)) * 4 + 4 ||
        record.image.width < 0 || record.image.height < 0) {
        debug("Pixel buffer size mismatch");
        return empty;
    }
    // The pointer leads into the mapping and nothing is copied, so it is valid only until a resize
    // message replaces the mapping or the browser's record is erased.
    return KQBImage{p + 4, record.image.width, record.image.height};
}

}  // namespace studio
}  // namespace KQBrowserProxy

using namespace KQBrowserProxy;
using namespace KQBrowserProxy::studio;

namespace {

template <typename R, typename F>
R guarded(const char* operation, R fallback, F&& body) noexcept {
    return KQBrowserProxy::guarded(debug, operation, fallback, std::forward<F>(body));
}

template <typename F>
void guarded(const char* operation, F&& body) noexcept {
    KQBrowserProxy::guarded(debug, operation, std::forward<F>(body));
}

// Sends one message and waits for no reply; without a channel it does nothing. Callers pass
// __func__, so the name of the exported function is also the message name the child receives, and
// renaming one changes the protocol.
template <typename... T>
void relay(const char* operation, const T&... values) {
    guarded(operation, [&] {
        if (parentToChild) parentToChild->sendArgs(operation, values...);
    });
}

// Turns null into an empty string, whereas PackStr keeps null apart from empty. kqb_init uses this
// one, so the child can't tell a missing path from an empty one.
std::string text(const char* t) { return t ? std::string(t) : std::string(); }

}  // namespace

extern "C" {

STUDIO_EXPORT void kqb_noop(void) {}

STUDIO_EXPORT void kqb_memcpy(void* dst, const void* src, int n) {
    if (n <= 0 || !dst || !src) return;
    std::memcpy(dst, src, size_t(n));
}

STUDIO_EXPORT void kqb_free(void* p) {
    if (p) std::free(p);
}

STUDIO_EXPORT const char* kqb_getVersion(void) {
    return guarded(__func__, static_cast<const char*>(nullptr), [] {
        // Built on the first call as "62.0.3202.94" and kept until the library's statics are
        // destroyed, so the returned pointer outlives the call. The host must not pass it to
        // kqb_free.
        static const std::string version = std::to_string(62) + "." + std::to_string(0) + "." +
                                           std::to_string(3202) + "." + std::to_string(94);
        return version.c_str();
    });
}

STUDIO_EXPORT void kqb_setDebugFunc(DebugFunc func) { debugCallback = func; }
// Gates the debug function as well as the other callbacks: debug text raised while this is off is
// dropped.
STUDIO_EXPORT void kqb_setCallbacksEnabled(bool enabled) { callbacksEnabled = byteFlag(enabled); }
STUDIO_EXPORT void kqb_localRequestFuncs(GetRequestHeadersFunc headers, GetRequestDataFunc data) {
    getRequestHeaders = headers;
    getRequestData = data;
}

STUDIO_EXPORT void kqb_addCLISwitch(const char* switchText) {
    guarded(__func__, [&] {
        // Only stored here; the child gets the list in the next kqb_init. The list is not emptied,
        // so a later kqb_init sends the same switches again.
        if (switchText) cliSwitches.push_back(switchText);
    });
}

STUDIO_EXPORT bool kqb_init(KQBInitSettings s) {
    return guarded(__func__, false, [&] {
        if (!s.subprocessFile) {
            debug("kqb_init: no subprocessFile names the browser child");
            return false;
        }
        if (!startQueue(s.subprocessFile)) return false;
        // The switches go out ahead of the kqb_init message, so they have arrived when the child
        // handles it. Only kqb_init has a reply, and a missing one counts as failure.
        for (const std::string& sw : cliSwitches) parentToChild->sendArgs("kqb_addCLISwitch", sw);
        parentToChild->sendArgs("kqb_init", text(s.dataPath), text(s.localePath), text(s.subprocessFile),
                                text(s.userAgent), text(s.logFile), s.debugPort, s.multiThreaded);
        return parentToChild->recv<bool>("kqb_init").value_or(false);
    });
}

STUDIO_EXPORT void kqb_shutdown(void) {
    guarded(__func__, [] {
        // The name is spelled out because __func__ inside a lambda would give "operator()" instead
        // of the exported name.
        if (parentToChild) parentToChild->sendArgs("kqb_shutdown");
        stopQueue();
    });
}

STUDIO_EXPORT void kqb_tick(void) {
    guarded(__func__, [] {
        // Passes the child's waiting messages to handleMessage, so host callbacks run inside this
        // call.
        if (parentToChild) parentToChild->processUnread(false);
    });
}

STUDIO_EXPORT int kqb_numBrowsers(void) {
    return guarded(__func__, 0, [] { return ask(parentToChild, "kqb_numBrowsers", 0); });
}

STUDIO_EXPORT int kqb_createBrowser(KQBBrowserSettings s) {
    return guarded(__func__, 0, [&] { return ask(parentToChild, "kqb_createBrowser", 0, s.red, s.green, s.blue, s.alpha, s.offscreen); });
}

STUDIO_EXPORT void kqb_destoryBrowser(int id) {
    guarded(__func__, [&] {
        if (parentToChild) parentToChild->sendArgs("kqb_destoryBrowser", id);
        // Drops the browser's callbacks and its frame mapping, which ends the life of image
        // pointers taken from kqb_getImage for this id.
        browserData.erase(id);
    });
}

STUDIO_EXPORT void kqb_destroyAllBrowsers(void) {
    guarded(__func__, [] {
        if (parentToChild) parentToChild->sendArgs("kqb_destroyAllBrowsers");
        browserData.clear();
    });
}

STUDIO_EXPORT void kqb_setReadyCallback(int id, ReadyFunc func) {
    guarded(__func__, [&] {
        // Stored before the message goes out, so the callback is in place when the child answers.
        // The kqb_register functions below store theirs without telling the child.
        browserData[id].readyCallback = func;
        if (parentToChild) parentToChild->sendArgs("kqb_setReadyCallback", id);
    });
}

STUDIO_EXPORT void kqb_resize(int id, int width, int height) { relay(__func__, id, width, height); }
STUDIO_EXPORT void kqb_setOverlay(int id, int overlayId) { relay(__func__, id, overlayId); }

STUDIO_EXPORT KQBImage kqb_getImage(int id, bool force) {
    return guarded(__func__, KQBImage{nullptr, 0, 0}, [&] { return recvImageData(id, byteFlag(force)); });
}

STUDIO_EXPORT void kqb_goToURL(int id, const char* url, bool force) {
    relay(__func__, id, PackStr(url), byteFlag(force));
}
STUDIO_EXPORT void kqb_goToHTML(int id, const char* html, const char* url) {
    relay(__func__, id, PackStr(html), PackStr(url));
}

STUDIO_EXPORT char* kqb_getURL(int id) {
    return guarded(__func__, static_cast<char*>(nullptr), [&]() -> char* {
        if (!parentToChild) return nullptr;
        parentToChild->sendArgs("kqb_getURL", id);
        std::optional<PackStr> url = parentToChild->recv<PackStr>("kqb_getURL");
        if (!url || url->isNull) return nullptr;
        // The extra byte carries the terminator. The copy belongs to the host, which releases it
        // with kqb_free; null stands for no channel, no reply, a nil URL or failed allocation.
        char* copy = static_cast<char*>(std::malloc(url->str.size() + 1));
        if (copy) std::memcpy(copy, url->str.c_str(), url->str.size() + 1);
        return copy;
    });
}

STUDIO_EXPORT bool kqb_canNav(int id, int direction) {
    return guarded(__func__, false, [&] { return ask(parentToChild, "kqb_canNav", false, id, direction); });
}

STUDIO_EXPORT void kqb_doNav(int id, int direction) { relay(__func__, id, direction); }
STUDIO_EXPORT void kqb_setZoom(int id, double level) { relay(__func__, id, level); }

STUDIO_EXPORT bool kqb_isLoading(int id) {
    return guarded(__func__, false, [&] { return ask(parentToChild, "kqb_isLoading", false, id); });
}

STUDIO_EXPORT void kqb_changeLoading(int id, int command) { relay(__func__, id, command); }
STUDIO_EXPORT void kqb_showDevTools(int id, bool show) { relay(__func__, id, byteFlag(show)); }
STUDIO_EXPORT void kqb_setFocused(int id, bool focused) { relay(__func__, id, byteFlag(focused)); }
STUDIO_EXPORT void kqb_mouseMove(int id, float x, float y) { relay(__func__, id, x, y); }
STUDIO_EXPORT void kqb_mouseButton(int id, int button, bool down, int clickCount) {
    relay(__func__, id, button, byteFlag(down), clickCount);
}
STUDIO_EXPORT void kqb_mouseScroll(int id, int dx, int dy) { relay(__func__, id, dx, dy); }
STUDIO_EXPORT void kqb_keyEvent(int id, bool down, int keyCode) { relay(__func__, id, byteFlag(down), keyCode); }
STUDIO_EXPORT void kqb_characterEvent(int id, int character, int keyCode) { relay(__func__, id, character, keyCode); }
STUDIO_EXPORT void kqb_evalJS(int id, const char* script, const char* scriptURL) {
    relay(__func__, id, PackStr(script), PackStr(scriptURL));
}

STUDIO_EXPORT void kqb_registerConsoleCallback(int id, ConsoleFunc func) {
    guarded(__func__, [&] { browserData[id].consoleCallback = func; });
}
STUDIO_EXPORT void kqb_registerJSCallback(int id, ForwardJSCallFunc func) {
    guarded(__func__, [&] { browserData[id].jsCallback = func; });
}
STUDIO_EXPORT void kqb_registerChangeCallback(int id, ChangeFunc func) {
    guarded(__func__, [&] { browserData[id].changeCallback = func; });
}
STUDIO_EXPORT void kqb_registerDialogCallback(int id, DisplayDialogFunc func) {
    guarded(__func__, [&] { browserData[id].dialogCallback = func; });
}
STUDIO_EXPORT void kqb_registerContextMenuCallback(int id, ShowContextMenuFunc func) {
    guarded(__func__, [&] { browserData[id].contextMenuCallback = func; });
}
STUDIO_EXPORT void kqb_registerPopupCallback(int id, NewWindowFunc func) {
    guarded(__func__, [&] { browserData[id].popupCallback = func; });
}

STUDIO_EXPORT int kqb_getMouseCursor(int id, int* width, int* height) {
    return guarded(__func__, 0, [&] { return askMouseCursor(parentToChild, id, width, height); });
}

STUDIO_EXPORT void kqb_getMouseCustomCursor(int id, void* buffer, int width, int height, int* hotspotX, int* hotspotY) {
    guarded(__func__, [&] { askMouseCustomCursor(parentToChild, id, buffer, width, height, hotspotX, hotspotY); });
}

STUDIO_EXPORT void kqb_sendDialogResults(int id, bool ok, const char* t, const char* password) {
    relay(__func__, id, byteFlag(ok), PackStr(t), PackStr(password));
}
STUDIO_EXPORT void kqb_sendContextMenuResults(int id, int commandId) { relay(__func__, id, commandId); }
STUDIO_EXPORT void kqb_sendCommandToFocusedFrame(int id, int command) { relay(__func__, id, command); }

STUDIO_EXPORT void kqb_getCookies(int id, CookieFunc func) {
    guarded(__func__, [&] {
        // Set before the request is sent, so the first cookie that comes back already finds its
        // receiver.
        currentCookieFunc = func;
        if (parentToChild) parentToChild->sendArgs("kqb_getCookies", id);
    });
}

STUDIO_EXPORT void kqb_editCookie(int id, BrowserCookie* cookie, int action) {
    guarded(__func__, [&] { sendCookieEdit(parentToChild, id, cookie, action, debug); });
}

STUDIO_EXPORT void kqb_clearCookies(int id) { relay(__func__, id); }

}  // extern "C"
