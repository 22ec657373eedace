// What the library asks of the engine: creation settings, navigation, zoom, script, loading
// commands and developer tools, read back with the engine's test support, in both loop modes.
#include "HostTestSupport.h"

using namespace hosttest;

namespace {

// Fixture for the tests that act on a live browser. It starts the library in the loop mode of the
// test's parameter and waits until the engine has made one browser.
class Navigation : public HostTest {
protected:
    // A failed ASSERT here is fatal, so googletest skips the test body and no test runs with id 0.
    // The call log is emptied last: creating the browser records calls of its own, and several
    // tests compare the whole list of methods.
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(start());
        id = createReadyBrowser();
        ASSERT_NE(id, 0);
        engine::ClearCalls();
    }
    int id = 0;
};

// One row of the creation table: the settings handed to the library and the packed background
// colour the engine should receive.
struct ColourCase {
    KQBBrowserSettings settings;
    uint32_t colour;
};

class Creation : public HostTest {};

TEST_P(Creation, SettingsReachTheEngine) {
    ASSERT_TRUE(start());
    // The colour is packed as alpha, red, green, blue from the top byte down. So {1, 2, 3, 4}
    // gives 4 << 24 | 1 << 16 | 2 << 8 | 3 = 0x04010203, and a red of 256 gives 256 << 16 =
    // 0x01000000. Components are not clamped or masked first.
    const ColourCase cases[] = {
        {{255, 0, 0, 255, 1}, 0xFFFF0000u},
        {{256, 0, 0, 0, 1}, 0x01000000u},  // out of range: spills into the lowest alpha bit
        {{0, 0, -1, 0, 1}, 0xFFFFFFFFu},   // a negative blue sets every bit
        {{1, 2, 3, 4, 0}, 0x04010203u},
    };
    for (const ColourCase& c : cases) {
        const int browser = createReadyBrowser(c.settings);
        ASSERT_NE(browser, 0);
        // The log still holds the creations of earlier rounds, so records are matched by the
        // client pointer of this round's browser. The inner c is a call record that hides the
        // colour case only inside this loop; c.colour below is the case again.
        std::vector<CallRecord> creates;
        for (const CallRecord& c : engine::CallsNamed("CreateBrowser"))
            if (c.client == engineBrowserOf(browser)->GetHost()->GetClient().get()) creates.push_back(c);
        ASSERT_EQ(creates.size(), 1u) << browser;
        const CallRecord& create = creates[0];
        EXPECT_EQ(create.settings.background_color, c.colour) << browser;
        EXPECT_EQ(create.settings.javascript_close_windows, STATE_DISABLED);
        EXPECT_EQ(create.url, "");
        const bool offscreen = c.settings.offscreen != 0;
        EXPECT_EQ(create.window_info.windowless_rendering_enabled, offscreen ? 1 : 0);
        // The frame rate is only checked for windowless browsers; the windowed row makes no claim
        // about it.
        if (offscreen) {
            EXPECT_EQ(create.settings.windowless_frame_rate, 60);
        }
        EXPECT_EQ(engine::IsWindowless(engineIdOf(browser)), offscreen);
    }
}

// Calls made on an id whose engine browser does not exist yet are dropped, not queued: they must
// not turn up once the browser is ready.
TEST_P(Creation, OperationsBeforeTheEngineMadeTheBrowserSendNothing) {
    ASSERT_TRUE(start());
    int browser = 0;
    // While the UI thread is held the engine cannot finish the creation, so everything in this
    // block meets a browser that has an id but no engine side. The ready callback is set inside
    // the block too, so readiness cannot come before it.
    holdingUiThread([&] {
        browser = createBrowser();
        kqb_goToURL(browser, "http://example.test/", false);
        kqb_evalJS(browser, "1", "");
        kqb_setZoom(browser, 2.0);
        EXPECT_EQ(kqb_getURL(browser), nullptr);
        EXPECT_FALSE(kqb_isLoading(browser));
        kqb_setReadyCallback(browser, recordReady);
    });
    ASSERT_TRUE(waitReady(browser));
    // Checked only after the browser is ready, so that a call that had been kept back would have
    // had its chance to be sent.
    for (const std::string& method : methodsOf(browser)) {
        EXPECT_NE(method, "LoadURL");
        EXPECT_NE(method, "ExecuteJavaScript");
        EXPECT_NE(method, "SetZoomLevel");
    }
    // Dropping the calls is silent as well: the host gets no debug text about them.
    EXPECT_EQ(recorder().debugTexts(), std::vector<std::string>{});
}

