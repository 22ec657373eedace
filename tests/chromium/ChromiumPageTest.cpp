// Real pages on Chromium, end to end through the C interface: layout and text in the frame, clicks
// and typing reaching the page's listeners, script, the page bridge, resize, transparency,
// navigation to local content, to a loopback server and to a name that does not resolve, the
// renderer crashing, the browser process dying under a page, browsers closed at any moment
// leaving nothing behind in Chromium, and a page that floods the host with bridge calls.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "ChromiumTestSupport.h"

namespace chromiumtest {
namespace {

const char* const kLayoutPage = R"PAGE(<!doctype html><html><head><title>layout</title><style>
  body { margin: 0; background: rgb(10, 20, 30); }
  #box { position: absolute; left: 50px; top: 40px; width: 100px; height: 60px; background: rgb(200, 30, 40); }
  #text { position: absolute; left: 200px; top: 30px; font: bold 48px sans-serif; color: rgb(0, 255, 0); }
  #button { position: absolute; left: 50px; top: 150px; width: 120px; height: 40px; }
  #field { position: absolute; left: 200px; top: 150px; width: 150px; height: 30px; }
</style></head><body>
  <div id="box"></div><div id="text">Hello</div>
  <button id="button" onclick="_kqb_event(2, 'clicked')">Go</button>
  <input id="field" oninput="_kqb_event(3, this.value)">
  <script>_kqb_event(1, 'loaded ' + document.title)</script>
</body></html>)PAGE";

const Rgba kBackground{10, 20, 30, 255};
const Rgba kBox{200, 30, 40, 255};

class ChromiumPage : public ChromiumTest {};

// One page, one Chromium: what a host does with a real page, in both loop modes.
TEST_P(ChromiumPage, LayoutTextInputScriptBridgeAndResize) {
    LocalPages::get().put("/layout.html", "text/html", kLayoutPage);
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(400, 300);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/layout.html").c_str(), false);

    // The page's script ran and reached the host through the bridge.
    ASSERT_TRUE(heard(id, 1, "loaded layout"));
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "\"status\":200"));

    // The box at its coordinates on the page's background; the text in its colour.
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.width == 400 && f.at(100, 70).near(kBox); }))
        << "box pixel " << frame.at(100, 70);
    EXPECT_EQ(frame.height, 300);
    EXPECT_TRUE(frame.at(5, 5).near(kBackground)) << frame.at(5, 5);
    EXPECT_TRUE(frame.at(49, 70).near(kBackground)) << frame.at(49, 70);
    EXPECT_TRUE(frame.at(50, 40).near(kBox)) << frame.at(50, 40);
    EXPECT_TRUE(frame.at(149, 99).near(kBox)) << frame.at(149, 99);
    EXPECT_TRUE(frame.at(150, 70).near(kBackground)) << frame.at(150, 70);
    EXPECT_GT(frame.count(200, 30, 400, 100, Rgba{0, 255, 0, 255}, 8), 300) << "text pixels";
    EXPECT_EQ(frame.count(0, 200, 400, 300, Rgba{0, 255, 0, 255}, 8), 0);

    // A click on the button, then typing into the field.
    kqb_mouseMove(id, 110.0f / 400, 170.0f / 300);
    kqb_mouseButton(id, MBT_LEFT, true, 1);
    kqb_mouseButton(id, MBT_LEFT, false, 1);
    ASSERT_TRUE(heard(id, 2, "clicked"));
    kqb_mouseMove(id, 275.0f / 400, 165.0f / 300);
    kqb_mouseButton(id, MBT_LEFT, true, 1);
    kqb_mouseButton(id, MBT_LEFT, false, 1);
    for (char c : std::string("ok")) {
        kqb_keyEvent(id, true, std::toupper(c));
        kqb_characterEvent(id, c, std::toupper(c));
        kqb_keyEvent(id, false, std::toupper(c));
    }
    ASSERT_TRUE(heard(id, 3, "ok"));

    // Script changes the page and the next frames show it.
    kqb_evalJS(id, "document.getElementById('box').style.background = 'rgb(0, 0, 255)'", "test://eval");
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(100, 70).near(Rgba{0, 0, 255, 255}); }));

    // The bridge with fewer than two arguments throws in the page, at once, and reaches nothing.
    kqb_evalJS(id,
               "const seen = [];"
               "for (const call of [() => _kqb_event(7), () => _kqb_event()]) {"
               "  try { call(); seen.push('returned'); } catch (e) { seen.push(e instanceof Error && e.message); }"
               "}"
               "_kqb_event(8, seen.join())",
               "test://eval");
    ASSERT_TRUE(heard(id, 8, "Invalid arguments,Invalid arguments"));
    for (const JSCall& c : recorder().js()) EXPECT_NE(c.callbackId, 7);
    // The bridge function cannot be replaced by the page.
    kqb_evalJS(id, "_kqb_event = function() {}; _kqb_event(9, typeof _kqb_event)", "test://eval");
    ASSERT_TRUE(heard(id, 9, "function"));

    // The backend's own bindings are not among the page's globals.
    kqb_evalJS(id, "_kqb_event(10, String(Object.getOwnPropertyNames(window).filter(n => n.startsWith('__kq')).length))",
               "test://eval");
    ASSERT_TRUE(heard(id, 10, "0"));

    // A console message from the page reaches the host.
    kqb_evalJS(id, "console.log('from', 'the page')", "test://eval");
    ASSERT_TRUE(pumpUntil([&] {
        for (const ConsoleCall& c : recorder().console())
            if (c.id == id && c.message == "from the page") return true;
        return false;
    }));

    // Frames of the new size after a resize, with the layout kept.
    kqb_resize(id, 320, 200);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) {
        return f.width == 320 && f.height == 200 && f.at(100, 70).near(Rgba{0, 0, 255, 255});
    })) << frame.width << "x" << frame.height;
    EXPECT_TRUE(frame.at(5, 5).near(kBackground));
}

