// The open list of a drop-down select on a real page: shown in the host's frame as the popup
// widget, chosen from with the mouse and the keyboard, closed without a choice.
#include "ChromiumTestSupport.h"

namespace chromiumtest {
namespace {

// Rows of 20 px (14 px font): the list sits below the select at x 20..139, y 44..125, one
// border pixel round four rows, each option with a background of its own.
const char* const kSelectPage = R"PAGE(<!doctype html><html><head><style>
  body { margin: 0; background: rgb(10, 20, 30); }
  select { position: absolute; left: 20px; top: 20px; width: 120px; height: 24px; font: 14px sans-serif; }
  .r { background: rgb(200, 0, 0); } .g { background: rgb(0, 160, 0); } .b { background: rgb(0, 0, 200); }
</style></head><body>
  <select id="s"><option class="r" value="red">Red</option><option class="g" value="green">Green</option>
  <option class="b" value="blue">Blue</option><option value="gray" disabled>Gray</option></select>
  <script>
    const s = document.getElementById('s');
    s.addEventListener('input', () => _kqb_event(1, 'input ' + s.value));
    s.addEventListener('change', (e) => _kqb_event(2, 'change ' + s.value + ' ' + e.bubbles));
    document.addEventListener('mousedown', (e) => _kqb_event(3, 'down ' + e.clientX + ',' + e.clientY));
    _kqb_event(9, 'ready');
  </script>
</body></html>)PAGE";

const Rgba kPage{10, 20, 30, 255};
const Rgba kRed{200, 0, 0, 255};
const Rgba kGreen{0, 160, 0, 255};
const Rgba kBlue{0, 0, 200, 255};
const Rgba kHighlight{30, 144, 255, 255};
const Rgba kBorder{118, 118, 118, 255};

// A point on the right of each row, clear of its text.
const int kRowX = 130;
int rowY(int row) { return 54 + 20 * row; }

class ChromiumSelect : public ChromiumTest {
protected:
    void click(int id, int x, int y) {
        kqb_mouseMove(id, x / 300.0f, y / 200.0f);
        kqb_mouseButton(id, MBT_LEFT, true, 1);
        kqb_mouseButton(id, MBT_LEFT, false, 1);
    }
    void key(int id, int code) {
        kqb_keyEvent(id, true, code);
        kqb_keyEvent(id, false, code);
    }
    // The frame shows the list with |lit| highlighted and the other rows in their colours.
    bool listShows(int id, int lit) {
        const Rgba rows[] = {kRed, kGreen, kBlue};
        return frameWhere(id, [&](const Frame& f) {
            for (int r = 0; r < 3; ++r)
                if (!f.at(kRowX, rowY(r)).near(r == lit ? kHighlight : rows[r], 4)) return false;
            return true;
        });
    }
    bool listGone(int id) {
        return frameWhere(id, [](const Frame& f) {
            return f.at(kRowX, rowY(0)).near(kPage) && f.at(kRowX, rowY(2)).near(kPage);
        });
    }
    // A browser showing kSelectPage, once its script ran; 0 when it did not.
    int openSelectPage() {
        LocalPages::get().put("/select.html", "text/html", kSelectPage);
        const int id = page(300, 200);
        if (id == 0) return 0;
        kqb_goToURL(id, (kLocalBase + "/select.html").c_str(), false);
        return heard(id, 9, "ready") ? id : 0;
    }
    int count(int id, int callbackId) {
        int n = 0;
        for (const JSCall& c : recorder().js()) n += c.id == id && c.callbackId == callbackId;
        return n;
    }
};

TEST_P(ChromiumSelect, ListShowsInTheFrameAndTheChoiceReachesThePage) {
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = openSelectPage();
    ASSERT_NE(id, 0);
    ASSERT_TRUE(listGone(id));

    // A click opens the list below the select, the chosen row highlighted, inside its border.
    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 0)) << frame.at(kRowX, rowY(0)) << frame.at(kRowX, rowY(1));
    EXPECT_TRUE(frame.at(20, 60).near(kBorder, 4)) << frame.at(20, 60);
    EXPECT_TRUE(frame.at(19, 60).near(kPage)) << frame.at(19, 60);
    EXPECT_TRUE(frame.at(80, 125).near(kBorder, 4)) << frame.at(80, 125);
    EXPECT_TRUE(frame.at(80, 127).near(kPage)) << frame.at(80, 127);
    EXPECT_TRUE(frame.at(141, 60).near(kPage)) << frame.at(141, 60);

    // The mouse highlights the row under it; a click there chooses it.
    kqb_mouseMove(id, kRowX / 300.0f, rowY(2) / 200.0f);
    ASSERT_TRUE(listShows(id, 2));
    click(id, kRowX, rowY(2));
    ASSERT_TRUE(heard(id, 1, "input blue"));
    ASSERT_TRUE(heard(id, 2, "change blue true"));
    ASSERT_TRUE(listGone(id));
    // The press on the row reached the list only.
    EXPECT_EQ(count(id, 3), 1);

    // The keyboard: the highlight skips the disabled row, Enter chooses.
    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 2));
    key(id, 0x28);  // down: only a disabled row below
    key(id, 0x26);  // up
    ASSERT_TRUE(listShows(id, 1));
    key(id, 0x0D);
    ASSERT_TRUE(heard(id, 2, "change green true"));
    ASSERT_TRUE(listGone(id));

    // Escape closes without a choice; so does a press outside, which the page does not get.
    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 1));
    key(id, 0x24);  // home
    ASSERT_TRUE(listShows(id, 0));
    key(id, 0x1B);
    ASSERT_TRUE(listGone(id));
    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 1));
    click(id, 250, 180);
    ASSERT_TRUE(listGone(id));
    click(id, 250, 150);
    ASSERT_TRUE(heard(id, 3, "down 250,150"));
    for (const JSCall& c : recorder().js()) EXPECT_FALSE(c.callbackId == 3 && c.data == "down 250,180");
    // The page sees the value it was given, and nothing of the backend's list.
    kqb_evalJS(id, "_kqb_event(4, s.value + ' ' + (document.activeElement === s) + ' ' + typeof kqSelect)",
               "test://select");
    ASSERT_TRUE(heard(id, 4, "green false undefined"));
    EXPECT_EQ(count(id, 2), 2);

    // Closed by the page taking the select away.
    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 1));
    kqb_evalJS(id, "s.remove()", "test://select");
    ASSERT_TRUE(listGone(id));
}

