// Page dialogs, popups and the rest of what a host sees of a real page on Chromium, end to end.
#include "ChromiumTestSupport.h"

namespace chromiumtest {
namespace {

class ChromiumDialogs : public ChromiumTest {};

// Each dialog kind answered both ways; the page sees the host's answer.
TEST_P(ChromiumDialogs, HostAnswersDecideAlertConfirmAndPrompt) {
    LocalPages::get().put("/d.html", "text/html", "<html><body>dialogs</body></html>");
    if (!startChromium()) GTEST_SKIP() << "Chromium did not start (see the engine log " << logPath << ")";
    const int id = page(200, 100);
    ASSERT_NE(id, 0);
    kqb_registerDialogCallback(id, recordDialog);
    kqb_goToURL(id, (kLocalBase + "/d.html").c_str(), false);
    ASSERT_TRUE(changed(id, CHANGE_LOAD_END, "d.html"));

    struct Answer { bool ok; const char* text; };
    std::vector<Answer> answers = {{true, ""}, {false, ""}, {true, ""}, {true, "typed"}, {false, "ignored"}};
    std::atomic<size_t> next{0};
    recorder().setOnDialog([&](const DialogCall& call) {
        if (call.type == DIALOG_RESET) return;
        const Answer a = answers[std::min(next.fetch_add(1), answers.size() - 1)];
        kqb_sendDialogResults(call.id, a.ok, a.text, nullptr);
    });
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
    for (const DialogCall& c : recorder().dialogs())
        if (c.type != DIALOG_RESET) shown.push_back(c);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].type, DIALOG_ALERT);
    EXPECT_TRUE(shown[0].message == "hello");
    EXPECT_EQ(shown[1].type, DIALOG_CONFIRM);
    EXPECT_EQ(shown[3].type, DIALOG_PROMPT);
    EXPECT_TRUE(shown[3].message == "name?");
    EXPECT_TRUE(shown[3].defaultPrompt == "default");
}

INSTANTIATE_TEST_SUITE_P(Loop, ChromiumDialogs, kBothLoopModes, loopModeName);

}  // namespace
}  // namespace chromiumtest