// Taking the focus away blurs the page for real: its listeners hear blur and document.hasFocus()
// turns false (and a focused field's caret stops blinking); giving it back focuses the page.
TEST_P(ChromiumPage, FocusLeavesThePageAndComesBack) {
    LocalPages::get().put("/focus.html", "text/html",
                          "<html><body><input id=field autofocus><script>"
                          "addEventListener('focus', () => _kqb_event(1, 'focus ' + document.hasFocus()));"
                          "addEventListener('blur', () => _kqb_event(2, 'blur ' + document.hasFocus()));"
                          "_kqb_event(3, 'loaded ' + document.hasFocus());"
                          "</script></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/focus.html").c_str(), false);
    ASSERT_TRUE(heard(id, 3, "loaded true"));
    const char* const ask = "_kqb_event(4, String(document.hasFocus()))";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        recorder().reset();
        kqb_setFocused(id, false);
        ASSERT_TRUE(heard(id, 2, "blur false"));
        kqb_evalJS(id, ask, "");
        ASSERT_TRUE(heard(id, 4, "false"));
        recorder().reset();
        kqb_setFocused(id, true);
        ASSERT_TRUE(heard(id, 1, "focus true"));
        kqb_evalJS(id, ask, "");
        ASSERT_TRUE(heard(id, 4, "true"));
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumPage, kBothLoopModes, loopModeName);

class ChromiumNavigation : public ChromiumTest {};

TEST_P(ChromiumNavigation, LoopbackServerUnresolvedNameHistoryAndHtml) {
    LoopbackServer server("<html><body style='margin:0;background:rgb(0,128,0)'>served</body></html>");
    ASSERT_NE(server.port(), 0);
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);

    kqb_goToURL(id, server.url("/page").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "\"status\":200"));
    EXPECT_TRUE(changed(id, CHANGE_MAIN_RESPONSE, server.url("/page")));
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(100, 80).near(Rgba{0, 128, 0, 255}); }));
    char* url = kqb_getURL(id);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::string(url), server.url("/page"));
    kqb_free(url);

    kqb_goToURL(id, "http://nowhere.invalid/", false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_ERROR, "ERR_NAME_NOT_RESOLVED"));
    EXPECT_TRUE(changed(id, CHANGE_LOAD_ERROR, "http://nowhere.invalid/"));

    // History: back to the served page.
    ASSERT_TRUE(pumpUntil([&] { return kqb_canNav(id, -1) && !kqb_isLoading(id); }));
    const int ends = recorder().changeCount(id, CHANGE_LOAD_END);
    kqb_doNav(id, -1);
    ASSERT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_LOAD_END) > ends; }));
    url = kqb_getURL(id);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::string(url), server.url("/page"));
    kqb_free(url);

    // HTML given by the host, under a URL of its choosing.
    kqb_goToHTML(id, "<html><body style='margin:0;background:rgb(0,0,160)'></body></html>",
                 "http://example.test/given.html");
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "http://example.test/given.html"));
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(10, 10).near(Rgba{0, 0, 160, 255}); }));
}

