// Script dialogs, leave-page confirmations and authentication, answered by the host.
#include <atomic>
#include <thread>

#include "EventsTestSupport.h"

using namespace eventstest;

namespace {

class Dialogs : public PageTest {
protected:
    // Returns a copy of the newest dialog call. When there is none, the test is marked as failed
    // and an empty call is returned, so that back() is never used on an empty vector.
    DialogCall lastDialog() {
        std::vector<DialogCall> calls = recorder().dialogs();
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? DialogCall{} : calls.back();
    }
};

struct ScriptDialogCase {
    cef_jsdialog_type_t engineType;
    int hostType;
};

TEST_P(Dialogs, ScriptDialogsReachTheHostWithTheirTexts) {
    const ScriptDialogCase cases[] = {
        {JSDIALOGTYPE_ALERT, DIALOG_ALERT},
        {JSDIALOGTYPE_CONFIRM, DIALOG_CONFIRM},
        {JSDIALOGTYPE_PROMPT, DIALOG_PROMPT},
        // A type the engine does not name (the last value its type can hold).
        {static_cast<cef_jsdialog_type_t>(3), DIALOG_ALERT},
    };
    for (const ScriptDialogCase& c : cases) {
        // Names the host's type in failure messages. Two rows share DIALOG_ALERT, so a failure in
        // one of those needs the other details to tell them apart.
        SCOPED_TRACE(c.hostType);
        et::Raised r = et::RaiseJSDialog(browser, c.engineType, "kqtest://page/", "name", "x");
        EXPECT_TRUE(r.handled);
        DialogCall call = lastDialog();
        EXPECT_EQ(call.id, id);
        EXPECT_EQ(call.type, c.hostType);
        EXPECT_TRUE(call.message == "name");
        EXPECT_TRUE(call.defaultPrompt == "x");
        EXPECT_TRUE(call.url == "kqtest://page/");
        // Raising the dialog only stores the answer. It stays open until the host sends its
        // results.
        EXPECT_EQ(r.answer->Get().state, State::kWaiting);
        // A null text is passed on as an empty one, which the check of a.text below confirms.
        kqb_sendDialogResults(id, true, nullptr, nullptr);
        Answer a = r.answer->Get();
        EXPECT_EQ(a.state, State::kContinued);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, "");
    }
}

TEST_P(Dialogs, PromptAnswerTextAndCancel) {
    et::Raised accepted = et::RaiseJSDialog(browser, JSDIALOGTYPE_PROMPT, "kqtest://p/", "name", "x");
    // A script dialog takes only the first text. The second is used as the password of an
    // authentication answer.
    kqb_sendDialogResults(id, true, "abc", "ignored");
    Answer a = accepted.answer->Get();
    EXPECT_EQ(a.state, State::kContinued);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "abc");

    et::Raised refused = et::RaiseJSDialog(browser, JSDIALOGTYPE_PROMPT, "kqtest://p/", "name", "x");
    kqb_sendDialogResults(id, false, "typed anyway", nullptr);
    a = refused.answer->Get();
    // A refused script dialog is still continued, with ok false. Only authentication and menus end
    // as cancelled.
    EXPECT_EQ(a.state, State::kContinued);
    EXPECT_FALSE(a.ok);
    // An answer with nothing pending changes nothing.
    kqb_sendDialogResults(id, true, "late", nullptr);
    // The count stays at 1 and ok stays false, so the late acceptance neither answered again nor
    // overwrote the refusal.
    EXPECT_EQ(refused.answer->Get().answers, 1);
    EXPECT_FALSE(refused.answer->Get().ok);
}

