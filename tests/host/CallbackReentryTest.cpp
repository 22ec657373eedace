// A host that shuts the library down, or destroys the browser, from inside any of its callbacks: the
// browser, its page and the engine code that made the report must outlive the report. One case per
// callback kind, each way of leaving, in both loop modes; each runs in a process of its own, so a
// use after free shows under the address sanitizer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "EventsTestSupport.h"
#include "testing/render_testing.h"

namespace {

using namespace hosttest;
namespace et = kqengine::testing;

enum class Leave { Shutdown, Destroy };

// What the callbacks do: the first callback of the kind a case waits for runs the leaving action
// on the browser it reports for; every later one is only counted.
struct Reentry {
    std::atomic<Leave> leave{Leave::Shutdown};
    std::atomic<int> wantedChange{-1};
    std::atomic<int> wantedDialog{-1};
    std::atomic<int> cookieBrowser{0};
    std::atomic<int> calls{0};
    std::atomic<int> loadEnds{0};
    std::atomic<bool> acted{false};
    std::atomic<bool> actedOnHostThread{false};
    std::atomic<std::thread::id> hostThread{};

    static Reentry& get() {
        static Reentry reentry;
        return reentry;
    }

    void act(int id) {
        if (calls++ != 0) return;
        actedOnHostThread = std::this_thread::get_id() == hostThread.load();
        if (leave == Leave::Shutdown)
            kqb_shutdown();
        else
            kqb_destoryBrowser(id);
        acted = true;
    }
};

Reentry& reentry() { return Reentry::get(); }

void onReady(int id) { reentry().act(id); }
void onChange(int id, int type, const char*) {
    if (type == CHANGE_LOAD_END) ++reentry().loadEnds;
    if (type == reentry().wantedChange) reentry().act(id);
}
void onConsole(int id, const char*, const char*, int) { reentry().act(id); }
void onJS(int id, int, const char*, int) { reentry().act(id); }
void onDialog(int id, int type, const char*, const char*, const char*) {
    if (type == reentry().wantedDialog) reentry().act(id);
}
int onPopup(int id, const char*, bool, int, KQBBrowserSettings*) {
    reentry().act(id);
    return POPUP_NEW_WINDOWLESS;
}
void onMenu(int id, const char*, int, int, int) { reentry().act(id); }
void onCookie(BrowserCookie*) { reentry().act(reentry().cookieBrowser); }

// Local content: the browser it serves is the one the case loads into.
std::atomic<int> g_servedBrowser{0};
std::atomic<bool> g_leaveInHeaders{false};
int onLocalHeaders(const char* url, char* mimeType, int* size, int* status) {
    if (g_leaveInHeaders) reentry().act(g_servedBrowser);
    std::strncpy(mimeType, "text/html", KQB_MIME_TYPE_SIZE - 1);
    *size = 11;
    *status = 200;
    return url ? 7 : 0;
}
void onLocalData(int, void* buffer, int size) {
    if (!g_leaveInHeaders) reentry().act(g_servedBrowser);
    if (size >= 11) std::memcpy(buffer, "<p>ours</p>", 11);
}

const std::string kLocal = std::string("http://") + KQB_LOCAL_CONTENT_HOST + "/page.html";

class CallbackReentry;

// One callback kind: how the case makes the callback come for the fixture's browser. Returns the id
// of the browser the callback reports for. |onEngineThread|: the callback comes on an engine thread
// of its own in both loop modes (the IO thread), where a shutdown is left to the host's thread.
struct CallbackCase {
    std::string name;
    bool onEngineThread;
    std::function<int(CallbackReentry&)> trigger;
};

class CallbackReentry : public bridgetest::BridgeTest {
public:
    static const std::vector<CallbackCase>& cases();

    void SetUp() override {
        BridgeTest::SetUp();
        reentry().hostThread = std::this_thread::get_id();
        kqb_localRequestFuncs(onLocalHeaders, onLocalData);
        ASSERT_TRUE(start());
        id = readyBrowser();
        ASSERT_NE(id, 0);
        browser = engineBrowser(id);
        ASSERT_TRUE(browser.get());
        kqb_registerChangeCallback(id, onChange);
        kqb_registerConsoleCallback(id, onConsole);
        kqb_registerJSCallback(id, onJS);
        kqb_registerDialogCallback(id, onDialog);
        kqb_registerPopupCallback(id, onPopup);
        kqb_registerContextMenuCallback(id, onMenu);
        g_servedBrowser = id;
        reentry().cookieBrowser = id;
    }

    void TearDown() override {
        browser = nullptr;
        BridgeTest::TearDown();
    }

    // A browser with a page loaded, so that the page has a document and a script context.
    void loadDocument() {
        reentry().wantedChange = -1;
        const int before = reentry().loadEnds;
        kqb_goToHTML(id, "<p>first</p>", "kqtest://page/first");
        ASSERT_TRUE(pumpUntil([&] { return reentry().loadEnds > before; }));
    }

