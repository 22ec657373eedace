// libKQPageRelay: the newer kqb_* interface relayed to the browser child over the FIFO channel.
#include "proxy/PageRelay.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orm/Exception.h"
#include "orm/LogSystem.h"
#include "proxy/ChildProcess.h"
#include "proxy/CommonCallbacks.h"
#include "proxy/ShellSupport.h"
#include "proxy/FifoTransport.h"
#include "proxy/Leftovers.h"

// The gate for callbacks and debug text. While it is false, callback messages are still decoded,
// so a malformed payload still raises, but nothing is delivered and no record is made for them.
bool callbacksEnabled = false;
DebugFunc debugCallback = nullptr;
NewRequestFunc newRequestHandler = nullptr;
// Collected before kqb_init, which sends them to the child, and emptied by kqb_shutdown.
std::vector<std::string> cliSwitches;

namespace KQBrowserProxy {

bool everLoaded = false;
// True only between the child's "ready" and the release of the channel. releaseChannel reads it to
// decide whether the child is to be sent "end".
bool queueRunning = false;
ChildProcess child;
// Owned here: startQueue creates it and releaseChannel deletes it and sets it back to null. The
// exports test it before sending, because they can be called before kqb_init or after
// kqb_shutdown.
QueuePair* ipc = nullptr;
Orm::Logger log("ShellSystem");
// Indexing with [] creates a missing record, so callbacks can be registered for an id before any
// message about it arrives. Lookups that must not create one use find.
std::map<int, BrowserData> browserData;
// One receiver for all browsers: a second kqb_getCookies also redirects what is still to come from
// an earlier listing.
CookieFunc currentCookieFunc = nullptr;
const char* IPC_CHANNEL_PREFIX = "kqb_proxyChannel-";
const char* IPC_MODE_FLAG = "--kqBrowserAPIProxy";

namespace {

bool stopRegistered = false;

const char* orEmpty(const PackStr& text) { return text.isNull ? "" : text.str.c_str(); }

// Attaches a browser's record to the frame memory that the child announced. Every refusal or
// failure leaves the record with a size of 0x0, so an old size is never paired with other memory.
void connectFrameMemory(int browserId, const PackStr& name, int width, int height) {
    BrowserData& record = browserData[browserId];
    // Negative sizes first: the product of two non-negative ints always fits in 64 bits.
    if (width < 0 || height < 0 || int64_t(width) * int64_t(height) > (INT_MAX - 4) / 4) {
        record.pixelMemory.close();
        record.image.width = record.image.height = 0;
        debug(("Refused frame memory of " + std::to_string(width) + "x" + std::to_string(height) +
               " for browser " + std::to_string(browserId))
                  .c_str());
        return;
    }
    if (!isSharedMemoryName(name.str)) {
        record.pixelMemory.close();
        record.image.width = record.image.height = 0;
        debug(("Refused frame memory name \"" + name.str + "\" for browser " + std::to_string(browserId)).c_str());
        return;
    }
    try {
        // connect puts the "/" in front itself.
        record.pixelMemory.connect(name.str.empty() || name.str[0] != '/' ? name.str : name.str.substr(1));
        // The size is stored only after connect has succeeded, since getImageData checks the
        // mapped size against it.
        record.image.width = width;
        record.image.height = height;
    } catch (const Orm::Exception&) {
        record.image.width = record.image.height = 0;
    }
}

}  // namespace

// Sends "end" to a connected child, closes the channel (removing its FIFOs) and reaps the child
// with a bound.
static void releaseChannel(std::chrono::milliseconds exitWait = exitBound);

// Returns true only with a connected child that has no browsers left over. A live child is reused
// after its browsers are destroyed; otherwise the old channel is released, leftovers are swept,
// and a new channel and child are made. Each failure after the channel exists releases it again,
// so a later call can start afresh.
bool startQueue(const std::string& path) {
    if (!everLoaded) {
        log.debug("--First load--");
        everLoaded = true;
    }
    log.debug("Starting up queue");
    if (queueRunning) {
        if (ipc->connected()) {
            kqb_destroyAllBrowsers();
            // The destroy call exchanges messages with the child and may be what reveals that it
            // died, hence the second look at the connection.
            if (ipc && ipc->connected()) return true;
        }
        // The child has died: its browsers are gone, and a new child takes its place.
        log.info("The browser child is gone; starting a new one");
        browserData.clear();
    }
    // A channel left by a start that failed, or by a child that died, goes first.
    releaseChannel();
    // What killed hosts and children of this user left behind.
    leftovers::removeChannelFifos(IPC_CHANNEL_PREFIX);
    leftovers::removeSharedMemory(IPC_CHANNEL_PREFIX);

    // Prefix plus this process's id, for example "kqb_proxyChannel-4321". The leftovers sweep
    // parses the id back out of this form, so the two must change together.
    const std::string channel = IPC_CHANNEL_PREFIX + std::to_string(getpid());
    // atexit adds an entry at each call, so the flag keeps repeated starts from registering
    // stopQueue again.
    if (!stopRegistered) {
        std::atexit(stopQueue);
        stopRegistered = true;
    }
    std::unique_ptr<FifoChannelTransport> transport;
    try {
        // The FIFOs must exist before the child is started, because the child opens them by name
        // and does not make them.
        transport = std::make_unique<FifoChannelTransport>(channel);
    } catch (const Orm::Exception& error) {
        debug((std::string("Failed to set up IPC channels: ") + error.what()).c_str());
        return false;
    }
    // Taken before the move: the QueuePair then owns the transport, but watchPeer is still needed
    // once the child has an exit descriptor.
    FifoChannelTransport& fifos = *transport;
    ipc = new QueuePair(channel, std::move(transport), handleMessage, debug);

    const int error = child.start(path, IPC_MODE_FLAG, channel);
    if (error != 0) {
        debug(("Failed to start child process for API proxy: " + path + " Error: " + std::to_string(error)).c_str());
        // A bound of 0, since there is no orderly exit to wait for. queueRunning is still false,
        // so no "end" is sent either.
        releaseChannel(std::chrono::milliseconds(0));
        return false;
    }
    // The child's exit ends the channel even when a process it started still holds its FIFOs.
    if (child.exitFd() >= 0) fifos.watchPeer(child.exitFd());
    // alive does not reap, so the exit status stays available for releaseChannel to collect.
    ipc->setPeerCheck([] { return child.alive(); });
    log.debug("Pid", static_cast<int>(child.pid()), "for", path, IPC_MODE_FLAG, channel);

    log.debug("waiting for ready");
    if (!ipc->waitForMessage("ready", readyBound)) {
        debug("The browser child did not get ready");
        releaseChannel(std::chrono::milliseconds(0));
        return false;
    }
    log.debug("ready received");
    // Set last, so that the failure paths above release the channel without sending "end" to a
    // child that never reported ready.
    queueRunning = true;
    return true;
}

// Each step tests whether there is something to release, so a start, a shutdown and the exit
// handler can all come through here, in any order and repeatedly.
static void releaseChannel(std::chrono::milliseconds exitWait) {
    if (queueRunning && ipc) ipc->sendArgs("end");
    // Must come before the reap: the transport watches the child's exit descriptor, which is valid
    // only until then.
    delete ipc;
    ipc = nullptr;
    queueRunning = false;
    if (child.pid() != 0) {
        // Kept for the cleanup below, which needs the id after the child has been reaped.
        const pid_t id = child.pid();
        const int status = child.reap(exitWait);
        // This is the raw status word of waitpid, so an exit code of 3 is logged as 768 and a
        // death by SIGKILL as 9.
        log.debug("Child process exited with code", status);
        // What a child that was killed could not remove itself.
        leftovers::removeFrameMemoryOf(IPC_CHANNEL_PREFIX + std::to_string(getpid()), id);
    }
}

// Also runs as the exit handler, where an escaping exception would terminate the process, so
// errors end as debug text.
void stopQueue() {
    try {
        releaseChannel();
        Orm::LogSystem::instance().close();
    } catch (const std::exception& error) {
        debug((std::string("Error while stopping the browser child: ") + error.what()).c_str());
    }
}

// The QueuePair's handler for messages from the child. The shared callbacks are tried first, then
// those of this library; false means that the name is unknown to both. A payload of the wrong
// shape raises from decodeArgs.
bool handleMessage(UnpackedMessage& message) {
    if (handleCommonCallback(message, browserData, callbacksEnabled, debug, currentCookieFunc)) return true;
    const std::string& name = message.name;
    const msgpack::object& args = message.args;
    auto record = [](int id) -> BrowserData* { return callbacksEnabled ? &browserData[id] : nullptr; };

    if (name == "cb_doNewWindowFunc") {
        auto [id, newId, url] = decodeArgs<int, int, PackStr>(args);
        if (BrowserData* b = record(id); b && b->popupCallback) b->popupCallback(id, newId, url);
    } else if (name == "cb_doNavStateFunc") {
        // An absent URL reaches this callback as "", whereas the popup callback above gets a null
        // pointer for it.
        auto [id, back, forward, loading, url] = decodeArgs<int, int, int, int, PackStr>(args);
        if (BrowserData* b = record(id); b && b->navStateCallback)
            b->navStateCallback(id, back, forward, loading, orEmpty(url));
    } else if (name == "cb_doNewRequestFunc") {
        // Decoded as std::string, so a nil URL raises here instead of passing as an absent text.
        auto [requestId, url] = decodeArgs<int, std::string>(args);
        // Without a handler the request gets no answer from here. The debug text is itself gated,
        // so it appears only when the gate is open and the handler is missing.
        if (callbacksEnabled && newRequestHandler)
            newRequestHandler(requestId, url.c_str());
        else
            debug("No request handler");
    } else if (name == "cb_bufferNew") {
        // Frame memory ignores the gate: the record has to follow the child's buffers even while
        // callbacks are off, or kqb_getImage would have nothing to read later.
        auto [id, shmName, width, height] = decodeArgs<int, PackStr, int, int>(args);
        connectFrameMemory(id, shmName, width, height);
    } else if (name == "cb_bufferFree") {
        // The name is decoded only to check the payload's shape; the record's current memory is
        // closed whatever name was sent.
        auto [id, shmName] = decodeArgs<int, PackStr>(args);
        (void)shmName;
        BrowserData& b = browserData[id];
        b.pixelMemory.close();
        b.image.width = b.image.height = 0;
    } else {
        return false;
    }
    return true;
}

// Returns a view into the shared memory, not a copy. It lasts only until the record's memory is
// replaced, closed or erased, which handling a message or destroying the browser can do. An empty
// image means no browser, no memory, no new frame or a wrong size.
KQBImage getImageData(int browserId, bool force) {
    const KQBImage empty{nullptr, 0, 0};
    auto it = browserData.find(browserId);
    if (it == browserData.end()) return empty;
    BrowserData& record = it->second;
    const Orm::Memory<uint8_t> area = record.pixelMemory.memory();
    // The memory begins with a 4-byte frame counter, followed by the pixels at 4 bytes each.
    if (!area || area.size < 4) return empty;
    // Acquire: the pixels are read after the counter that the child published after them.
    const int32_t counter = __atomic_load_n(reinterpret_cast<const int32_t*>(area.data), __ATOMIC_ACQUIRE);
    if (!force && counter == record.lastFrameCounter) return empty;
    // Stored before the size check, so a mismatched frame is reported once and not again at each
    // unforced poll.
    record.lastFrameCounter = counter;
    // A 2x2 image needs exactly 2 * 2 * 4 + 4 = 20 bytes. The product is taken in 64 bits so that
    // it cannot wrap.
    if (area.size != uint64_t(record.image.width) * uint64_t(record.image.height) * 4 + 4) {
        debug("Pixel buffer size mismatch");
        return empty;
    }
    return KQBImage{area.data + 4, record.image.width, record.image.height};
}

}  // namespace KQBrowserProxy

