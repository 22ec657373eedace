/*
 * Turns named messages from the host into browser library calls, and sends results, callbacks,
 * frames and navigation changes back as messages. run() alternates between reading the channel,
 * where serve() handles each message, and pumpEngine(), which ticks the engine and publishes what
 * changed. The library's callbacks carry no session pointer, so they reach the session through the
 * static current. The protocol given at construction decides how the library's own questions are
 * answered: from LocalRequests and stored popup settings, or by blocking in ask() for the proxy's
 * reply. Nothing is pumped until a kqb_init request has started the engine. The browsers map is
 * shared with engine threads, so it is touched under browsersLock.
 */
#include "ChildSession.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

using KQBrowserProxy::Bytes;
using KQBrowserProxy::decodeArgs;
using KQBrowserProxy::PackStr;

namespace KQBrowser {

// Set while a session lives. The static callbacks test it first, so one that comes without a
// session is dropped or gets a refusing answer.
ChildSession* ChildSession::current = nullptr;
// While this is null, every kqb_evalJS script goes straight to the library.
ChildSession::ScriptHook ChildSession::scriptHook = nullptr;

// Unlike onDebug, this ignores quiet, so the text goes out even while the child probes. Without a
// session it does nothing.
void ChildSession::tell(const std::string& text) {
    if (current) current->send("cb_doMessageFunc", PackStr(text));
}

namespace {

// A debug text the library gives while the child only probes (say, for a popup that did not
// come) would reach the host as noise.
thread_local bool quiet = false;

// How long the older protocol's questions to the proxy may take before the child gives up.
constexpr std::chrono::milliseconds answerBound{30000};
const char requestTimeoutSwitch[] = "--kq-local-request-timeout=";

PackStr optionalText(const char* text) { return PackStr(text); }

// Splits at whitespace only: "--a=1  --b" gives "--a=1" and "--b", and an empty text gives no
// parts. Quotes have no meaning here, so a switch passed this way cannot contain a space.
std::vector<std::string> splitSwitches(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (in >> part) parts.push_back(part);
    return parts;
}

}  // namespace

// The requests callback ends in send(), which dereferences ipc. ipc is still null while the
// initialiser list runs, so the callback must not fire before the body has built the queue pair.
ChildSession::ChildSession(const std::string& channelName, std::unique_ptr<KQBrowserProxy::Transport> transport,
                           Protocol p)
    : channel(channelName),
      protocol(p),
      requests([this](int id, const std::string& url) { send("cb_doNewRequestFunc", id, url); }) {
    // Set before the queue pair exists, because onDebug is handed to it and drops its text while
    // current is null.
    current = this;
    ipc = std::make_unique<KQBrowserProxy::QueuePair>(
        channel, std::move(transport), [this](KQBrowserProxy::UnpackedMessage& m) { return serve(m); }, onDebug);
}

ChildSession::~ChildSession() { current = nullptr; }

// Tells whether a payload fits in one message. With a largest frame of 65536 bytes, up to 65472
// bytes pass. The subtraction is unsigned, so the transport's largest frame must be at least 64.
bool ChildSession::replyCarries(size_t bytes) const {
    // Room for the name, the array and bin headers and a few ints around the bytes.
    constexpr size_t envelope = 64;
    return bytes <= ipc->transport().largestFrame() - envelope;
}

int ChildSession::run() {
    // The parent process is taken as the host. The wake call makes the blocking read in the loop
    // below return, so that a stop signal, the host's end or due engine work is noticed without a
    // message arriving.
    wakeups.start(getppid(), [this] { ipc->transport().wake(); });
    send("ready");
    // The conditions are tested once per round, so after "end" the engine is still pumped one last
    // time before the loop stops.
    while (!endRequested && wakeups.stopSignal() == 0 && !wakeups.hostGone() && ipc->connected()) {
        ipc->processUnread(true);
        pumpEngine();
    }
    wakeups.stop();

    // The host is gone or said goodbye: nothing may keep an engine thread waiting for it.
    requests.cancelAll();
    // Callbacks go off first, so closing the browsers sends nothing to a host that may be gone.
    // The browsers are destroyed before the library that owns them shuts down.
    if (engineStarted) {
        kqb_setCallbacksEnabled(false);
        kqb_destroyAllBrowsers();
        kqb_shutdown();
    }
    forgetAll(false);  // the channel has ended: nobody to tell
    return 0;
}

// Switches and callbacks are handed over before kqb_init, so they are in place when the engine
// starts. engineStarted keeps the result: while it is false, browser creation answers 0 and
// pumpEngine() does nothing. The settings hold bare pointers into the caller's strings, which must
// live until this returns.
void ChildSession::startEngine(const KQBInitSettings& settings, const std::string& extra) {
    for (const std::string& s : splitSwitches(extra)) kqb_addCLISwitch(s.c_str());
    // The host answers local content later, in any order: a request that waits for its answer
    // must hold neither the others nor the engine's other IO work (cookie listings).
    if (protocol == Protocol::Newer) kqb_addCLISwitch("--kq-concurrent-scheme-handlers");
    kqb_setDebugFunc(onDebug);
    kqb_localRequestFuncs(onRequestHeaders, onRequestData);
    kqb_setCallbacksEnabled(true);
    // The engine tells when it has work through this timer; the main thread sleeps otherwise.
    if (wakeups.pumpTimer() >= 0)
        kqb_addCLISwitch(("--kq-pump-timer-fd=" + std::to_string(wakeups.pumpTimer())).c_str());
    KQBInitSettings own = settings;
    // The main thread pumps the engine itself, whatever the host asked for.
    own.multiThreaded = 0;
    engineStarted = kqb_init(own);
}

void ChildSession::registerCallbacks(int id) {
    kqb_registerConsoleCallback(id, onConsole);
    kqb_registerJSCallback(id, onJSCall);
    kqb_registerChangeCallback(id, onChange);
    kqb_registerDialogCallback(id, onDialog);
    kqb_registerContextMenuCallback(id, onContextMenu);
    kqb_registerPopupCallback(id, onPopup);
}

// Makes the entry for a new browser. For an id already present only offscreen changes; its frames
// and popup settings stay. It takes browsersLock, which is not recursive, so the caller must not
// hold it.
void ChildSession::adopt(int id, bool offscreen) {
    std::lock_guard<std::mutex> guard(browsersLock);
    Browser& b = browsers[id];
    b.offscreen = offscreen;
}

// An unknown id is ignored. The id is not removed from resizesAwaitingAnswer: the proxy's answer
// may still come, and resizeAnswered() needs the entry to keep later answers matched to their
// browsers.
void ChildSession::forget(int id) {
    std::lock_guard<std::mutex> guard(browsersLock);
    auto it = browsers.find(id);
    if (it == browsers.end()) return;
    giveUpFrames(id, it->second);
    browsers.erase(it);
}

void ChildSession::forgetAll(bool tellProxy) {
    std::lock_guard<std::mutex> guard(browsersLock);
    if (tellProxy)
        for (auto& entry : browsers) giveUpFrames(entry.first, entry.second);
    browsers.clear();
}

// An empty current name means there is no memory to give up. The name is sent before release() so
// that the message can still carry it. The FrameMemory object itself stays, and publishFrames()
// can create the next memory in it. Memory in announced is not touched here; it goes with the
// Browser entry.
void ChildSession::giveUpFrames(int id, Browser& browser) {
    if (!browser.frames || browser.frames->currentName().empty()) return;
    // The newer proxy unlinks the name too; the older one leaves frame memory to the child.
    if (protocol == Protocol::Newer) send("cb_bufferFree", id, browser.frames->currentName());
    browser.frames->release();
}

// The result tells the queue pair whether the message is used up. False leaves it unread for the
// thread waiting in ask().
bool ChildSession::serve(KQBrowserProxy::UnpackedMessage& message) {
    const std::string& name = message.name;
    if (name == "end") {
        endRequested = true;
        return true;
    }
    // An answer of the proxy whose waiter is not registered yet stays for it.
    if (name == "cb_doGetRequestHeadersFunc" || name == "cb_doGetRequestDataFunc" || name == "cb_doNewWindowFunc")
        return false;
    // Shared names are tried first, then those of the active protocol. A name that belongs only to
    // the other protocol counts as unknown: kqb_getURL, for example, is served for the older proxy
    // and reported as unknown for the newer one.
    bool known = serveCommon(name, message.args) ||
                 (protocol == Protocol::Newer ? serveNewer(name, message.args) : serveOlder(name, message.args));
    if (!known) onDebug(("Browser child: unknown request " + name).c_str());
    // Nothing stays unread in the child: an unknown request is told and dropped.
    return true;
}

// A request that asks for a value is answered with a message of the same name, as kqb_numBrowsers
// is; plain commands such as kqb_resize get no reply. The result is false only for a name not
// handled here, so the caller can try the protocol's own list.
bool ChildSession::serveCommon(const std::string& name, const msgpack::object& args) {
    if (name == "kqb_addCLISwitch") {
        auto [text] = decodeArgs<std::string>(args);
        // The comparison leaves out the terminating zero that sizeof counts.
        // "--kq-local-request-timeout=5000" sets a bound of 5000 ms; "=0" or "=abc" parses to 0
        // and leaves the bound as it was. Either way the switch is also passed to the library.
        if (text.compare(0, sizeof requestTimeoutSwitch - 1, requestTimeoutSwitch) == 0) {
            const long ms = std::strtol(text.c_str() + sizeof requestTimeoutSwitch - 1, nullptr, 10);
            if (ms > 0) requests.setBound(std::chrono::milliseconds(ms));
        }
        kqb_addCLISwitch(text.c_str());
    } else if (name == "kqb_shutdown") {
        // The engine stops when the proxy closes the channel ("end" follows).
    } else if (name == "kqb_createBrowser") {
        auto [r, g, b, a, offscreen] = decodeArgs<int, int, int, int, int>(args);
        // Without a running engine the id is 0, and it is sent all the same, so a host waiting for
        // the reply is not left hanging.
        const int id = engineStarted ? kqb_createBrowser(KQBBrowserSettings{r, g, b, a, offscreen}) : 0;
        if (id != 0) {
            // The entry comes before the callbacks, so that a popup callback for this browser
            // finds its settings.
            adopt(id, offscreen != 0);
            registerCallbacks(id);
        }
        send("kqb_createBrowser", id);
    } else if (name == "kqb_numBrowsers") {
        send("kqb_numBrowsers", kqb_numBrowsers());
    } else if (name == "kqb_setReadyCallback") {
        auto [id] = decodeArgs<int>(args);
        kqb_setReadyCallback(id, onReady);
    } else if (name == "kqb_resize") {
        auto [id, w, h] = decodeArgs<int, int, int>(args);
        kqb_resize(id, w, h);
    } else if (name == "kqb_setOverlay") {
        auto [id, overlay] = decodeArgs<int, int>(args);
        kqb_setOverlay(id, overlay);
    } else if (name == "kqb_goToURL") {
        auto [id, url, force] = decodeArgs<int, PackStr, bool>(args);
        kqb_goToURL(id, url, force);
    } else if (name == "kqb_goToHTML") {
        auto [id, html, url] = decodeArgs<int, PackStr, PackStr>(args);
        kqb_goToHTML(id, html, url);
    } else if (name == "kqb_doNav") {
        auto [id, direction] = decodeArgs<int, int>(args);
        kqb_doNav(id, direction);
    } else if (name == "kqb_setZoom") {
        auto [id, level] = decodeArgs<int, double>(args);
        kqb_setZoom(id, level);
    } else if (name == "kqb_changeLoading") {
        auto [id, command] = decodeArgs<int, int>(args);
        kqb_changeLoading(id, command);
    } else if (name == "kqb_showDevTools") {
        auto [id, show] = decodeArgs<int, bool>(args);
        kqb_showDevTools(id, show);
    } else if (name == "kqb_setFocused") {
        auto [id, focused] = decodeArgs<int, bool>(args);
        kqb_setFocused(id, focused);
    } else if (name == "kqb_mouseMove") {
        auto [id, x, y] = decodeArgs<int, float, float>(args);
        kqb_mouseMove(id, x, y);
    } else if (name == "kqb_mouseButton") {
        auto [id, button, down, clicks] = decodeArgs<int, int, bool, int>(args);
        kqb_mouseButton(id, button, down, clicks);
    } else if (name == "kqb_mouseScroll") {
        auto [id, dx, dy] = decodeArgs<int, int, int>(args);
        kqb_mouseScroll(id, dx, dy);
    } else if (name == "kqb_keyEvent") {
        auto [id, down, key] = decodeArgs<int, bool, int>(args);
        kqb_keyEvent(id, down, key);
    } else if (name == "kqb_characterEvent") {
        auto [id, character, key] = decodeArgs<int, int, int>(args);
        kqb_characterEvent(id, character, key);
    } else if (name == "kqb_evalJS") {
        auto [id, script, url] = decodeArgs<int, PackStr, PackStr>(args);
        if (!(scriptHook && scriptHook(id, script.str))) kqb_evalJS(id, script, url);
    } else if (name == "kqb_getMouseCursor") {
        auto [id] = decodeArgs<int>(args);
        int w = 0, h = 0;
        const int type = kqb_getMouseCursor(id, &w, &h);
        send("kqb_getMouseCursor", type, w, h);
    } else if (name == "kqb_getMouseCustomCursor") {
        auto [id, w, h] = decodeArgs<int, int, int>(args);
        int hx = 0, hy = 0;
        Bytes pixels;
        // The size comes from the host: a cursor is small, and nothing is reserved for a wild one
        // nor for one whose reply the channel could not carry.
        if (w > 0 && h > 0 && w <= 1024 && h <= 1024 && replyCarries(size_t(w) * size_t(h) * 4)) {
            // Four bytes a pixel: a 32 by 32 cursor takes 4096 bytes.
            pixels.data.resize(size_t(w) * size_t(h) * 4);
            kqb_getMouseCustomCursor(id, pixels.data.data(), w, h, &hx, &hy);
        } else {
            // The hotspot is still asked for, and the reply keeps its shape with empty pixels.
            kqb_getMouseCustomCursor(id, nullptr, 0, 0, &hx, &hy);
        }
        send("kqb_getMouseCustomCursor", pixels, hx, hy);
    } else if (name == "kqb_sendDialogResults") {
        auto [id, ok, text, password] = decodeArgs<int, bool, PackStr, PackStr>(args);
        kqb_sendDialogResults(id, ok, text, password);
    } else if (name == "kqb_sendContextMenuResults") {
        auto [id, command] = decodeArgs<int, int>(args);
        kqb_sendContextMenuResults(id, command);
    } else if (name == "kqb_sendCommandToFocusedFrame") {
        auto [id, command] = decodeArgs<int, int>(args);
        kqb_sendCommandToFocusedFrame(id, command);
    } else if (name == "kqb_getCookies") {
        auto [id] = decodeArgs<int>(args);
        bool known;
        {
            // The lock covers only the lookup. It is released before the library is called,
            // because callbacks such as onPopup take the same mutex.
            std::lock_guard<std::mutex> guard(browsersLock);
            known = browsers.count(id) != 0;
        }
        // The listing always ends, also for a browser this child does not know.
        if (known && engineStarted)
            kqb_getCookies(id, onCookie);
        else
            send("cb_getCookies_end");
    } else if (name == "kqb_editCookie") {
        auto [id, cname, value, domain, path, creation, lastAccess, expires, secure, httpOnly, action] =
            decodeArgs<int, std::string, std::string, std::string, std::string, std::string, std::string, PackStr,
                       bool, bool, int>(args);
        // The cookie only borrows the decoded strings, which live to the end of this branch. A
        // null expires stays a null pointer, so it remains distinct from an empty text.
        BrowserCookie cookie{cname.data(),    value.data(),      domain.data(), path.data(),
                             creation.data(), lastAccess.data(), expires.isNull ? nullptr : expires.str.data(),
                             secure,          httpOnly};
        kqb_editCookie(id, &cookie, action);
    } else if (name == "kqb_clearCookies") {
        auto [id] = decodeArgs<int>(args);
        kqb_clearCookies(id);
    } else {
        return false;
    }
    return true;
}

// Requests in the form only the newer proxy uses. Here both destroy requests are confirmed with a
// reply, and the answers to local content requests arrive as ordinary messages.
bool ChildSession::serveNewer(const std::string& name, const msgpack::object& args) {
    if (name == "kqb_init") {
        auto [dataPath, localePath, subprocess, userAgent, logFile, extra, port, multi] =
            decodeArgs<std::string, std::string, std::string, std::string, std::string, PackStr, int, int>(args);
        startEngine(KQBInitSettings{dataPath.c_str(), localePath.c_str(), subprocess.c_str(), userAgent.c_str(),
                                    logFile.c_str(), port, multi},
                    extra.str);
        send("kqb_init", engineStarted);
    } else if (name == "kqb_destroyBrowser") {
        auto [id] = decodeArgs<int>(args);
        // Forgetting comes first, so cb_bufferFree for the frame memory leaves before the reply
        // that confirms the destruction.
        forget(id);
        kqb_destoryBrowser(id);
        // A pending request is not tied to a browser here, so requests are cancelled only when no
        // browser is left that could still want one. That frees engine threads waiting for
        // content.
        if (kqb_numBrowsers() == 0) requests.cancelAll();
        send("kqb_destroyBrowser", true);
    } else if (name == "kqb_destroyAllBrowsers") {
        forgetAll(true);
        kqb_destroyAllBrowsers();
        requests.cancelAll();
        send("kqb_destroyAllBrowsers", true);
    } else if (name == "kqb_registerPopupCallback") {
        auto [id, action, r, g, b, a] = decodeArgs<int, int, int, int, int, int>(args);
        // onPopup may read these fields from an engine thread. An unknown id is ignored, and that
        // browser's popups are then blocked.
        std::lock_guard<std::mutex> guard(browsersLock);
        auto it = browsers.find(id);
        if (it != browsers.end()) {
            it->second.popupAction = action;
            it->second.popupSettings = KQBBrowserSettings{r, g, b, a, 1};
        }
    } else if (name == "kqb_downloadCommand") {
        auto [id, downloadId, command, path] = decodeArgs<int, int, int, PackStr>(args);
        (void)path;
        send("cb_doMessageFunc", PackStr("kqb_downloadCommand: no download " + std::to_string(downloadId) +
                                         " in browser " + std::to_string(id) + " (command " +
                                         std::to_string(command) + "); this browser child starts no downloads"));
    } else if (name == "kqb_sendRequestHeaders") {
        // The id is the one sent out with cb_doNewRequestFunc. Headers and body come in two
        // messages, and LocalRequests matches each to its request by this id.
        auto [requestId, status, headers] = decodeArgs<int, int, std::string>(args);
        requests.setHeaders(requestId, status, headers);
    } else if (name == "kqb_sendRequestData") {
        auto [requestId, data] = decodeArgs<int, Bytes>(args);
        requests.setData(requestId, std::move(data.data));
    } else {
        return false;
    }
    return true;
}

// Requests in the form only the older proxy uses. Its kqb_init has no extra switches, destroying
// gets no reply, and the host asks for URL and navigation state instead of being told by
// publishNavState(). The spelling kqb_destoryBrowser is part of the protocol and must stay as it
// is.
bool ChildSession::serveOlder(const std::string& name, const msgpack::object& args) {
    if (name == "kqb_init") {
        auto [dataPath, localePath, subprocess, userAgent, logFile, port, multi] =
            decodeArgs<std::string, std::string, std::string, std::string, std::string, int, int>(args);
        startEngine(KQBInitSettings{dataPath.c_str(), localePath.c_str(), subprocess.c_str(), userAgent.c_str(),
                                    logFile.c_str(), port, multi},
                    std::string());
        send("kqb_init", engineStarted);
    } else if (name == "kqb_destoryBrowser") {
        auto [id] = decodeArgs<int>(args);
        forget(id);
        kqb_destoryBrowser(id);
    } else if (name == "kqb_destroyAllBrowsers") {
        forgetAll(true);
        kqb_destroyAllBrowsers();
    } else if (name == "kqb_getURL") {
        auto [id] = decodeArgs<int>(args);
        // The string belongs to the caller and goes back through kqb_free once it has been sent.
        char* url = kqb_getURL(id);
        send("kqb_getURL", PackStr(url));
        kqb_free(url);
    } else if (name == "kqb_canNav") {
        auto [id, direction] = decodeArgs<int, int>(args);
        send("kqb_canNav", kqb_canNav(id, direction));
    } else if (name == "kqb_isLoading") {
        auto [id] = decodeArgs<int>(args);
        send("kqb_isLoading", kqb_isLoading(id));
    } else if (name == "cb_resizeBuffer") {
        resizeAnswered();
    } else {
        return false;
    }
    return true;
}

// The answer names no browser, so it is matched by order: if browsers 3 and 5 announced in that
// order, the first answer is for 3. The front id is removed even when its browser is gone, or each
// later answer would go to the wrong browser.
void ChildSession::resizeAnswered() {
    std::lock_guard<std::mutex> guard(browsersLock);
    if (resizesAwaitingAnswer.empty()) return;
    const int id = resizesAwaitingAnswer.front();
    resizesAwaitingAnswer.pop_front();
    auto it = browsers.find(id);
    if (it == browsers.end() || !it->second.announced) return;
    // The proxy maps the new memory now; the old one goes, and the next frame is written whole.
    it->second.frames = std::move(it->second.announced);
    it->second.forceNextFrame = true;
}

// Question and answer are paired by name alone. The name must also be in the list in serve() that
// returns false, or the answer would be dropped as unknown before this wait sees it. The result is
// null when no answer came within answerBound.
KQBrowserProxy::MessagePtr ChildSession::ask(const char* name, const std::function<void(KQBrowserProxy::Packer&)>& fill) {
    ipc->send(name, fill);
    return ipc->waitForMessage(name, answerBound);
}

// The outputs are first set to a failed request: no bytes, the timeout status and an empty type. A
// missing or malformed answer then needs only to return 0. mimeType must have room for
// KQB_MIME_TYPE_SIZE bytes.
int ChildSession::askRequestHeaders(const char* url, char* mimeType, int* size, int* status) {
    *size = 0;
    *status = LocalRequests::timeoutStatus;
    mimeType[0] = '\0';
    KQBrowserProxy::MessagePtr answer = ask("cb_doGetRequestHeadersFunc", [&](KQBrowserProxy::Packer& pk) {
        KQBrowserProxy::packArgs(pk, std::string(url ? url : ""));
    });
    if (!answer) return 0;
    try {
        auto [requestId, mime, bytes, code] = decodeArgs<int, std::string, int, int>(answer->args);
        // A longer type is cut to leave room for the terminating zero.
        const size_t n = std::min<size_t>(mime.size(), KQB_MIME_TYPE_SIZE - 1);
        std::memcpy(mimeType, mime.data(), n);
        mimeType[n] = '\0';
        if (bytes > 0 && !replyCarries(size_t(bytes))) {
            // The answer with the body would not fit in one message: the request fails now
            // instead of waiting for a body that cannot come.
            tell("Local content " + std::string(url ? url : "") + " of " + std::to_string(bytes) +
                 " bytes cannot be carried (at most " + std::to_string(ipc->transport().largestFrame()) +
                 " bytes a message)");
            *size = 0;
            *status = LocalRequests::tooLargeStatus;
            return requestId;
        }
        *size = bytes;
        *status = code;
        return requestId;
    } catch (const std::exception&) {
        return 0;
    }
}

void ChildSession::askRequestData(int requestId, void* buffer, int size) {
    KQBrowserProxy::MessagePtr answer = ask("cb_doGetRequestDataFunc", [&](KQBrowserProxy::Packer& pk) {
        KQBrowserProxy::packArgs(pk, requestId, size);
    });
    if (!answer || !buffer || size <= 0) return;
    try {
        auto [body] = decodeArgs<Bytes>(answer->args);
        // The body may be longer than the buffer: with size 100 and a body of 120 bytes, only 100
        // are copied.
        const size_t n = std::min<size_t>(size_t(size), body.data.size());
        if (n > 0) std::memcpy(buffer, body.data.data(), n);
    } catch (const std::exception&) {
    }
}

// Blocks until the host decides. The answer holds the action and a nested record of five integers
// for the new browser. No answer, or one that cannot be decoded, blocks the popup.
int ChildSession::askPopup(int id, const char* url, bool userGesture, int newId, KQBBrowserSettings* settings) {
    KQBrowserProxy::MessagePtr answer = ask("cb_doNewWindowFunc", [&](KQBrowserProxy::Packer& pk) {
        KQBrowserProxy::packArgs(pk, id, optionalText(url), userGesture, newId);
    });
    if (!answer) return POPUP_BLOCK;
    try {
        auto [action, record] = decodeArgs<int, msgpack::object>(answer->args);
        auto [r, g, b, a, offscreen] = decodeArgs<int, int, int, int, int>(record);
        if (settings) *settings = KQBBrowserSettings{r, g, b, a, offscreen};
        // Only these two actions create a browser, so only they get an entry and callbacks. Both
        // are in place before the action is returned to the library.
        if (action == POPUP_NEW_WINDOWLESS || action == POPUP_NEW_WINDOWED) {
            adopt(newId, action == POPUP_NEW_WINDOWLESS);
            registerCallbacks(newId);
        }
        return action;
    } catch (const std::exception&) {
        return POPUP_BLOCK;
    }
}

// --- Frames and navigation state -------------------------------------------------------------

std::string ChildSession::frameName(int id, int serial) const {
    // Unique per channel, browser, size and child process; the channel in front tells whose it is.
    return channel + "-f" + std::to_string(id) + "-" + std::to_string(serial) + "-" + std::to_string(getpid());
}

void ChildSession::pumpEngine() {
    if (!engineStarted) return;
    // The tick runs before the lock is taken: callbacks made from it, such as onPopup, lock the
    // same mutex and would deadlock.
    kqb_tick();
    std::lock_guard<std::mutex> guard(browsersLock);
    for (auto& entry : browsers) {
        if (entry.second.offscreen) publishFrames(entry.first, entry.second);
        publishNavState(entry.first, entry.second);
    }
}

// Copies the engine's current image into shared memory. An image without pixels or with an empty
// size means there is nothing to publish this round.
void ChildSession::publishFrames(int id, Browser& browser) {
    quiet = true;
    const KQBImage image = kqb_getImage(id, browser.forceNextFrame);
    quiet = false;
    if (!image.pixels || image.width <= 0 || image.height <= 0) return;
    if (protocol == Protocol::Older) {
        publishOlderFrames(id, browser, image);
        return;
    }
    if (!browser.frames) browser.frames = std::make_unique<FrameMemory>(FrameMemory::Layout::Counter);
    // A changed size needs new memory under a new name. The serial rises on every attempt: browser
    // 2's first memory has "-f2-1-" in its name and the next "-f2-2-", so a name is not used twice
    // for one entry.
    if (!browser.frames->holds(image.width, image.height)) {
        giveUpFrames(id, browser);
        if (!browser.frames->create(frameName(id, ++browser.frameSerial), image.width, image.height)) return;
        // The frame is written before the memory is announced, so the host finds a whole picture
        // when it maps it. The counter runs on across memories: if the old one ended at 7, this
        // frame is 8.
        browser.frames->writeFrame(image.pixels, ++browser.frameCounter);
        send("cb_bufferNew", id, browser.frames->currentName(), image.width, image.height);
        return;
    }
    browser.frames->writeFrame(image.pixels, ++browser.frameCounter);
}

// A new size takes several rounds here. Memory is created and announced, nothing is written while
// the answer is outstanding, resizeAnswered() then makes it the current one, and the next round
// writes a forced whole frame into it.
void ChildSession::publishOlderFrames(int id, Browser& browser, const KQBImage& image) {
    if (browser.announced) {  // no answer yet: nothing is written
        browser.forceNextFrame = true;
        return;
    }
    if (!browser.frames || !browser.frames->holds(image.width, image.height)) {
        auto memory = std::make_unique<FrameMemory>(FrameMemory::Layout::Flag);
        if (!memory->create(frameName(id, ++browser.frameSerial), image.width, image.height)) return;
        send("cb_resizeBuffer", id, memory->currentName(), image.width, image.height);
        // The old memory stays in frames until the answer comes, since the proxy may still be
        // reading it.
        browser.announced = std::move(memory);
        // This image is not written anywhere, so the next fetch must be forced or its content
        // could be missed.
        browser.forceNextFrame = true;
        resizesAwaitingAnswer.push_back(id);
        return;
    }
    // Cleared only when a frame is really written, so a force request survives the rounds that
    // return early.
    browser.forceNextFrame = false;
    browser.frames->writeFlaggedFrame(image.pixels);
}

// Pushes the state to the newer proxy only when it differs from what was last sent, since this
// runs for every browser after each wake.
void ChildSession::publishNavState(int id, Browser& browser) {
    if (protocol != Protocol::Newer) return;
    quiet = true;
    const int back = kqb_canNav(id, -1) ? 1 : 0;
    const int forward = kqb_canNav(id, 1) ? 1 : 0;
    const int loading = kqb_isLoading(id) ? 1 : 0;
    char* url = kqb_getURL(id);
    quiet = false;
    const std::string text = url ? url : "";
    kqb_free(url);
    // navKnown makes the first state go out even if it equals the initial values: no back, no
    // forward, not loading and an empty URL.
    if (browser.navKnown && back == browser.canBack && forward == browser.canForward &&
        loading == browser.loading && text == browser.url)
        return;
    browser.navKnown = true;
    browser.canBack = back;
    browser.canForward = forward;
    browser.loading = loading;
    browser.url = text;
    send("cb_doNavStateFunc", id, back, forward, loading, text);
}

// --- Callbacks of libKQPageHost ----------------------------------------------------------------

void ChildSession::onDebug(const char* text) {
    // quiet is per thread, so a probe on the main thread does not silence messages from engine
    // threads.
    if (quiet || !current) return;
    current->send("cb_doMessageFunc", optionalText(text));
}

void ChildSession::onReady(int id) {
    if (current) current->send("cb_doReadyFunc", id);
}

void ChildSession::onConsole(int id, const char* message, const char* source, int line) {
    if (current) current->send("cb_doConsoleFunc", id, optionalText(message), optionalText(source), line);
}

void ChildSession::onJSCall(int id, int callbackId, const char* data, int length) {
    if (!current) return;
    // The text is built from its length, so zero bytes inside it survive. Null data becomes a null
    // text, while a negative length gives an empty one; the length itself is sent on unchanged.
    const PackStr text = data ? PackStr(std::string(data, size_t(length > 0 ? length : 0))) : PackStr();
    current->send("cb_doForwardJSCallFunc", id, callbackId, text, length);
}

void ChildSession::onChange(int id, int type, const char* json) {
    if (current) current->send("cb_doChangeFunc", id, type, optionalText(json));
}

void ChildSession::onDialog(int id, int type, const char* message, const char* prompt, const char* url) {
    if (current)
        current->send("cb_doDisplayDialogFunc", id, type, optionalText(message), optionalText(prompt),
                      optionalText(url));
}

void ChildSession::onContextMenu(int id, const char* json, int x, int y, int origin) {
    if (current) current->send("cb_doShowContextMenuFunc", id, optionalText(json), x, y, origin);
}

// The older proxy is asked and waited for. For the newer one the answer comes from what the host
// registered for the opening browser, and the host is told afterwards. An unknown browser gives
// POPUP_BLOCK and leaves settings untouched.
int ChildSession::onPopup(int id, const char* url, bool userGesture, int newId, KQBBrowserSettings* settings) {
    ChildSession* self = current;
    if (!self) return POPUP_BLOCK;
    if (self->protocol == Protocol::Older) return self->askPopup(id, url, userGesture, newId, settings);
    int action = POPUP_BLOCK;
    {
        // The scope ends before adopt() below, which takes the same lock.
        std::lock_guard<std::mutex> guard(self->browsersLock);
        auto it = self->browsers.find(id);
        if (it != self->browsers.end()) {
            action = it->second.popupAction;
            if (settings) *settings = it->second.popupSettings;
        }
    }
    const bool opensBrowser = action == POPUP_NEW_WINDOWLESS || action == POPUP_NEW_WINDOWED;
    if (opensBrowser) {
        self->adopt(newId, action == POPUP_NEW_WINDOWLESS);
        self->registerCallbacks(newId);
    }
    // The host hears of blocked popups too; the new id is then 0, because no browser was opened.
    self->send("cb_doNewWindowFunc", id, opensBrowser ? newId : 0, optionalText(url));
    return action;
}

// Called once for each cookie. A null cookie ends the listing and becomes cb_getCookies_end, the
// same message kqb_getCookies gets for an unknown browser.
void ChildSession::onCookie(BrowserCookie* cookie) {
    if (!current) return;
    if (!cookie) {
        current->send("cb_getCookies_end");
        return;
    }
    current->send("cb_getCookies", optionalText(cookie->name), optionalText(cookie->value),
                  optionalText(cookie->domain), optionalText(cookie->path), optionalText(cookie->creation),
                  optionalText(cookie->lastAccess), optionalText(cookie->expires), cookie->secure,
                  cookie->httpOnly);
}

int ChildSession::onRequestHeaders(const char* url, char* mimeType, int* size, int* status) {
    if (!current) {
        *size = 0;
        *status = LocalRequests::timeoutStatus;
        return 0;
    }
    // The older protocol makes one blocking round trip here. The newer one goes through
    // LocalRequests, which sends cb_doNewRequestFunc and gets its answer from
    // kqb_sendRequestHeaders.
    if (current->protocol == Protocol::Older) return current->askRequestHeaders(url, mimeType, size, status);
    return current->requests.begin(url ? url : "", mimeType, KQB_MIME_TYPE_SIZE, size, status);
}

// Second half of a local request: requestId is the value onRequestHeaders returned, and the body
// comes from the same source as the headers did.
void ChildSession::onRequestData(int requestId, void* buffer, int size) {
    if (!current) return;
    if (current->protocol == Protocol::Older)
        current->askRequestData(requestId, buffer, size);
    else
        current->requests.takeBody(requestId, buffer, size);
}

}  // namespace KQBrowser
