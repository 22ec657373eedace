/*
 * The newer kqb_* interface of libKQPageRelay (52 operations, C linkage).
 *
 * The browsers run in the child process named by subprocessFile; the operations and records are
 * those of kqb_api.h, with these differences: kqb_init takes the record below (extraSetting
 * added), popups are told with NewWindowFunc of the newer form, navigation state comes through
 * NavStateFunc, and local content is served through kqb_setLocalRequestHandler,
 * kqb_sendRequestHeaders and kqb_sendRequestData. A host includes this header or kqb_api.h,
 * never both.
 */
#ifndef KQB_RELAY_API_H
#define KQB_RELAY_API_H

#ifdef KQB_API_H
#error "kqb_relay_api.h and kqb_api.h describe two different libraries; include one"
#endif

#define KQB_NEWER_INTERFACE 1
#include "kqb_types.h"

#if defined(KQB_BUILDING_RELAY)
#define KQB_RELAY_EXPORT __attribute__((visibility("default")))
#else
#define KQB_RELAY_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up record of the newer interface, passed by value to kqb_init. */
typedef struct KQBInitSettings {
    const char* dataPath;       /* sent to the child */
    const char* localePath;     /* sent to the child */
    const char* subprocessFile; /* path of the browser child (KQBrowser) the library starts */
    const char* userAgent;      /* sent to the child */
    const char* logFile;        /* sent to the child */
    const char* extraSetting;   /* optional, may be null: extra engine switches for the child,
                                   separated by spaces (see the README) */
    int debugPort;
    int multiThreaded;
} KQBInitSettings;

/* A popup was opened by browserId as the new browser newBrowserId (0 when it was blocked or
   opened in the same browser), with the url it asked for. */
typedef void (*NewWindowFunc)(int browserId, int newBrowserId, const char* url);
/* Navigation state: canGoBack, canGoForward, isLoading as 0 or 1, and the current url (never
   null). Called whenever one of them changes. */
typedef void (*NavStateFunc)(int browserId, int canGoBack, int canGoForward, int isLoading, const char* url);
/* A page asked for local content (http or https to KQB_LOCAL_CONTENT_HOST). The host answers,
   now or later, with kqb_sendRequestHeaders and kqb_sendRequestData for requestId. */
typedef void (*NewRequestFunc)(int requestId, const char* url);

/* Utilities and settings. */
KQB_RELAY_EXPORT void kqb_noop(void);
KQB_RELAY_EXPORT void kqb_memcpy(void* dst, const void* src, int n);
KQB_RELAY_EXPORT void kqb_free(void* p);
KQB_RELAY_EXPORT const char* kqb_getVersion(void);
KQB_RELAY_EXPORT void kqb_setDebugFunc(DebugFunc func);
KQB_RELAY_EXPORT void kqb_setCallbacksEnabled(bool enabled);
KQB_RELAY_EXPORT void kqb_addCLISwitch(const char* text);
KQB_RELAY_EXPORT void kqb_setLocalRequestHandler(NewRequestFunc func);
/* headers: HTTP header lines "Name: value" separated by "\r\n"; Content-Type gives the MIME type. */
KQB_RELAY_EXPORT void kqb_sendRequestHeaders(int requestId, int status, const char* headers);
KQB_RELAY_EXPORT void kqb_sendRequestData(int requestId, const void* data, int length);

/* Engine life. */
KQB_RELAY_EXPORT bool kqb_init(KQBInitSettings settings);
KQB_RELAY_EXPORT void kqb_shutdown(void);
KQB_RELAY_EXPORT void kqb_tick(void);

/* Registry. */
KQB_RELAY_EXPORT int kqb_numBrowsers(void);
KQB_RELAY_EXPORT int kqb_createBrowser(KQBBrowserSettings settings);
KQB_RELAY_EXPORT void kqb_destroyBrowser(int id);
KQB_RELAY_EXPORT void kqb_destroyAllBrowsers(void);