TEST_P(Dialogs, SecondDialogCancelsTheFirstBeforeTheHostHearsOfIt) {
    et::Raised first = et::RaiseJSDialog(browser, JSDIALOGTYPE_ALERT, "kqtest://p/", "one", "");
    Answer firstWhenSecondArrived;
    // The first dialog's state is copied inside the callback, because the order matters: the old
    // answer must be settled before the host learns of the new dialog. Checked only afterwards,
    // either order would look the same.
    recorder().setOnDialog([&](const DialogCall&) { firstWhenSecondArrived = first.answer->Get(); });
    et::Raised second = et::RaiseJSDialog(browser, JSDIALOGTYPE_CONFIRM, "kqtest://p/", "two", "");
    // The hook refers to local variables, so it is removed before they go out of scope.
    recorder().setOnDialog(nullptr);
    EXPECT_EQ(firstWhenSecondArrived.state, State::kContinued);
    EXPECT_FALSE(firstWhenSecondArrived.ok);
    EXPECT_EQ(second.answer->Get().state, State::kWaiting);
    kqb_sendDialogResults(id, true, nullptr, nullptr);
    EXPECT_TRUE(second.answer->Get().ok);
    // The host's one answer went to the second dialog. The first keeps the single refusal it got
    // when it was displaced.
    EXPECT_EQ(first.answer->Get().answers, 1);
}

TEST_P(Dialogs, AnswerFromInsideTheDialogCallback) {
    // The host answers before its callback has returned, so the pending answer has to be in place
    // before the callback is made. Stored afterwards, it would miss this reply and wait on.
    recorder().setOnDialog([](const DialogCall& call) { kqb_sendDialogResults(call.id, true, "inside", nullptr); });
    et::Raised r = et::RaiseJSDialog(browser, JSDIALOGTYPE_PROMPT, "kqtest://p/", "q", "d");
    Answer a = r.answer->Get();
    EXPECT_EQ(a.state, State::kContinued);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "inside");
}

TEST_P(Dialogs, EngineHandlesDialogsWhenNobodyListens) {
    // There are two ways for nobody to listen, and both are tried: all callbacks switched off, and
    // then no dialog callback for this browser. In either case the request is reported as not
    // handled, which leaves it to the engine.
    kqb_setCallbacksEnabled(false);
    EXPECT_FALSE(et::RaiseJSDialog(browser, JSDIALOGTYPE_ALERT, "kqtest://p/", "m", "").handled);
    EXPECT_FALSE(et::RaiseBeforeUnloadDialog(browser, "leave?", false).handled);
    EXPECT_FALSE(et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic").handled);
    kqb_setCallbacksEnabled(true);
    kqb_registerDialogCallback(id, nullptr);
    EXPECT_FALSE(et::RaiseJSDialog(browser, JSDIALOGTYPE_ALERT, "kqtest://p/", "m", "").handled);
    EXPECT_FALSE(et::RaiseBeforeUnloadDialog(browser, "leave?", false).handled);
    EXPECT_FALSE(et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic").handled);
    // A reset has no result to hand back, so the empty recorder below is what shows that it was
    // dropped.
    et::RaiseResetDialogState(browser);
    EXPECT_TRUE(recorder().dialogs().empty());
}

TEST_P(Dialogs, ScriptDialogCancelsAPendingMenu) {
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    model->AddItem(1, "one");
    et::Raised menu = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), model);
    ASSERT_TRUE(menu.handled);
    // Menus and dialogs displace each other's pending answers even though the host answers them
    // through different functions. Here the menu ends without the host having said anything.
    et::RaiseJSDialog(browser, JSDIALOGTYPE_ALERT, "kqtest://p/", "m", "");
    EXPECT_EQ(menu.answer->Get().state, State::kCancelled);
}

TEST_P(Dialogs, LeavePageDialogAsksTheHost) {
    loadPage("kqtest://page/form");
    et::Raised r = et::RaiseBeforeUnloadDialog(browser, "Changes may be lost", false);
    EXPECT_TRUE(r.handled);
    DialogCall call = lastDialog();
    EXPECT_EQ(call.type, DIALOG_BEFORE_UNLOAD);
    EXPECT_TRUE(call.message == "Changes may be lost");
    EXPECT_TRUE(call.defaultPrompt == nullptr);
    // The request itself carries no URL, so this one comes from the page that is loaded.
    EXPECT_TRUE(call.url == "kqtest://page/form");
    kqb_sendDialogResults(id, false, nullptr, nullptr);
    EXPECT_EQ(r.answer->Get().state, State::kContinued);
    EXPECT_FALSE(r.answer->Get().ok);

    // The last argument marks a reload. It changes only the type the host sees, and the answer
    // works the same way.
    et::Raised reload = et::RaiseBeforeUnloadDialog(browser, "again", true);
    EXPECT_EQ(lastDialog().type, DIALOG_BEFORE_UNLOAD_RELOAD);
    kqb_sendDialogResults(id, true, nullptr, nullptr);
    EXPECT_TRUE(reload.answer->Get().ok);
}