// HTML given for a URL is that navigation's document only: replaced by another navigation before
// it loads, it is dropped, and a later visit of the URL gets what the site serves.
TEST_P(ChromiumNavigation, GivenHtmlIsNotServedToALaterVisit) {
    LoopbackServer server("<html><body>served</body></html>");
    ASSERT_NE(server.port(), 0);
    LocalPages::get().put("/other.html", "text/html", "<html><body>other</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);

    kqb_goToHTML(id, "<html><body>given</body></html>", server.url("/doc").c_str());
    kqb_goToURL(id, (kLocalBase + "/other.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "other.html"));

    kqb_goToURL(id, server.url("/doc").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, server.url("/doc")));
    kqb_evalJS(id, "_kqb_event(1, document.body.textContent)", "test://given");
    ASSERT_TRUE(pumpUntil([&] { return !recorder().js().empty(); }));
    EXPECT_EQ(std::string(recorder().js().front().data.value), "served");
    EXPECT_GE(server.requests(), 1);
}

// Every request for the local host goes to the host's handler, from the page's workers too:
// dedicated, shared and service workers, their scripts and what they fetch. Nothing reaches
// 127.0.0.1:80, where kqb.localhost would otherwise resolve.
TEST_P(ChromiumNavigation, WorkersRequestsForTheLocalHostReachTheHostsHandler) {
    LoopbackServer port80("<html>network</html>", "", 80);
    LocalPages& pages = LocalPages::get();
    pages.put("/workers.html", "text/html", R"PAGE(<html><body><script>
        navigator.serviceWorker.onmessage = (e) => _kqb_event(1, e.data);
        // The update check is made by the browser itself, past the page's interception.
        navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready)
            .then((r) => r.update().catch(() => {}).then(() => r.active.postMessage('hi')),
                  (e) => _kqb_event(1, 'sw failed ' + e));
        const shared = new SharedWorker('/shared.js');
        shared.port.onmessage = (e) => _kqb_event(2, e.data);
        shared.port.start();
        const dedicated = new Worker('/dedicated.js');
        dedicated.onmessage = (e) => _kqb_event(3, e.data);
        </script></body></html>)PAGE");
    pages.put("/sw.js", "text/javascript", R"JS(
        let text = 'none';
        self.addEventListener('install', (e) => e.waitUntil(
            fetch('/sw-data.txt').then((r) => r.text()).then((t) => { text = t; })));
        self.addEventListener('message', (e) => e.source.postMessage('sw ' + text));)JS");
    pages.put("/shared.js", "text/javascript", R"JS(
        onconnect = (e) => {
          const port = e.ports[0];
          fetch('/shared-data.txt').then((r) => r.text()).then((t) => port.postMessage('shared ' + t),
                                                               () => port.postMessage('shared failed'));
        };)JS");
    pages.put("/dedicated.js", "text/javascript", R"JS(
        fetch('/dedicated-data.txt').then((r) => r.text()).then((t) => postMessage('dedicated ' + t),
                                                                () => postMessage('dedicated failed'));)JS");
    for (const char* name : {"sw", "shared", "dedicated"})
        pages.put(std::string("/") + name + "-data.txt", "text/plain", std::string("local ") + name);
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);

    kqb_goToURL(id, (kLocalBase + "/workers.html").c_str(), false);
    EXPECT_TRUE(heard(id, 1, "sw local sw"));
    EXPECT_TRUE(heard(id, 2, "shared local shared"));
    EXPECT_TRUE(heard(id, 3, "dedicated local dedicated"));
    const std::vector<std::string> asked = pages.requested();
    for (const char* path : {"/sw.js", "/sw-data.txt", "/shared.js", "/shared-data.txt", "/dedicated.js",
                             "/dedicated-data.txt"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
    if (port80.port() == 0)
        std::cout << "[ NOTE ] 127.0.0.1:80 could not be bound; only the host's handler was checked" << std::endl;
    else
        EXPECT_EQ(port80.requests(), 0);
}

// Fragments, pushState and replaceState change the address and the history, as in a browser's
// address bar; the blank page a browser starts on is no history to go back to.
TEST_P(ChromiumNavigation, SameDocumentNavigationsAndTheStartPage) {
    LocalPages::get().put("/doc.html", "text/html", "<html><body>doc</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    const std::string doc = kLocalBase + "/doc.html";
    kqb_goToURL(id, doc.c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "doc.html"));
    auto urlIs = [&](const std::string& want) {
        return pumpUntil([&] {
            char* url = kqb_getURL(id);
            const bool same = url && want == url;
            kqb_free(url);
            return same;
        });
    };
    const struct {
        const char* script;
        std::string url;
    } cases[] = {
        {"location.hash = 'part'", doc + "#part"},
        {"history.pushState(null, '', 'pushed.html')", kLocalBase + "/pushed.html"},
        {"history.replaceState(null, '', 'replaced.html?q=1')", kLocalBase + "/replaced.html?q=1"},
    };
    for (const auto& c : cases) {
        kqb_evalJS(id, c.script, "");
        ASSERT_TRUE(urlIs(c.url)) << c.script;
    }
    // Back within the document: the fragment, then the document as loaded.
    ASSERT_TRUE(pumpUntil([&] { return kqb_canNav(id, -1); }));
    kqb_doNav(id, -1);
    ASSERT_TRUE(urlIs(doc + "#part"));
    kqb_doNav(id, -1);
    ASSERT_TRUE(urlIs(doc));
    // The first document is the oldest entry.
    ASSERT_TRUE(pumpUntil([&] { return !kqb_canNav(id, -1); }));
    EXPECT_TRUE(kqb_canNav(id, 1));
    EXPECT_EQ(recorder().changeCount(id, CHANGE_LOAD_END), 1);
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumNavigation, ::testing::Values(LoopMode::MultiThreaded), loopModeName);

class ChromiumFrames : public ChromiumTest {};

TEST_P(ChromiumFrames, TransparentWindowlessBackgroundKeepsStraightAlpha) {
    LocalPages::get().put("/clear.html", "text/html",
                          "<html><body style='margin:0'><div style='position:absolute;left:20px;top:20px;"
                          "width:40px;height:40px;background:rgba(255,128,0,0.5)'></div></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(100, 100, KQBBrowserSettings{0, 0, 0, 0, 1});
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/clear.html").c_str(), false);
    // Frames of the blank page before the load may still be white: wait for the box.
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return std::abs(f.at(40, 40).g - 128) < 10; }))
        << frame.at(40, 40);
    EXPECT_TRUE(frame.at(40, 40).near(Rgba{255, 128, 0, 128}, 3)) << frame.at(40, 40);
    EXPECT_EQ(frame.at(5, 5).a, 0) << frame.at(5, 5);
    EXPECT_EQ(frame.at(90, 90).a, 0) << frame.at(90, 90);
}