    // Makes the callback of |kind| come, leaves inside it, and checks that the library stays sound.
    void leaveInside(const std::string& kind, Leave leave);

    int id = 0;
    CefRefPtr<CefBrowser> browser;
};

const std::vector<CallbackCase>& CallbackReentry::cases() {
    static const std::vector<CallbackCase> all = {
        {"Ready", false,
         [](CallbackReentry& t) {
             int other = 0;
             t.holdingUiThread([&] {  // so that the callback comes at creation
                 other = kqb_createBrowser(kOffscreen);
                 kqb_setReadyCallback(other, onReady);
             });
             return other;
         }},
        // The page finishing a load reports it from inside its own load code.
        {"LoadEnd", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_LOAD_END;
             kqb_goToHTML(t.id, "<p>x</p>", "kqtest://page/");
             return t.id;
         }},
        {"LoadError", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_LOAD_ERROR;
             kqb_goToURL(t.id, "http://unknown.test/", false);
             return t.id;
         }},
        {"LoadAborted", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_LOAD_ERROR;
             t.holdingUiThread([&] {  // the second load aborts the first
                 kqb_goToURL(t.id, "http://unknown.test/one", false);
                 kqb_goToURL(t.id, "http://unknown.test/two", false);
             });
             return t.id;
         }},
        {"MainResponse", true,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_MAIN_RESPONSE;
             kqb_goToURL(t.id, kLocal.c_str(), false);
             return t.id;
         }},
        {"BrowserClosed", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_BROWSER_CLOSED;
             kqb_destoryBrowser(t.id);
             return t.id;
         }},
        {"Cursor", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_CURSOR;
             et::RaiseCursorChange(t.browser, CT_HAND, {}, 0, 0, 0, 0);
             return t.id;
         }},
        {"CertificateError", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_CERT_ERROR;
             et::RaiseCertificateError(t.browser, ERR_CERT_DATE_INVALID, "https://page.test/", nullptr);
             return t.id;
         }},
        {"RendererTerminated", false,
         [](CallbackReentry& t) {
             reentry().wantedChange = CHANGE_RENDERER_TERMINATED;
             et::RaiseRenderProcessTerminated(t.browser, TS_PROCESS_CRASHED);
             return t.id;
         }},
        {"Console", false,
         [](CallbackReentry& t) {
             et::RaiseConsoleMessage(t.browser, "said", "kqtest://page/", 3);
             return t.id;
         }},
        // The bridge call runs inside the page's scripts of a load that has not ended yet.
        {"BridgeDuringLoad", false,
         [](CallbackReentry& t) {
             kqb_goToHTML(t.id, "<script>_kqb_event(1, 'a'); _kqb_event(2, 'b')</script>", "kqtest://page/s");
             return t.id;
         }},
        {"BridgeFromEvalJS", false,
         [](CallbackReentry& t) {
             t.loadDocument();
             kqb_evalJS(t.id, "_kqb_event(3, 'c'); _kqb_event(4, 'd')", "kqtest://page/eval.js");
             return t.id;
         }},
        {"ScriptDialog", false,
         [](CallbackReentry& t) {
             reentry().wantedDialog = DIALOG_CONFIRM;
             et::RaiseJSDialog(t.browser, JSDIALOGTYPE_CONFIRM, "kqtest://page/", "sure?", "");
             return t.id;
         }},
        // The page asks before it leaves its document, from inside its navigation code.
        {"BeforeUnloadDialog", false,
         [](CallbackReentry& t) {
             t.loadDocument();
             reentry().wantedDialog = DIALOG_BEFORE_UNLOAD;
             et::RunOnThread(TID_UI, [&] { et::SetBeforeUnloadHandler(t.browser, "stay?"); });
             kqb_goToURL(t.id, "kqtest://page/next", false);
             return t.id;
         }},
        {"DialogReset", false,
         [](CallbackReentry& t) {
             reentry().wantedDialog = DIALOG_RESET;
             et::RaiseResetDialogState(t.browser);
             return t.id;
         }},
        {"Authentication", true,
         [](CallbackReentry& t) {
             reentry().wantedDialog = DIALOG_AUTH;
             et::RaiseAuthRequest(t.browser, false, "page.test", 443, "realm", "basic");
             return t.id;
         }},
        {"Popup", true,
         [](CallbackReentry& t) {
             et::RaisePopup(t.browser, "kqtest://page/popup", true);
             return t.id;
         }},
        {"ContextMenu", false,
         [](CallbackReentry& t) {
             CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
             model->AddItem(1, "One");
             et::RaiseContextMenu(t.browser, et::ContextMenuParamsData(), model);
             return t.id;
         }},
        {"ContextMenuDismissed", false,
         [](CallbackReentry& t) {
             et::RaiseContextMenuDismissed(t.browser);
             return t.id;
         }},
        // A cookie is listed first (the end of the list may come on the host's thread).
        {"Cookies", true,
         [](CallbackReentry& t) {
             char name[] = "n", value[] = "v", domain[] = "page.test", path[] = "/";
             BrowserCookie cookie{};
             cookie.name = name;
             cookie.value = value;
             cookie.domain = domain;
             cookie.path = path;
             kqb_editCookie(t.id, &cookie, COOKIE_SET);
             kqb_getCookies(t.id, onCookie);
             return t.id;
         }},
        {"LocalContentHeaders", true,
         [](CallbackReentry& t) {
             g_leaveInHeaders = true;
             kqb_goToURL(t.id, kLocal.c_str(), false);
             return t.id;
         }},
        {"LocalContentData", true,
         [](CallbackReentry& t) {
             g_leaveInHeaders = false;
             kqb_goToURL(t.id, kLocal.c_str(), false);
             return t.id;
         }},
    };
    return all;
}