TEST_P(Dialogs, ForcedNavigationLeavesWithoutAsking) {
    loadPage("kqtest://page/form");
    const size_t dialogsBefore = recorder().dialogs().size();
    // As a page with a leave-page handler does: the dialog comes before the navigation goes ahead.
    et::Raised leave;
    // Navigation and dialog run in a single task on the UI thread, so the navigation's own load
    // start cannot come between them and clear the forced flag.
    et::RunOnThread(TID_UI, [&] {
        kqb_setCallbacksEnabled(false);  // the host hears nothing, even then
        // The last argument forces the navigation: the next leave-page dialog is to be accepted
        // without asking the host.
        kqb_goToURL(id, "kqtest://page/next", true);
        leave = et::RaiseBeforeUnloadDialog(browser, "Really leave?", false);
        kqb_setCallbacksEnabled(true);
    });
    // Handled although callbacks were off, so the forced flag is looked at before the question of
    // whether anyone listens. Otherwise the engine would show its own dialog.
    EXPECT_TRUE(leave.handled);
    Answer a = leave.answer->Get();
    EXPECT_EQ(a.state, State::kContinued);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(recorder().dialogs().size(), dialogsBefore);
    // The flag was spent: the next leave-page dialog reaches the host.
    et::Raised next = et::RaiseBeforeUnloadDialog(browser, "stay?", false);
    EXPECT_TRUE(next.handled);
    EXPECT_EQ(lastDialog().type, DIALOG_BEFORE_UNLOAD);
    EXPECT_EQ(next.answer->Get().state, State::kWaiting);
}

TEST_P(Dialogs, PageWithLeavePageHandlerNavigatesWhenForced) {
    loadPage("kqtest://page/form");
    ASSERT_TRUE(et::SetBeforeUnloadHandler(browser, "Really leave?"));
    const size_t dialogsBefore = recorder().dialogs().size();
    // Names under .invalid never resolve, so the navigation is sure to end in a load error. That
    // error is what the wait below looks for, and it comes only once the page has let go.
    kqb_goToURL(id, "http://unresolvable.invalid/next", true);
    ASSERT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_LOAD_ERROR) > 0; }));
    std::vector<Answer> answers = et::BeforeUnloadAnswers(browser);
    // Exactly one question was asked and accepted, and the unchanged dialog count below shows that
    // the host was not involved.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].state, State::kContinued);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(recorder().dialogs().size(), dialogsBefore);
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "http://unresolvable.invalid/next");
}

TEST_P(Dialogs, PageWithLeavePageHandlerAsksTheHostWhenNotForced) {
    loadPage("kqtest://page/form");
    ASSERT_TRUE(et::SetBeforeUnloadHandler(browser, "Really leave?"));
    // The host says stay: the navigation does not go ahead.
    recorder().setOnDialog([](const DialogCall& call) {
        if (call.type == DIALOG_BEFORE_UNLOAD) kqb_sendDialogResults(call.id, false, nullptr, nullptr);
    });
    kqb_goToURL(id, "kqtest://page/elsewhere", false);
    // A refused navigation produces no load to wait for, so the test waits for the engine to
    // receive the answer instead.
    ASSERT_TRUE(pumpUntil([&] { return et::BeforeUnloadAnswers(browser).size() == 1; }));
    recorder().setOnDialog(nullptr);
    DialogCall call = lastDialog();
    EXPECT_EQ(call.type, DIALOG_BEFORE_UNLOAD);
    EXPECT_TRUE(call.message == "Really leave?");
    EXPECT_TRUE(call.url == "kqtest://page/form");
    EXPECT_FALSE(et::BeforeUnloadAnswers(browser)[0].ok);
    // The URL is still that of the form, so the refusal really stopped the navigation.
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "kqtest://page/form");
}

