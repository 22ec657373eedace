/* A host written in C: it must compile against the public headers with the layouts below. */
#include <stddef.h>
#include <stdint.h>

#include "kqb/kqb_api.h"

/* A wrong offset stops the build. The # operators put the names into the message, so a moved width
   in KQBImage reports "KQBImage.width offset". */
#define EXPECT_LAYOUT(type, field, offset) \
    _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* The offsets below rest on these three sizes: with eight-byte pointers localePath lands at 8, and
   with a one-byte bool httpOnly can follow secure directly, at 57 after 56. */
_Static_assert(sizeof(bool) == 1, "bool is one byte");
_Static_assert(sizeof(int) == 4, "int is 32 bits");
_Static_assert(sizeof(void*) == 8, "pointers are 64 bits");

EXPECT_LAYOUT(KQBInitSettings, dataPath, 0);
EXPECT_LAYOUT(KQBInitSettings, localePath, 8);
EXPECT_LAYOUT(KQBInitSettings, subprocessFile, 16);
EXPECT_LAYOUT(KQBInitSettings, userAgent, 24);
EXPECT_LAYOUT(KQBInitSettings, logFile, 32);
EXPECT_LAYOUT(KQBInitSettings, debugPort, 40);
EXPECT_LAYOUT(KQBInitSettings, multiThreaded, 44);
/* The size is asserted besides the offsets because a field appended after the last checked one
   moves no offset, yet can make the record grow. */
_Static_assert(sizeof(KQBInitSettings) == 48, "KQBInitSettings size");

EXPECT_LAYOUT(KQBBrowserSettings, red, 0);
EXPECT_LAYOUT(KQBBrowserSettings, green, 4);
EXPECT_LAYOUT(KQBBrowserSettings, blue, 8);
EXPECT_LAYOUT(KQBBrowserSettings, alpha, 12);
EXPECT_LAYOUT(KQBBrowserSettings, offscreen, 16);
_Static_assert(sizeof(KQBBrowserSettings) == 20, "KQBBrowserSettings size");

EXPECT_LAYOUT(KQBImage, pixels, 0);
EXPECT_LAYOUT(KQBImage, width, 8);
EXPECT_LAYOUT(KQBImage, height, 12);
/* Eight bytes of pointer and two ints make 16, the most that the System V x86-64 convention
   returns in registers. A larger record would come back through hidden memory, which changes how
   cHostImageOf and its callers exchange it. */
_Static_assert(sizeof(KQBImage) == 16, "KQBImage size");

EXPECT_LAYOUT(BrowserCookie, name, 0);
EXPECT_LAYOUT(BrowserCookie, value, 8);
EXPECT_LAYOUT(BrowserCookie, domain, 16);
EXPECT_LAYOUT(BrowserCookie, path, 24);
EXPECT_LAYOUT(BrowserCookie, creation, 32);
EXPECT_LAYOUT(BrowserCookie, lastAccess, 40);
EXPECT_LAYOUT(BrowserCookie, expires, 48);
EXPECT_LAYOUT(BrowserCookie, secure, 56);
EXPECT_LAYOUT(BrowserCookie, httpOnly, 57);
_Static_assert(sizeof(BrowserCookie) == 64, "BrowserCookie size");

/* Enumerator values are compiled into each host as plain numbers, so inserting one in the middle
   would shift the meaning of later ones for hosts already built. */
_Static_assert(CHANGE_CURSOR == 0 && CHANGE_BROWSER_CLOSED == 1 && CHANGE_MAIN_RESPONSE == 2 &&
                   CHANGE_LOAD_ERROR == 3 && CHANGE_LOAD_END == 4 && CHANGE_CERT_ERROR == 5 &&
                   CHANGE_RENDERER_TERMINATED == 6,
               "ChangeType values");
/* The reload variant is the before-unload value with its lowest bit set: 4 | 1 = 5. That takes the
   number between DIALOG_BEFORE_UNLOAD and DIALOG_AUTH. */
_Static_assert(DIALOG_RESET == 0 && DIALOG_ALERT == 1 && DIALOG_CONFIRM == 2 && DIALOG_PROMPT == 3 &&
                   DIALOG_BEFORE_UNLOAD == 4 && DIALOG_BEFORE_UNLOAD_RELOAD == (DIALOG_BEFORE_UNLOAD | 1) &&
                   DIALOG_AUTH == 6,
               "DialogType values");
/* Numbering starts at 1, so a zero result matches none of these actions. */
_Static_assert(POPUP_BLOCK == 1 && POPUP_SAME_BROWSER == 2 && POPUP_NEW_WINDOWLESS == 3 &&
                   POPUP_NEW_WINDOWED == 4,
               "NewWindowAction values");
/* Each origin has a bit of its own, so several fit in one value: an image within a selection would
   be 4 | 8 = 12. */
_Static_assert(MENU_ORIGIN_PAGE == 1 && MENU_ORIGIN_EDITABLE == 2 && MENU_ORIGIN_IMAGE == 4 &&
                   MENU_ORIGIN_SELECTION == 8,
               "ContextMenuOrigin values");
