// The kqb_* interface: exported globals, engine start-up and shutdown, the browser lookup and every
// export. No exception leaves an export: each body runs inside guarded().
#include "API.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "BrowserApp.h"
#include "BrowserInstance.h"
#include "Cookies.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_task.h"

extern "C" {
// Set before CefInitialize runs and not cleared afterwards, so it records that a start was
// attempted, not that it worked. The result of the start is in engineStarted.
KQB_EXPORT bool cefInitialized = false;
// Set by the first kqb_shutdown that is accepted, even when kqb_init has not run. From then on
// kqb_init returns false and engineUp() stays false.
KQB_EXPORT bool cefShutdown = false;
// Decides who drives the engine's UI work: the engine's own thread when true, the host through
// kqb_tick when false.
KQB_EXPORT bool multiThreadedLoop = false;
KQB_EXPORT bool needsAutoShutdown = false;
// Starts false, so debug texts are dropped until the host calls kqb_setCallbacksEnabled with true.
KQB_EXPORT bool callbacksEnabled = false;
KQB_EXPORT DebugFunc debugCallback = nullptr;
KQB_EXPORT GetRequestHeadersFunc getRequestHeaders = nullptr;
KQB_EXPORT GetRequestDataFunc getRequestData = nullptr;
}

// Exists before kqb_init so that kqb_addCLISwitch has somewhere to collect switches; CefInitialize
// later receives this same object.
CefRefPtr<BrowserApp> app(new BrowserApp());

namespace {

// CefInitialize succeeded and CefShutdown has not been called: the engine may be asked for work.
std::atomic<bool> engineStarted{false};

// Whether browsers may be made: the engine runs and the host has not shut it down.
bool engineUp() { return engineStarted.load() && !loadGlobal(cefShutdown); }

// Runs inside the catch handlers of guarded(). Logging can itself throw, and an exception leaving
// a noexcept function ends the process, so a second failure is swallowed here.
void reportException(const char* operation, const char* what) noexcept {
    try {
        LOG(ERROR) << operation << ": " << what;
    } catch (...) {
    }
}

// R comes from the type of fallback alone, and the result of body is converted to it. That is why
// callers with a pointer result pass a cast null: a bare nullptr would make R std::nullptr_t. An
// exception is logged under the operation's name and fallback is returned in its place.
template <typename R, typename F>
R guarded(const char* operation, R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        reportException(operation, e.what());
    } catch (...) {
        reportException(operation, "unknown exception");
    }
    return fallback;
}

// The form for bodies without a result, chosen by its two arguments instead of three. It wraps
// body to yield a dummy 0 so that the catch logic exists once.
template <typename F>
void guarded(const char* operation, F&& body) noexcept {
    guarded(operation, 0, [&] {
        body();
        return 0;
    });
}

// Returns a counted copy made under the registry lock, so the instance outlives the call even if
// another thread erases its entry meanwhile. The failure is reported after the lock is released:
// the debug callback is host code and may call another export, which would block for ever on this
// non-recursive mutex.
CefRefPtr<BrowserInstance> lookup(int id, const char* operation) {
    CefRefPtr<BrowserInstance> found;
    {
        std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
        auto it = BrowserInstance::browsers.find(id);
        if (it != BrowserInstance::browsers.end()) found = it->second;
    }
    if (!found) noteLookupFailure(id, operation);
    return found;
}

// Looks the browser up and runs body on it; a browser not found gets the lookup text.
template <typename F>
void withBrowser(int id, const char* operation, F&& body) noexcept {
    guarded(operation, [&] {
        if (CefRefPtr<BrowserInstance> instance = lookup(id, operation)) body(*instance);
    });
}

// The host gets the same fallback for an id that is not found and for a body that throws; the
// first is reported through the debug callback, the second in the log.
template <typename R, typename F>
R withBrowser(int id, const char* operation, R fallback, F&& body) noexcept {
    return guarded(operation, fallback, [&]() -> R {
        CefRefPtr<BrowserInstance> instance = lookup(id, operation);
        return instance ? body(*instance) : fallback;
    });
}

// As withBrowser, for operations on the engine browser: they do nothing until the engine has
// reported the browser created, and nothing after it was destroyed or closed.
template <typename R, typename F>
R withEngineBrowser(int id, const char* operation, R fallback, F&& body) noexcept {
    // The local reference keeps the engine browser usable for the whole of body, even if destroy()
    // empties the instance's member on another thread. A registered id whose browser is not there
    // yet yields fallback without a debug text, unlike an unknown id.
    return withBrowser(id, operation, fallback, [&](BrowserInstance& instance) -> R {
        CefRefPtr<CefBrowser> browser = instance.getBrowser();
        return browser ? body(instance, browser) : fallback;
    });
}

