/*
 * Records, enumerations and callback types of the kqb_* interface.
 *
 * Everything here is plain C: records are laid out as the platform's C compiler lays out their
 * fields in the order given, bool is one byte, int is 32 bits, pointers are 64 bits. Enumerations
 * travel as plain int; the enum types only name the values.
 */
#ifndef KQB_TYPES_H
#define KQB_TYPES_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The newer interface (kqb_relay_api.h) has its own start-up record and popup callback; every
   other record and type here is shared by both interfaces. */
#ifndef KQB_NEWER_INTERFACE
/* Start-up record, passed by value to kqb_init. All texts are NUL-terminated UTF-8. */
typedef struct KQBInitSettings {
    const char* dataPath;       /* engine resources directory */
    const char* localePath;     /* engine locales directory */
    const char* subprocessFile; /* executable the engine starts for its sub-processes */
    const char* userAgent;      /* user-agent text */
    const char* logFile;        /* engine log file */
    int debugPort;              /* remote debugging port */
    int multiThreaded;          /* nonzero: the engine runs its own message loop; 0: the host pumps with kqb_tick */
} KQBInitSettings;
#endif

/* Creation record of a browser: background colour 0-255 per component and the off-screen flag. */
typedef struct KQBBrowserSettings {
    int red;
    int green;
    int blue;
    int alpha;
    int offscreen; /* nonzero: windowless rendering into frames the host fetches; 0: a native window */
} KQBBrowserSettings;

/* A frame: RGBA bytes, bottom row first, width * 4 bytes a row. pixels is null when nothing is new. */
typedef struct KQBImage {
    void* pixels;
    int width;
    int height;
} KQBImage;

/* One cookie. Dates are texts "YYYY-MM-DD hh:mm:ss.mmm"; a null expires means a session cookie. */
#if defined(__cplusplus) && defined(KQB_BUILDING_LIBRARY)
struct _cef_cookie_t;
#endif
typedef struct BrowserCookie {
    char* name;
    char* value;
    char* domain;
    char* path;
    char* creation;
    char* lastAccess;
    char* expires;
    bool secure;
    bool httpOnly;
#if defined(__cplusplus) && defined(KQB_BUILDING_LIBRARY)
    /* Inside the library a record it fills owns its texts (arrays from new[]); the layout is the
       same. Records the host passes in stay the host's and never go through these. */
    BrowserCookie();
    ~BrowserCookie();
    BrowserCookie(const BrowserCookie&) = delete;
    BrowserCookie& operator=(const BrowserCookie&) = delete;
    void deleteStrings();
    BrowserCookie& operator=(const struct _cef_cookie_t& cookie);
    void copyTo(struct _cef_cookie_t& cookie) const;
#endif
} BrowserCookie;

/* Kind of a change event handed to ChangeFunc. */
typedef enum ChangeType {
    CHANGE_CURSOR = 0,              /* no text: ask kqb_getMouseCursor */
    CHANGE_BROWSER_CLOSED = 1,      /* no text */
    CHANGE_MAIN_RESPONSE = 2,       /* JSON object */
    CHANGE_LOAD_ERROR = 3,          /* JSON object */
    CHANGE_LOAD_END = 4,            /* JSON object */
    CHANGE_CERT_ERROR = 5,          /* JSON object */
    CHANGE_RENDERER_TERMINATED = 6  /* no text */
} ChangeType;

/* Kind of dialog that DisplayDialogFunc asks the host to show. */
typedef enum DialogType {
    DIALOG_RESET = 0,
    DIALOG_ALERT = 1,
    DIALOG_CONFIRM = 2,
    DIALOG_PROMPT = 3,
    DIALOG_BEFORE_UNLOAD = 4,
    DIALOG_BEFORE_UNLOAD_RELOAD = 5,
    DIALOG_AUTH = 6
} DialogType;

/* Result of NewWindowFunc; any value not listed blocks the popup. */
typedef enum NewWindowAction {
    POPUP_BLOCK = 1,
    POPUP_SAME_BROWSER = 2,
    POPUP_NEW_WINDOWLESS = 3,
    POPUP_NEW_WINDOWED = 4
} NewWindowAction;

/* Where a context menu was opened. */
typedef enum ContextMenuOrigin {
    MENU_ORIGIN_PAGE = 1,
    MENU_ORIGIN_EDITABLE = 2,
    MENU_ORIGIN_IMAGE = 4,
    MENU_ORIGIN_SELECTION = 8
} ContextMenuOrigin;

/* Edit command of kqb_sendCommandToFocusedFrame; other values do nothing. */
typedef enum FrameCommand {
    FRAME_UNDO = 0,
    FRAME_REDO = 1,
    FRAME_CUT = 2,
    FRAME_COPY = 3,
    FRAME_PASTE = 4,
    FRAME_DELETE = 5,
    FRAME_SELECT_ALL = 6,
    FRAME_VIEW_SOURCE = 7
} FrameCommand;

/* Command of kqb_changeLoading; any value not listed reloads. */
typedef enum LoadingCommand {
    LOADING_STOP = 1,
    LOADING_RELOAD = 2,
    LOADING_RELOAD_IGNORE_CACHE = 3
} LoadingCommand;

/* Action of kqb_editCookie; other values do nothing. */
typedef enum CookieAction {
    COOKIE_DELETE = 0,
    COOKIE_SET = 1
} CookieAction;

/*
 * Host callbacks: plain function pointers without user data. Texts and records handed to them
 * belong to the library and are valid only until the callback returns.
 */
typedef void (*DebugFunc)(const char* text);
typedef void (*ReadyFunc)(int browserId);
typedef void (*ConsoleFunc)(int browserId, const char* message, const char* source, int line);
typedef void (*ForwardJSCallFunc)(int browserId, int callbackId, const char* data, int length);
typedef void (*ChangeFunc)(int browserId, int changeType, const char* json);
typedef void (*DisplayDialogFunc)(int browserId, int dialogType, const char* message,
                                  const char* defaultPrompt, const char* url);
#ifndef KQB_NEWER_INTERFACE
typedef int (*NewWindowFunc)(int browserId, const char* url, bool userGesture, int newBrowserId,
                             KQBBrowserSettings* settings);
#endif
typedef void (*ShowContextMenuFunc)(int browserId, const char* menuJson, int x, int y, int origin);
typedef void (*CookieFunc)(BrowserCookie* cookie);
/* mimeType is a buffer of KQB_MIME_TYPE_SIZE bytes the host fills with a NUL-terminated text. */
typedef int (*GetRequestHeadersFunc)(const char* url, char* mimeType, int* size, int* status);
typedef void (*GetRequestDataFunc)(int requestId, void* buffer, int size);

#define KQB_MIME_TYPE_SIZE 100

/* Host name of local content: every http:// and https:// request to this host is answered by the
   host's GetRequestHeadersFunc and GetRequestDataFunc (kqb_localRequestFuncs), never by the
   network, e.g. "http://kqb.localhost/index.html". */
#define KQB_LOCAL_CONTENT_HOST "kqb.localhost"

#ifdef __cplusplus
}
#endif

#endif /* KQB_TYPES_H */
