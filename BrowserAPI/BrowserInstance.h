#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_menu_model.h"
#include "include/cef_values.h"
#include "API.h"
#include "PixelBuffer.h"

// The largest view side, in pixels, that a browser accepts: what an engine paints at most (ours,
// and a common texture limit). A larger view would only allocate a frame that is never painted.
constexpr int maxViewSide = 16384;

// One browser of the library, by id: the engine's client for everything that happens in it, and all
// of its per-browser state. Instances live on the heap and are held only through counted references
// (the registry's, the engine's as client, another instance's overlay, and callers' temporaries).
class BrowserInstance : public CefClient,
                        public CefDisplayHandler,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefRenderHandler,
                        public CefJSDialogHandler,
                        public CefContextMenuHandler,
                        public CefRequestHandler,
                        public CefFocusHandler {
public:
    // Takes the next id and enters the registry, which holds the first reference.
    BrowserInstance();
    ~BrowserInstance() override;

    int getId() const { return id; }
    // Erases the registry entry of id, if any.
    static void remove(int id);

    // Asks the engine to create this instance's browser with the host's settings.
    void cefCreate(KQBBrowserSettings settings);
    // Applies the host's settings to the engine's creation records.
    void setUpBrowser(const KQBBrowserSettings& settings, CefBrowserSettings& browserSettings,
                      CefWindowInfo& windowInfo);
    // Refuses pending dialogs, closes the engine browser with force and lets go of it.
    void destroy();
    void setReadyCallback(ReadyFunc callback);

    // A counted copy of the engine browser, empty before it is created and after it closed or was
    // destroyed. The host's thread and the engine's UI thread both use it, so it is read under a lock.
    CefRefPtr<CefBrowser> getBrowser();
    bool isAlive();

    // View size (frames): sizes outside 0 to maxViewSide per side are refused with a debug text.
    void resize(int width, int height);
    // Change events to the host's change callback (events).
    void pushEvent(ChangeType type, const char* text);
    // Answers the pending dialog and authentication request (dialogs).
    void fireDialogCallback(bool ok, const char* text, const char* password);

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override;
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    // Frames (frames): the render handler, fetches and overlays.
    bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screenInfo) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    // The frame to show; pixels null when nothing changed since the last fetch (unless forced).
    KQBImage getImage(bool force);
    // Another browser drawn over this one, or none.
    void setOverlay(CefRefPtr<BrowserInstance> overlay);

    // Input, focus, cursor and edit commands (frames).
    void setFocused(bool focus);
    // x and y are fractions of the view.
    void mouseMove(float x, float y);
    void mouseButton(cef_mouse_button_type_t button, bool down, int clickCount);
    void mouseScroll(int deltaX, int deltaY);
    void keyEvent(bool down, int keyCode);
    void characterEvent(uint16_t character, int keyCode);
    // The cursor type; the custom cursor's size through the outputs (0, 0 for other cursors).
    int getMouseCursor(int& width, int& height);
    // Copies the custom cursor as RGBA, bottom row first, when the size matches; else writes nothing.
    void getMouseCustomCursor(void* buffer, int width, int height, int& hotspotX, int& hotspotY);
    // A FrameCommand; other values do nothing.
    void sendCommandToFocusedFrame(int command);
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, CursorType type,
                        const CefCursorInfo& customCursorInfo) override;
    bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;

    // Page bridge messages from the render side.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefLifeSpanHandler
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // Page events to the host (events): load, certificate, renderer and console notifications.
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                          int line) override;
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError, const CefString& requestUrl,
                            CefRefPtr<CefSSLInfo> sslInfo, CefRefPtr<CefRequestCallback> callback) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;
    void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                URLRequestStatus status, int64 receivedContentLength) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;

    // Dialogs, popups and context menus (dialogs).
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, JSDialogType dialogType,
                    const CefString& messageText, const CefString& defaultPromptText,
                    CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) override;
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText, bool isReload,
                              CefRefPtr<CefJSDialogCallback> callback) override;
    void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;
    bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                            const CefString& host, int port, const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transitionType) override;
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, CefLifeSpanHandler::WindowOpenDisposition targetDisposition,
                       bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) override;
    bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                        CefRefPtr<CefRunContextMenuCallback> callback) override;
    void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    // Answers the pending menu: a negative command id cancels it.
    void fireContextMenuCallback(int commandId);

    // The registry: id -> instance, guarded by browsersLock together with the id counter.
    KQB_EXPORT static std::map<int, CefRefPtr<BrowserInstance>> browsers;
    KQB_EXPORT static std::mutex browsersLock;
    KQB_EXPORT static int nextBrowserId;

    int id = 0;
    bool windowless = false;  // set before the engine browser exists, never cleared