template <typename F>
void withEngineBrowser(int id, const char* operation, F&& body) noexcept {
    withEngineBrowser(id, operation, 0, [&](BrowserInstance& instance, CefRefPtr<CefBrowser>& browser) {
        body(instance, browser);
        return 0;
    });
}

// Constructing a std::string from a null pointer is undefined, so null from the host becomes an
// empty text here.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

void setText(cef_string_t& field, const char* text) {
    CefString target(&field);  // writes into the settings record's own string
    // The assignment copies and converts the text, so the host's buffer is not needed once
    // kqb_init returns.
    target = textOf(text);
}

// A snapshot, because destroying a browser takes the same lock and erases from the same map;
// walking the map itself would deadlock or leave the iterator invalid.
std::vector<int> registeredIds() {
    std::vector<int> ids;
    std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
    ids.reserve(BrowserInstance::browsers.size());
    for (const auto& entry : BrowserInstance::browsers) ids.push_back(entry.first);
    return ids;
}

// Takes the entry out of the registry first and closes the browser second, so of two calls with
// the same id one closes it and the other just logs. Id 0 is ignored silently: ids start at 1, and
// 0 is what kqb_createBrowser returns when it makes nothing.
void destroyBrowser(int id) {
    if (id == 0) return;
    CefRefPtr<BrowserInstance> instance;
    {
        std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
        auto it = BrowserInstance::browsers.find(id);
        if (it != BrowserInstance::browsers.end()) {
            // The registry's reference moves into the local one before the erase. Otherwise the
            // erase could drop the last reference and run the destructor while the lock is held.
            instance.swap(it->second);
            BrowserInstance::browsers.erase(it);
        }
    }
    if (!instance) {
        LOG(INFO) << "kqb_destoryBrowser extra destroy call on #" << id;
        return;
    }
    // Outside the registry lock: closing can run the instance's close handler, which takes it.
    instance->destroy();
}

// Runs on the engine's UI thread after the engine has handled a request to show developer tools:
// while tools are open for the browser the engine makes no new tools browser, and the client made
// for the request would stay registered for ever. A client whose browser was not made leaves.
class UnusedDevToolsClientCheck : public CefTask {
public:
    // The task holds its own reference, so the client is still there when the check runs, even if
    // its entry has been erased by then.
    explicit UnusedDevToolsClientCheck(CefRefPtr<BrowserInstance> client) : client(std::move(client)) {}
    void Execute() override { dropIfUnused(client); }

    // OnAfterCreated is what makes a client alive, so one that is not alive here got no browser or
    // has already lost it. In the second case its entry is usually gone as well, and remove() then
    // does nothing.
    static void dropIfUnused(const CefRefPtr<BrowserInstance>& client) {
        if (!client->isAlive()) BrowserInstance::remove(client->getId());
    }

private:
    CefRefPtr<BrowserInstance> client;
    IMPLEMENT_REFCOUNTING(UnusedDevToolsClientCheck);
};

// An engine thread of its own (in single-threaded mode the UI work runs on the host's thread).
bool onEngineThread() {
    // In single-threaded mode the UI thread is the one that called kqb_init, and kqb_shutdown has
    // to work there. The UI thread therefore counts as the engine's own only with the
    // multi-threaded loop.
    return CefCurrentlyOn(TID_IO) || CefCurrentlyOn(TID_FILE) ||
           (loadGlobal(multiThreadedLoop) && CefCurrentlyOn(TID_UI));
}

// Handles the browsers registered at the moment of the snapshot; one created while the loop runs
// is left alone.
void destroyAllBrowsers() {
    const std::vector<int> ids = registeredIds();
    for (int id : ids) destroyBrowser(id);
    // Closing is only requested by the calls above and carried out by UI tasks. Without an engine
    // UI thread one step of the loop is run here to move those tasks along; with one, stepping the
    // loop from the host is not allowed.
    if (!ids.empty() && !loadGlobal(multiThreadedLoop) && engineStarted.load()) doMessageLoopWork();
}

}  // namespace

void debug(const char* text) {
    // Read once into a local, so the pointer that was tested is the pointer that is called even if
    // the host replaces it in between.
    DebugFunc callback = loadGlobal(debugCallback);
    if (callback && callbacksOn()) callback(text);
}