/* Per browser. */
KQB_RELAY_EXPORT void kqb_setReadyCallback(int id, ReadyFunc func);
KQB_RELAY_EXPORT void kqb_resize(int id, int width, int height);
KQB_RELAY_EXPORT void kqb_setOverlay(int id, int overlayId);
/* The pixels lie in memory the child writes: valid until the browser's next resize or destroy. */
KQB_RELAY_EXPORT KQBImage kqb_getImage(int id, bool force);
KQB_RELAY_EXPORT void kqb_goToURL(int id, const char* url, bool force);
KQB_RELAY_EXPORT void kqb_goToHTML(int id, const char* html, const char* url);
KQB_RELAY_EXPORT void kqb_doNav(int id, int direction);
KQB_RELAY_EXPORT void kqb_setZoom(int id, double level);
KQB_RELAY_EXPORT void kqb_changeLoading(int id, int command);
KQB_RELAY_EXPORT void kqb_showDevTools(int id, bool show);
KQB_RELAY_EXPORT void kqb_setFocused(int id, bool focused);
KQB_RELAY_EXPORT void kqb_mouseMove(int id, float x, float y);
KQB_RELAY_EXPORT void kqb_mouseButton(int id, int button, bool down, int clickCount);
KQB_RELAY_EXPORT void kqb_mouseScroll(int id, int dx, int dy);
KQB_RELAY_EXPORT void kqb_keyEvent(int id, bool down, int keyCode);
KQB_RELAY_EXPORT void kqb_characterEvent(int id, int character, int keyCode);
KQB_RELAY_EXPORT void kqb_registerConsoleCallback(int id, ConsoleFunc func);
KQB_RELAY_EXPORT void kqb_evalJS(int id, const char* script, const char* scriptURL);
KQB_RELAY_EXPORT void kqb_registerJSCallback(int id, ForwardJSCallFunc func);
KQB_RELAY_EXPORT void kqb_registerChangeCallback(int id, ChangeFunc func);
KQB_RELAY_EXPORT void kqb_registerNavStateCallback(int id, NavStateFunc func);
KQB_RELAY_EXPORT int kqb_getMouseCursor(int id, int* width, int* height);
KQB_RELAY_EXPORT void kqb_getMouseCustomCursor(int id, void* buffer, int width, int height, int* hotspotX,
                                               int* hotspotY);
KQB_RELAY_EXPORT void kqb_registerDialogCallback(int id, DisplayDialogFunc func);
KQB_RELAY_EXPORT void kqb_sendDialogResults(int id, bool ok, const char* text, const char* password);
/* action (a NewWindowAction) and the settings of the popup's browser apply to every popup of id. */
KQB_RELAY_EXPORT void kqb_registerPopupCallback(int id, int action, NewWindowFunc func, KQBBrowserSettings settings);
KQB_RELAY_EXPORT void kqb_registerContextMenuCallback(int id, ShowContextMenuFunc func);
KQB_RELAY_EXPORT void kqb_sendContextMenuResults(int id, int commandId);
KQB_RELAY_EXPORT void kqb_sendCommandToFocusedFrame(int id, int command);
KQB_RELAY_EXPORT void kqb_getCookies(int id, CookieFunc func);
KQB_RELAY_EXPORT void kqb_editCookie(int id, BrowserCookie* cookie, int action);
KQB_RELAY_EXPORT void kqb_clearCookies(int id);
/* Downloads: the child starts none, so no downloadId is ever valid; see the README. */
KQB_RELAY_EXPORT void kqb_downloadCommand(int id, int downloadId, int command, const char* path);

/* Colour helpers: count pixels of bytes (alpha, red, green, blue); released with kqb_free. */
KQB_RELAY_EXPORT int* kqb_flatColorTexture(int count, int red, int green, int blue, int alpha);
/* Converts count pixels from bytes (A, R, G, B) to (R, G, B, A). */
KQB_RELAY_EXPORT void kqb_copyToColor32(int* src, int* dst, int count);

#ifdef __cplusplus
}
#endif

#endif /* KQB_RELAY_API_H */