// The two calls differ in their last argument, yet both must give StopLoad followed by LoadURL.
TEST_P(Navigation, GoToUrlStopsThenLoads) {
    kqb_goToURL(id, "http://example.test/a", true);
    kqb_goToURL(id, nullptr, false);  // null loads the empty URL
    // Only the two methods of interest are kept, so other calls the engine records do not disturb
    // the comparison of the order.
    const std::vector<CallRecord> calls = callsOf(id);
    std::vector<std::string> loads;
    std::vector<std::string> order;
    for (const CallRecord& c : calls) {
        if (c.method == "StopLoad" || c.method == "LoadURL") order.push_back(c.method);
        if (c.method == "LoadURL") loads.push_back(c.url);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"StopLoad", "LoadURL", "StopLoad", "LoadURL"}));
    EXPECT_EQ(loads, (std::vector<std::string>{"http://example.test/a", ""}));
}

// Null markup and a null address both arrive as empty strings, and the load is still sent, again
// after a StopLoad.
TEST_P(Navigation, GoToHtmlLoadsTheStringWithItsAddress) {
    kqb_goToHTML(id, "<p>hello</p>", "http://example.test/page");
    kqb_goToHTML(id, nullptr, nullptr);
    const std::vector<CallRecord> loads = callsOf(id, "LoadString");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].text, "<p>hello</p>");
    EXPECT_EQ(loads[0].url, "http://example.test/page");
    EXPECT_EQ(loads[1].text, "");
    EXPECT_EQ(loads[1].url, "");
    std::vector<std::string> order;
    for (const std::string& method : methodsOf(id))
        if (method == "StopLoad" || method == "LoadString") order.push_back(method);
    EXPECT_EQ(order, (std::vector<std::string>{"StopLoad", "LoadString", "StopLoad", "LoadString"}));
}

// Each returned text belongs to the caller, who releases it with kqb_free. Before the engine
// browser exists the result is null instead, as the Creation test above checks.
TEST_P(Navigation, GetUrlIsAMallocCopyOfTheMainFrameUrl) {
    char* none = kqb_getURL(id);  // nothing loaded yet: an empty text, not null
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    kqb_free(none);
    kqb_goToHTML(id, "<p>x</p>", "http://example.test/here");
    std::string url;
    // The load finishes asynchronously, so the address is polled. Each round copies the text into
    // url before freeing it, which also leaves the last address seen for the failure message.
    ASSERT_TRUE(pumpUntil([&] {
        char* copy = kqb_getURL(id);
        url = copy ? copy : "";
        kqb_free(copy);
        return url == "http://example.test/here";
    })) << url;
}

// Only the sign of the direction counts, not its size: -3 is a single GoBack, and 0, 2 and 7 all
// mean forward.
TEST_P(Navigation, DirectionBelowZeroIsBackEverythingElseForward) {
    CefRefPtr<CefBrowser> engineBrowser = engineBrowserOf(id);
    ASSERT_TRUE(engineBrowser);
    EXPECT_FALSE(kqb_canNav(id, -1));  // a fresh browser has no history
    EXPECT_FALSE(kqb_canNav(id, 0));
    kqb_goToHTML(id, "<p>a</p>", "http://example.test/a");
    ASSERT_TRUE(pumpUntil([&] { return engineBrowser->GetMainFrame()->GetURL() == "http://example.test/a"; }));
    // A second page is needed before there is anything to go back to. Waiting for the engine's own
    // CanGoBack keeps the checks below from running before the history is updated.
    kqb_goToHTML(id, "<p>b</p>", "http://example.test/b");
    ASSERT_TRUE(pumpUntil([&] { return engineBrowser->CanGoBack(); }));
    EXPECT_TRUE(kqb_canNav(id, -1));
    EXPECT_FALSE(kqb_canNav(id, 0));  // 0 asks about forward

    // Drops the two page loads from the log, so that the final list holds nothing but the history
    // calls.
    engine::ClearCalls();
    kqb_doNav(id, -3);
    // Going back to the first page leaves the second one ahead, which turns the answers round:
    // forward is now possible and back is not.
    ASSERT_TRUE(pumpUntil([&] { return engineBrowser->CanGoForward(); }));
    EXPECT_TRUE(kqb_canNav(id, 0));
    EXPECT_TRUE(kqb_canNav(id, 7));
    EXPECT_FALSE(kqb_canNav(id, -1));
    kqb_doNav(id, 0);
    kqb_doNav(id, 2);
    EXPECT_EQ(methodsOf(id), (std::vector<std::string>{"GoBack", "GoForward", "GoForward"}));
}