void noteLookupFailure(int id, const char* operation) {
    const std::string text =
        "Tried to access invalid browser " + std::to_string(id) + " in " + textOf(operation) + ", command ignored";
    // The text belongs to this call: a host that wants to keep it must copy it before its callback
    // returns.
    debug(text.c_str());
}

// Uses malloc because kqb_free releases with free. "abc" takes 4 bytes, three characters and the
// NUL. A failed allocation returns null, as a null text does.
char* alloc(const char* text) {
    if (!text) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

int getThreadId() { return int(syscall(SYS_gettid)); }

void doMessageLoopWork() { CefDoMessageLoopWork(); }

extern "C" {

KQB_EXPORT void kqb_noop(void) {}

KQB_EXPORT void kqb_memcpy(void* dst, const void* src, int n) {
    // A negative n has to stop here: converted to size_t, -1 would become the largest possible
    // size. As with memcpy itself, the two ranges must not overlap.
    if (n <= 0 || !dst || !src) return;
    std::memcpy(dst, src, size_t(n));
}

// For memory made by alloc(), such as the result of kqb_getURL. The text from kqb_getVersion must
// not be passed here.
KQB_EXPORT void kqb_free(void* p) {
    if (p) std::free(p);
}

KQB_EXPORT const char* kqb_getVersion(void) {
    return guarded(__func__, static_cast<const char*>(nullptr), [] {
        // Built on the first call and kept until the process ends, so the returned pointer stays
        // valid and remains the library's. The text is "62.0.3202.94".
        static const std::string version = std::to_string(62) + "." + std::to_string(0) + "." +
                                           std::to_string(3202) + "." + std::to_string(94);
        return version.c_str();
    });
}

KQB_EXPORT void kqb_setDebugFunc(DebugFunc func) { storeGlobal(debugCallback, func); }

KQB_EXPORT void kqb_localRequestFuncs(GetRequestHeadersFunc headers, GetRequestDataFunc data) {
    storeGlobal(getRequestHeaders, headers);
    storeGlobal(getRequestData, data);
}

KQB_EXPORT void kqb_setCallbacksEnabled(bool enabled) { storeGlobal(callbacksEnabled, lowBit(enabled)); }

KQB_EXPORT void kqb_addCLISwitch(const char* text) {
    guarded(__func__, [&] {
        // The engine reads the switch list during its start without a lock, so the list is closed
        // once a start has been attempted. Later switches are dropped silently, also after a start
        // that failed.
        if (!loadGlobal(cefInitialized)) app->addCLISwitch(text);
    });
}

KQB_EXPORT bool kqb_init(KQBInitSettings settings) {
    return guarded(__func__, false, [&] {
        // Again: true only while the engine that the first call started still runs. After
        // kqb_shutdown, or after a start that failed, it cannot run in this process.
        if (loadGlobal(cefInitialized)) return engineUp();
        // The one shutdown is used up: an engine started now could never be stopped.
        if (loadGlobal(cefShutdown)) return false;
        // Set before the engine is touched: it closes the switch list and uses up the one attempt,
        // whatever CefInitialize returns.
        storeGlobal(cefInitialized, true);

        static char programName[] = "./KQBrowser";
        // Static, because CefMainArgs keeps the pointers and does not copy the strings. The count
        // is 1; the closing null follows the argv convention.
        static char* argv[] = {programName, nullptr};
        CefMainArgs mainArgs(1, argv);

        CefSettings cefSettings;
        cefSettings.no_sandbox = 1;
        cefSettings.multi_threaded_message_loop = settings.multiThreaded;
        // Any non-zero value selects the multi-threaded loop. The flag must be in place before
        // CefInitialize, since that call starts the threads whose callbacks may reach code that
        // reads it.
        storeGlobal(multiThreadedLoop, settings.multiThreaded != 0);
        // Null texts count as empty: the engine then uses its defaults.
        setText(cefSettings.resources_dir_path, settings.dataPath);
        setText(cefSettings.locales_dir_path, settings.localePath);
        setText(cefSettings.browser_subprocess_path, settings.subprocessFile);
        setText(cefSettings.user_agent, settings.userAgent);
        setText(cefSettings.log_file, settings.logFile);
        cefSettings.remote_debugging_port = settings.debugPort;
        // The engine takes no configuration from the process arguments; the host's switches reach
        // it through BrowserApp::OnBeforeCommandLineProcessing instead.
        cefSettings.command_line_args_disabled = 1;
        // hasSwitch compares the whole text, so the switch counts only when it was added with both
        // leading dashes.
        if (app->hasSwitch("--kq-browser-log-verbose")) cefSettings.log_severity = LOGSEVERITY_VERBOSE;

        const bool started = CefInitialize(mainArgs, cefSettings, app.get(), nullptr);
        // From here engineUp() can be true. A kqb_createBrowser call made while CefInitialize was
        // still running got 0.
        engineStarted.store(started);

        if (started)
            LOG(INFO) << "kqb_init: Started browser";
        else
            LOG(ERROR) << "kqb_init: CefInitialize failed";
        for (const std::string& s : app->switches) LOG(INFO) << "kqb_init: Using " << s;
        // The host (and a relay's child answering its proxy) must know whether the engine runs.
        return started;
    });
}

KQB_EXPORT void kqb_shutdown(void) {
    guarded(__func__, [] {
        if (loadGlobal(cefShutdown)) return;
        // A thread of the engine cannot wait for itself to end: called there (from a host callback),
        // the one shutdown is kept for the host's own thread instead of leaving the engine running.
        if (engineStarted.load() && onEngineThread()) {
            LOG(ERROR) << "kqb_shutdown called on an engine thread; ignored";
            return;
        }
        // Marked before any browser is closed, so engineUp() turns false and no new browser can be
        // made while the existing ones go away.
        storeGlobal(cefShutdown, true);
        if (!loadGlobal(cefInitialized)) return;

        LOG(INFO) << "kqb_shutdown called on thread " << getThreadId();
        // kqb_numBrowsers takes the registry lock and releases it again, so it has to be called
        // before the lock below is taken.
        if (kqb_numBrowsers() != 0) {
            {
                // The inner scope ends the lock before destroyAllBrowsers, which takes it again
                // for its snapshot and for each id.
                std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
                for (const auto& entry : BrowserInstance::browsers)
                    LOG(ERROR) << "kqb_shutdown: browser #" << entry.first << " still active";
            }
            destroyAllBrowsers();
        }
        // False after a failed start or when kqb_init did not run to its end; there is then no
        // engine to stop.
        if (engineStarted.load()) {
            CefShutdown();
            engineStarted.store(false);
        }
    });
}

// For single-threaded mode, called by the host again and again on the thread that ran kqb_init. In
// multi-threaded mode, before the start and after the shutdown it does nothing, so a host may keep
// calling it.
KQB_EXPORT void kqb_tick(void) {
    guarded(__func__, [] {
        if (loadGlobal(cefInitialized) && !loadGlobal(cefShutdown) && !loadGlobal(multiThreadedLoop) &&
            engineStarted.load())
            doMessageLoopWork();
    });
}

// Counts registry entries, not open pages: a browser the engine is still creating and a developer
// tools client are included.
KQB_EXPORT int kqb_numBrowsers(void) {
    return guarded(__func__, 0, [] {
        std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
        return int(BrowserInstance::browsers.size());
    });
}

// The id is usable at once, but the engine creates its browser later. Until OnAfterCreated has
// run, exports built on withEngineBrowser do nothing with this id; the ready callback tells the
// host when that ends.
KQB_EXPORT int kqb_createBrowser(KQBBrowserSettings settings) {
    return guarded(__func__, 0, [&] {
        if (!engineUp()) return 0;
        // The constructor enters the instance in the registry, which keeps it after this local
        // reference ends.
        CefRefPtr<BrowserInstance> instance = new BrowserInstance();
        instance->cefCreate(settings);
        return instance->getId();
    });
}

KQB_EXPORT void kqb_destoryBrowser(int id) {
    guarded(__func__, [&] { destroyBrowser(id); });
}

KQB_EXPORT void kqb_destroyAllBrowsers(void) {
    guarded(__func__, [] { destroyAllBrowsers(); });
}

KQB_EXPORT void kqb_setReadyCallback(int id, ReadyFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.setReadyCallback(func); });
}

