// Browser ids, the registry, lookup failures, ready callbacks and destruction, in both loop modes.
#include <functional>

#include "HostTestSupport.h"

using namespace hosttest;

namespace {

// The fixture does not start the library; the tests call start() themselves, so some can begin
// with callbacks disabled by passing false.
class Registry : public HostTest {};

// The exact text of a failed lookup. It must match word for word, since the tests compare the full
// list of debug texts with it.
std::string lookupText(int id, const std::string& operation) {
    return "Tried to access invalid browser " + std::to_string(id) + " in " + operation + ", command ignored";
}

// Ids come from a counter and not from the number of live browsers: after browser 2 is destroyed
// one is left, yet the next id is 3.
TEST_P(Registry, IdsCountUpFromOneAndAreNeverReused) {
    ASSERT_TRUE(start());
    EXPECT_EQ(createBrowser(), 1);
    EXPECT_EQ(createBrowser(), 2);
    EXPECT_EQ(kqb_numBrowsers(), 2);
    kqb_destoryBrowser(2);
    EXPECT_EQ(kqb_numBrowsers(), 1);
    EXPECT_EQ(createBrowser(), 3);
}

TEST_P(Registry, DevToolsClientsTakeIdsInBetween) {
    ASSERT_TRUE(start());
    const int first = createReadyBrowser();
    // The literal ids and counts below depend on this browser being number 1.
    ASSERT_EQ(first, 1);
    // Counted while the engine has not handled the requests yet: a client it leaves unused goes then.
    holdingUiThread([&] {
        kqb_showDevTools(first, true);
        kqb_showDevTools(first, true);  // each call makes a new client
        // Three entries: the browser and the two tools clients, which are registered as soon as
        // they are asked for.
        EXPECT_EQ(kqb_numBrowsers(), 3);
        EXPECT_EQ(createBrowser(), 4);  // ids 2 and 3 went to the two clients
    });
    kqb_showDevTools(first, false);
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{});
}

// Tools already open for a browser take no new client: the clients the engine did not use leave the
// registry, as does the client of tools that closed, so repeated calls leave nothing behind.
TEST_P(Registry, DevToolsClientsLeaveWhenUnusedOrClosed) {
    ASSERT_TRUE(start());
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    // Five requests make five clients, but the engine opens tools once. After settling only the
    // browser and the client in use remain, hence a count of 2.
    for (int i = 0; i < 5; ++i) kqb_showDevTools(id, true);
    settle();
    EXPECT_EQ(kqb_numBrowsers(), 2);
    CefRefPtr<CefBrowser> tools = engine::NewestBrowser();
    ASSERT_TRUE(tools.get());
    EXPECT_TRUE(engine::IsDevTools(tools->GetIdentifier()));
    EXPECT_EQ(engine::InspectedBrowserOf(tools->GetIdentifier()), engineIdOf(id));

    kqb_showDevTools(id, false);
    settle();
    EXPECT_TRUE(engine::IsClosed(tools->GetIdentifier()));
    EXPECT_EQ(kqb_numBrowsers(), 1);

    // Opened again after the close, the tools get a client of their own, which goes with the browser.
    kqb_showDevTools(id, true);
    // The second request finds tools already open or on their way, so its client is dropped again
    // and the count below is 2, not 3.
    kqb_showDevTools(id, true);
    settle();
    EXPECT_EQ(kqb_numBrowsers(), 2);
    kqb_destoryBrowser(id);
    ASSERT_TRUE(waitClosed(id));
    settle();
    // Destroying the inspected browser closes its tools too, so both entries are gone without a
    // call to close the tools.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_EQ(engine::OpenBrowserCount(), 0u);
}

// Creation only queues work for the engine's UI thread. While that thread is held, the id already
// exists but the browser cannot become ready, which makes the order certain in both loop modes.
TEST_P(Registry, CreateReturnsBeforeTheReadyCallback) {
    ASSERT_TRUE(start());
    int id = 0;
    holdingUiThread([&] {
        id = createBrowser();
        kqb_setReadyCallback(id, recordReady);
        EXPECT_EQ(recorder().readyCount(id), 0);  // single-threaded: it comes inside a later kqb_tick
    });
    // In multi-threaded mode kqb_tick runs nothing: the callback still comes on the engine's thread.
    ASSERT_TRUE(pumpUntil([&] {
        kqb_tick();
        return recorder().readyCount(id) > 0;
    }));
    const std::vector<ReadyCall> calls = recorder().ready();
    ASSERT_EQ(calls.size(), 1u);
    // The callback's thread depends on the loop mode: the engine's own thread when multi-threaded,
    // otherwise the thread that calls kqb_tick.
    if (multiThreaded()) {
        EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    } else {
        EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    }
}