using namespace KQBrowserProxy;

void debug(const char* text) {
    if (debugCallback && callbacksEnabled) debugCallback(text);
}

namespace {

// Can raise when the file does not open; the caller turns that into a debug text.
void enableKQLogging() { Orm::LogSystem::instance().openFile("proxyShell.log", "shell"); }

// No exception leaves an export: it becomes one debug text and the "did nothing" result.
template <typename R, typename F>
R guarded(const char* operation, R fallback, F&& body) noexcept {
    return KQBrowserProxy::guarded(debug, operation, fallback, std::forward<F>(body));
}

template <typename F>
void guarded(const char* operation, F&& body) noexcept {
    KQBrowserProxy::guarded(debug, operation, std::forward<F>(body));
}

// Sends one message without waiting for an answer, or drops the call when there is no channel.
// Callers pass __func__, so an export's name is also its name in the protocol. Exports that send
// from inside a lambda spell the name out, because __func__ there would be "operator()".
template <typename... T>
void relay(const char* operation, const T&... values) {
    guarded(operation, [&] {
        if (ipc) ipc->sendArgs(operation, values...);
    });
}

// Handles what has already arrived without waiting. The user's callbacks run inside this call.
void runOnePass() {
    if (ipc) ipc->processUnread(false);
}

}  // namespace

