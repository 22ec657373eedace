// Developer tools on Chromium: Chromium's own frontend opens as a browser of its own, inspects the
// page through the backend and closes again, end to end through libKQPageHost.
#include "ChromiumTestSupport.h"

namespace chromiumtest {
namespace {

class ChromiumDevTools : public ChromiumTest {
protected:
    kqengine::ToolsTraffic traffic(int engineId) {
        kqengine::ToolsTraffic t;
        engine::ChromiumToolsTraffic(engineId, &t);
        return t;
    }
};

TEST_P(ChromiumDevTools, FrontendInspectsThePageAndCloses) {
    LocalPages::get().put("/inspected.html", "text/html", "<html><body><h1 id=inspected>inspected</h1></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/inspected.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "inspected.html"));

    kqb_showDevTools(id, true);
    // The tools' client takes the next id; the engine browser inspects ours.
    ASSERT_TRUE(pumpUntil([&] { return kqb_numBrowsers() == 2; }));
    int tools = 0;
    ASSERT_TRUE(pumpUntil([&] {
        CefRefPtr<CefBrowser> newest = engine::NewestBrowser();
        tools = newest ? newest->GetIdentifier() : 0;
        return tools != 0 && engine::IsDevTools(tools);
    }));
    EXPECT_EQ(engine::InspectedBrowserOf(tools), engineIdOf(id));

    // The frontend connects and reads the inspected document...
    ASSERT_TRUE(pumpUntil([&] {
        const kqengine::ToolsTraffic t = traffic(tools);
        return t.commands.count("DOM.getDocument") && t.commands.count("Runtime.enable") && t.replies >= 10;
    }, std::chrono::seconds(60)));
    // ...and hears what the page does.
    const int logged = traffic(tools).events["Runtime.consoleAPICalled"];
    kqb_evalJS(id, "console.log('for the tools')", "test://tools");
    ASSERT_TRUE(pumpUntil([&] { return traffic(tools).events["Runtime.consoleAPICalled"] > logged; }));
    EXPECT_EQ(traffic(tools).refused, 0);

    kqb_showDevTools(id, false);
    ASSERT_TRUE(pumpUntil([&] { return engine::IsClosed(tools) && kqb_numBrowsers() == 1; }));
    kqengine::ToolsTraffic gone;
    EXPECT_FALSE(engine::ChromiumToolsTraffic(tools, &gone));
    // The page goes on as before.
    kqb_evalJS(id, "_kqb_event(1, document.getElementById('inspected').textContent)", "test://after");
    EXPECT_TRUE(heard(id, 1, "inspected"));
}

// Tools open while their page goes: they close with it, and tools opened again on another page work.
TEST_P(ChromiumDevTools, ToolsGoWithTheInspectedBrowser) {
    LocalPages::get().put("/first.html", "text/html", "<html><body>first</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int first = page(200, 100);
    const int second = page(200, 100);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    kqb_goToURL(first, (kLocalBase + "/first.html").c_str(), false);
    ASSERT_TRUE(changed(first, CHANGE_LOAD_END, "first.html"));
    // Tools closed at once, while they may still be attaching, leave nothing behind.
    kqb_showDevTools(first, true);
    kqb_showDevTools(first, false);
    ASSERT_TRUE(pumpUntil([&] { return kqb_numBrowsers() == 2; }));
    kqb_showDevTools(first, true);
    int tools = 0;
    ASSERT_TRUE(pumpUntil([&] {
        CefRefPtr<CefBrowser> newest = engine::NewestBrowser();
        tools = newest && engine::IsDevTools(newest->GetIdentifier()) ? newest->GetIdentifier() : 0;
        return tools != 0 && traffic(tools).replies > 0;
    }, std::chrono::seconds(60)));
    kqb_destoryBrowser(first);
    ASSERT_TRUE(pumpUntil([&] { return engine::IsClosed(tools) && kqb_numBrowsers() == 1; }));

    kqb_showDevTools(second, true);
    int again = 0;
    ASSERT_TRUE(pumpUntil([&] {
        CefRefPtr<CefBrowser> newest = engine::NewestBrowser();
        again = newest && engine::IsDevTools(newest->GetIdentifier()) ? newest->GetIdentifier() : 0;
        return again != 0 && again != tools && traffic(again).commands.count("DOM.getDocument") &&
               traffic(again).replies > 0;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(engine::InspectedBrowserOf(again), engineIdOf(second));
    EXPECT_EQ(traffic(again).refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumDevTools, kBothLoopModes, loopModeName);

}  // namespace
}  // namespace chromiumtest