_Static_assert(FRAME_UNDO == 0 && FRAME_REDO == 1 && FRAME_CUT == 2 && FRAME_COPY == 3 && FRAME_PASTE == 4 &&
                   FRAME_DELETE == 5 && FRAME_SELECT_ALL == 6 && FRAME_VIEW_SOURCE == 7,
               "FrameCommand values");
_Static_assert(LOADING_STOP == 1 && LOADING_RELOAD == 2 && LOADING_RELOAD_IGNORE_CACHE == 3,
               "LoadingCommand values");
_Static_assert(COOKIE_DELETE == 0 && COOKIE_SET == 1, "CookieAction values");

/* Every operation, taken with the exact C type of its prototype. */
typedef void (*AnyFunc)(void);
/* The cast lets functions of different signatures share one array. The pointers are only tested
   for null; calling one through AnyFunc would be undefined unless its real type matched. */
#define OP(name) (AnyFunc)(name)

/* Taking each address needs a declaration when compiling and a definition when linking, so an
   operation lacking either breaks the build. */
static const AnyFunc operations[] = {
    OP(kqb_noop), OP(kqb_memcpy), OP(kqb_free), OP(kqb_getVersion), OP(kqb_setDebugFunc),
    OP(kqb_localRequestFuncs), OP(kqb_setCallbacksEnabled), OP(kqb_addCLISwitch), OP(kqb_init),
    OP(kqb_shutdown), OP(kqb_tick), OP(kqb_numBrowsers), OP(kqb_createBrowser), OP(kqb_destoryBrowser),
    OP(kqb_destroyAllBrowsers), OP(kqb_setReadyCallback), OP(kqb_resize), OP(kqb_setOverlay),
    OP(kqb_getImage), OP(kqb_goToURL), OP(kqb_goToHTML), OP(kqb_getURL), OP(kqb_canNav), OP(kqb_doNav),
    OP(kqb_setZoom), OP(kqb_isLoading), OP(kqb_changeLoading), OP(kqb_showDevTools), OP(kqb_setFocused),
    OP(kqb_mouseMove), OP(kqb_mouseButton), OP(kqb_mouseScroll), OP(kqb_keyEvent), OP(kqb_characterEvent),
    OP(kqb_registerConsoleCallback), OP(kqb_evalJS), OP(kqb_registerJSCallback),
    OP(kqb_registerChangeCallback), OP(kqb_getMouseCursor), OP(kqb_getMouseCustomCursor),
    OP(kqb_registerDialogCallback), OP(kqb_sendDialogResults), OP(kqb_registerPopupCallback),
    OP(kqb_registerContextMenuCallback), OP(kqb_sendContextMenuResults), OP(kqb_sendCommandToFocusedFrame),
    OP(kqb_getCookies), OP(kqb_editCookie), OP(kqb_clearCookies),
};
/* The count covers what is listed above, so a new operation needs its own OP entry, and then a new
   number both here and in CHeadersTest.cpp. */
_Static_assert(sizeof(operations) / sizeof(operations[0]) == 49, "49 operations");

/* Callback signatures as a C host writes them. */
static int onPopup(int browserId, const char* url, bool userGesture, int newBrowserId, KQBBrowserSettings* s) {
    (void)browserId; (void)url; (void)userGesture; (void)newBrowserId;
    /* Settings are changed in place through the pointer, while the return value carries the chosen
       action. Nothing here calls this function; it is there for its signature. */
    s->offscreen = 1;
    return POPUP_NEW_WINDOWLESS;
}
/* Unlike the table entries this has no cast, so the compiler compares the parameters and result of
   onPopup with NewWindowFunc. */
static const NewWindowFunc popupFunc = onPopup;

int cHostOperationCount(void) { return (int)(sizeof(operations) / sizeof(operations[0])); }

int cHostAllOperationsResolved(void) {
    /* The first null entry ends the search with 0; the result is 1 only if the whole table and
       popupFunc are set. */
    for (size_t i = 0; i < sizeof(operations) / sizeof(operations[0]); ++i)
        if (!operations[i]) return 0;
    return popupFunc != NULL;
}

const char* cHostVersion(void) { return kqb_getVersion(); }

/* Layout as the C compiler sees it, for the C++ side to compare. */
size_t cHostLayout(int which) {
    /* The case numbers are the positions in the cxx array of CHeadersTest.cpp. An unknown number
       gives 0, which equals none of the sizes or offsets listed, so an entry added on the C++ side
       alone fails the comparison unless its own value is 0. */
    switch (which) {
    case 0: return sizeof(KQBInitSettings);
    case 1: return sizeof(KQBBrowserSettings);
    case 2: return sizeof(KQBImage);
    case 3: return sizeof(BrowserCookie);
    case 4: return offsetof(BrowserCookie, secure);
    case 5: return offsetof(BrowserCookie, httpOnly);
    case 6: return offsetof(KQBInitSettings, multiThreaded);
    default: return 0;
    }
}

/* The image record comes back by value in registers, as the C compiler passes it. */
KQBImage cHostImageOf(int id) { return kqb_getImage(id, false); }