void CallbackReentry::leaveInside(const std::string& kind, Leave leave) {
    const std::vector<CallbackCase>& all = cases();
    auto found = std::find_if(all.begin(), all.end(), [&](const CallbackCase& c) { return c.name == kind; });
    ASSERT_NE(found, all.end()) << kind;
    const CallbackCase& c = *found;
    reentry().leave = leave;
    const int reported = c.trigger(*this);
    ASSERT_NE(reported, 0);
    ASSERT_TRUE(pumpUntil([] { return reentry().acted.load(); })) << c.name << ": the callback did not come";
    // Whatever the engine was doing around the report runs to its end.
    if (!cefShutdown) settle();

    // Only the host's own thread can end the engine: in single-threaded mode the UI thread's callbacks
    // run there, inside kqb_tick.
    const bool shutInside = leave == Leave::Shutdown && reentry().actedOnHostThread;
    EXPECT_EQ(shutInside, leave == Leave::Shutdown && !multiThreaded() && !c.onEngineThread);
    if (shutInside) {
        EXPECT_TRUE(cefShutdown);
        EXPECT_FALSE(engine::EngineRunning());
        EXPECT_EQ(kqb_numBrowsers(), 0);
        EXPECT_EQ(engine::EngineThreadCount(), 0u);
        kqb_tick();  // does nothing any more
        return;
    }
    EXPECT_FALSE(cefShutdown);
    if (leave == Leave::Destroy) {
        // The browser left the registry and its engine browser closes.
        const size_t before = recorder().debug().size();
        kqb_setZoom(reported, 1.0);
        EXPECT_GT(recorder().debug().size(), before);
        const int engineId = engineIdOf(reported);
        if (engineId != 0) {
            EXPECT_TRUE(pumpUntil([&] { return engine::IsClosed(engineId); }));
        }
    }
    // The engine still works, and the host's own shutdown ends it.
    if (reported != id || leave == Leave::Shutdown) {
        const int other = kqb_createBrowser(kOffscreen);
        ASSERT_NE(other, 0);
        EXPECT_TRUE(pumpUntil([&] { return engineBrowserOf(other) != nullptr; }));
    }
    kqb_shutdown();
    EXPECT_TRUE(cefShutdown);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(engine::EngineThreadCount(), 0u);
}

// Each case in a process of its own: a shutdown can happen once per process.
#define LEAVING_INSIDE(kind)                                                                 \
    TEST_P(CallbackReentry, ShutdownInside##kind) { leaveInside(#kind, Leave::Shutdown); } \
    TEST_P(CallbackReentry, DestroyInside##kind) { leaveInside(#kind, Leave::Destroy); }

LEAVING_INSIDE(Ready)
LEAVING_INSIDE(LoadEnd)
LEAVING_INSIDE(LoadError)
LEAVING_INSIDE(LoadAborted)
LEAVING_INSIDE(MainResponse)
LEAVING_INSIDE(BrowserClosed)
LEAVING_INSIDE(Cursor)
LEAVING_INSIDE(CertificateError)
LEAVING_INSIDE(RendererTerminated)
LEAVING_INSIDE(Console)
LEAVING_INSIDE(BridgeDuringLoad)
LEAVING_INSIDE(BridgeFromEvalJS)
LEAVING_INSIDE(ScriptDialog)
LEAVING_INSIDE(BeforeUnloadDialog)
LEAVING_INSIDE(DialogReset)
LEAVING_INSIDE(Authentication)
LEAVING_INSIDE(Popup)
LEAVING_INSIDE(ContextMenu)
LEAVING_INSIDE(ContextMenuDismissed)
LEAVING_INSIDE(Cookies)
LEAVING_INSIDE(LocalContentHeaders)
LEAVING_INSIDE(LocalContentData)

INSTANTIATE_TEST_SUITE_P(Loop, CallbackReentry, kBothLoopModes, loopModeName);

}  // namespace