TEST_P(ChromiumFrames, BrowserKilledEndsItsPagesWithoutHangingTheHost) {
    LocalPages::get().put("/a.html", "text/html", "<html><body style='background:rgb(1,2,3)'></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int first = page(100, 100);
    const int second = page(100, 100);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    kqb_goToURL(first, (kLocalBase + "/a.html").c_str(), false);
    ASSERT_TRUE(changed(first, CHANGE_LOAD_END, "a.html"));
    const int pid = engine::ChromiumProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] {
        return recorder().changeCount(first, CHANGE_RENDERER_TERMINATED) == 1 &&
               recorder().changeCount(second, CHANGE_RENDERER_TERMINATED) == 1;
    }));
    // The debug callback hears why, for each page.
    for (int id : {first, second}) {
        const std::string why = "Renderer of browser " + std::to_string(id) + " ended abnormally";
        EXPECT_TRUE(pumpUntil([&] {
            for (const DebugCall& d : recorder().debug())
                if (d.text == why) return true;
            return false;
        })) << why;
    }
    // The host goes on: commands to the dead pages do nothing, and shutdown ends cleanly.
    kqb_goToURL(first, (kLocalBase + "/a.html").c_str(), false);
    kqb_evalJS(second, "1", "");
    kqb_destoryBrowser(first);
    ASSERT_TRUE(waitClosed(first));

    // The next browser runs on a new Chromium, and the one after it on the same.
    const int next = page(100, 100);
    ASSERT_NE(next, 0);
    const int newPid = engine::ChromiumProcessId();
    EXPECT_GT(newPid, 0);
    EXPECT_NE(newPid, pid);
    kqb_goToURL(next, (kLocalBase + "/a.html").c_str(), false);
    ASSERT_TRUE(changed(next, CHANGE_LOAD_END, "a.html"));
    ASSERT_TRUE(frameWhere(next, [](const Frame& f) { return f.at(50, 50).near(Rgba{1, 2, 3, 255}); }))
        << frame.at(50, 50);
    const int after = page(100, 100);
    ASSERT_NE(after, 0);
    kqb_goToURL(after, (kLocalBase + "/a.html").c_str(), false);
    ASSERT_TRUE(changed(after, CHANGE_LOAD_END, "a.html"));
    EXPECT_EQ(engine::ChromiumProcessId(), newPid);
    EXPECT_EQ(recorder().changeCount(next, CHANGE_RENDERER_TERMINATED), 0);
    EXPECT_EQ(recorder().changeCount(after, CHANGE_RENDERER_TERMINATED), 0);
}