// The loading state changes asynchronously, so both the start and the end are polled. The start
// has to be seen inside the hold, since after it the load may finish before anyone looks.
TEST_P(Navigation, IsLoadingFollowsTheEngine) {
    EXPECT_FALSE(kqb_isLoading(id));
    // The load waits for the IO thread, so it stays in progress while that thread is held.
    holdingThread(TID_IO, [&] {
        kqb_goToURL(id, "http://example.test/slow", false);
        EXPECT_TRUE(pumpUntil([&] { return kqb_isLoading(id); }));
    });
    EXPECT_TRUE(pumpUntil([&] { return !kqb_isLoading(id); }));
}

// The level is passed on unchanged, fractions and negative values included. Both numbers are exact
// in binary floating point, so plain equality is enough.
TEST_P(Navigation, ZoomReachesTheHost) {
    kqb_setZoom(id, 1.5);
    kqb_setZoom(id, -2.25);
    const std::vector<CallRecord> zooms = callsOf(id, "SetZoomLevel");
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_EQ(zooms[0].number, 1.5);
    EXPECT_EQ(zooms[1].number, -2.25);
}

// Any value other than stop and reload-ignoring-cache ends up as an ordinary Reload, including the
// unlisted 0, 9 and -1.
TEST_P(Navigation, LoadingCommandsByValue) {
    const std::pair<int, const char*> cases[] = {{LOADING_STOP, "StopLoad"},
                                                 {LOADING_RELOAD, "Reload"},
                                                 {LOADING_RELOAD_IGNORE_CACHE, "ReloadIgnoreCache"},
                                                 {0, "Reload"},
                                                 {9, "Reload"},
                                                 {-1, "Reload"}};
    for (const auto& c : cases) {
        // The whole method list is compared with one entry, so the log has to be empty before each
        // command.
        engine::ClearCalls();
        kqb_changeLoading(id, c.first);
        EXPECT_EQ(methodsOf(id), std::vector<std::string>{c.second}) << c.first;
    }
}

// A null script is still sent, as an empty one with an empty address, so two runs are recorded.
TEST_P(Navigation, ScriptRunsInTheMainFrameFromLineZero) {
    kqb_evalJS(id, "document.title = 'x';", "http://example.test/script.js");
    kqb_evalJS(id, nullptr, nullptr);
    const std::vector<CallRecord> runs = callsOf(id, "ExecuteJavaScript");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "document.title = 'x';");
    EXPECT_EQ(runs[0].url, "http://example.test/script.js");
    EXPECT_EQ(runs[0].line, 0);
    EXPECT_EQ(runs[1].text, "");
    EXPECT_EQ(runs[1].url, "");
}

// The developer tools get an ordinary 800 by 600 window at the origin, not a windowless one, and
// count as a browser of their own in the library's table.
TEST_P(Navigation, DevToolsOpenInANewClientAndClose) {
    kqb_showDevTools(id, true);
    const std::vector<CallRecord> shows = callsOf(id, "ShowDevTools");
    ASSERT_EQ(shows.size(), 1u);
    const CallRecord& show = shows[0];
    EXPECT_EQ(show.window_info.x, 0u);
    EXPECT_EQ(show.window_info.y, 0u);
    EXPECT_EQ(show.window_info.width, 800u);
    EXPECT_EQ(show.window_info.height, 600u);
    EXPECT_EQ(show.window_info.windowless_rendering_enabled, 0);
    EXPECT_EQ(show.point.x, 0);
    EXPECT_EQ(show.point.y, 0);
    // The client is the instance registered under the next id.
    ASSERT_EQ(kqb_numBrowsers(), 2);
    {
        // The table is shared between threads, so it is read under its lock. The inner block
        // releases the lock before kqb_showDevTools is called again.
        std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
        // The last entry is the one with the highest id, here one above the fixture's browser. Its
        // instance must be the same object the engine was given as client.
        const auto& newest = *BrowserInstance::browsers.rbegin();
        EXPECT_EQ(newest.first, id + 1);
        EXPECT_EQ(show.client, static_cast<const void*>(newest.second.get()));
    }
    kqb_showDevTools(id, false);
    EXPECT_EQ(callsOf(id, "CloseDevTools").size(), 1u);
}

// TEST_P bodies run only through an instantiation, so each fixture needs its own line here to be
// run in both loop modes.
INSTANTIATE_TEST_SUITE_P(Loop, Creation, kBothLoopModes, loopModeName);
INSTANTIATE_TEST_SUITE_P(Loop, Navigation, kBothLoopModes, loopModeName);

}  // namespace
