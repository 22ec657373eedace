/*
 * The kqb_* interface of libKQPageHost (49 operations, C linkage).
 *
 * A host loads the library, optionally adds engine switches, calls kqb_init once, creates browsers
 * by id, pumps kqb_tick when it asked for no engine message-loop thread, and ends with kqb_shutdown.
 * No operation reports errors through its result: a call that did nothing returns false, 0, null or
 * an empty image, and tells the debug callback why when one is set and callbacks are enabled.
 */
#ifndef KQB_API_H
#define KQB_API_H

#include "kqb_types.h"

#if defined(KQB_BUILDING_LIBRARY)
#define KQB_EXPORT __attribute__((visibility("default")))
#else
#define KQB_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Utilities and settings. */
KQB_EXPORT void kqb_noop(void);
KQB_EXPORT void kqb_memcpy(void* dst, const void* src, int n);
KQB_EXPORT void kqb_free(void* p);
KQB_EXPORT const char* kqb_getVersion(void);
KQB_EXPORT void kqb_setDebugFunc(DebugFunc func);
KQB_EXPORT void kqb_localRequestFuncs(GetRequestHeadersFunc headers, GetRequestDataFunc data);
KQB_EXPORT void kqb_setCallbacksEnabled(bool enabled);
KQB_EXPORT void kqb_addCLISwitch(const char* text);

/* Engine life. */
KQB_EXPORT bool kqb_init(KQBInitSettings settings);
KQB_EXPORT void kqb_shutdown(void);
KQB_EXPORT void kqb_tick(void);

/* Registry. */
KQB_EXPORT int kqb_numBrowsers(void);
KQB_EXPORT int kqb_createBrowser(KQBBrowserSettings settings);
KQB_EXPORT void kqb_destoryBrowser(int id); /* spelled so */
KQB_EXPORT void kqb_destroyAllBrowsers(void);

/* Per browser. */
KQB_EXPORT void kqb_setReadyCallback(int id, ReadyFunc func);
KQB_EXPORT void kqb_resize(int id, int width, int height);
KQB_EXPORT void kqb_setOverlay(int id, int overlayId);
KQB_EXPORT KQBImage kqb_getImage(int id, bool force);
KQB_EXPORT void kqb_goToURL(int id, const char* url, bool force);
KQB_EXPORT void kqb_goToHTML(int id, const char* html, const char* url);
KQB_EXPORT char* kqb_getURL(int id); /* release with kqb_free */
KQB_EXPORT bool kqb_canNav(int id, int direction);
KQB_EXPORT void kqb_doNav(int id, int direction);
KQB_EXPORT void kqb_setZoom(int id, double level);
KQB_EXPORT bool kqb_isLoading(int id);
KQB_EXPORT void kqb_changeLoading(int id, int command);
KQB_EXPORT void kqb_showDevTools(int id, bool show);
KQB_EXPORT void kqb_setFocused(int id, bool focused);
KQB_EXPORT void kqb_mouseMove(int id, float x, float y);
KQB_EXPORT void kqb_mouseButton(int id, int button, bool down, int clickCount);
KQB_EXPORT void kqb_mouseScroll(int id, int dx, int dy);
KQB_EXPORT void kqb_keyEvent(int id, bool down, int keyCode);
KQB_EXPORT void kqb_characterEvent(int id, int character, int keyCode);
KQB_EXPORT void kqb_registerConsoleCallback(int id, ConsoleFunc func);
KQB_EXPORT void kqb_evalJS(int id, const char* script, const char* scriptURL);
KQB_EXPORT void kqb_registerJSCallback(int id, ForwardJSCallFunc func);
KQB_EXPORT void kqb_registerChangeCallback(int id, ChangeFunc func);
KQB_EXPORT int kqb_getMouseCursor(int id, int* width, int* height);
KQB_EXPORT void kqb_getMouseCustomCursor(int id, void* buffer, int width, int height, int* hotspotX,
                                         int* hotspotY);
KQB_EXPORT void kqb_registerDialogCallback(int id, DisplayDialogFunc func);
KQB_EXPORT void kqb_sendDialogResults(int id, bool ok, const char* text, const char* password);
KQB_EXPORT void kqb_registerPopupCallback(int id, NewWindowFunc func);
KQB_EXPORT void kqb_registerContextMenuCallback(int id, ShowContextMenuFunc func);
KQB_EXPORT void kqb_sendContextMenuResults(int id, int commandId);
KQB_EXPORT void kqb_sendCommandToFocusedFrame(int id, int command);
KQB_EXPORT void kqb_getCookies(int id, CookieFunc func);
KQB_EXPORT void kqb_editCookie(int id, BrowserCookie* cookie, int action);
KQB_EXPORT void kqb_clearCookies(int id);

/* Globals the library exports besides the operations. */
KQB_EXPORT extern bool cefInitialized;
KQB_EXPORT extern bool cefShutdown;
KQB_EXPORT extern bool multiThreadedLoop;
KQB_EXPORT extern bool needsAutoShutdown;
KQB_EXPORT extern bool callbacksEnabled;
KQB_EXPORT extern DebugFunc debugCallback;
KQB_EXPORT extern GetRequestHeadersFunc getRequestHeaders;
KQB_EXPORT extern GetRequestDataFunc getRequestData;

#ifdef __cplusplus
}
#endif

#endif /* KQB_API_H */