// Every end of a page's renderer reaches the host, not just the first: a reload brings the page
// back, and its next crash is reported too.
TEST_P(ChromiumFrames, EveryRendererCrashIsReported) {
    LocalPages::get().put("/c.html", "text/html", "<html><body><script>_kqb_event(1, 'up')</script></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(100, 100);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/c.html").c_str(), false);
    ASSERT_TRUE(heard(id, 1, "up"));
    const int engineId = engineIdOf(id);
    ASSERT_NE(engineId, 0);
    const std::string why = "Renderer of browser " + std::to_string(id) + " crashed";
    auto crashes = [&] {
        int n = 0;
        for (const DebugCall& d : recorder().debug()) n += d.text == why;
        return n;
    };
    auto ups = [&] {
        int n = 0;
        for (const JSCall& c : recorder().js()) n += c.id == id && c.callbackId == 1 && c.data == "up";
        return n;
    };
    for (int crash = 1; crash <= 3; ++crash) {
        SCOPED_TRACE(crash);
        std::string reply;
        // The crash takes the reply with it: not waited for.
        engine::ChromiumCommand(engineId, "Page.crash", "{}", &reply, 0);
        ASSERT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_RENDERER_TERMINATED) == crash; }));
        EXPECT_EQ(crashes(), crash);
        // A reload brings the page back: its script runs again.
        const int before = ups();
        kqb_changeLoading(id, LOADING_RELOAD);
        ASSERT_TRUE(pumpUntil([&] { return ups() > before; }));
    }
    EXPECT_EQ(recorder().changeCount(id, CHANGE_RENDERER_TERMINATED), 3);
}

// The JPEG switch: frames arrive near the page's colours, opaque.
// Zoom lays the page out in fewer CSS pixels and draws it at the view's size; clicks land where
// the frame shows the page.
TEST_P(ChromiumFrames, ZoomScalesFramesAndInput) {
    LocalPages::get().put("/zoom.html", "text/html",
                          "<html><body style='margin:0;background:rgb(10,20,30)'>"
                          "<div id=box style='width:100px;height:100px;background:rgb(200,30,40)'></div><script>"
                          "box.onclick = (e) => { e.stopPropagation(); _kqb_event(1, 'box'); };"
                          "document.onclick = () => _kqb_event(2, 'outside');"
                          "addEventListener('resize', () => _kqb_event(3, String(innerWidth)));"
                          "_kqb_event(4, 'loaded');</script></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(300, 240);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/zoom.html").c_str(), false);
    ASSERT_TRUE(heard(id, 4, "loaded"));
    auto click = [&](int x, int y) {
        kqb_mouseMove(id, x / 300.0f, y / 240.0f);
        kqb_mouseButton(id, MBT_LEFT, true, 1);
        kqb_mouseButton(id, MBT_LEFT, false, 1);
    };
    const struct {
        double level;
        const char* innerWidth;
        int inside, outside;  // view pixels on the diagonal inside and outside the box
    } cases[] = {
        {1.0, "250", 110, 130},  // 1.2 view pixels a CSS pixel: the box spans 120
        {-1.0, "360", 75, 92},   // 0.83: the box spans 83
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        recorder().reset();
        kqb_setZoom(id, c.level);
        ASSERT_TRUE(heard(id, 3, c.innerWidth));
        ASSERT_TRUE(frameWhere(id, [&](const Frame& f) {
            return f.width == 300 && f.height == 240 && f.at(c.inside, c.inside).near(kBox, 8) &&
                   f.at(c.outside, c.outside).near(kBackground, 8);
        })) << frame.width << "x" << frame.height << " " << frame.at(c.inside, c.inside) << " "
            << frame.at(c.outside, c.outside);
        click(c.inside, c.inside);
        ASSERT_TRUE(heard(id, 1, "box"));
        click(c.outside, c.outside);
        ASSERT_TRUE(heard(id, 2, "outside"));
    }
    // Levels beyond Chromium's 25% to 500% are held to it; a level that is not a number changes nothing.
    const struct {
        double level;
        const char* innerWidth;
    } limits[] = {{1e9, "60"}, {std::nan(""), nullptr}, {-1e9, "1199"}};
    for (const auto& l : limits) {
        SCOPED_TRACE(l.level);
        kqb_setZoom(id, l.level);
        if (l.innerWidth) {
            ASSERT_TRUE(heard(id, 3, l.innerWidth));
        }
    }
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) {
        return f.width == 300 && f.height == 240 && f.at(20, 20).near(kBox, 8) && f.at(28, 28).near(kBackground, 8);
    })) << frame.at(20, 20) << " " << frame.at(28, 28);
}