// A ready callback that was waiting when the browser is made ignores the callback gate, unlike one
// registered later, which the next test covers.
TEST_P(Registry, ReadyRegisteredBeforeCreationFiresEvenWithCallbacksDisabled) {
    ASSERT_TRUE(start({}, false));
    int id = 0;
    // The hold guarantees that the callback is registered before the browser is made. Without it
    // the engine could be first, and with callbacks disabled the call would never come.
    holdingUiThread([&] {
        id = createBrowser();
        kqb_setReadyCallback(id, recordReady);
    });
    ASSERT_TRUE(waitReady(id));
    EXPECT_EQ(recorder().readyCount(id), 1);
}

TEST_P(Registry, ReadyAfterCreationFiresAtOnceOnlyWhileCallbacksAreEnabled) {
    ASSERT_TRUE(start());
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    // Drops the ready call from createReadyBrowser, so the counts below cover only the
    // registrations made here.
    recorder().reset();

    kqb_setReadyCallback(id, recordReady);  // enabled: called inside the call, on this thread
    std::vector<ReadyCall> calls = recorder().ready();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, id);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

    kqb_setCallbacksEnabled(false);
    kqb_setReadyCallback(id, recordReady);  // disabled: stored, never called
    kqb_setCallbacksEnabled(true);
    kqb_setReadyCallback(id, nullptr);  // null: nothing to call
    // Still the one call from the enabled registration: opening the gate again does not deliver
    // the call that was skipped.
    EXPECT_EQ(recorder().ready().size(), 1u);
}

// The ready callback asks for the browser count, which needs the registry. This would hang if a
// non-reentrant registry lock were held during the call.
TEST_P(Registry, CallbackMayUseTheRegistry) {
    ASSERT_TRUE(start());
    // Starts at -1 so that a callback that never runs cannot pass for a count.
    int seen = -1;
    recorder().setOnReady([&](int) { seen = kqb_numBrowsers(); });
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    EXPECT_EQ(seen, 1);
}

// Pairs the name expected in the debug text with a call that takes the id. Where the function
// returns or writes something, the call also checks the result for an unknown id.
struct LookupCase {
    const char* operation;
    std::function<void(int id)> call;
};

