// Page dialogs, popups and the rest of what a host sees of a real page on Chromium, end to end.

#include <algorithm>
#include <fstream>

#include "ChromiumTestSupport.h"
#include "TestCertificates.h"

namespace chromiumtest {
namespace {

// Drives real Chromium pages through the kqb_ calls and checks what the host's callbacks get back:
// dialogs, credentials, popups, cursor and context menu, cookies, certificate errors and the
// debugging port. Page content and hooks have to be in place before the navigation or script that
// needs them, because a hook gives the host's answer while the page is waiting for it. Callbacks
// append to one shared recorder, and the tests pump the loop until the expected record appears
// instead of sleeping. Records pile up within a test, so checks filter by browser id or call type
// or count from a remembered index. A test skips itself when Chromium does not start.
class ChromiumDialogs : public ChromiumTest {};

// Each dialog kind answered both ways; the page sees the host's answer.
TEST_P(ChromiumDialogs, HostAnswersDecideAlertConfirmAndPrompt) {
    // The page itself does nothing; the dialogs come from the script evaluated later, once the
    // dialog callback is registered and the answers are ready.
    LocalPages::get().put("/d.html", "text/html", "<html><body>dialogs</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    kqb_registerDialogCallback(id, recordDialog);
    kqb_goToURL(id, (kLocalBase + "/d.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "d.html"));

    struct Answer { bool ok; const char* text; };
    // One answer per dialog, in the order the script opens them. The alert takes the first, the
    // two confirms give "false" and "true", the first prompt returns "typed", and the cancelled
    // prompt returns null, so its text "ignored" must not reach the page.
    std::vector<Answer> answers = {{true, ""}, {false, ""}, {true, ""}, {true, "typed"}, {false, "ignored"}};
    // Atomic, so each dialog takes its own answer whichever thread runs the hook; the test runs in
    // both loop modes.
    std::atomic<size_t> next{0};
    recorder().setOnDialog([&](const DialogCall& call) {
        // A reset asks nothing and must not use up an answer. If one after the alert were counted,
        // it would take the second entry and confirm('no?') would get true.
        if (call.type == DIALOG_RESET) return;
        // The index stops at the last entry, so an unexpected sixth dialog gets answer 4 again
        // instead of reading past the vector; the size check below then reports it.
        const Answer a = answers[std::min(next.fetch_add(1), answers.size() - 1)];
        kqb_sendDialogResults(call.id, a.ok, a.text, nullptr);
    });
    // alert, confirm and prompt block the script until answered, so each event is sent only after
    // the host's reply and the dialogs open strictly one after another.
    kqb_evalJS(id,
               "alert('hello'); _kqb_event(1, 'after alert');"
               "_kqb_event(2, String(confirm('no?')));"
               "_kqb_event(3, String(confirm('yes?')));"
               "_kqb_event(4, String(prompt('name?', 'default')));"
               "_kqb_event(5, String(prompt('again?', 'x')));",
               "test://dialogs");
    ASSERT_TRUE(heard(id, 1, "after alert"));
    ASSERT_TRUE(heard(id, 2, "false"));
    ASSERT_TRUE(heard(id, 3, "true"));
    ASSERT_TRUE(heard(id, 4, "typed"));
    ASSERT_TRUE(heard(id, 5, "null"));
    std::vector<DialogCall> shown;
    // With the resets dropped, positions match the script: 0 is the alert, 1 and 2 the confirms, 3
    // and 4 the prompts.
    for (const DialogCall& c : recorder().dialogs())
        if (c.type != DIALOG_RESET) shown.push_back(c);
    // This stops the test on a wrong count, because the checks below index up to shown[3].
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].type, DIALOG_ALERT);
    EXPECT_TRUE(shown[0].message == "hello");
    EXPECT_EQ(shown[1].type, DIALOG_CONFIRM);
    EXPECT_EQ(shown[3].type, DIALOG_PROMPT);
    EXPECT_TRUE(shown[3].message == "name?");
    EXPECT_TRUE(shown[3].defaultPrompt == "default");
}

// An alert the host leaves unanswered ends when its page navigates away or closes: the host hears
// DIALOG_RESET, so it can close the dialog it shows.
TEST_P(ChromiumDialogs, AlertLeftOpenIsResetByNavigationAndClose) {
    LocalPages::get().put("/open.html", "text/html", "<html><body>open</body></html>");
    LocalPages::get().put("/next.html", "text/html", "<html><body>next</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    // Both rounds share one engine and one recorder, and the browser of the first round stays open
    // during the second.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "navigated away");
        const int id = page(100, 100);
        ASSERT_NE(id, 0);
        kqb_registerDialogCallback(id, recordDialog);
        kqb_registerChangeCallback(id, recordChange);
        kqb_goToURL(id, (kLocalBase + "/open.html").c_str(), false);
        ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "open.html"));
        // Matches on the browser id as well as the type. Without the id, the alert and reset
        // recorded in the first round would satisfy the second round at once.
        auto seen = [&](int type) {
            for (const DialogCall& c : recorder().dialogs())
                if (c.id == id && c.type == type) return true;
            return false;
        };
        // No dialog hook is set in this test, so nothing answers the alert and it stays open until
        // the page goes.
        kqb_evalJS(id, "alert('left open')", "");
        ASSERT_TRUE(pumpUntil([&] { return seen(DIALOG_ALERT); }));
        // Checked before the page leaves, so the reset awaited below must come from the navigation
        // or the close and not from opening the alert.
        EXPECT_FALSE(seen(DIALOG_RESET));
        if (close) {
            kqb_destoryBrowser(id);
            ASSERT_TRUE(waitClosed(id));
        } else {
            kqb_goToURL(id, (kLocalBase + "/next.html").c_str(), false);
            ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "next.html"));
        }
        // The reset is awaited separately, since it need not have arrived by the time the new page
        // has loaded or the browser has closed.
        ASSERT_TRUE(pumpUntil([&] { return seen(DIALOG_RESET); }));
        for (const DialogCall& c : recorder().dialogs())
            if (c.id == id && c.type == DIALOG_RESET) {
                // A reset carries null texts, which the host can tell apart from the empty string
                // of an alert with no message.
                EXPECT_TRUE(c.message.null);
                EXPECT_TRUE(c.defaultPrompt.null);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumDialogs, kBothLoopModes, loopModeName);

// A fixture of its own because loop modes are instantiated per fixture: these tests run in the
// multi-threaded mode only, while the dialog tests above run in both.
class ChromiumAuthentication : public ChromiumTest {};

// A server asking for Basic credentials: the host is asked, its cancel shows the server's 401 page,
// wrong credentials make the server ask again and the right ones load the page.
TEST_P(ChromiumAuthentication, HostCredentialsOrCancelDecide) {
    // The two bodies report different events, 1 for the protected page and 2 for the 401 page, so
    // the test knows from the event alone which one the browser ran.
    LoopbackServer server("<html><body><script>_kqb_event(1, 'loaded')</script></body></html>");
    ASSERT_NE(server.port(), 0);
    server.requireAuthorization("kq realm", "Basic dXNlcjpzZWNyZXQ=",  // user:secret
                                "<html><body><script>_kqb_event(2, 'denied')</script></body></html>");
    LocalPages::get().put("/settle.html", "text/html", "<html><body>local</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    kqb_registerDialogCallback(id, recordDialog);

    struct Answer { bool ok; const char* user; const char* password; };
    // The first request uses the cancel; the second uses the wrong password and then the right
    // one. The cancelled answer carries valid credentials on purpose: if the ok flag were ignored,
    // /first would load and 'denied' would never be heard.
    const std::vector<Answer> answers = {{false, "user", "secret"}, {true, "user", "wrong"}, {true, "user", "secret"}};
    std::atomic<size_t> next{0};
    recorder().setOnDialog([&](const DialogCall& call) {
        // Other dialog types take no answer, so the three entries stay matched to the three
        // credential requests.
        if (call.type != DIALOG_AUTH) return;
        const Answer a = answers[std::min(next.fetch_add(1), answers.size() - 1)];
        kqb_sendDialogResults(call.id, a.ok, a.user, a.password);
    });

    // Local content first, served beside the requests that pass through.
    kqb_goToURL(id, (kLocalBase + "/settle.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "settle.html"));
    kqb_goToURL(id, server.url("/first").c_str(), false);
    ASSERT_TRUE(heard(id, 2, "denied"));
    // A cancelled request still ends as a finished load with its status, not as a load error,
    // because the server's own 401 body is shown.
    EXPECT_TRUE(changed(id, CHANGE_LOAD_END, "\"status\":401"));
    kqb_goToURL(id, server.url("/second").c_str(), false);
    ASSERT_TRUE(heard(id, 1, "loaded"));
    EXPECT_TRUE(changed(id, CHANGE_LOAD_END, "\"status\":200"));

    std::vector<DialogCall> asked;
    for (const DialogCall& c : recorder().dialogs())
        if (c.type == DIALOG_AUTH) asked.push_back(c);
    // One request for /first and two for /second. The cancel leaves no credentials behind, so the
    // second URL is asked for afresh, and the wrong password brings one more question.
    ASSERT_EQ(asked.size(), 3u);
    for (const DialogCall& c : asked) {
        EXPECT_TRUE(c.message == "The page at 127.0.0.1 is requesting a user name and password.\nRealm: kq realm\n")
            << c.message.value;
        EXPECT_TRUE(c.defaultPrompt.null);
    }
    const std::vector<std::string> sent = server.authorizations();
    // The wrong credentials may stand anywhere in the list, but the last header the server got
    // must be the accepted one.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "Basic dXNlcjp3cm9uZw=="), sent.end());  // user:wrong
    EXPECT_EQ(sent.back(), "Basic dXNlcjpzZWNyZXQ=");
    // The password stays out of the engine's log.
    EXPECT_EQ(readFile(logPath).find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumAuthentication, ::testing::Values(LoopMode::MultiThreaded), loopModeName);

class ChromiumPopups : public ChromiumTest {};

// window.open reaches the popup callback and each action does what it says.
TEST_P(ChromiumPopups, EachActionOfTheHost) {
    LocalPages::get().put("/opener.html", "text/html", "<html><body>opener</body></html>");
    LocalPages::get().put("/p.html", "text/html", "<html><body style='margin:0'>popup</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    kqb_registerPopupCallback(id, recordPopup);
    kqb_goToURL(id, (kLocalBase + "/opener.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "opener.html"));
    // The full URL is built here so that the same string can be compared with what the callback
    // receives.
    const std::string open = "window.open('" + kLocalBase + "/p.html')";
    // The count covers the whole test and is never reset: the blocked popup is record 0, the
    // same-browser one 1, the windowless one 2 and the windowed one 3. The waits below therefore
    // expect totals of 1, 3 and 4.
    auto popups = [] { return recorder().popups().size(); };

    // Blocked: no browser.
    recorder().setOnPopup(POPUP_BLOCK);
    kqb_evalJS(id, open.c_str(), "");
    ASSERT_TRUE(pumpUntil([&] { return popups() == 1; }));
    EXPECT_TRUE(recorder().popups()[0].url == (kLocalBase + "/p.html").c_str());

    // The same browser loads the popup's URL.
    recorder().setOnPopup(POPUP_SAME_BROWSER);
    kqb_evalJS(id, open.c_str(), "");
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "p.html"));
    // The count stays at one because the popup's page replaced the opener. From here on the
    // scripts run in p.html, which opens itself again.
    EXPECT_EQ(kqb_numBrowsers(), 1);

    // A new windowless browser with the host's colour behind the page.
    recorder().setOnPopup(POPUP_NEW_WINDOWLESS, [](const PopupCall&, KQBBrowserSettings* settings) {
        // p.html sets no background, so this opaque green has to show wherever the page draws
        // nothing.
        settings->red = 0;
        settings->green = 200;
        settings->blue = 0;
        settings->alpha = 255;
    });
    kqb_evalJS(id, open.c_str(), "");
    ASSERT_TRUE(pumpUntil([&] { return popups() == 3; }));
    // The id comes from the third popup record, so it can be read only after the wait above has
    // seen that record.
    const int windowless = recorder().popups()[2].newBrowserId;
    ASSERT_NE(windowless, 0);
    // This browser was not made through page(), so the test registers its change callback itself.
    kqb_registerChangeCallback(windowless, recordChange);
    ASSERT_TRUE(pumpUntil([&] { return kqb_numBrowsers() == 2; }));
    // The new size also marks the frame to look for: one 120 wide was painted after the resize.
    // The sampled point (100, 70) lies inside 120 by 80 and away from the word in the top left
    // corner.
    kqb_resize(windowless, 120, 80);
    ASSERT_TRUE(frameWhere(windowless, [](const Frame& f) {
        return f.width == 120 && f.at(100, 70).near(Rgba{0, 200, 0, 255});
    })) << frame.at(100, 70);

    // A new browser with a window of its own.
    recorder().setOnPopup(POPUP_NEW_WINDOWED);
    kqb_evalJS(id, open.c_str(), "");
    ASSERT_TRUE(pumpUntil([&] { return popups() == 4 && kqb_numBrowsers() == 3; }));
    EXPECT_NE(recorder().popups()[3].newBrowserId, 0);

    // A popup the page gave no URL is offered with an empty one.
    recorder().setOnPopup(POPUP_BLOCK);
    for (const char* script : {"window.open()", "window.open('')"}) {
        SCOPED_TRACE(script);
        // The count before the script is also the index of the record it adds: with four popups so
        // far, the first script's record is popups()[4].
        const size_t before = popups();
        kqb_evalJS(id, script, "");
        ASSERT_TRUE(pumpUntil([&] { return popups() == before + 1; }));
        EXPECT_TRUE(recorder().popups()[before].url == "") << recorder().popups()[before].url.value;
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumPopups, ::testing::Values(LoopMode::MultiThreaded), loopModeName);

class ChromiumPointer : public ChromiumTest {
protected:
    // Moves the mouse and returns the cursor the host would then read. x and y are pixels of a 300
    // by 200 page, sent as fractions, so (40, 25) becomes about 0.133 and 0.125; a page of another
    // size would be hit elsewhere. Only cursor changes recorded after the call count. If none
    // comes, the wait runs out and the current cursor is returned, leaving the caller's comparison
    // to decide.
    int cursorAfterMoving(int id, int x, int y) {
        const int before = static_cast<int>(recorder().changes().size());
        kqb_mouseMove(id, x / 300.0f, y / 200.0f);
        // The cursor is reported only when it changes; the tests move between kinds.
        pumpUntil([&] {
            const std::vector<ChangeCall> all = recorder().changes();
            for (size_t i = static_cast<size_t>(before); i < all.size(); ++i)
                if (all[i].type == CHANGE_CURSOR) return true;
            return false;
        });
        return kqb_getMouseCursor(id, nullptr, nullptr);
    }
};

// The cursor follows what is under the mouse; a right click on a link gives the menu, and the
// chosen command runs.
TEST_P(ChromiumPointer, CursorOverLinkAndTextAndContextMenuOnALink) {
    LocalPages::get().put("/m.html", "text/html",
                          "<html><body style='margin:0;font:30px sans-serif'>"
                          "<a href='/target.html' style='position:absolute;left:10px;top:10px;display:block;"
                          "width:100px;height:30px'>link</a>"
                          "<p style='position:absolute;left:10px;top:80px;margin:0'>Some text</p></body></html>");
    LocalPages::get().put("/target.html", "text/html", "<html><body>target</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(300, 200);
    ASSERT_NE(id, 0);
    kqb_registerContextMenuCallback(id, recordContextMenu);
    kqb_goToURL(id, (kLocalBase + "/m.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "m.html"));

    // The points lie in the link's box (10 to 110 across, 10 to 40 down), on the paragraph's text
    // and on empty page. Each expects a different cursor from the one before, so each move causes
    // a report to wait for.
    EXPECT_EQ(cursorAfterMoving(id, 40, 25), CT_HAND);
    EXPECT_EQ(cursorAfterMoving(id, 40, 95), CT_IBEAM);
    EXPECT_EQ(cursorAfterMoving(id, 250, 170), CT_POINTER);

    const std::string link = kLocalBase + "/target.html";
    recorder().setOnContextMenu([&](const ContextMenuCall& call) {
        // A call without menu text offers no commands, so there is nothing to choose.
        if (call.menuJson.null) return;
        kqb_sendContextMenuResults(call.id, MENU_ID_USER_FIRST);
    });
    // The button calls take no position, so the mouse has to be moved back onto the link first; it
    // was left on the empty part of the page.
    kqb_mouseMove(id, 40 / 300.0f, 25 / 200.0f);
    kqb_mouseButton(id, MBT_RIGHT, true, 1);
    kqb_mouseButton(id, MBT_RIGHT, false, 1);
    ASSERT_TRUE(pumpUntil([&] { return !recorder().contextMenus().empty(); }));
    const ContextMenuCall menu = recorder().contextMenus()[0];
    // The page wrote a relative href, so finding the full URL here shows that the menu carries the
    // resolved link.
    EXPECT_NE(menu.menuJson.value.find(link), std::string::npos) << menu.menuJson.value;
    // 26500 is the value of MENU_ID_USER_FIRST, the command the hook sends back, so the test picks
    // an item that was really offered.
    EXPECT_NE(menu.menuJson.value.find("\"commandId\":26500"), std::string::npos) << menu.menuJson.value;
    EXPECT_EQ(menu.origin, MENU_ORIGIN_PAGE);
    EXPECT_EQ(menu.x, 40);
    EXPECT_EQ(menu.y, 25);
    // Loading the link's target is the proof that the chosen command ran, since nothing else in
    // the test navigates there.
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "target.html"));
}

// Events the page makes itself reach neither the host's menu nor its cursor, and a page that
// cancels its contextmenu event gets no menu; the user's own right click still gives one.
TEST_P(ChromiumPointer, ForgedEventsAndCancelledMenusGiveTheHostNothing) {
    // Each element has its own cursor, and the link has a file: address, so anything that leaks to
    // the host reveals its source: a crosshair from the forged mousemove, or a file: link at (20,
    // 20) from the forged contextmenu.
    LocalPages::get().put("/forge.html", "text/html", R"PAGE(<html><body style="margin:0">
        <a id="f" href="file:///etc/hostname" style="position:absolute;left:0;top:0;width:100px;height:50px;
           display:block;cursor:wait">f</a>
        <div id="c" style="position:absolute;left:150px;top:0;width:100px;height:50px;cursor:crosshair"></div>
        <div id="n" style="position:absolute;left:0;top:100px;width:100px;height:50px;cursor:move"></div>
        <script>
          function forge() {
            document.getElementById('f').dispatchEvent(new MouseEvent('contextmenu',
                {bubbles: true, cancelable: true, clientX: 20, clientY: 20}));
            document.getElementById('c').dispatchEvent(new MouseEvent('mousemove',
                {bubbles: true, clientX: 200, clientY: 20}));
            _kqb_event(7, 'forged');
          }
          document.getElementById('n').addEventListener('contextmenu', (e) => {
            e.preventDefault();
            _kqb_event(8, 'cancelled');
          });
          _kqb_event(9, 'ready');
        </script></body></html>)PAGE");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(300, 200);
    ASSERT_NE(id, 0);
    kqb_registerContextMenuCallback(id, recordContextMenu);
    kqb_goToURL(id, (kLocalBase + "/forge.html").c_str(), false);
    // The ready event is the last statement of the page's script, so forge() and the contextmenu
    // listener both exist once it is heard.
    ASSERT_TRUE(heard(id, 9, "ready"));
    kqb_evalJS(id, "forge()", "test://forge");
    // dispatchEvent runs its listeners before it returns, so by the time 'forged' arrives both
    // made-up events have been delivered in the page.
    ASSERT_TRUE(heard(id, 7, "forged"));

    // The first cursor the host hears of is the one under the real mouse.
    EXPECT_EQ(cursorAfterMoving(id, 50, 125), CT_MOVE);
    // Counts over everything recorded since the start, adding 1 for each cursor change. The real
    // move accounts for one; a cursor from the forged mousemove would make it two.
    int cursorChanges = 0;
    for (const ChangeCall& c : recorder().changes()) cursorChanges += c.type == CHANGE_CURSOR;
    EXPECT_EQ(cursorChanges, 1);

    // A right click the page cancels: the page hears it, the host gets no menu.
    kqb_mouseButton(id, MBT_RIGHT, true, 1);
    kqb_mouseButton(id, MBT_RIGHT, false, 1);
    // The mouse still rests at (50, 125), inside the element whose listener cancels the event.
    // Waiting for the event makes sure this click has been handled before the next one is sent.
    ASSERT_TRUE(heard(id, 8, "cancelled"));
    // A right click the page leaves alone: the first menu the host gets is this one.
    kqb_mouseMove(id, 250 / 300.0f, 170 / 200.0f);
    kqb_mouseButton(id, MBT_RIGHT, true, 1);
    kqb_mouseButton(id, MBT_RIGHT, false, 1);
    ASSERT_TRUE(pumpUntil([&] {
        for (const ContextMenuCall& c : recorder().contextMenus())
            if (!c.menuJson.null) return true;
        return false;
    }));
    // Takes the first real menu and not the latest. A menu wrongly given for the forged event or
    // the cancelled click would come earlier, and its position would fail the checks for (250,
    // 170).
    ContextMenuCall menu{};
    for (const ContextMenuCall& c : recorder().contextMenus())
        if (!c.menuJson.null) {
            menu = c;
            break;
        }
    EXPECT_EQ(menu.x, 250);
    EXPECT_EQ(menu.y, 170);
    EXPECT_EQ(menu.menuJson.value.find("file:"), std::string::npos) << menu.menuJson.value;
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumPointer, ::testing::Values(LoopMode::SingleThreaded), loopModeName);

class ChromiumCookies : public ChromiumTest {
protected:
    // The cookies kqb_getCookies lists, as "name=value" texts, once the listing ended.
    std::vector<std::string> listed(int id) {
        // Emptied first, so that the end record found below belongs to this listing and not to an
        // earlier one. Records a caller still needs must be read before calling this.
        recorder().reset();
        kqb_registerChangeCallback(id, recordChange);
        kqb_registerJSCallback(id, recordJS);
        kqb_getCookies(id, recordCookie);
        std::vector<std::string> out;
        // A listing is complete when its last record has end set; an empty jar gives that record
        // alone. On timeout a single text without "=" is returned, so a listing that never ended
        // cannot pass for an empty jar.
        if (!pumpUntil([&] {
                const std::vector<CookieCall> all = recorder().cookies();
                return !all.empty() && all.back().end;
            }))
            return {"(no end of listing)"};
        for (const CookieCall& c : recorder().cookies())
            if (!c.end) out.push_back(c.name.value + "=" + c.value.value);
        return out;
    }
};

// Cookies the page sets are the host's to list, the host's reach the page, and clearing empties both.
TEST_P(ChromiumCookies, PageAndHostShareOneCookieJar) {
    LocalPages::get().put("/c.html", "text/html",
                          "<html><body><script>document.cookie = 'fromPage=1; path=/'</script></body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(100, 100);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/c.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "c.html"));
    EXPECT_EQ(listed(id), std::vector<std::string>{"fromPage=1"});

    BrowserCookie cookie{};
    // The record takes pointers to writable characters, so the texts are kept in strings that
    // outlive the call.
    std::string name = "fromHost", value = "2", domain = KQB_LOCAL_CONTENT_HOST, path = "/";
    cookie.name = &name[0];
    cookie.value = &value[0];
    cookie.domain = &domain[0];
    cookie.path = &path[0];
    kqb_editCookie(id, &cookie, COOKIE_SET);
    // The edit may take effect after the call returns, so the jar is listed again until both
    // cookies are there.
    ASSERT_TRUE(pumpUntil([&] { return listed(id).size() == 2; }));
    kqb_evalJS(id, "_kqb_event(1, document.cookie)", "");
    // The two cookies are searched for separately, so their order in document.cookie does not
    // matter.
    ASSERT_TRUE(pumpUntil([&] {
        for (const JSCall& c : recorder().js())
            if (c.callbackId == 1 && c.data.value.find("fromHost=2") != std::string::npos &&
                c.data.value.find("fromPage=1") != std::string::npos)
                return true;
        return false;
    }));

    kqb_clearCookies(id);
    ASSERT_TRUE(pumpUntil([&] { return listed(id).empty(); }));
    // The brackets turn an empty cookie string into "[]", a definite text to wait for.
    kqb_evalJS(id, "_kqb_event(2, '[' + document.cookie + ']')", "");
    ASSERT_TRUE(heard(id, 2, "[]"));
}

// Host edits in a burst, with pages of two browsers setting cookies among them: each edit changes
// only the cookie it names, and what the pages set stays, with its SameSite attribute.
TEST_P(ChromiumCookies, EditsChangeOnlyTheirOwnCookie) {
    LocalPages::get().put("/a.html", "text/html",
                          "<html><body><script>document.cookie = 'pageA=1; path=/; SameSite=Strict'</script>"
                          "</body></html>");
    LocalPages::get().put("/b.html", "text/html", "<html><body>b</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int a = page(100, 100), b = page(100, 100);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    kqb_registerChangeCallback(a, recordChange);
    kqb_registerChangeCallback(b, recordChange);
    kqb_goToURL(a, (kLocalBase + "/a.html").c_str(), false);
    kqb_goToURL(b, (kLocalBase + "/b.html").c_str(), false);
    ASSERT_TRUE(changed(a, CHANGE_LOAD_END, "a.html"));
    ASSERT_TRUE(changed(b, CHANGE_LOAD_END, "b.html"));
    // Browser b lists the cookie set by a's page, so both share one jar. Waiting for it here also
    // makes sure pageA is stored before the edits begin.
    ASSERT_TRUE(pumpUntil([&] { return listed(b) == std::vector<std::string>{"pageA=1"}; }));

    // Sets or deletes one cookie through browser a, with a value made from the name: "h1" gets
    // "h1v". A delete passes a value too, but the name is what picks the cookie.
    auto edit = [&](std::string name, int action) {
        std::string value = name + "v", domain = KQB_LOCAL_CONTENT_HOST, path = "/";
        BrowserCookie cookie{};
        cookie.name = &name[0];
        cookie.value = &value[0];
        cookie.domain = &domain[0];
        cookie.path = &path[0];
        kqb_editCookie(a, &cookie, action);
    };
    // Nothing waits between these: the edits of both browsers and the pages' own cookies race.
    edit("h1", COOKIE_SET);
    edit("h2", COOKIE_SET);
    kqb_evalJS(b, "document.cookie = 'pageB=1; path=/'", "");
    edit("h3", COOKIE_SET);
    // Depends on the edits keeping their order: if this delete overtook the set of h2 above, h2
    // would remain and the list would never match.
    edit("h2", COOKIE_DELETE);
    edit("h4", COOKIE_SET);
    kqb_evalJS(a, "document.cookie = 'pageA2=1; path=/'", "");
    edit("h5", COOKIE_SET);
    edit("h6", COOKIE_SET);

    // In the byte order std::sort uses. "pageA2=1" comes before "pageA=1" because '2' sorts below
    // '='. h2 is missing because it was deleted.
    std::vector<std::string> expected = {"h1=h1v", "h3=h3v", "h4=h4v", "h5=h5v", "h6=h6v",
                                         "pageA2=1", "pageA=1", "pageB=1"};
    std::vector<std::string> last;
    // The whole list must match at once, so a lost cookie or a leftover one both fail. The latest
    // listing is kept outside the lambda for the failure message.
    ASSERT_TRUE(pumpUntil([&] {
        last = listed(b);
        std::sort(last.begin(), last.end());
        return last == expected;
    })) << ::testing::PrintToString(last);
    // The page's cookie kept the attribute the host's record cannot carry.
    kqb_evalJS(a, "cookieStore.get('pageA').then(c => _kqb_event(3, c ? String(c.sameSite) : 'gone'))", "");
    // The cookie store gives the attribute in lower case, so the page's SameSite=Strict reads back
    // as "strict"; a cookie that was lost would report 'gone' instead.
    ASSERT_TRUE(heard(a, 3, "strict"));
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumCookies, ::testing::Values(LoopMode::MultiThreaded), loopModeName);

class ChromiumSecurity : public ChromiumTest {};

// A self-signed https server on 127.0.0.1 gives the host the certificate event, with the server's
// certificate, before the load error.
TEST_P(ChromiumSecurity, SelfSignedCertificateReachesTheHost) {
    if (!TlsServer::available()) GTEST_SKIP() << "openssl is not installed";
    // The name differs from the host in the URL, so seeing it in the event proves that the details
    // were read from the certificate. The end time includes an hour, while the event carries only
    // the day.
    const TestCertificate made = makeSelfSigned("probe.example", "20280123150000Z");
    ASSERT_TRUE(made.ok);
    TlsServer server(tempDir, made.certPem, made.keyPem);
    ASSERT_NE(server.port(), 0);
    // The server needs time to open its port; navigating earlier could end in a refused connection
    // instead of a certificate error.
    ASSERT_TRUE(pumpUntil([&] { return listening(server.port()); }));
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(100, 100);
    ASSERT_NE(id, 0);
    const std::string url = server.url();
    kqb_goToURL(id, url.c_str(), false);
    // Only the common start of the error name is compared, because this certificate is both
    // self-signed and issued for another host, and either problem may be the one reported.
    ASSERT_TRUE(changed(id, CHANGE_CERT_ERROR, "ERR_CERT_"));
    EXPECT_TRUE(changed(id, CHANGE_CERT_ERROR, url));
    EXPECT_TRUE(changed(id, CHANGE_CERT_ERROR, "\"cert\":{\"commonName\":\"probe.example\",\"expires\":\"2028-01-23\"}"));
    EXPECT_TRUE(changed(id, CHANGE_LOAD_ERROR, "ERR_CERT_"));
    std::vector<int> order;
    for (const ChangeCall& c : recorder().changes())
        if (c.id == id && (c.type == CHANGE_CERT_ERROR || c.type == CHANGE_LOAD_ERROR)) order.push_back(c.type);
    // Comparing the whole list checks the order and also that each event came exactly once.
    EXPECT_EQ(order, (std::vector<int>{CHANGE_CERT_ERROR, CHANGE_LOAD_ERROR}));
}

// The debugging port the host asks for listens on 127.0.0.1 only.
TEST_P(ChromiumSecurity, DebugPortListensOnLoopbackOnly) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    // The start is written out here instead of using startChromium(), because the debugging port
    // has to be in the settings before kqb_init is called.
    kqb_localRequestFuncs(LocalPages::headers, LocalPages::data);
    kqb_addCLISwitch("--kq-page-backend=chromium");
    kqb_setCallbacksEnabled(true);
    KQBInitSettings settings = initSettings();
    settings.debugPort = port;
    kqb_init(settings);
    if (!engine::EngineRunning()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    // The files read below are a snapshot, so the port must already be open when they are read.
    ASSERT_TRUE(pumpUntil([&] { return listening(port); }));
    // Every listening socket on that port is bound to 127.0.0.1 (0100007F in /proc/net/tcp).
    char portHex[8];
    // Matches the form used in /proc/net: a colon and four upper-case hex digits, so port 9222
    // becomes ":2406". The five characters and the end mark fit into the buffer.
    std::snprintf(portHex, sizeof portHex, ":%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::ifstream tcp6("/proc/net/tcp6");
    int found = 0;
    std::string line;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A means listening; the heading line has other text in that column and drops out
        // here. The length is tested before substr, since size() - 5 would wrap around for a
        // shorter field.
        if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != portHex) continue;
        ++found;
        EXPECT_EQ(local, std::string("0100007F") + portHex);
    }
    // IPv6 addresses are longer, but the port still forms the last five characters, so the same
    // test works. Without IPv6 the file may be absent, and then the loop does not run.
    while (std::getline(tcp6, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != portHex) continue;
        ADD_FAILURE() << "listening on IPv6: " << local;
    }
    // Guards against a pass with nothing checked: zero would mean that no line matched and no
    // address was compared.
    EXPECT_EQ(found, 1);
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumSecurity, ::testing::Values(LoopMode::SingleThreaded), loopModeName);

}  // namespace
}  // namespace chromiumtest
