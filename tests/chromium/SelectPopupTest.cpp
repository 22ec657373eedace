// The list a Chromium page shows for an open select: where it sits, what is under a point, what
// keys, buttons and the wheel do to it, and the reports and pixels it takes from the page's side.
#include <gtest/gtest.h>

#include "src/chromium/select_popup.h"

namespace {

using kqengine::Json;
using kqengine::ParseSelectReport;
using kqengine::SelectPopup;
using kqengine::SelectReport;
using kqengine::SelectRow;
using Key = SelectPopup::KeyType;

SelectReport Report(int rows, double x, double y, double w, double h, double text_width = 0) {
    SelectReport r;
    r.id = 7;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.font_size = 14;  // rows of 20 px
    r.text_width = text_width;
    for (int i = 0; i < rows; ++i) {
        SelectRow row;
        row.text = "row " + std::to_string(i);
        row.option = i;
        r.rows.push_back(row);
    }
    return r;
}

// Groups, a disabled option and an indented one: rows 0 and 4 are labels, row 2 is disabled.
SelectReport Grouped(int selected) {
    SelectReport r = Report(0, 20, 20, 120, 24);
    const struct { const char* text; bool group, disabled; } rows[] = {
        {"Fruit", true, false}, {"Apple", false, false}, {"Banana", false, true}, {"cherry", false, false},
        {"More", true, false},  {"Date", false, false},
    };
    int option = 0;
    for (const auto& g : rows) {
        SelectRow row;
        row.text = g.text;
        row.group = g.group;
        row.disabled = g.group || g.disabled;
        row.option = g.group ? -1 : option++;
        r.rows.push_back(row);
    }
    r.selected = selected;
    return r;
}

TEST(SelectPopupLayout, BelowAboveScrolledWidenedAndKeptInTheView) {
    struct Case {
        const char* name;
        SelectReport report;
        int view_w, view_h;
        double scale;
        CefRect rect;
        int visible;
    } cases[] = {
        {"below", Report(4, 20, 20, 120, 24), 300, 200, 1, CefRect(20, 44, 120, 82), 4},
        {"above when below is short", Report(4, 20, 150, 120, 24), 300, 200, 1, CefRect(20, 68, 120, 82), 4},
        {"scrolls below when below has more room", Report(30, 20, 20, 120, 24), 300, 200, 1,
         CefRect(20, 44, 120, 142), 7},
        {"scrolls above", Report(30, 20, 150, 120, 24), 300, 200, 1, CefRect(20, 8, 120, 142), 7},
        {"twenty rows at most", Report(30, 0, 0, 50, 20), 300, 1000, 1, CefRect(0, 20, 50, 402), 20},
        {"as wide as its text, moved into the view", Report(2, 200, 20, 50, 24, 200), 300, 200, 1,
         CefRect(90, 44, 210, 42), 2},
        {"no wider than the view", Report(2, 0, 20, 50, 24, 900), 300, 200, 1, CefRect(0, 44, 300, 42), 2},
        {"view pixels at scale 2", Report(2, 10, 10, 50, 20), 300, 300, 2, CefRect(20, 60, 100, 84), 2},
        {"a view lower than a row", Report(3, 0, 0, 50, 5), 300, 10, 1, CefRect(0, 0, 50, 10), 1},
    };
    for (Case& c : cases) {
        SelectPopup popup;
        ASSERT_TRUE(popup.Open(c.report, c.view_w, c.view_h, c.scale)) << c.name;
        EXPECT_EQ(popup.rect().x, c.rect.x) << c.name;
        EXPECT_EQ(popup.rect().y, c.rect.y) << c.name;
        EXPECT_EQ(popup.rect().width, c.rect.width) << c.name;
        EXPECT_EQ(popup.rect().height, c.rect.height) << c.name;
        EXPECT_EQ(popup.visible(), c.visible) << c.name;
        EXPECT_GE(popup.rect().x, 0) << c.name;
        EXPECT_LE(popup.rect().x + popup.rect().width, c.view_w) << c.name;
        EXPECT_LE(popup.rect().y + popup.rect().height, c.view_h) << c.name;
    }
    SelectPopup popup;
    EXPECT_FALSE(popup.Open(Report(0, 0, 0, 10, 10), 300, 200, 1));
    EXPECT_FALSE(popup.Open(Report(3, 0, 0, 10, 10), 0, 200, 1));
    EXPECT_FALSE(popup.is_open());
}

TEST(SelectPopupLayout, TheSelectedRowIsHighlightedAndScrolledIntoView) {
    SelectReport r = Report(30, 20, 20, 120, 24);
    r.selected = 12;
    SelectPopup popup;
    ASSERT_TRUE(popup.Open(r, 300, 200, 1));
    EXPECT_EQ(popup.highlighted(), 12);
    EXPECT_EQ(popup.first(), 6);  // the last of seven rows shown
    const Json paint = popup.PaintRequest();
    EXPECT_EQ(paint["first"], 6);
    EXPECT_EQ(paint["count"], 7);
    EXPECT_EQ(paint["total"], 30);
    EXPECT_EQ(paint["highlight"], 12);
    EXPECT_GT(paint["scrollbar"].get<int>(), 0);
    // A page is one row short of the rows shown.
    EXPECT_TRUE(popup.Key(Key::kDown, 0x22, 0, false).repaint);
    EXPECT_EQ(popup.highlighted(), 18);
    EXPECT_EQ(popup.first(), 12);
    popup.Key(Key::kDown, 0x21, 0, false);
    popup.Key(Key::kDown, 0x21, 0, false);
    EXPECT_EQ(popup.highlighted(), 6);
    EXPECT_EQ(popup.first(), 6);
    popup.Key(Key::kDown, 0x21, 0, false);
    EXPECT_EQ(popup.highlighted(), 0);
    EXPECT_EQ(popup.first(), 0);
}

TEST(SelectPopupHitTest, PointsOnRowsBorderAndOutside) {
    SelectPopup popup;
    ASSERT_TRUE(popup.Open(Report(30, 20, 20, 120, 24), 300, 200, 1));  // 20,44 120x142, seven rows
    const struct { int x, y, row; } points[] = {
        {19, 50, SelectPopup::kOutside}, {140, 50, SelectPopup::kOutside}, {80, 43, SelectPopup::kOutside},
        {80, 186, SelectPopup::kOutside}, {20, 50, SelectPopup::kNoRow},    {139, 50, SelectPopup::kNoRow},
        {80, 44, SelectPopup::kNoRow},    {80, 185, SelectPopup::kNoRow},   {21, 45, 0},
        {80, 64, 0},                      {80, 65, 1},                      {138, 184, 6},
    };
    for (const auto& p : points) EXPECT_EQ(popup.RowAt(p.x, p.y), p.row) << p.x << "," << p.y;
    // Scrolled by the wheel (toward the user: later rows), the same point is a later row.
    EXPECT_TRUE(popup.Wheel(80, 50, -120).repaint);
    EXPECT_EQ(popup.first(), 3);
    EXPECT_EQ(popup.RowAt(80, 65), 4);
    popup.Wheel(80, 50, -12000);
    EXPECT_EQ(popup.first(), 23);
    EXPECT_FALSE(popup.Wheel(80, 50, -120).repaint);
    popup.Wheel(80, 50, 40);
    EXPECT_EQ(popup.first(), 22);
    // The wheel outside closes the list and goes on to the page.
    const SelectPopup::Outcome outside = popup.Wheel(250, 50, -120);
    EXPECT_TRUE(outside.close);
    EXPECT_FALSE(outside.consumed);
}

TEST(SelectPopupKeys, HighlightSkipsLabelsAndDisabledRowsAndKeysChooseOrClose) {
    struct Case {
        const char* name;
        int selected;
        std::vector<std::pair<int, char16_t>> keys;  // key code, or 0 and a character
        int highlighted;
        int chosen;  // option, -1 for none
        bool closed;
    } cases[] = {
        {"down skips the disabled row", 0, {{0x28, 0}}, 3, -1, false},
        {"down skips a label", 0, {{0x28, 0}, {0x28, 0}}, 5, -1, false},
        {"down stops at the last", 0, {{0x28, 0}, {0x28, 0}, {0x28, 0}}, 5, -1, false},
        {"up stops at the first option", 2, {{0x26, 0}, {0x26, 0}, {0x26, 0}}, 1, -1, false},
        {"home and end", 1, {{0x23, 0}}, 5, -1, false},
        {"home", 3, {{0x24, 0}}, 1, -1, false},
        {"down with nothing selected", -1, {{0x28, 0}}, 1, -1, false},
        {"up with nothing selected", -1, {{0x26, 0}}, 5, -1, false},
        {"enter chooses", 0, {{0x28, 0}, {0x0D, 0}}, 3, 2, true},
        {"space chooses", 3, {{0x20, 0}}, 5, 3, true},
        {"enter with nothing highlighted closes", -1, {{0x0D, 0}}, -1, -1, true},
        {"escape closes without a choice", 0, {{0x28, 0}, {0x1B, 0}}, 3, -1, true},
        {"tab closes", 0, {{0x09, 0}}, 1, -1, true},
        {"a letter finds the next option", 0, {{0, u'd'}}, 5, -1, false},
        {"letters ignore case", 3, {{0, u'A'}}, 1, -1, false},
        {"letters skip disabled options", 0, {{0, u'b'}}, 1, -1, false},
        {"lower-case text found by an upper-case key", 0, {{0, u'C'}}, 3, -1, false},
        {"other keys do nothing", 0, {{0x41, 0}, {0x70, 0}}, 1, -1, false},
    };
    for (const Case& c : cases) {
        SelectPopup popup;
        ASSERT_TRUE(popup.Open(Grouped(c.selected), 300, 200, 1)) << c.name;
        SelectPopup::Outcome last;
        for (const auto& k : c.keys) {
            last = k.first ? popup.Key(Key::kDown, k.first, 0, false) : popup.Key(Key::kChar, 0, k.second, false);
            if (last.close || last.choose >= 0) popup.Close();
        }
        EXPECT_EQ(popup.highlighted(), c.highlighted) << c.name;
        EXPECT_EQ(last.choose, c.chosen) << c.name;
        EXPECT_EQ(last.close || last.choose >= 0, c.closed) << c.name;
    }
}

TEST(SelectPopupKeys, TabGoesOnToThePageAndKeysTheListTookAreEatenUntilReleased) {
    SelectPopup popup;
    ASSERT_TRUE(popup.Open(Grouped(0), 300, 200, 1));
    EXPECT_FALSE(popup.Key(Key::kDown, 0x09, 0, false).consumed);
    popup.Close();
    EXPECT_FALSE(popup.Key(Key::kUp, 0x09, 0, false).consumed);

    ASSERT_TRUE(popup.Open(Grouped(0), 300, 200, 1));
    const SelectPopup::Outcome enter = popup.Key(Key::kDown, 0x0D, 0, false);
    EXPECT_TRUE(enter.consumed);
    EXPECT_EQ(enter.choose, 0);
    popup.Close();
    // Its character would reach the select and open Chromium's own list.
    EXPECT_TRUE(popup.Key(Key::kChar, 0x0D, u'\r', false).consumed);
    EXPECT_FALSE(popup.Key(Key::kUp, 0x41, 0, false).consumed);
    EXPECT_TRUE(popup.Key(Key::kUp, 0x0D, 0, false).consumed);
    EXPECT_FALSE(popup.Key(Key::kChar, 0x20, u' ', false).consumed);
    EXPECT_FALSE(popup.Key(Key::kDown, 0x28, 0, false).consumed);

    // Alt with an arrow takes the highlighted row as well. Alt went down before the list opened:
    // the page had its press and gets its release.
    ASSERT_TRUE(popup.Open(Grouped(2), 300, 200, 1));
    EXPECT_EQ(popup.Key(Key::kDown, 0x28, 0, true).choose, 2);
    popup.Close();
    EXPECT_TRUE(popup.Key(Key::kUp, 0x28, 0, true).consumed);
    EXPECT_FALSE(popup.Key(Key::kUp, 0x12, 0, false).consumed);

    // Keys held while the list shows are released to it even after it closed.
    ASSERT_TRUE(popup.Open(Grouped(0), 300, 200, 1));
    EXPECT_TRUE(popup.Key(Key::kDown, 0x28, 0, false).consumed);
    EXPECT_FALSE(popup.Key(Key::kUp, 0x20, 0, false).consumed);
    popup.Close();
    EXPECT_TRUE(popup.Key(Key::kUp, 0x28, 0, false).consumed);
    EXPECT_FALSE(popup.Key(Key::kUp, 0x28, 0, false).consumed);
}

TEST(SelectPopupMouse, MoveHighlightsPressAndReleaseChooseAPressOutsideCloses) {
    SelectPopup popup;
    ASSERT_TRUE(popup.Open(Grouped(0), 300, 200, 1));  // 20,44 120x122, rows of 20 from y 45
    // Over a label or a disabled row nothing changes; over an option it is highlighted.
    EXPECT_FALSE(popup.MouseMove(80, 50).repaint);
    EXPECT_FALSE(popup.MouseMove(80, 90).repaint);
    EXPECT_TRUE(popup.MouseMove(80, 110).repaint);
    EXPECT_EQ(popup.highlighted(), 3);
    EXPECT_TRUE(popup.MouseMove(250, 110).consumed);
    EXPECT_EQ(popup.highlighted(), 3);
    // A release over the disabled row chooses nothing; press and release on an option choose it.
    EXPECT_EQ(popup.MouseButton(80, 90, true, true).choose, -1);
    EXPECT_EQ(popup.MouseButton(80, 150, true, false).choose, -1);
    EXPECT_EQ(popup.highlighted(), 5);
    EXPECT_EQ(popup.MouseButton(80, 150, true, true).choose, 3);

    // The release of the click that opened the list chooses nothing, even over a row, and goes
    // to the page that had its press.
    ASSERT_TRUE(popup.Open(Grouped(0), 300, 200, 1));
    const SelectPopup::Outcome release = popup.MouseButton(80, 70, true, true);
    EXPECT_FALSE(release.consumed);
    EXPECT_EQ(release.choose, -1);
    EXPECT_FALSE(popup.MouseButton(250, 180, true, true).consumed);
    // Another button on a row does not choose; its release stays with the list.
    EXPECT_TRUE(popup.MouseButton(80, 110, false, false).consumed);
    const SelectPopup::Outcome other = popup.MouseButton(80, 110, false, true);
    EXPECT_TRUE(other.consumed);
    EXPECT_EQ(other.choose, -1);

    // A press outside closes; the page gets neither it nor its release, then gets the next click.
    const SelectPopup::Outcome press = popup.MouseButton(250, 180, true, false);
    EXPECT_TRUE(press.close);
    EXPECT_TRUE(press.consumed);
    popup.Close();
    EXPECT_TRUE(popup.MouseButton(250, 180, true, true).consumed);
    EXPECT_FALSE(popup.MouseButton(250, 180, true, false).consumed);
    EXPECT_FALSE(popup.MouseButton(250, 180, true, true).consumed);
    EXPECT_FALSE(popup.MouseMove(80, 110).consumed);
    EXPECT_FALSE(popup.Wheel(80, 110, 120).consumed);
}

// Rows 0..n-1 with the given option keys, option i on row i.
SelectReport Keyed(std::vector<int> keys, int rev) {
    SelectReport r = Report(static_cast<int>(keys.size()), 20, 20, 120, 24);
    r.rev = rev;
    for (size_t i = 0; i < keys.size(); ++i) r.rows[i].key = keys[i];
    return r;
}

TEST(SelectPopupRefresh, TheHighlightFollowsItsOptionAndTheScrollAndAPressStay) {
    SelectPopup popup;
    ASSERT_TRUE(popup.Open(Keyed({1, 2, 3, 4}, 0), 300, 300, 1));  // 20,44 120x82, rows of 20 from y 45
    EXPECT_TRUE(popup.MouseButton(80, 110, true, false).consumed);   // press on row 3 (key 4)
    EXPECT_EQ(popup.highlighted(), 3);

    // An option comes in before it: the highlight moves with its option, the list grows, and the
    // release of the press chooses the option under it now.
    ASSERT_TRUE(popup.Refresh(Keyed({9, 1, 2, 3, 4}, 1), 300, 300, 1));
    EXPECT_EQ(popup.rev(), 1);
    EXPECT_EQ(popup.highlighted(), 4);
    EXPECT_EQ(popup.rect(), CefRect(20, 44, 120, 102));
    EXPECT_EQ(popup.PaintRequest()["rev"], 1);
    EXPECT_EQ(popup.MouseButton(80, 110, true, true).choose, 3);

    // Its option gone, the highlight falls back to the selected one.
    SelectReport gone = Keyed({9, 1, 2}, 2);
    gone.selected = 1;
    ASSERT_TRUE(popup.Refresh(gone, 300, 300, 1));
    EXPECT_EQ(popup.highlighted(), 1);

    // A scrolled list keeps its scroll.
    std::vector<int> many;
    for (int i = 1; i <= 30; ++i) many.push_back(i);
    ASSERT_TRUE(popup.Open(Keyed(many, 0), 300, 500, 1));
    popup.Wheel(80, 60, -120);
    ASSERT_EQ(popup.first(), 3);
    many.push_back(31);
    ASSERT_TRUE(popup.Refresh(Keyed(many, 1), 300, 500, 1));
    EXPECT_EQ(popup.first(), 3);
    EXPECT_EQ(popup.highlighted(), -1);
}

TEST(SelectReports, OnlyWellFormedReportsOpenAList) {
    const Json good = Json::parse(R"({"t":"select","id":3,"x":10,"y":20.5,"w":100,"h":24,"selected":1,
        "fontSize":16,"textWidth":80,"rows":[{"t":"G","g":true,"d":false,"o":-1},{"t":"a","o":0,"i":true},
        {"t":"b","o":1,"d":true}]})");
    SelectReport r;
    ASSERT_TRUE(ParseSelectReport(good, &r));
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(r.y, 20.5);
    EXPECT_EQ(r.selected, 1);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_TRUE(r.rows[0].group);
    EXPECT_TRUE(r.rows[0].disabled);  // a label is never chosen
    EXPECT_TRUE(r.rows[1].indented);
    EXPECT_EQ(r.rows[1].option, 0);
    EXPECT_TRUE(r.rows[2].disabled);
    EXPECT_EQ(r.rev, 0);
    const Json refreshed = Json::parse(R"({"id":3,"rev":4,"x":0,"y":0,"w":1,"h":1,"rows":[{"t":"a","o":0,"k":12}]})");
    ASSERT_TRUE(ParseSelectReport(refreshed, &r));
    EXPECT_EQ(r.rev, 4);
    EXPECT_EQ(r.rows[0].key, 12);