// Every operation that names a browser, called with an id that names none.
const std::vector<LookupCase>& lookupCases() {
    // Static, so the list is built once and the returned reference stays valid.
    static const std::vector<LookupCase> cases = {
        {"kqb_setReadyCallback", [](int id) { kqb_setReadyCallback(id, recordReady); }},
        {"kqb_resize", [](int id) { kqb_resize(id, 10, 10); }},
        {"kqb_setOverlay", [](int id) { kqb_setOverlay(id, 0); }},
        {"kqb_getImage",
         [](int id) {
             KQBImage image = kqb_getImage(id, true);
             EXPECT_EQ(image.pixels, nullptr);
             EXPECT_EQ(image.width, 0);
             EXPECT_EQ(image.height, 0);
         }},
        {"kqb_goToURL", [](int id) { kqb_goToURL(id, "http://example.test/", true); }},
        {"kqb_goToHTML", [](int id) { kqb_goToHTML(id, "<p>x</p>", "http://example.test/"); }},
        {"kqb_getURL", [](int id) { EXPECT_EQ(kqb_getURL(id), nullptr); }},
        {"kqb_canNav", [](int id) { EXPECT_FALSE(kqb_canNav(id, -1)); }},
        {"kqb_doNav", [](int id) { kqb_doNav(id, 1); }},
        {"kqb_setZoom", [](int id) { kqb_setZoom(id, 1.5); }},
        {"kqb_isLoading", [](int id) { EXPECT_FALSE(kqb_isLoading(id)); }},
        {"kqb_changeLoading", [](int id) { kqb_changeLoading(id, LOADING_RELOAD); }},
        {"kqb_showDevTools", [](int id) { kqb_showDevTools(id, true); }},
        {"kqb_setFocused", [](int id) { kqb_setFocused(id, true); }},
        {"kqb_mouseMove", [](int id) { kqb_mouseMove(id, 0.5f, 0.5f); }},
        {"kqb_mouseButton", [](int id) { kqb_mouseButton(id, 0, true, 1); }},
        {"kqb_mouseScroll", [](int id) { kqb_mouseScroll(id, 0, 10); }},
        {"kqb_keyEvent", [](int id) { kqb_keyEvent(id, true, 65); }},
        {"kqb_characterEvent", [](int id) { kqb_characterEvent(id, 'a', 65); }},
        {"kqb_registerConsoleCallback", [](int id) { kqb_registerConsoleCallback(id, recordConsole); }},
        {"kqb_evalJS", [](int id) { kqb_evalJS(id, "1", "about:blank"); }},
        {"kqb_registerJSCallback", [](int id) { kqb_registerJSCallback(id, recordJS); }},
        {"kqb_registerChangeCallback", [](int id) { kqb_registerChangeCallback(id, recordChange); }},
        {"kqb_getMouseCursor",
         [](int id) {
             // Arbitrary marker values: if they are still there after the call, the failed lookup
             // did not touch the outputs.
             int width = 7, height = 9;
             EXPECT_EQ(kqb_getMouseCursor(id, &width, &height), 0);
             EXPECT_EQ(width, 7);  // outs not written
             EXPECT_EQ(height, 9);
         }},
        {"kqb_getMouseCustomCursor",
         [](int id) {
             // Sixteen bytes hold the 2 by 2 image at four bytes per pixel.
             unsigned char pixels[16] = {};
             int x = 3, y = 4;
             kqb_getMouseCustomCursor(id, pixels, 2, 2, &x, &y);
             EXPECT_EQ(x, 3);
             EXPECT_EQ(y, 4);
         }},
        {"kqb_registerDialogCallback", [](int id) { kqb_registerDialogCallback(id, recordDialog); }},
        {"kqb_sendDialogResults", [](int id) { kqb_sendDialogResults(id, true, "a", "b"); }},
        {"kqb_registerPopupCallback", [](int id) { kqb_registerPopupCallback(id, recordPopup); }},
        {"kqb_registerContextMenuCallback", [](int id) { kqb_registerContextMenuCallback(id, recordContextMenu); }},
        {"kqb_sendContextMenuResults", [](int id) { kqb_sendContextMenuResults(id, 3); }},
        {"kqb_sendCommandToFocusedFrame", [](int id) { kqb_sendCommandToFocusedFrame(id, FRAME_COPY); }},
        {"kqb_getCookies", [](int id) { kqb_getCookies(id, recordCookie); }},
        {"kqb_editCookie",
         [](int id) {
             BrowserCookie cookie{};
             kqb_editCookie(id, &cookie, COOKIE_SET);
         }},
        {"kqb_clearCookies", [](int id) { kqb_clearCookies(id); }},
    };
    return cases;
}

TEST_P(Registry, EveryOperationReportsAnUnknownIdByItsOwnName) {
    ASSERT_TRUE(start());
    ASSERT_EQ(createBrowser(), 1);  // a registered browser that must not be reached instead
    // Guards the table against losing an entry; a new operation needs a row above and a new count
    // here.
    ASSERT_EQ(lookupCases().size(), 34u);
    for (const LookupCase& c : lookupCases()) {
        // Cleared for each operation, so the comparison also catches a second text or one left
        // from the previous call.
        recorder().reset();
        c.call(99);
        EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{lookupText(99, c.operation)}) << c.operation;
    }
}

// Three different ids show which call got through: 99 with the gate closed, 98 without a debug
// callback, and 97 with both in place. Only 97 may appear.
TEST_P(Registry, LookupTextsNeedADebugCallbackAndOpenGate) {
    ASSERT_TRUE(start({}, false));
    kqb_resize(99, 10, 10);  // gate closed
    kqb_setCallbacksEnabled(true);
    kqb_setDebugFunc(nullptr);
    kqb_resize(98, 10, 10);  // no callback
    kqb_setDebugFunc(recordDebug);
    kqb_resize(97, 10, 10);
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{lookupText(97, "kqb_resize")});
}

// Only the lowest bit decides. 2 is binary 10 and counts as false, 3 is binary 11 and counts as
// true. The functions are called through types taking unsigned char, because a C++ bool argument
// would turn both into true.
TEST_P(Registry, BoolArgumentsAreTestedOnTheirLowestBit) {
    // As a host in another language may pass them: a whole byte.
    using Any = void (*)();
    auto setEnabled = reinterpret_cast<void (*)(unsigned char)>(reinterpret_cast<Any>(&kqb_setCallbacksEnabled));
    auto showDevTools = reinterpret_cast<void (*)(int, unsigned char)>(reinterpret_cast<Any>(&kqb_showDevTools));
    ASSERT_TRUE(start());
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    setEnabled(2);
    EXPECT_FALSE(callbacksEnabled);
    kqb_resize(99, 1, 1);
    setEnabled(3);
    EXPECT_TRUE(callbacksEnabled);
    kqb_resize(98, 1, 1);
    // The text for 99 is missing because the value 2 closed the gate; the one for 98 shows that 3
    // opened it.
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{lookupText(98, "kqb_resize")});
    showDevTools(id, 2);  // closes: no new client
    EXPECT_EQ(kqb_numBrowsers(), 1);
    EXPECT_EQ(callsOf(id, "CloseDevTools").size(), 1u);
}