TEST_P(Dialogs, SubFrameLoadStartKeepsTheForcedFlag) {
    loadPage("kqtest://page/form");
    et::Raised leave;
    et::RunOnThread(TID_UI, [&] {
        kqb_goToURL(id, "kqtest://page/next", true);
        // The false stands for a frame other than the main one. If its load start cleared the
        // forced flag, the dialog raised next would go to the host and be left waiting.
        et::RaiseLoadStart(browser, false);
        leave = et::RaiseBeforeUnloadDialog(browser, "Really leave?", false);
    });
    EXPECT_TRUE(leave.answer->Get().ok);
    // Looks through all the calls and not just the last, since a leave-page dialog at any point
    // would mean that the flag was lost.
    for (const DialogCall& c : recorder().dialogs()) EXPECT_NE(c.type, DIALOG_BEFORE_UNLOAD);
}

TEST_P(Dialogs, UnforcedNavigationAsksTheHost) {
    loadPage("kqtest://page/form");
    et::Raised leave;
    et::RunOnThread(TID_UI, [&] {
        kqb_goToURL(id, "kqtest://page/next", false);
        // The same steps as in the forced case with only the flag changed, so it is the flag and
        // not the navigation that answers the dialog.
        leave = et::RaiseBeforeUnloadDialog(browser, "Really leave?", false);
    });
    EXPECT_TRUE(leave.handled);
    EXPECT_EQ(lastDialog().type, DIALOG_BEFORE_UNLOAD);
    EXPECT_EQ(leave.answer->Get().state, State::kWaiting);
}

TEST_P(Dialogs, ForcedFlagEndsWithTheNextMainFrameLoad) {
    loadPage("kqtest://page/plain");
    // Marks the changes seen so far, so that the wait below cannot be met by those of the first
    // page.
    newChanges();
    // No leave-page handler: the forced navigation's own load start clears the flag.
    kqb_goToURL(id, "kqtest://page/other", true);
    ASSERT_TRUE(pumpUntil([&] { return pageChanges().size() > seenChanges; }));
    et::Raised r = et::RaiseBeforeUnloadDialog(browser, "leave?", false);
    // A flag left over from the finished navigation would accept this dialog silently, and the
    // user would lose a page without being asked.
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(lastDialog().type, DIALOG_BEFORE_UNLOAD);
    EXPECT_EQ(r.answer->Get().state, State::kWaiting);
}

TEST_P(Dialogs, AuthenticationTextAndAnswers) {
    loadPage("kqtest://page/protected");
    et::Raised ok = et::RaiseAuthRequest(browser, false, "secure.example", 443, "R", "basic");
    EXPECT_TRUE(ok.handled);
    DialogCall call = lastDialog();
    EXPECT_EQ(call.type, DIALOG_AUTH);
    // The text is built from the host name and the realm. The port, 443 here, and the scheme do
    // not appear in it.
    EXPECT_TRUE(call.message ==
                "The page at secure.example is requesting a user name and password.\nRealm: R\n");
    EXPECT_TRUE(call.defaultPrompt == nullptr);
    EXPECT_TRUE(call.url == "kqtest://page/protected");
    // Authentication is asked on the engine's IO thread, in both loop modes.
    EXPECT_NE(call.thread, std::this_thread::get_id());
    // For authentication both texts count: the first is the user name, the second the password.
    // The non-ASCII letter checks that the password is passed on as UTF-8.
    kqb_sendDialogResults(id, true, "user", "p\xc3\xa4ss");
    Answer a = ok.answer->Get();
    EXPECT_EQ(a.state, State::kContinued);
    EXPECT_EQ(a.text, "user");
    EXPECT_EQ(a.password, "p\xc3\xa4ss");

    et::Raised refused = et::RaiseAuthRequest(browser, true, "proxy.example", 8080, "", "digest");
    // A proxy gets the same wording as a server, and an empty realm keeps its line, with the space
    // after the colon.
    EXPECT_TRUE(lastDialog().message ==
                "The page at proxy.example is requesting a user name and password.\nRealm: \n");
    kqb_sendDialogResults(id, false, "user", "pw");
    // A refusal cancels the request, and the name and password sent along with it are not used. A
    // refused script dialog would be continued with false.
    EXPECT_EQ(refused.answer->Get().state, State::kCancelled);

    // Accepting with null texts still continues the request, with an empty name and password.
    et::Raised nulls = et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic");
    kqb_sendDialogResults(id, true, nullptr, nullptr);
    a = nulls.answer->Get();
    EXPECT_EQ(a.state, State::kContinued);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.password, "");
}