TEST_P(ChromiumFrames, JpegFramesOnRequest) {
    LocalPages::get().put("/j.html", "text/html",
                          "<html><body style='margin:0;background:rgb(10,20,30)'><div style='position:absolute;"
                          "left:20px;top:20px;width:40px;height:40px;background:rgb(200,30,40)'></div></body></html>");
    if (!startChromium({"--kq-chromium-frame-format=jpeg"}))
        GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(100, 100);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/j.html").c_str(), false);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(40, 40).near(Rgba{200, 30, 40, 255}, 12); }))
        << frame.at(40, 40);
    EXPECT_TRUE(frame.at(90, 90).near(Rgba{10, 20, 30, 255}, 12)) << frame.at(90, 90);
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumFrames, ::testing::Values(LoopMode::SingleThreaded), loopModeName);

// Browsers closed at any moment of their start, and developer tools closed soon after they
// opened, leave no page behind in Chromium (asked of Chromium itself).
class ChromiumLifecycle : public ChromiumTest {
protected:
    // The ids of Chromium's page targets; one "<...>" entry when Chromium did not answer.
    std::set<std::string> pageTargets() {
        std::string reply;
        if (!engine::ChromiumCommand(0, "Target.getTargets", "{}", &reply)) return {"<" + reply + ">"};
        std::set<std::string> ids;
        const nlohmann::json result = nlohmann::json::parse(reply, nullptr, false);
        for (const auto& t : result.value("targetInfos", nlohmann::json::array()))
            if (t.value("type", "") == "page") ids.insert(t.value("targetId", ""));
        return ids;
    }
    // Runs the engine's pending work once: one tick, or the posted work of its own thread.
    void oneStep() {
        if (multiThreaded())
            settle();
        else
            kqb_tick();
    }
};