KQB_EXPORT void kqb_resize(int id, int width, int height) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.resize(width, height); });
}

KQB_EXPORT void kqb_setOverlay(int id, int overlayId) {
    // Taken outside the lambda, where __func__ is the export's name; inside it would name the
    // lambda's call operator, and the lookup text would show that.
    const char* operation = __func__;
    withBrowser(id, operation, [&](BrowserInstance& b) {
        // 0 means no overlay; an overlay id not found is reported with that id and changes nothing.
        CefRefPtr<BrowserInstance> overlay;
        if (overlayId != 0 && !(overlay = lookup(overlayId, operation))) return;
        b.setOverlay(overlay);
    });
}

KQB_EXPORT KQBImage kqb_getImage(int id, bool force) {
    // Also the answer for an unknown id. Null pixels by themselves do not signal an error, since
    // getImage uses them for an unchanged frame.
    const KQBImage empty{nullptr, 0, 0};
    return withBrowser(id, __func__, empty, [&](BrowserInstance& b) { return b.getImage(lowBit(force)); });
}

KQB_EXPORT void kqb_goToURL(int id, const char* url, bool force) {
    withEngineBrowser(id, __func__, [&](BrowserInstance& b, CefRefPtr<CefBrowser>& browser) {
        // Stored before the load begins, because leaving the current page is what can raise its
        // beforeunload dialog.
        b.skipBeforeUnload = lowBit(force);
        browser->StopLoad();
        browser->GetMainFrame()->LoadURL(CefString(textOf(url)));
    });
}

