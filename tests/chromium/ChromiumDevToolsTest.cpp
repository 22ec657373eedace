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

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumDevTools, kBothLoopModes, loopModeName);

}  // namespace
}  // namespace chromiumtest