    const char* const bad[] = {
        R"([1])",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":[]})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":[{"o":0}]})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":[{"t":"a"}]})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":[{"t":"a","o":-3}]})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":[{"t":"a","o":0.5}]})",
        R"({"id":1,"x":1e300,"y":0,"w":1,"h":1,"rows":[{"t":"a","o":0}]})",
        R"({"id":1,"x":0,"y":0,"w":-1,"h":1,"rows":[{"t":"a","o":0}]})",
        R"({"id":"1","x":0,"y":0,"w":1,"h":1,"rows":[{"t":"a","o":0}]})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":[{"t":7,"o":0}]})",
        R"({"id":1,"x":0,"y":0,"w":1,"h":1,"rows":"many"})",
    };
    for (const char* text : bad) EXPECT_FALSE(ParseSelectReport(Json::parse(text), &r)) << text;

    // Odd sizes fall back, and very long lists are cut.
    Json odd = Json::parse(R"({"id":1,"x":0,"y":0,"w":1,"h":1,"fontSize":-4,"textWidth":"wide","rows":[]})");
    for (size_t i = 0; i < kqengine::kMaxSelectRows + 5; ++i) odd["rows"].push_back({{"t", "x"}, {"o", i}});
    ASSERT_TRUE(ParseSelectReport(odd, &r));
    EXPECT_EQ(r.font_size, 13);
    EXPECT_EQ(r.text_width, 0);
    EXPECT_EQ(r.selected, -1);
    EXPECT_EQ(r.rows.size(), kqengine::kMaxSelectRows);
}

TEST(SelectPixels, RgbaBecomesBgraOnlyAtTheListsSize) {
    const std::string rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(SelectPopup::RgbaToBgra(rgba, 2, 1, &bgra));
    EXPECT_EQ(bgra, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    EXPECT_FALSE(SelectPopup::RgbaToBgra(rgba, 1, 1, &bgra));
    EXPECT_FALSE(SelectPopup::RgbaToBgra(rgba, 1, 3, &bgra));
    EXPECT_FALSE(SelectPopup::RgbaToBgra(rgba, 0, 0, &bgra));
    EXPECT_FALSE(SelectPopup::RgbaToBgra(std::string(), -2, -1, &bgra));
}

}  // namespace