KQB_EXPORT void kqb_goToHTML(int id, const char* html, const char* url) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        browser->StopLoad();
        // The engine shows html as the content of url, so url is the page's address. Null texts
        // are passed as empty ones.
        browser->GetMainFrame()->LoadString(CefString(textOf(html)), CefString(textOf(url)));
    });
}

KQB_EXPORT char* kqb_getURL(int id) {
    return withEngineBrowser(id, __func__, static_cast<char*>(nullptr),
                             [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
                                 const std::string url = browser->GetMainFrame()->GetURL().ToString();
                                 // The std::string ends with this lambda, so the host gets its own
                                 // copy to release with kqb_free. It gets null when there is no
                                 // engine browser.
                                 return alloc(url.c_str());
                             });
}

KQB_EXPORT bool kqb_canNav(int id, int direction) {
    return withEngineBrowser(id, __func__, false, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        // Only the sign matters: -1 asks about going back, while 0 and 1 both ask about going
        // forward. kqb_doNav splits the values in the same way.
        return direction < 0 ? browser->CanGoBack() : browser->CanGoForward();
    });
}

KQB_EXPORT void kqb_doNav(int id, int direction) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        if (direction < 0)
            browser->GoBack();
        else
            browser->GoForward();
    });
}

KQB_EXPORT void kqb_setZoom(int id, double level) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        // A level, not a factor: 0 is normal size and each whole step multiplies by 1.2, so 2
        // shows the page at 144 percent.
        browser->GetHost()->SetZoomLevel(level);
    });
}

KQB_EXPORT bool kqb_isLoading(int id) {
    return withEngineBrowser(id, __func__, false,
                             [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) { return browser->IsLoading(); });
}

KQB_EXPORT void kqb_changeLoading(int id, int command) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        switch (command) {
        case LOADING_STOP: browser->StopLoad(); break;
        case LOADING_RELOAD_IGNORE_CACHE: browser->ReloadIgnoreCache(); break;
        // Values other than the two named above also reload, using the cache.
        default: browser->Reload(); break;
        }
    });
}

KQB_EXPORT void kqb_showDevTools(int id, bool show) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        if (!lowBit(show)) {
            // Closing does not depend on engineUp(), unlike opening, which makes a new browser.
            browser->GetHost()->CloseDevTools();
            return;
        }
        if (!engineUp()) return;
        // A native top-level window at 0, 0, 800 x 600; its client takes the next id.
        CefWindowInfo windowInfo;
        windowInfo.x = 0;
        windowInfo.y = 0;
        windowInfo.width = 800;
        windowInfo.height = 600;
        // Made without cefCreate, so windowless stays false and GetRenderHandler returns null, as
        // a native window needs. Like other instances it is registered and can be destroyed by its
        // id.
        CefRefPtr<BrowserInstance> client = new BrowserInstance();
        browser->GetHost()->ShowDevTools(windowInfo, client.get(), CefBrowserSettings(), CefPoint(0, 0));
        // UI tasks run in order, so the check comes after the engine's own handling of the request.
        if (!CefPostTask(TID_UI, new UnusedDevToolsClientCheck(client)))
            UnusedDevToolsClientCheck::dropIfUnused(client);
    });
}

KQB_EXPORT void kqb_setFocused(int id, bool focused) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.setFocused(lowBit(focused)); });
}

KQB_EXPORT void kqb_mouseMove(int id, float x, float y) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.mouseMove(x, y); });
}