// The browser exists and only the overlay does not, so the text must name 5, the overlay id, and
// not the browser's id.
TEST_P(Registry, OverlayIdNotFoundIsReportedWithTheOverlayId) {
    ASSERT_TRUE(start());
    const int id = createBrowser();
    kqb_setOverlay(id, 5);
    kqb_setOverlay(id, 0);  // no overlay: nothing to look up
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{lookupText(5, "kqb_setOverlay")});
}

TEST_P(Registry, DestroyDeliversBrowserClosedOnceAndLeavesTheRegistry) {
    ASSERT_TRUE(start());
    // Starts at -1 to tell a callback that never ran from the expected 0, which shows that the
    // browser has left the registry before its closed event is delivered.
    int countInCallback = -1;
    recorder().setOnChange([&](const ChangeCall& c) {
        if (c.type == CHANGE_BROWSER_CLOSED) countInCallback = kqb_numBrowsers();
    });
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    kqb_destoryBrowser(id);
    // Checked before waiting: the registry entry goes within the destroy call, while the engine's
    // close may still be under way.
    EXPECT_EQ(kqb_numBrowsers(), 0);
    ASSERT_TRUE(waitClosed(id));
    const std::vector<ChangeCall> changes = recorder().changes();
    ASSERT_EQ(recorder().changeCount(id, CHANGE_BROWSER_CLOSED), 1);
    for (const ChangeCall& c : changes) {
        if (c.type == CHANGE_BROWSER_CLOSED) {
            EXPECT_TRUE(c.json.null);
        }
    }
    EXPECT_EQ(countInCallback, 0);
    // The id names nothing afterwards.
    kqb_resize(id, 10, 10);
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{lookupText(id, "kqb_resize")});
}

TEST_P(Registry, DestroyClosesTheEngineBrowserWithForce) {
    ASSERT_TRUE(start());
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    // Looked up before the destroy, because the host id names nothing afterwards and the engine's
    // records are kept under the engine id.
    const int engineId = engineIdOf(id);
    ASSERT_NE(engineId, 0);
    kqb_destoryBrowser(id);
    ASSERT_TRUE(waitClosed(id));
    const std::vector<CallRecord> closes = engine::CallsOf(engineId, "CloseBrowser");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].flag);
    EXPECT_TRUE(engine::IsClosed(engineId));
    EXPECT_FALSE(engine::FindBrowser(engineId));
}

TEST_P(Registry, DestroyedBeforeTheEngineMadeItIsClosedNotReady) {
    ASSERT_TRUE(start());
    int id = 0;
    // Holding the UI thread makes sure the destroy comes before the engine has made the browser.
    // The close then has to wait until there is something to close.
    holdingUiThread([&] {
        id = createBrowser();
        kqb_setReadyCallback(id, recordReady);
        // This is how waitClosed learns of the close below, so it must be registered before the
        // destroy.
        kqb_registerChangeCallback(id, recordChange);
        kqb_destoryBrowser(id);
    });
    EXPECT_EQ(kqb_numBrowsers(), 0);
    // The engine makes the browser after all (the only one of this test); it is closed at once
    // and never reported ready.
    EXPECT_TRUE(waitClosed(id));
    EXPECT_EQ(recorder().readyCount(id), 0);
    // Searched by call name over all browsers, because the engine id of this one was never
    // available to the test.
    const std::vector<CallRecord> closes = engine::CallsNamed("CloseBrowser");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].flag);
    EXPECT_TRUE(engine::IsClosed(closes[0].browser_id));
}