// A script that keeps changing the options: the list opens all the same, follows the options as
// they change, and a click chooses the option it shows.
TEST_P(ChromiumSelect, ListOfOptionsThatKeepChangingOpensAndFollowsThem) {
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = openSelectPage();
    ASSERT_NE(id, 0);
    kqb_evalJS(id, "let n = 0; setInterval(() => { s.options[2].dataset.tick = ++n; }, 0); _kqb_event(5, 'ticking')",
               "test://select");
    ASSERT_TRUE(heard(id, 5, "ticking"));

    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 0)) << frame.at(kRowX, rowY(0)) << frame.at(kRowX, rowY(1));
    kqb_evalJS(id, "s.options[1].className = 'b'", "test://select");
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) {
        return f.at(kRowX, rowY(0)).near(kHighlight, 4) && f.at(kRowX, rowY(1)).near(kBlue, 4);
    })) << frame.at(kRowX, rowY(1));
    click(id, kRowX, rowY(2));
    ASSERT_TRUE(heard(id, 2, "change blue true"));
    ASSERT_TRUE(listGone(id));
}

// Options that change many times at once just before a click: the helper no longer keeps them as
// they showed when the click reaches it, and the click takes the option it was on all the same.
TEST_P(ChromiumSelect, AClickTakesItsOptionThoughTheOptionsChangedManyTimesSinceTheyShowed) {
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = openSelectPage();
    ASSERT_NE(id, 0);
    click(id, 80, 32);
    ASSERT_TRUE(listShows(id, 0));
    // Twenty changes, each one a report of its own, all made before the click reaches the page.
    kqb_evalJS(id, "(async () => { for (let i = 0; i < 20; ++i) { s.options[3].dataset.n = i; await null; } })()",
               "test://select");
    click(id, kRowX, rowY(2));
    ASSERT_TRUE(heard(id, 2, "change blue true"));
    ASSERT_TRUE(listGone(id));
}

// Thirty options near the bottom: seven rows above the select (x 20..139, y 18..159), each option
// with a blue of its own.
std::string longListPage() {
    std::string options;
    for (int i = 0; i < 30; ++i)
        options += "<option value='o" + std::to_string(i) + "' style='background: rgb(0, 0, " +
                   std::to_string(8 * i + 8) + ")'>" + std::to_string(i) + "</option>";
    return "<!doctype html><html><body style='margin:0;background:rgb(10,20,30)'>"
           "<select id='s' style='position:absolute;left:20px;top:160px;width:120px;height:24px;font:14px sans-serif'>" +
           options + "</select><script>const s = document.getElementById('s');"
           "s.addEventListener('change', () => _kqb_event(2, 'change ' + s.value)); _kqb_event(9, 'ready');"
           "</script></body></html>";
}

Rgba optionBlue(int option) { return Rgba{0, 0, 8 * option + 8, 255}; }
int upperRowY(int row) { return 29 + 20 * row; }