KQB_EXPORT void kqb_mouseButton(int id, int button, bool down, int clickCount) {
    withBrowser(id, __func__, [&](BrowserInstance& b) {
        b.mouseButton(static_cast<cef_mouse_button_type_t>(button), lowBit(down), clickCount);
    });
}

KQB_EXPORT void kqb_mouseScroll(int id, int dx, int dy) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.mouseScroll(dx, dy); });
}

KQB_EXPORT void kqb_keyEvent(int id, bool down, int keyCode) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.keyEvent(lowBit(down), keyCode); });
}

KQB_EXPORT void kqb_characterEvent(int id, int character, int keyCode) {
    // One 16-bit unit: the low half of the host's int.
    withBrowser(id, __func__, [&](BrowserInstance& b) {
        // 0x41 passes unchanged, and 0x10041 gives 0x41 as well because the upper half is cut off.
        b.characterEvent(static_cast<uint16_t>(character & 0xFFFF), keyCode);
    });
}

KQB_EXPORT void kqb_registerConsoleCallback(int id, ConsoleFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.consoleCallback = func; });
}

KQB_EXPORT void kqb_evalJS(int id, const char* script, const char* scriptURL) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        // Only hands the script over: no result comes back to the host. scriptURL names the source
        // in error messages, with line numbers counted from 0.
        browser->GetMainFrame()->ExecuteJavaScript(CefString(textOf(script)), CefString(textOf(scriptURL)), 0);
    });
}

KQB_EXPORT void kqb_registerJSCallback(int id, ForwardJSCallFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.jsCallback = func; });
}

KQB_EXPORT void kqb_registerChangeCallback(int id, ChangeFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.changeCallback = func; });
}

KQB_EXPORT int kqb_getMouseCursor(int id, int* width, int* height) {
    // For an unknown id the body does not run: the result is 0, which is also the initial cursor
    // type, and the host's outputs keep their old values.
    return withBrowser(id, __func__, 0, [&](BrowserInstance& b) {
        // A null output is skipped rather than written through.
        int w = 0, h = 0;
        const int type = b.getMouseCursor(w, h);
        if (width) *width = w;
        if (height) *height = h;
        return type;
    });
}

KQB_EXPORT void kqb_getMouseCustomCursor(int id, void* buffer, int width, int height, int* hotspotX,
                                         int* hotspotY) {
    withBrowser(id, __func__, [&](BrowserInstance& b) {
        // getMouseCustomCursor takes references, so these give it somewhere to write when the host
        // passes a null hotspot pointer.
        int unusedX = 0, unusedY = 0;
        b.getMouseCustomCursor(buffer, width, height, hotspotX ? *hotspotX : unusedX,
                               hotspotY ? *hotspotY : unusedY);
    });
}

KQB_EXPORT void kqb_registerDialogCallback(int id, DisplayDialogFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.dialogCallback = func; });
}

KQB_EXPORT void kqb_sendDialogResults(int id, bool ok, const char* text, const char* password) {
    // text and password go on exactly as given, null included; destroy() passes nulls to the same
    // method when it refuses a dialog.
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.fireDialogCallback(lowBit(ok), text, password); });
}

KQB_EXPORT void kqb_registerPopupCallback(int id, NewWindowFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.popupCallback = func; });
}

KQB_EXPORT void kqb_registerContextMenuCallback(int id, ShowContextMenuFunc func) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.contextMenuCallback = func; });
}

KQB_EXPORT void kqb_sendContextMenuResults(int id, int commandId) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.fireContextMenuCallback(commandId); });
}

KQB_EXPORT void kqb_sendCommandToFocusedFrame(int id, int command) {
    withBrowser(id, __func__, [&](BrowserInstance& b) { b.sendCommandToFocusedFrame(command); });
}

// With an unknown id, or before the engine browser exists, listAll is not reached and func gets no
// call, so a host must not wait for one.
KQB_EXPORT void kqb_getCookies(int id, CookieFunc func) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        CookieUtil::listAll(browser, func);
    });
}

KQB_EXPORT void kqb_editCookie(int id, BrowserCookie* cookie, int action) {
    // The cookie pointer and the action are forwarded unchecked, and a call without an engine
    // browser is dropped before either is used.
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        CookieUtil::editCookie(browser, cookie, action);
    });
}

KQB_EXPORT void kqb_clearCookies(int id) {
    withEngineBrowser(id, __func__, [&](BrowserInstance&, CefRefPtr<CefBrowser>& browser) {
        CookieUtil::clearAll(browser);
    });
}

}  // extern "C"