// The engine keeps no browser once its close has completed, however it closed: many create and
// destroy cycles leave nothing behind.
TEST_P(Registry, ClosedBrowsersLeaveTheEngineRegistry) {
    ASSERT_TRUE(start());
    const struct {
        const char* how;
        // An ASSERT inside one of these functions leaves only that function, so the remaining
        // cycles and the checks after them still run.
        std::function<void()> run;
    } cases[] = {
        {"destroyed when ready",
         [&] {
             const int id = createReadyBrowser();
             kqb_destoryBrowser(id);
             ASSERT_TRUE(waitClosed(id));
         }},
        {"destroyed before the engine made it",
         [&] {
             const int id = createBrowser();
             kqb_registerChangeCallback(id, recordChange);
             kqb_destoryBrowser(id);
             ASSERT_TRUE(waitClosed(id));
         }},
        {"tools closed, then their browser",
         [&] {
             const int id = createReadyBrowser();
             kqb_showDevTools(id, true);
             // Lets the engine open the tools first, so that the next call closes real ones and
             // does not overtake the request.
             settle();
             kqb_showDevTools(id, false);
             kqb_destoryBrowser(id);
             ASSERT_TRUE(waitClosed(id));
         }},
        {"all destroyed at once",
         [&] {
             const int a = createReadyBrowser();
             const int b = createReadyBrowser();
             kqb_destroyAllBrowsers();
             ASSERT_TRUE(waitClosed(a));
             ASSERT_TRUE(waitClosed(b));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Three rounds per case, so that anything left behind would add up before the engine's
        // list is checked.
        for (int cycle = 0; cycle < 3; ++cycle) c.run();
        settle();
        EXPECT_EQ(kqb_numBrowsers(), 0);
        EXPECT_EQ(engine::AllBrowsers().size(), 0u);
    }
}

// A second destroy of the same id goes to the log at INFO level and not to the debug callback,
// unlike other operations on an unknown id. Id 0 stands for no browser and is ignored silently.
TEST_P(Registry, SecondDestroyOnlyLogs) {
    ASSERT_TRUE(start());
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    kqb_destoryBrowser(id);
    kqb_destoryBrowser(id);
    kqb_destoryBrowser(0);  // nothing, not even a log line
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{});
    EXPECT_EQ(logCount("kqb_destoryBrowser extra destroy call on #" + std::to_string(id)), 1);
    EXPECT_EQ(logSeverityOf("kqb_destoryBrowser extra destroy call on #"), "INFO");
    EXPECT_EQ(logCount("kqb_destoryBrowser extra destroy call on #0"), 0);
}

TEST_P(Registry, DestroyAllRemovesEveryBrowser) {
    ASSERT_TRUE(start());
    const int a = createReadyBrowser();
    const int b = createReadyBrowser();
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    kqb_destroyAllBrowsers();
    EXPECT_EQ(kqb_numBrowsers(), 0);
    if (!multiThreaded()) {
        // The closes are processed by the loop step that kqb_destroyAllBrowsers runs itself.
        EXPECT_EQ(recorder().changeCount(a, CHANGE_BROWSER_CLOSED), 1);
        EXPECT_EQ(recorder().changeCount(b, CHANGE_BROWSER_CLOSED), 1);
    }
    // In multi-threaded mode the closes finish on the engine's thread, so they have to be waited
    // for here.
    EXPECT_TRUE(waitClosed(a));
    EXPECT_TRUE(waitClosed(b));
    kqb_destroyAllBrowsers();  // empty registry: nothing to do
}

// With callbacks disabled the closed event is lost for good. The second browser, destroyed after
// the gate opens again, shows that events do arrive by then, so the missing one was not merely
// late.
TEST_P(Registry, ClosedEventPassesTheGate) {
    ASSERT_TRUE(start());
    const int gated = createReadyBrowser();
    const int open = createReadyBrowser();
    ASSERT_NE(gated, 0);
    ASSERT_NE(open, 0);
    const int gatedEngineId = engineIdOf(gated);
    kqb_setCallbacksEnabled(false);
    kqb_destoryBrowser(gated);
    // With the gate closed no closed event reaches the recorder, so the wait looks at the engine's
    // own state.
    ASSERT_TRUE(pumpUntil([&] { return engine::IsClosed(gatedEngineId); }));
    // Lets the remaining work of the close run while the gate is still closed; otherwise the event
    // could arrive after it opens and be counted.
    settle();
    kqb_setCallbacksEnabled(true);
    kqb_destoryBrowser(open);
    ASSERT_TRUE(waitClosed(open));
    EXPECT_EQ(recorder().changeCount(gated, CHANGE_BROWSER_CLOSED), 0);  // dropped, not held back
}

// Runs the tests above once per loop mode, which is why several of them branch on multiThreaded().
INSTANTIATE_TEST_SUITE_P(Loop, Registry, kBothLoopModes, loopModeName);

}  // namespace