TEST_P(Dialogs, EachNewRequestCancelsBothPendingAnswers) {
    et::Raised auth = et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic");
    et::Raised dialog = et::RaiseJSDialog(browser, JSDIALOGTYPE_CONFIRM, "kqtest://p/", "m", "");
    // How a displaced request ends depends on its kind: authentication is cancelled, while script
    // and leave-page dialogs are continued with ok false.
    EXPECT_EQ(auth.answer->Get().state, State::kCancelled);
    et::Raised leave = et::RaiseBeforeUnloadDialog(browser, "leave?", false);
    EXPECT_EQ(dialog.answer->Get().state, State::kContinued);
    EXPECT_FALSE(dialog.answer->Get().ok);
    et::Raised auth2 = et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic");
    EXPECT_FALSE(leave.answer->Get().ok);
    EXPECT_EQ(leave.answer->Get().state, State::kContinued);
    EXPECT_EQ(auth2.answer->Get().state, State::kWaiting);
}

TEST_P(Dialogs, ResetTellsTheHostAndKeepsThePendingAnswer) {
    loadPage("kqtest://page/r");
    et::Raised r = et::RaiseJSDialog(browser, JSDIALOGTYPE_PROMPT, "kqtest://page/r", "m", "");
    et::RaiseResetDialogState(browser);
    DialogCall call = lastDialog();
    EXPECT_EQ(call.type, DIALOG_RESET);
    // A reset has neither message nor prompt, so a host must expect null for both. The URL is
    // still given.
    EXPECT_TRUE(call.message == nullptr);
    EXPECT_TRUE(call.defaultPrompt == nullptr);
    EXPECT_TRUE(call.url == "kqtest://page/r");
    kqb_sendDialogResults(id, true, "after reset", nullptr);
    // The reset drops nothing, so the answer sent after it still reaches the prompt.
    EXPECT_EQ(r.answer->Get().text, "after reset");
}

TEST_P(Dialogs, DestroyRefusesThePendingDialogAndAuthentication) {
    et::Raised dialog = et::RaiseJSDialog(browser, JSDIALOGTYPE_CONFIRM, "kqtest://p/", "m", "");
    // Each request cancels the other, so a second browser waits for the authentication answer.
    const int other = createReadyBrowser();
    ASSERT_NE(other, 0);
    CefRefPtr<CefBrowser> otherBrowser = engineBrowser(other);
    // Dialog callbacks are registered per browser, so the second one needs its own. Without it the
    // authentication request would not be handled and nothing would be pending.
    kqb_registerDialogCallback(other, recordDialog);
    et::Raised auth = et::RaiseAuthRequest(otherBrowser, false, "h", 80, "r", "basic");
    ASSERT_TRUE(auth.handled);
    kqb_destoryBrowser(id);
    kqb_destoryBrowser(other);
    // Checked before waiting for the browsers to close, so it is the destroy call itself that
    // settles the pending answers, each in the way its kind is refused.
    EXPECT_EQ(dialog.answer->Get().state, State::kContinued);
    EXPECT_FALSE(dialog.answer->Get().ok);
    EXPECT_EQ(auth.answer->Get().state, State::kCancelled);
    ASSERT_TRUE(waitClosed(id));
    ASSERT_TRUE(waitClosed(other));
}

