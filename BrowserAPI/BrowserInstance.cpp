/*
 * Keeps the registry of browsers and takes each instance from creation to close. The constructor
 * registers the instance, cefCreate asks the engine for a browser, and OnAfterCreated stores it
 * and fires the ready callback. Either destroy() or the engine's OnBeforeClose ends it, in
 * whichever order they come. State shared between the host's and the engine's threads is changed
 * under short locks, which are released before the engine or the host is called.
 */
#include "BrowserInstance.h"

std::map<int, CefRefPtr<BrowserInstance>> BrowserInstance::browsers;
std::mutex BrowserInstance::browsersLock;
int BrowserInstance::nextBrowserId = 1;

BrowserInstance::BrowserInstance() {
    // The size is set before the instance is registered, so a thread that finds it in the registry
    // sees a complete view.
    resize(512, 512);
    std::lock_guard<std::mutex> lock(browsersLock);
    id = nextBrowserId++;
    // This takes the first counted reference, so instances must be made with new.
    browsers[id] = this;
}

// By now destroy() has often run already; it then finds no engine browser and returns early.
BrowserInstance::~BrowserInstance() { destroy(); }

void BrowserInstance::remove(int id) {
    CefRefPtr<BrowserInstance> removed;  // released after the lock, so no destructor runs under it
    std::lock_guard<std::mutex> lock(browsersLock);
    auto it = browsers.find(id);
    if (it == browsers.end()) return;
    removed.swap(it->second);
    browsers.erase(it);
}

void BrowserInstance::cefCreate(KQBBrowserSettings settings) {
    CefBrowserSettings browserSettings;
    CefWindowInfo windowInfo;
    setUpBrowser(settings, browserSettings, windowInfo);
    CefBrowserHost::CreateBrowser(windowInfo, this, CefString(), browserSettings, nullptr);
}

void BrowserInstance::setUpBrowser(const KQBBrowserSettings& settings, CefBrowserSettings& browserSettings,
                                   CefWindowInfo& windowInfo) {
    if (settings.offscreen) {
        windowInfo.windowless_rendering_enabled = 1;
        windowless = true;
        browserSettings.windowless_frame_rate = 60;
    }
    // Packed without masking, as the host gave the components: one out of range spills into its
    // neighbours. Unsigned arithmetic gives the same bits without signed overflow.
    browserSettings.background_color = uint32_t(settings.alpha) << 24 | uint32_t(settings.red) << 16 |
                                       uint32_t(settings.green) << 8 | uint32_t(settings.blue);
    // Page scripts cannot close the browser with window.close().
    browserSettings.javascript_close_windows = STATE_DISABLED;
}

CefRefPtr<CefBrowser> BrowserInstance::getBrowser() {
    std::lock_guard<std::mutex> lock(browserLock);
    return browser;
}

bool BrowserInstance::isAlive() {
    std::lock_guard<std::mutex> lock(browserLock);
    return alive;
}

CefRefPtr<CefRenderHandler> BrowserInstance::GetRenderHandler() {
    // Without a render handler the engine draws into a native window itself.
    if (!windowless) return nullptr;
    return this;
}

void BrowserInstance::setReadyCallback(ReadyFunc callback) {
    bool fireNow;
    {
        std::lock_guard<std::mutex> lock(readyLock);
        readyCallback = callback;
        // Decided under the lock that OnAfterCreated uses to set readyFired, so a callback stored
        // around that moment is not missed. It is called after the lock ends, because it may call
        // back into this method.
        fireNow = readyFired && callback && callbacksOn();
    }
    if (fireNow) callback(id);
}

void BrowserInstance::OnAfterCreated(CefRefPtr<CefBrowser> created) {
    bool closeNow;
    {
        std::lock_guard<std::mutex> lock(browserLock);
        // Both orders are covered: if destroy() came first, its mark is seen here; if it comes
        // later, it finds the stored browser and closes it.
        closeNow = destroyed;
        if (!closeNow) {
            browser = created;
            alive = true;
        }
    }
    if (closeNow) {
        // Destroyed while the engine was still creating it: nobody could close it later.
        if (created) created->GetHost()->CloseBrowser(true);
        return;
    }
    ReadyFunc callback;
    {
        std::lock_guard<std::mutex> lock(readyLock);
        callback = readyCallback;
        readyFired = true;
    }
    // The creation-time ready callback is not gated by callbacksEnabled.
    if (callback) callback(id);
}

// False lets the engine go on with its normal close.
bool BrowserInstance::DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }

void BrowserInstance::OnBeforeClose(CefRefPtr<CefBrowser> /*closing*/) {
    CefRefPtr<CefBrowser> dropped;  // the last references go outside the lock
    {
        std::lock_guard<std::mutex> lock(browserLock);
        alive = false;
        dropped.swap(browser);
    }
    // The entry goes first, so a lookup of this id already fails when the closed event is pushed.
    remove(id);
    dropped = nullptr;
    pushEvent(CHANGE_BROWSER_CLOSED, nullptr);
}

void BrowserInstance::destroy() {
    CefRefPtr<CefBrowser> closing;
    {
        std::lock_guard<std::mutex> lock(browserLock);
        alive = false;
        destroyed = true;
        closing.swap(browser);
    }
    // A second call ends here, as does one made before the engine browser exists; for that case
    // the destroyed mark lets OnAfterCreated do the closing.
    if (!closing) return;
    fireDialogCallback(false, nullptr, nullptr);
    closing->GetHost()->CloseBrowser(true);
}