TEST_P(ChromiumLifecycle, BrowsersClosedAtAnyMomentLeaveNoPageInChromium) {
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const std::set<std::string> before = pageTargets();
    ASSERT_EQ(before.count("<>"), 0u);
    const struct {
        const char* moment;
        std::function<void()> run;
    } cases[] = {
        {"at once", [&] { kqb_destoryBrowser(createBrowser()); }},
        {"inside the ready callback",
         [&] {
             recorder().setOnReady([](int id) { kqb_destoryBrowser(id); });
             const int id = createBrowser();
             kqb_setReadyCallback(id, recordReady);
             ASSERT_TRUE(waitReady(id));
             recorder().setOnReady(nullptr);
         }},
        {"right after ready", [&] { kqb_destoryBrowser(createReadyBrowser()); }},
        {"after one step",
         [&] {
             const int id = createBrowser();
             oneStep();
             kqb_destoryBrowser(id);
         }},
        {"tools closed at once",
         [&] {
             const int id = createReadyBrowser();
             kqb_showDevTools(id, true);
             oneStep();
             kqb_showDevTools(id, false);
             oneStep();
             kqb_destoryBrowser(id);
         }},
        {"tools closed with their page",
         [&] {
             const int id = createReadyBrowser();
             kqb_showDevTools(id, true);
             oneStep();
             kqb_destoryBrowser(id);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        c.run();
        ASSERT_TRUE(pumpUntil([&] { return kqb_numBrowsers() == 0 && engine::OpenBrowserCount() == 0; }))
            << kqb_numBrowsers() << " browsers, " << engine::OpenBrowserCount() << " engine browsers";
        std::set<std::string> now;
        EXPECT_TRUE(pumpUntil([&] { return (now = pageTargets()) == before; }))
            << now.size() << " page targets, " << before.size() << " before";
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumLifecycle, kBothLoopModes, loopModeName);

// A page that calls the bridge without pause: what waits for the host stays bounded (the rest is
// dropped, and the log says so), the host keeps control, other browsers become ready, and a
// destroyed browser says nothing more.
const char* const kFloodPage = R"PAGE(<!doctype html><html><body><script>
  const big = 'x'.repeat(1000);
  // Once: count calls, then set the cookie 'flooded' and tell 'after' every 50 ms.
  function burst(count) {
    for (let i = 0; i < count; i++) _kqb_event(1, big);
    document.cookie = 'flooded=1; path=/';
    setInterval(() => _kqb_event(2, 'after'), 50);
  }
  // Without end.
  function flood() { setInterval(() => { for (let i = 0; i < 2000; i++) _kqb_event(1, big); }, 0); }
  _kqb_event(3, 'loaded');
</script></body></html>)PAGE";

const char kDropLine[] = "the page reports faster than they are handled";

// Bridge calls counted by browser and number; the 1000-byte texts are not kept.
class BridgeCounts {
public:
    static BridgeCounts& get() {
        static BridgeCounts counts;
        return counts;
    }
    static void record(int id, int callbackId, const char*, int) {
        BridgeCounts& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        ++self.counts_[{id, callbackId}];
    }
    int of(int id, int callbackId) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = counts_.find({id, callbackId});
        return it == counts_.end() ? 0 : it->second;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::pair<int, int>, int> counts_;
};

// Whether a cookie listing named the cookie 'flooded' (the listing runs on the IO thread, which a
// flooding page does not hold up).
std::atomic<bool> sawFloodedCookie{false};
void findFloodedCookie(BrowserCookie* cookie) {
    if (cookie && cookie->name && std::string(cookie->name) == "flooded") sawFloodedCookie = true;
}

// The resident size of this process in bytes.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class ChromiumFlood : public ChromiumTest {
protected:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr auto kTickBound = 60s;  // the sanitizers slow every report down many times
#else
    static constexpr auto kTickBound = 5s;
#endif
    // Generous: the page floods the machine too.
    static constexpr std::chrono::milliseconds kFloodTimeout = 60s;
    void SetUp() override {
        ChromiumTest::SetUp();
        BridgeCounts::get().reset();
        sawFloodedCookie = false;
        LocalPages::get().put("/flood.html", "text/html", kFloodPage);
    }

    // A browser showing the flood page, its bridge calls counted.
    int floodPage() {
        const int id = createReadyBrowser();
        if (id == 0) return 0;
        kqb_registerJSCallback(id, BridgeCounts::record);
        kqb_resize(id, 200, 100);
        kqb_goToURL(id, (kLocalBase + "/flood.html").c_str(), false);
        return pumpPromptly([&] { return BridgeCounts::get().of(id, 3) > 0; }) ? id : 0;
    }

    // Pumps until pred holds; false when it did not within the bound. Each kqb_tick must give
    // the host its thread back well within the bound too.
    template <typename Pred>
    bool pumpPromptly(Pred pred) {
        if (multiThreaded()) return pumpUntil(pred, kFloodTimeout);
        const auto deadline = std::chrono::steady_clock::now() + kFloodTimeout;
        while (!pred()) {
            const auto before = std::chrono::steady_clock::now();
            if (before >= deadline) return false;
            kqb_tick();
            const auto took = std::chrono::steady_clock::now() - before;
            EXPECT_LT(took, kTickBound) << "one kqb_tick kept the host's thread";
            if (took >= kTickBound) return false;
        }
        return true;
    }
};

TEST_P(ChromiumFlood, ReportsBeyondTheBoundAreDroppedWithOneLogLine) {
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = floodPage();
    ASSERT_NE(id, 0);
    const int sent = 50000;  // 50 MB of text
    kqb_evalJS(id, ("burst(" + std::to_string(sent) + ")").c_str(), "test://flood");
    [[maybe_unused]] const size_t before = residentBytes();
    size_t during = 0;
    // The host takes nothing while the page sends: the page's calls pile up for it.
    auto whileTheHostIsBusy = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && !(sawFloodedCookie && logContains(kDropLine))) {
            kqb_getCookies(id, findFloodedCookie);
            std::this_thread::sleep_for(50ms);
        }
        during = residentBytes();
    };
    if (multiThreaded()) {
        holdingUiThread(whileTheHostIsBusy);
    } else {
        settle();  // sends the script
        whileTheHostIsBusy();
    }
    ASSERT_TRUE(sawFloodedCookie) << "the page did not finish its calls";
    ASSERT_TRUE(logContains(kDropLine));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers keep freed memory for their checks: there the resident size says nothing.)
    EXPECT_LT(during, before + (48u << 20)) << "the host grew by " << ((during - before) >> 20) << " MB";