private:
    bool alive = false;  // guarded by browserLock, like browser

public:
    std::mutex imageLock;  // guards width, height, image and overlay
    int width = 512;
    int height = 512;
    BrowserImage image;
    // width << 32 | height, for GetViewRect, which reads the size without imageLock.
    std::atomic<uint64_t> viewSize{uint64_t(512) << 32 | 512};

    int mouseX = 0;
    int mouseY = 0;
    uint32_t modifiers = 0;  // engine event-flag bits currently held

    std::mutex readyLock;  // guards readyFired and readyCallback
    bool readyFired = false;
    ReadyFunc readyCallback = nullptr;

    CefRefPtr<BrowserInstance> overlay;

    std::mutex cursorLock;  // guards the four cursor fields
    int cursorType = 0;
    std::vector<uint8_t> cursorPixels;
    CefSize cursorSize;
    CefPoint cursorHotspot;

    bool initialFocusRefused = false;

private:
    // A mouse event at the stored pointer position with the held modifiers.
    CefMouseEvent mouseEventHere() const;

public:

private:
    CefRefPtr<CefBrowser> browser;  // guarded by browserLock; use getBrowser()

public:
    // The host's callbacks; the host's thread stores them while the engine's threads read them.
    std::atomic<ConsoleFunc> consoleCallback{nullptr};
    std::atomic<ForwardJSCallFunc> jsCallback{nullptr};
    std::atomic<ChangeFunc> changeCallback{nullptr};
    std::atomic<DisplayDialogFunc> dialogCallback{nullptr};
    std::atomic<NewWindowFunc> popupCallback{nullptr};
    std::atomic<ShowContextMenuFunc> contextMenuCallback{nullptr};

    // Guards the three pending answers: the host may answer on its thread while the engine's threads offer
    // the next request. Held only to swap a slot, never around an engine or host call.
    std::mutex pendingLock;
    CefRefPtr<CefJSDialogCallback> pendingDialog;
    CefRefPtr<CefRunContextMenuCallback> pendingMenu;
    CefRefPtr<CefAuthCallback> pendingAuth;
    // Puts a callback in a pending slot, and takes one out, under pendingLock.
    template <class Callback>
    void storePending(CefRefPtr<Callback>& slot, CefRefPtr<Callback> callback);
    template <class Callback>
    CefRefPtr<Callback> takePending(CefRefPtr<Callback>& slot);

    std::atomic<bool> skipBeforeUnload{false};

private:
    // Guards browser, alive and destroyed: the engine's UI thread sets and clears them while the
    // host's thread reads them. No host callback and no engine call runs under it.
    std::mutex browserLock;
    // destroy() has run; a browser the engine reports created afterwards is closed at once.
    bool destroyed = false;

    IMPLEMENT_REFCOUNTING(BrowserInstance);
};

// The name of a network error code; "ERR_UNKNOWN" for codes without one.
const char* mapError(int code);
// The menu as a list value of item objects, sub-menus nested under "menu".
CefRefPtr<CefValue> buildMenuData(CefMenuModel& model);