extern "C" {

KQB_RELAY_EXPORT void kqb_noop(void) {}

KQB_RELAY_EXPORT void kqb_memcpy(void* dst, const void* src, int n) {
    // A negative n must be stopped here, as its conversion to size_t would give a huge length.
    if (n <= 0 || !dst || !src) return;
    std::memcpy(dst, src, size_t(n));
}

// The counterpart of kqb_flatColorTexture, whose pixels come from malloc in this library.
KQB_RELAY_EXPORT void kqb_free(void* p) {
    if (p) std::free(p);
}

KQB_RELAY_EXPORT const char* kqb_getVersion(void) {
    return guarded(__func__, static_cast<const char*>(nullptr), [] {
        // Static, so the returned pointer to "74.0.3729.157" stays valid after the call; the
        // caller must not free it.
        static const std::string version = std::to_string(74) + "." + std::to_string(0) + "." +
                                           std::to_string(3729) + "." + std::to_string(157);
        return version.c_str();
    });
}

KQB_RELAY_EXPORT void kqb_setDebugFunc(DebugFunc func) { debugCallback = func; }
KQB_RELAY_EXPORT void kqb_setCallbacksEnabled(bool enabled) { callbacksEnabled = byteFlag(enabled); }
KQB_RELAY_EXPORT void kqb_setLocalRequestHandler(NewRequestFunc func) { newRequestHandler = func; }

// The text is copied and only queued: a switch added after kqb_init does not reach the child until
// the next kqb_init.
KQB_RELAY_EXPORT void kqb_addCLISwitch(const char* text) {
    guarded(__func__, [&] {
        if (!text) return;
        // This switch also opens the log on this side. It is still queued for the child, even when
        // the log cannot be opened.
        if (std::strcmp(text, "--kq-log-internal") == 0) {
            try {
                enableKQLogging();
            } catch (const std::exception& error) {
                debug((std::string("Shell log not opened: ") + error.what()).c_str());
            }
        }
        cliSwitches.push_back(text);
    });
}

KQB_RELAY_EXPORT bool kqb_init(KQBInitSettings settings) {
    return guarded(__func__, false, [&] {
        if (!settings.subprocessFile) {
            debug("kqb_init: no subprocessFile names the browser child");
            return false;
        }
        if (!startQueue(settings.subprocessFile)) return false;
        // The switches go ahead of the "kqb_init" message, so the child has them before it
        // initializes.
        for (const std::string& s : cliSwitches) ipc->sendArgs("kqb_addCLISwitch", s);
        ipc->sendArgs("kqb_init", settings.dataPath, settings.localePath, settings.subprocessFile, settings.userAgent,
                      settings.logFile, PackStr(settings.extraSetting), settings.debugPort, settings.multiThreaded);
        // Blocks for the child's answer; when none comes, the result is false.
        return ipc->recv<bool>("kqb_init").value_or(false);
    });
}

KQB_RELAY_EXPORT void kqb_shutdown(void) {
    guarded(__func__, [] {
        // Sent while the channel still exists. stopQueue then sends "end", so the child gets the
        // two in this order.
        if (ipc) ipc->sendArgs("kqb_shutdown");
        stopQueue();
        cliSwitches.clear();
    });
}

// Callbacks reach the host through this call, so it has to be called regularly.
KQB_RELAY_EXPORT void kqb_tick(void) { guarded(__func__, [] { runOnePass(); }); }

KQB_RELAY_EXPORT int kqb_numBrowsers(void) {
    return guarded(__func__, 0, [] { return ask(ipc, "kqb_numBrowsers", 0); });
}

KQB_RELAY_EXPORT int kqb_createBrowser(KQBBrowserSettings s) {
    return guarded(__func__, 0, [&] { return ask(ipc, "kqb_createBrowser", 0, s.red, s.green, s.blue, s.alpha, s.offscreen); });
}

KQB_RELAY_EXPORT void kqb_destroyBrowser(int id) {
    guarded(__func__, [&] {
        if (ipc) {
            ipc->sendArgs("kqb_destroyBrowser", id);
            // Waiting for the answer means that the pass below can deal with callbacks the child
            // sent before it.
            ipc->recv<bool>("kqb_destroyBrowser");
            runOnePass();
        }
        // Erased after the pass, because a late message for this id would create the record again.
        browserData.erase(id);
    });
}

// Same order as for a single browser: answer, pass, then the records. startQueue also uses it to
// empty a child that it reuses.
KQB_RELAY_EXPORT void kqb_destroyAllBrowsers(void) {
    guarded(__func__, [] {
        if (ipc) {
            ipc->sendArgs("kqb_destroyAllBrowsers");
            ipc->recv<bool>("kqb_destroyAllBrowsers");
            runOnePass();
        }
        browserData.clear();
    });
}

// Unlike most registrations, this one also tells the child. The callback is stored first, so it is
// in place before the child can respond.
KQB_RELAY_EXPORT void kqb_setReadyCallback(int id, ReadyFunc func) {
    guarded(__func__, [&] {
        browserData[id].readyCallback = func;
        if (ipc) ipc->sendArgs("kqb_setReadyCallback", id);
    });
}

KQB_RELAY_EXPORT void kqb_resize(int id, int width, int height) { relay(__func__, id, width, height); }
KQB_RELAY_EXPORT void kqb_setOverlay(int id, int overlayId) { relay(__func__, id, overlayId); }

KQB_RELAY_EXPORT KQBImage kqb_getImage(int id, bool force) {
    return guarded(__func__, KQBImage{nullptr, 0, 0}, [&] { return getImageData(id, byteFlag(force)); });
}

// PackStr keeps a null text distinct from an empty one: null travels as nil, "" as an empty str.
KQB_RELAY_EXPORT void kqb_goToURL(int id, const char* url, bool force) {
    relay(__func__, id, PackStr(url), byteFlag(force));
}
KQB_RELAY_EXPORT void kqb_goToHTML(int id, const char* html, const char* url) {
    relay(__func__, id, PackStr(html), PackStr(url));
}
KQB_RELAY_EXPORT void kqb_doNav(int id, int direction) { relay(__func__, id, direction); }
KQB_RELAY_EXPORT void kqb_setZoom(int id, double level) { relay(__func__, id, level); }
KQB_RELAY_EXPORT void kqb_changeLoading(int id, int command) { relay(__func__, id, command); }
KQB_RELAY_EXPORT void kqb_showDevTools(int id, bool show) { relay(__func__, id, byteFlag(show)); }
KQB_RELAY_EXPORT void kqb_setFocused(int id, bool focused) { relay(__func__, id, byteFlag(focused)); }
KQB_RELAY_EXPORT void kqb_mouseMove(int id, float x, float y) { relay(__func__, id, x, y); }
KQB_RELAY_EXPORT void kqb_mouseButton(int id, int button, bool down, int clickCount) {
    relay(__func__, id, button, byteFlag(down), clickCount);
}
KQB_RELAY_EXPORT void kqb_mouseScroll(int id, int dx, int dy) { relay(__func__, id, dx, dy); }
KQB_RELAY_EXPORT void kqb_keyEvent(int id, bool down, int keyCode) { relay(__func__, id, byteFlag(down), keyCode); }
KQB_RELAY_EXPORT void kqb_characterEvent(int id, int character, int keyCode) {
    relay(__func__, id, character, keyCode);
}
KQB_RELAY_EXPORT void kqb_evalJS(int id, const char* script, const char* scriptURL) {
    relay(__func__, id, PackStr(script), PackStr(scriptURL));
}

// Local only: nothing is sent, and the child's console messages are dropped until a function is
// set. Passing null stops delivery again.
KQB_RELAY_EXPORT void kqb_registerConsoleCallback(int id, ConsoleFunc func) {
    guarded(__func__, [&] { browserData[id].consoleCallback = func; });
}
KQB_RELAY_EXPORT void kqb_registerJSCallback(int id, ForwardJSCallFunc func) {
    guarded(__func__, [&] { browserData[id].jsCallback = func; });
}
KQB_RELAY_EXPORT void kqb_registerChangeCallback(int id, ChangeFunc func) {
    guarded(__func__, [&] { browserData[id].changeCallback = func; });
}
KQB_RELAY_EXPORT void kqb_registerDialogCallback(int id, DisplayDialogFunc func) {
    guarded(__func__, [&] { browserData[id].dialogCallback = func; });
}
KQB_RELAY_EXPORT void kqb_registerContextMenuCallback(int id, ShowContextMenuFunc func) {
    guarded(__func__, [&] { browserData[id].contextMenuCallback = func; });
}
KQB_RELAY_EXPORT void kqb_registerNavStateCallback(int id, NavStateFunc func) {
    guarded(__func__, [&] { browserData[id].navStateCallback = func; });
}

KQB_RELAY_EXPORT int kqb_getMouseCursor(int id, int* width, int* height) {
    return guarded(__func__, 0, [&] { return askMouseCursor(ipc, id, width, height); });
}

KQB_RELAY_EXPORT void kqb_getMouseCustomCursor(int id, void* buffer, int width, int height, int* hotspotX, int* hotspotY) {
    guarded(__func__, [&] { askMouseCustomCursor(ipc, id, buffer, width, height, hotspotX, hotspotY); });
}

KQB_RELAY_EXPORT void kqb_sendDialogResults(int id, bool ok, const char* text, const char* password) {
    relay(__func__, id, byteFlag(ok), PackStr(text), PackStr(password));
}

// Both halves matter: the function stays in this process, while the child gets the action and the
// four colour values. The offscreen field of the settings is not sent.
KQB_RELAY_EXPORT void kqb_registerPopupCallback(int id, int action, NewWindowFunc func, KQBBrowserSettings s) {
    guarded(__func__, [&] {
        browserData[id].popupCallback = func;
        if (ipc) ipc->sendArgs("kqb_registerPopupCallback", id, action, s.red, s.green, s.blue, s.alpha);
    });
}

KQB_RELAY_EXPORT void kqb_sendContextMenuResults(int id, int commandId) { relay(__func__, id, commandId); }
KQB_RELAY_EXPORT void kqb_sendCommandToFocusedFrame(int id, int command) { relay(__func__, id, command); }

// Returns at once. Later passes call func once for each cookie and then with null to mark the end.
// The texts in a cookie belong to the message, so func must copy what it wants to keep.
KQB_RELAY_EXPORT void kqb_getCookies(int id, CookieFunc func) {
    guarded(__func__, [&] {
        currentCookieFunc = func;
        if (ipc) ipc->sendArgs("kqb_getCookies", id);
    });
}

KQB_RELAY_EXPORT void kqb_editCookie(int id, BrowserCookie* cookie, int action) {
    guarded(__func__, [&] { sendCookieEdit(ipc, id, cookie, action, debug); });
}

KQB_RELAY_EXPORT void kqb_clearCookies(int id) { relay(__func__, id); }

KQB_RELAY_EXPORT void kqb_downloadCommand(int id, int downloadId, int command, const char* path) {
    relay(__func__, id, downloadId, command, PackStr(path));
}

KQB_RELAY_EXPORT void kqb_sendRequestHeaders(int requestId, int status, const char* headers) {
    // Null headers are sent as an empty str, not as nil as in the other text arguments.
    relay(__func__, requestId, status, std::string(headers ? headers : ""));
}

KQB_RELAY_EXPORT void kqb_sendRequestData(int requestId, const void* data, int length) {
    guarded(__func__, [&] {
        // Null data with length 0 is accepted and sends an empty block.
        if (length < 0 || (length > 0 && !data)) {
            debug("kqb_sendRequestData: no bytes of that length");
            return;
        }
        if (ipc) ipc->sendArgs("kqb_sendRequestData", requestId, Bytes(data, size_t(length)));
    });
}

// The caller owns the result and releases it with kqb_free. Null means a count out of range or no
// memory.
KQB_RELAY_EXPORT int* kqb_flatColorTexture(int count, int red, int green, int blue, int alpha) {
    return guarded(__func__, static_cast<int*>(nullptr), [&]() -> int* {
        if (count < 0 || count > INT_MAX / 4) return nullptr;
        int* pixels = static_cast<int*>(std::malloc(size_t(count) * 4));
        if (!pixels) return nullptr;
        // Alpha is in the lowest byte: red 1, green 2, blue 3 and alpha 255 give 0x030201FF, in
        // little-endian memory FF 01 02 03. Each value must be within 0 to 255, because nothing
        // masks it and higher bits would run into the next channel.
        const uint32_t word = uint32_t(alpha) | uint32_t(red) << 8 | uint32_t(green) << 16 | uint32_t(blue) << 24;
        for (int i = 0; i < count; ++i) std::memcpy(pixels + i, &word, 4);
        return pixels;
    });
}

// Moves alpha from the first byte of each pixel to the last: FF 01 02 03 becomes 01 02 03 FF. src
// and dst may be the same buffer, but a dst that starts partway into src would overwrite pixels
// not yet read.
KQB_RELAY_EXPORT void kqb_copyToColor32(int* src, int* dst, int count) {
    if (!src || !dst || count <= 0) return;
    const unsigned char* from = reinterpret_cast<const unsigned char*>(src);
    unsigned char* to = reinterpret_cast<unsigned char*>(dst);
    for (int i = 0; i < count; ++i) {
        // Read the whole pixel first, so that a buffer converted in place comes out right.
        const unsigned char a = from[4 * i], r = from[4 * i + 1], g = from[4 * i + 2], b = from[4 * i + 3];
        to[4 * i] = r;
        to[4 * i + 1] = g;
        to[4 * i + 2] = b;
        to[4 * i + 3] = a;
    }
}

}  // extern "C"