#endif
    // What was kept arrives, and later calls get through again.
    ASSERT_TRUE(pumpPromptly([&] { return BridgeCounts::get().of(id, 2) > 0; }));
    const int received = BridgeCounts::get().of(id, 1);
    EXPECT_GT(received, 0);
    EXPECT_LT(received, sent / 4);
    EXPECT_EQ(logCount(kDropLine), 1);
}

TEST_P(ChromiumFlood, OtherBrowsersBecomeReadyAndADestroyedOneFallsSilent) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers the backend's protocol reader is many times slower than Chromium
    // produces the flood, so Chromium itself holds the other page's events back behind it.
    GTEST_SKIP() << "the flood outruns the protocol reader under the sanitizers";
#endif
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int flooding = floodPage();
    ASSERT_NE(flooding, 0);
    kqb_evalJS(flooding, "flood()", "test://flood");
    ASSERT_TRUE(pumpPromptly([&] { return BridgeCounts::get().of(flooding, 1) > 1000; }));

    // A second browser becomes ready, and its page's calls get through, meanwhile.
    const int other = createBrowser();
    ASSERT_NE(other, 0);
    kqb_setReadyCallback(other, recordReady);
    kqb_registerChangeCallback(other, recordChange);
    ASSERT_TRUE(pumpPromptly([&] { return recorder().readyCount(other) > 0; }));
    kqb_registerJSCallback(other, BridgeCounts::record);
    kqb_evalJS(other, "_kqb_event(4, 'here')", "test://flood");
    ASSERT_TRUE(pumpPromptly([&] { return BridgeCounts::get().of(other, 4) > 0; }));

    // Destroyed, the flooding browser says nothing more: in single-threaded mode from the call
    // on, with the engine's own thread from its closed report on.
    kqb_destoryBrowser(flooding);
    int atDestroy = BridgeCounts::get().of(flooding, 1);
    ASSERT_TRUE(pumpPromptly([&] { return recorder().changeCount(flooding, CHANGE_BROWSER_CLOSED) > 0; }));
    if (multiThreaded()) atDestroy = BridgeCounts::get().of(flooding, 1);
    kqb_evalJS(other, "_kqb_event(5, 'still here')", "test://flood");
    ASSERT_TRUE(pumpPromptly([&] { return BridgeCounts::get().of(other, 5) > 0; }));
    EXPECT_EQ(BridgeCounts::get().of(flooding, 1), atDestroy);
}

// Shutting down with a flooding page returns promptly and leaves the engine stopped.
TEST_P(ChromiumFlood, ShutdownWithAFloodingPage) {
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int flooding = floodPage();
    ASSERT_NE(flooding, 0);
    kqb_evalJS(flooding, "flood()", "test://flood");
    ASSERT_TRUE(pumpPromptly([&] { return BridgeCounts::get().of(flooding, 1) > 1000; }));
    const auto before = std::chrono::steady_clock::now();
    kqb_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "shutdown kept the host's thread";
    EXPECT_FALSE(engine::EngineRunning());
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumFlood, kBothLoopModes, loopModeName);

// No Chromium needed: a forced backend whose binary is missing stops the engine from starting.
class ChromiumMissing : public HostTest {};

TEST_P(ChromiumMissing, ForcedBackendWithoutBinaryDoesNotStartTheEngine) {
    EXPECT_FALSE(start({"--kq-page-backend=chromium", "--kq-chromium-path=/nonexistent/chromium"}));
    EXPECT_FALSE(engine::EngineRunning());
    EXPECT_EQ(kqb_createBrowser(kOffscreen), 0);
    const std::string log = readFile(logPath);
    EXPECT_NE(log.find(":ERROR:"), std::string::npos) << log;
    EXPECT_NE(log.find("/nonexistent/chromium"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumMissing, ::testing::Values(LoopMode::SingleThreaded), loopModeName);

}  // namespace
}  // namespace chromiumtest