TEST_P(Dialogs, BrowserThatIsNotAliveRefusesRequestsButHearsAReset) {
    loadPage("kqtest://page/form");
    const size_t dialogsBefore = recorder().dialogs().size();
    et::Raised dialog, leave, auth;
    et::PopupOffer popup;
    // On the UI thread, so the engine has not closed the browser yet and still offers requests.
    et::RunOnThread(TID_UI, [&] {
        // Sets the forced flag before the browser is destroyed, so the leave-page dialog below
        // meets both conditions at once and shows which one wins.
        kqb_goToURL(id, "kqtest://page/next", true);
        kqb_destoryBrowser(id);
        dialog = et::RaiseJSDialog(browser, JSDIALOGTYPE_ALERT, "kqtest://page/form", "m", "");
        leave = et::RaiseBeforeUnloadDialog(browser, "leave?", false);
        auth = et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic");
        popup = et::RaisePopup(browser, "kqtest://page/popup", true);
        // A reset does not ask whether the browser is alive.
        et::RaiseResetDialogState(browser);
    });
    EXPECT_FALSE(dialog.handled);
    // The forced navigation's auto-accept is not spent on a browser that is going away.
    EXPECT_FALSE(leave.handled);
    // The engine's callback was let go without an answer, as fits a request that was not handled.
    EXPECT_EQ(leave.answer->Get().state, State::kReleased);
    EXPECT_FALSE(auth.handled);
    EXPECT_TRUE(popup.cancelled);
    std::vector<DialogCall> dialogs = recorder().dialogs();
    // Of all the requests raised above, only the reset adds a call.
    ASSERT_EQ(dialogs.size(), dialogsBefore + 1);
    EXPECT_EQ(dialogs.back().type, DIALOG_RESET);
    EXPECT_TRUE(dialogs.back().url == "kqtest://page/form");
    EXPECT_TRUE(recorder().popups().empty());
    ASSERT_TRUE(waitClosed(id));
    // The blocked popup used no id.
    EXPECT_EQ(createBrowser(), id + 1);
}

TEST_P(Dialogs, AnswersFromAnotherThreadMeetNewRequestsSafely) {
    // The host answers on its own thread while the engine keeps offering dialogs, menus and
    // authentication: every request is answered exactly once, and none twice.
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        // Answers without pause, so replies fall at any moment: before a request is stored, while
        // one is being replaced, or when none is pending.
        while (!stop) {
            kqb_sendDialogResults(id, true, "t", "p");
            kqb_sendContextMenuResults(id, 7);
        }
    });
    // Keeps every answer until the end, so that all 300 of them, 100 rounds of three requests, can
    // be checked once both threads are done.
    std::vector<et::Raised> raised;
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    model->AddItem(7, "Seven");
    for (int i = 0; i < 100; ++i) {
        // No fatal assertion belongs between starting the thread and joining it: returning early
        // would destroy a joinable std::thread, which ends the program.
        raised.push_back(et::RaiseJSDialog(browser, JSDIALOGTYPE_PROMPT, "kqtest://p/", "m", ""));
        raised.push_back(et::RaiseContextMenu(browser, et::ContextMenuParamsData(), model));
        raised.push_back(et::RaiseAuthRequest(browser, false, "h", 80, "r", "basic"));
    }
    stop = true;
    answerer.join();
    // With the other thread gone, these two calls settle whatever is still pending. Without them
    // the last request could be left waiting and fail the count below.
    kqb_sendDialogResults(id, false, nullptr, nullptr);
    kqb_sendContextMenuResults(id, -1);
    for (const et::Raised& r : raised) {
        const Answer a = r.answer->Get();
        // A count of 0 would be a request that was lost, and 2 one answered by the host and
        // cancelled by its successor as well.
        EXPECT_EQ(a.answers, 1);
        // Either ending is right, since it depends on which thread got to the request first.
        EXPECT_TRUE(a.state == State::kContinued || a.state == State::kCancelled);
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, Dialogs, kBothLoopModes, loopModeName);

}  // namespace