TEST_P(ChromiumSelect, LongListOpensAboveScrollsOpensFromTheKeyboardAndClosesOnResizeAndReload) {
    LocalPages::get().put("/long.html", "text/html", longListPage());
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(300, 200);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/long.html").c_str(), false);
    ASSERT_TRUE(heard(id, 9, "ready"));
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(80, 16).near(kPage); }));

    click(id, 80, 172);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) {
        return f.at(kRowX, upperRowY(0)).near(kHighlight, 4) && f.at(kRowX, upperRowY(6)).near(optionBlue(6), 4);
    })) << frame.at(kRowX, upperRowY(0)) << frame.at(kRowX, upperRowY(6));
    EXPECT_TRUE(frame.at(80, 18).near(kBorder, 4)) << frame.at(80, 18);
    EXPECT_TRUE(frame.at(80, 16).near(kPage)) << frame.at(80, 16);

    // The wheel over the list scrolls it three rows.
    kqb_mouseMove(id, kRowX / 300.0f, upperRowY(1) / 200.0f);
    kqb_mouseScroll(id, 0, -120);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(kRowX, upperRowY(0)).near(optionBlue(3), 4); }))
        << frame.at(kRowX, upperRowY(0));

    // End scrolls to the last option; Enter takes it.
    key(id, 0x23);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) {
        return f.at(kRowX, upperRowY(6)).near(kHighlight, 4) && f.at(kRowX, upperRowY(0)).near(optionBlue(23), 4);
    })) << frame.at(kRowX, upperRowY(6));
    key(id, 0x0D);
    ASSERT_TRUE(heard(id, 2, "change o29"));
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(kRowX, upperRowY(3)).near(kPage); }));

    // Alt+Down on the focused select opens the list; a resize closes it.
    kqb_keyEvent(id, true, 0x12);
    key(id, 0x28);
    kqb_keyEvent(id, false, 0x12);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(kRowX, upperRowY(6)).near(kHighlight, 4); }))
        << frame.at(kRowX, upperRowY(6));
    kqb_resize(id, 300, 210);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) {
        return f.height == 210 && f.at(kRowX, upperRowY(3)).near(kPage);
    })) << frame.height << " " << frame.at(kRowX, upperRowY(3));

    // A new document closes it too.
    click(id, 80, 172);
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(kRowX, upperRowY(6)).near(kHighlight, 4); }));
    kqb_evalJS(id, "location.reload()", "test://select");
    ASSERT_TRUE(frameWhere(id, [](const Frame& f) { return f.at(kRowX, upperRowY(3)).near(kPage); }));
}

// A group label, its options and a disabled one, opened with Space on the focused select.
TEST_P(ChromiumSelect, GroupedListOpensWithSpace) {
    LocalPages::get().put("/grouped.html", "text/html", R"PAGE(<!doctype html><html><body
        style="margin:0;background:rgb(10,20,30)"><select id="s" style="position:absolute;left:20px;top:20px;
        width:120px;height:24px;font:14px sans-serif;background:rgb(250,250,210)"><optgroup label="Fruit">
        <option style="background:rgb(200,0,0)">Apple</option>
        <option style="background:rgb(0,160,0)" disabled>Banana</option></optgroup></select>
        <script>document.getElementById('s').addEventListener('keypress', (e) => _kqb_event(6, '[' + e.key + ']'));
        _kqb_event(9, 'ready')</script></body></html>)PAGE");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(300, 200);
    ASSERT_NE(id, 0);
    kqb_goToURL(id, (kLocalBase + "/grouped.html").c_str(), false);
    ASSERT_TRUE(heard(id, 9, "ready"));
    ASSERT_TRUE(listGone(id));

    kqb_evalJS(id, "const s = document.getElementById('s'); s.focus(); _kqb_event(5, document.activeElement.id)",
               "test://select");
    ASSERT_TRUE(heard(id, 5, "s"));
    kqb_keyEvent(id, true, 0x20);
    kqb_characterEvent(id, ' ', 0x20);
    kqb_keyEvent(id, false, 0x20);
    // The label in the select's own background, the chosen option highlighted, the disabled one
    // in its colour; three rows, x 20..139, y 44..105.
    ASSERT_TRUE(frameWhere(id, [&](const Frame& f) {
        return f.at(kRowX, rowY(0)).near(Rgba{250, 250, 210, 255}, 4) && f.at(kRowX, rowY(1)).near(kHighlight, 4) &&
               f.at(kRowX, rowY(2)).near(kGreen, 4);
    })) << frame.at(kRowX, rowY(0)) << frame.at(kRowX, rowY(1)) << frame.at(kRowX, rowY(2));
    EXPECT_TRUE(frame.at(kRowX, 105).near(kBorder, 4)) << frame.at(kRowX, 105);
    EXPECT_TRUE(frame.at(kRowX, 107).near(kPage)) << frame.at(kRowX, 107);

    // The page's keypress names the key.
    EXPECT_TRUE(heard(id, 6, "[ ]"));

    // The disabled option is passed over; Escape closes.
    key(id, 0x28);
    key(id, 0x1B);
    ASSERT_TRUE(frameWhere(id, [&](const Frame& f) { return f.at(kRowX, rowY(2)).near(kPage); }))
        << frame.at(kRowX, rowY(2));
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumSelect, kBothLoopModes, loopModeName);

}  // namespace
}  // namespace chromiumtest
