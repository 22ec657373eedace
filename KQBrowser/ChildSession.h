#pragma once
// The browser child's session: serves the proxy's requests by calling libKQPageHost, turns the
// library's callbacks into messages, and writes each off-screen browser's frames into shared
// memory. One session per process (the library's callbacks carry no user data).
//
// One thread does the library's work: the main thread sleeps on the channel until a request
// comes, the engine has work due, a stop signal comes or the host ends; then it pumps the engine
// (which paints inside kqb_tick) and copies each new frame. So a frame is never read while a
// resize or a paint changes it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FrameMemory.h"
#include "LocalRequests.h"
#include "Wakeups.h"
#include "kqb/kqb_api.h"
#include "proxy/QueuePair.h"

namespace KQBrowser {

class ChildSession {
public:
    // Which proxy is on the other side: libKQPageRelay (FIFOs) or libKQStudioRelay (queues).
    enum class Protocol { Newer, Older };

    ChildSession(const std::string& channel, std::unique_ptr<KQBrowserProxy::Transport> transport, Protocol protocol);
    ~ChildSession();

    // Sends "ready", serves requests until "end", the end of the channel or of the host, or a
    // stop signal (SIGINT, SIGTERM, SIGHUP), then stops the engine and removes every frame
    // memory it made. Returns the process's exit code.
    int run();

    static ChildSession* current;

    // A seam for a test build of the child: a script hook that may take a kqb_evalJS script for
    // itself (true: taken).
    using ScriptHook = bool (*)(int id, const std::string& script);
    static ScriptHook scriptHook;
    // Tells the host a text through its debug callback.
    static void tell(const std::string& text);
    // The longest one wait on the message queues lasts (they cannot be woken by a descriptor;
    // wakes come as messages, see Wakeups).
    static constexpr std::chrono::milliseconds queueWaitBound{1000};

    // The library's callbacks, forwarded as messages.
    static void onDebug(const char* text);
    static void onReady(int id);
    static void onConsole(int id, const char* message, const char* source, int line);
    static void onJSCall(int id, int callbackId, const char* data, int length);
    static void onChange(int id, int type, const char* json);
    static void onDialog(int id, int type, const char* message, const char* prompt, const char* url);
    static int onPopup(int id, const char* url, bool userGesture, int newId, KQBBrowserSettings* settings);
    static void onContextMenu(int id, const char* json, int x, int y, int origin);
    static void onCookie(BrowserCookie* cookie);
    static int onRequestHeaders(const char* url, char* mimeType, int* size, int* status);
    static void onRequestData(int requestId, void* buffer, int size);

private:
    struct Browser {
        bool offscreen = false;
        // Popups of this browser: the action and colours the host registered.
        int popupAction = POPUP_BLOCK;
        KQBBrowserSettings popupSettings{0, 0, 0, 255, 1};
        std::unique_ptr<FrameMemory> frames;
        // Older protocol: memory announced with cb_resizeBuffer and not yet answered; it is not
        // written until the proxy's answer came.
        std::unique_ptr<FrameMemory> announced;
        bool forceNextFrame = false;
        int32_t frameCounter = 0;
        int frameSerial = 0;
        bool navKnown = false;
        int canBack = 0, canForward = 0, loading = 0;
        std::string url;
    };

    // True when one message of the channel carries that many bytes of payload with its envelope.
    bool replyCarries(size_t bytes) const;
    bool serve(KQBrowserProxy::UnpackedMessage& message);
    bool serveCommon(const std::string& name, const msgpack::object& args);
    bool serveNewer(const std::string& name, const msgpack::object& args);
    bool serveOlder(const std::string& name, const msgpack::object& args);
    void startEngine(const KQBInitSettings& settings, const std::string& extra);
    void adopt(int id, bool offscreen);
    void forget(int id);
    void forgetAll(bool tellProxy);
    // Releases the browser's frame memory, telling the newer proxy with cb_bufferFree. Under
    // browsersLock.
    void giveUpFrames(int id, Browser& browser);
    void registerCallbacks(int id);

    // After each wake: the engine's work, then new frames and navigation state.
    void pumpEngine();
    void publishFrames(int id, Browser& browser);
    void publishNavState(int id, Browser& browser);
    std::string frameName(int id, int serial) const;
    void publishOlderFrames(int id, Browser& browser, const KQBImage& image);
    void resizeAnswered();
    // Older protocol: asks the proxy and waits for its answer of the same name (bounded).
    KQBrowserProxy::MessagePtr ask(const char* name, const std::function<void(KQBrowserProxy::Packer&)>& fill);
    int askRequestHeaders(const char* url, char* mimeType, int* size, int* status);
    void askRequestData(int requestId, void* buffer, int size);
    int askPopup(int id, const char* url, bool userGesture, int newId, KQBBrowserSettings* settings);

    template <typename... T>
    void send(const char* name, const T&... values) {
        ipc->sendArgs(name, values...);
    }

    std::string channel;
    Protocol protocol;
    std::unique_ptr<KQBrowserProxy::QueuePair> ipc;
    LocalRequests requests;
    bool endRequested = false;
    bool engineStarted = false;

    // Guards browsers: the engine's IO thread (popups of a windowed browser, cookies) reads them.
    std::mutex browsersLock;
    std::map<int, Browser> browsers;
    std::deque<int> resizesAwaitingAnswer;  // older protocol, in the order announced

    // Last: its watching thread wakes the channel, so it ends first.
    Wakeups wakeups;
};

}  // namespace KQBrowser
