// Popups decided by the host's new-window callback, and context menus answered by it.
#include <thread>

#include "EventsTestSupport.h"

using namespace eventstest;

namespace {

// The tests raise a popup on the fixture's browser with et::RaisePopup and check both ends: what
// the host callback was given, and what the engine got back in the offer.
class Popups : public PageTest {
protected:
    // Newest call the recorder holds. With no call at all the test fails, but a value-initialised
    // PopupCall is returned, because back() on an empty vector is undefined.
    PopupCall lastPopup() {
        std::vector<PopupCall> calls = recorder().popups();
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? PopupCall{} : calls.back();
    }
    // Whether an id names a registered browser, asked the way a host would.
    bool registered(int browserId) {
        // An id that is not found adds a debug text, so an unchanged count means the id was found.
        // This needs the debug callback set and callbacks enabled; without them an unknown id
        // would look registered too.
        const size_t before = recorder().debug().size();
        kqb_registerConsoleCallback(browserId, nullptr);
        return recorder().debug().size() == before;
    }
};

// A refusal still costs an id: the library registers one before it asks the host and withdraws it
// afterwards. With four actions the popups get id + 1 to id + 4, and the browser created at the
// end gets id + 5.
TEST_P(Popups, RefusedPopupsUseAnIdEachAndWithdrawIt) {
    // Besides POPUP_BLOCK, the raw values 0, 5 and -1 must refuse the popup as well.
    const int actions[] = {POPUP_BLOCK, 0, 5, -1};
    const int browsersBefore = kqb_numBrowsers();
    int expectedId = id + 1;
    for (int action : actions) {
        SCOPED_TRACE(action);
        recorder().setOnPopup(action);
        et::PopupOffer offer = et::RaisePopup(browser, "kqtest://page/popup", true);
        EXPECT_TRUE(offer.cancelled);
        // A refused popup must leave the engine's proposed client in place; swapping it is for
        // popups that really open.
        EXPECT_FALSE(offer.client_changed);
        PopupCall call = lastPopup();
        EXPECT_EQ(call.id, id);
        EXPECT_TRUE(call.url == "kqtest://page/popup");
        EXPECT_TRUE(call.userGesture);
        EXPECT_EQ(call.newBrowserId, expectedId++);
        // These are the values the host finds before it writes anything: black, alpha 1 (not 255)
        // and not offscreen.
        EXPECT_EQ(call.settings.red, 0);
        EXPECT_EQ(call.settings.green, 0);
        EXPECT_EQ(call.settings.blue, 0);
        EXPECT_EQ(call.settings.alpha, 1);
        EXPECT_EQ(call.settings.offscreen, 0);
        EXPECT_NE(call.thread, std::this_thread::get_id());  // the engine's IO thread
        EXPECT_FALSE(registered(call.newBrowserId));
        EXPECT_EQ(kqb_numBrowsers(), browsersBefore);
    }
    // The next browser gets the id after the withdrawn ones.
    EXPECT_EQ(createBrowser(), expectedId);
}

TEST_P(Popups, TheOfferedIdIsRegisteredWhileTheHostDecides) {
    const int browsersBefore = kqb_numBrowsers();
    // Both results are written by the lambda and read straight after RaisePopup returns, so the
    // test relies on the callback having finished by then.
    int countInside = 0;
    bool registeredInside = false;
    recorder().setOnPopup(POPUP_BLOCK, [&](const PopupCall& call, KQBBrowserSettings*) {
        countInside = kqb_numBrowsers();
        registeredInside = registered(call.newBrowserId);
        // The callback calls back into the library with the offered id. The host can therefore set
        // up a popup before it has answered, and a non-reentrant registry lock held around the
        // callback would hang here.
        kqb_registerChangeCallback(call.newBrowserId, recordChange);
    });
    et::RaisePopup(browser, "", false);
    EXPECT_EQ(countInside, browsersBefore + 1);
    EXPECT_TRUE(registeredInside);
    EXPECT_TRUE(lastPopup().url == "");
    EXPECT_FALSE(lastPopup().userGesture);
    EXPECT_EQ(kqb_numBrowsers(), browsersBefore);
}

// The popup is cancelled for the engine, yet its address is loaded in the browser that asked for
// it. An empty target becomes about:blank. The id offered to the host is withdrawn as in a
// refusal.
TEST_P(Popups, SameBrowserLoadsTheTargetInTheOpener) {
    struct Case {
        const char* target;
        const char* loaded;
    } cases[] = {{"", "about:blank"}, {"kqtest://page/target", "kqtest://page/target"}};
    const int browsersBefore = kqb_numBrowsers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The load list keeps growing over the cases, so the wait below looks for growth from this
        // count. Without it the second case could be satisfied by the load of the first.
        const size_t loadsBefore = loadsOf(browser).size();
        recorder().setOnPopup(POPUP_SAME_BROWSER);
        et::PopupOffer offer = et::RaisePopup(browser, c.target, true);
        EXPECT_TRUE(offer.cancelled);
        ASSERT_TRUE(pumpUntil([&] { return loadsOf(browser).size() > loadsBefore; }));
        EXPECT_EQ(loadsOf(browser).back(), c.loaded);
        EXPECT_FALSE(registered(lastPopup().newBrowserId));
        EXPECT_EQ(kqb_numBrowsers(), browsersBefore);
    }
}

TEST_P(Popups, WindowlessPopupIsOffscreenWhateverTheHostWrote) {
    int newId = 0;
    recorder().setOnPopup(POPUP_NEW_WINDOWLESS, [&](const PopupCall& call, KQBBrowserSettings* settings) {
        // The new id is only known from the callback, so it is kept here for the checks after the
        // offer.
        newId = call.newBrowserId;
        // Red 255, green 0, blue 0 and alpha 255 must come out as 0xFFFF0000: alpha is the top
        // byte, followed by red, green and blue.
        settings->red = 255;
        settings->green = 0;
        settings->blue = 0;
        settings->alpha = 255;
        // This contradicts the action the host returns, and the action must win: windowless
        // rendering is still expected to be 1 below.
        settings->offscreen = 0;
        // Registered while the host decides, before the engine has made the popup, so the ready
        // call that waitReady needs is not missed.
        kqb_setReadyCallback(call.newBrowserId, recordReady);
    });
    et::PopupOffer offer = et::RaisePopup(browser, "kqtest://page/popup", true);
    EXPECT_FALSE(offer.cancelled);
    EXPECT_TRUE(offer.client_changed);
    EXPECT_EQ(offer.window_info.windowless_rendering_enabled, 1);
    EXPECT_EQ(offer.settings.windowless_frame_rate, 60);
    EXPECT_EQ(offer.settings.background_color, 0xFFFF0000u);
    EXPECT_EQ(offer.settings.javascript_close_windows, STATE_DISABLED);
    ASSERT_TRUE(waitReady(newId));
    EXPECT_TRUE(registered(newId));
    // The engine made the popup with the new instance as its client.
    CefRefPtr<CefBrowser> popup = et::BrowserOfClient(offer.client.get());
    ASSERT_TRUE(popup.get());
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_TRUE(et::IsWindowless(popup->GetIdentifier()));
    EXPECT_FALSE(popup->IsSame(browser));
    // Its view starts at 512 by 512 until the host resizes it.
    CefRefPtr<CefRenderHandler> render = offer.client->GetRenderHandler();
    ASSERT_TRUE(render.get());
    CefRect view;
    EXPECT_TRUE(render->GetViewRect(popup, view));
    EXPECT_EQ(view.width, 512);
    EXPECT_EQ(view.height, 512);
}

// Counterpart of the windowless case: the host's settings are ignored here, so the window and
// browser settings stay as the engine proposed them.
TEST_P(Popups, WindowedPopupKeepsTheProposedWindow) {
    int newId = 0;
    recorder().setOnPopup(POPUP_NEW_WINDOWED, [&](const PopupCall& call, KQBBrowserSettings* settings) {
        newId = call.newBrowserId;
        settings->offscreen = 1;  // not used for a windowed popup
        settings->red = 255;
        kqb_setReadyCallback(call.newBrowserId, recordReady);
    });
    et::PopupOffer offer = et::RaisePopup(browser, "kqtest://page/w", false);
    EXPECT_FALSE(offer.cancelled);
    EXPECT_TRUE(offer.client_changed);
    EXPECT_EQ(offer.window_info.windowless_rendering_enabled, 0);
    // Frame rate and background stay 0, where the windowless popup gets 60 and the host's colour.
    // The red written above must not leak into the background.
    EXPECT_EQ(offer.settings.windowless_frame_rate, 0);
    EXPECT_EQ(offer.settings.background_color, 0u);
    ASSERT_TRUE(waitReady(newId));
    EXPECT_TRUE(registered(newId));
    CefRefPtr<CefBrowser> popup = et::BrowserOfClient(offer.client.get());
    ASSERT_TRUE(popup.get());
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_FALSE(et::IsWindowless(popup->GetIdentifier()));
}

// Nobody listens in two ways: no popup callback is registered, or callbacks are disabled. Either
// way the popup is cancelled before an id is taken, unlike a refusal by the host, which uses one
// up.
TEST_P(Popups, BlockedWithoutAskingWhenNobodyListens) {
    kqb_registerPopupCallback(id, nullptr);
    EXPECT_TRUE(et::RaisePopup(browser, "kqtest://page/p", true).cancelled);
    // Put back so that the second popup is stopped by the disabled callbacks alone.
    kqb_registerPopupCallback(id, recordPopup);
    kqb_setCallbacksEnabled(false);
    EXPECT_TRUE(et::RaisePopup(browser, "kqtest://page/p", true).cancelled);
    kqb_setCallbacksEnabled(true);
    EXPECT_TRUE(recorder().popups().empty());
    // No id was used.
    EXPECT_EQ(createBrowser(), id + 1);
}

class Menus : public PageTest {
protected:
    // Newest call the recorder holds, which may be a dismissal as well as a menu, since both
    // arrive through the same callback.
    ContextMenuCall lastMenu() {
        std::vector<ContextMenuCall> calls = recorder().contextMenus();
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? ContextMenuCall{} : calls.back();
    }
    // A menu whose single command id is 7. The answer tests rely on this: 7 is on the menu, while
    // 0 and 999 are not.
    static CefRefPtr<CefMenuModel> simpleMenu() {
        CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
        model->AddItem(7, "Seven");
        return model;
    }
};

// Builds one menu with commands, a separator, a check item, radio items and nested submenus, and
// compares the JSON as whole text. Key order, escaping and null values are therefore part of what
// is fixed here.
TEST_P(Menus, MenuJsonHasEveryKindOfItem) {
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    model->AddItem(1, "Back");
    // The flags are shift, ctrl and alt in that order, so this one reads "ctrl+shift+A". The text
    // has its own fixed order: alt, ctrl, shift, then the key.
    model->SetAccelerator(1, 'A', true, true, false);
    model->AddSeparator();
    model->AddCheckItem(2, "Check \"me\"");
    model->SetChecked(2, true);
    // Radio items carry their group number, here 7; the other kinds of item report -1.
    model->AddRadioItem(3, "R1", 7);
    model->SetChecked(3, true);
    model->AddRadioItem(4, "R2", 7);
    model->SetEnabled(4, false);
    CefRefPtr<CefMenuModel> more = model->AddSubMenu(5, "More");
    more->AddItem(6, "Deep");
    CefRefPtr<CefMenuModel> deeper = more->AddSubMenu(8, "Deeper");
    deeper->AddItem(9, "Deepest");
    // A hidden item is still listed, with visible set to false; leaving it out is up to the host.
    deeper->SetVisible(9, false);
    deeper->SetAccelerator(9, 'x', false, false, true);
    model->AddItem(10, "Caf\xc3\xa9");
    // Only the low byte of the key code is used: 0x1E9 becomes 0xE9, which is written in UTF-8 as
    // the two bytes C3 A9.
    model->SetAccelerator(10, 0x1E9, true, true, true);  // low byte 0xE9
    et::ContextMenuParamsData params;
    params.x = 12;
    params.y = 34;
    et::Raised r = et::RaiseContextMenu(browser, params, model);
    EXPECT_TRUE(r.handled);
    ContextMenuCall call = lastMenu();
    EXPECT_EQ(call.id, id);
    EXPECT_EQ(call.x, 12);
    EXPECT_EQ(call.y, 34);
    EXPECT_EQ(call.origin, MENU_ORIGIN_PAGE);
    // The keys of an object are in alphabetical order, and a submenu adds "menu" between "label"
    // and "type". A separator has command id -1 and an empty label.
    const std::string expected =
        "["
        "{\"checked\":false,\"commandId\":1,\"enabled\":true,\"group\":-1,\"hotkey\":\"ctrl+shift+A\","
        "\"label\":\"Back\",\"type\":\"command\",\"visible\":true},"
        "{\"checked\":false,\"commandId\":-1,\"enabled\":true,\"group\":-1,\"hotkey\":null,"
        "\"label\":\"\",\"type\":\"separator\",\"visible\":true},"
        "{\"checked\":true,\"commandId\":2,\"enabled\":true,\"group\":-1,\"hotkey\":null,"
        "\"label\":\"Check \\\"me\\\"\",\"type\":\"check\",\"visible\":true},"
        "{\"checked\":true,\"commandId\":3,\"enabled\":true,\"group\":7,\"hotkey\":null,"
        "\"label\":\"R1\",\"type\":\"radio\",\"visible\":true},"
        "{\"checked\":false,\"commandId\":4,\"enabled\":false,\"group\":7,\"hotkey\":null,"
        "\"label\":\"R2\",\"type\":\"radio\",\"visible\":true},"
        "{\"checked\":false,\"commandId\":5,\"enabled\":true,\"group\":-1,\"hotkey\":null,"
        "\"label\":\"More\",\"menu\":["
        "{\"checked\":false,\"commandId\":6,\"enabled\":true,\"group\":-1,\"hotkey\":null,"
        "\"label\":\"Deep\",\"type\":\"command\",\"visible\":true},"
        "{\"checked\":false,\"commandId\":8,\"enabled\":true,\"group\":-1,\"hotkey\":null,"
        "\"label\":\"Deeper\",\"menu\":["
        "{\"checked\":false,\"commandId\":9,\"enabled\":true,\"group\":-1,\"hotkey\":\"alt+x\","
        "\"label\":\"Deepest\",\"type\":\"command\",\"visible\":false}"
        "],\"type\":\"menu\",\"visible\":true}"
        "],\"type\":\"menu\",\"visible\":true},"
        "{\"checked\":false,\"commandId\":10,\"enabled\":true,\"group\":-1,"
        "\"hotkey\":\"alt+ctrl+shift+\xc3\xa9\",\"label\":\"Caf\xc3\xa9\",\"type\":\"command\",\"visible\":true}"
        "]";
    EXPECT_EQ(call.menuJson.value, expected);
    expectValidJson(call.menuJson.value);
}

// An empty menu must be "[]" and not null, because null is how the host recognises a dismissal.
TEST_P(Menus, EmptyMenuIsAnEmptyList) {
    et::RaiseContextMenu(browser, et::ContextMenuParamsData(), CefMenuModel::CreateMenuModel(nullptr));
    EXPECT_TRUE(lastMenu().menuJson == "[]");
}

struct OriginCase {
    bool editable;
    int typeFlags;
    cef_context_menu_media_type_t media;
    int origin;
};

// The first match wins: editable, then selection, then image, and page for the rest. An editable
// field with a selection counts as editable, and selected text over an image as a selection. Video
// and links have no origin of their own and end as page.
TEST_P(Menus, OriginIsTestedInOrder) {
    const OriginCase cases[] = {
        {true, CM_TYPEFLAG_EDITABLE | CM_TYPEFLAG_SELECTION, CM_MEDIATYPE_NONE, MENU_ORIGIN_EDITABLE},
        {true, CM_TYPEFLAG_EDITABLE, CM_MEDIATYPE_IMAGE, MENU_ORIGIN_EDITABLE},
        {false, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, CM_MEDIATYPE_IMAGE, MENU_ORIGIN_SELECTION},
        {false, CM_TYPEFLAG_MEDIA, CM_MEDIATYPE_IMAGE, MENU_ORIGIN_IMAGE},
        {false, CM_TYPEFLAG_MEDIA, CM_MEDIATYPE_VIDEO, MENU_ORIGIN_PAGE},
        {false, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_LINK, CM_MEDIATYPE_NONE, MENU_ORIGIN_PAGE},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.origin);
        et::ContextMenuParamsData params;
        params.editable = c.editable;
        params.type_flags = c.typeFlags;
        params.media_type = c.media;
        // These menus are left unanswered; the next one raised simply replaces the one still
        // waiting.
        et::RaiseContextMenu(browser, params, simpleMenu());
        EXPECT_EQ(lastMenu().origin, c.origin);
    }
}

// A negative command id cancels the menu. Zero and above goes to the engine unchanged, even when
// the menu has no such item, as with 0 and 999.
TEST_P(Menus, AnswersReachTheEngine) {
    struct Case {
        int commandId;
        State state;
    } cases[] = {{-1, State::kCancelled}, {-50, State::kCancelled}, {7, State::kContinued},
                 {0, State::kContinued}, {999, State::kContinued}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandId);
        et::Raised r = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
        // Raising the menu must not answer it: it waits until the host sends a result.
        EXPECT_EQ(r.answer->Get().state, State::kWaiting);
        kqb_sendContextMenuResults(id, c.commandId);
        Answer a = r.answer->Get();
        EXPECT_EQ(a.state, c.state);
        if (c.state == State::kContinued) {
            EXPECT_EQ(a.command_id, c.commandId);
            EXPECT_EQ(a.event_flags, EVENTFLAG_NONE);
        }
        // Nothing is pending any more.
        kqb_sendContextMenuResults(id, 7);
        // The second result finds no waiting menu and is ignored, so the engine's callback is
        // still answered once.
        EXPECT_EQ(r.answer->Get().answers, 1);
    }
}

// A browser keeps one waiting menu. A second one releases the first without an answer, and the
// host's result, which names only the browser, goes to the newer menu.
TEST_P(Menus, NewMenuReplacesTheWaitingOne) {
    et::Raised first = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
    et::Raised second = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
    EXPECT_EQ(first.answer->Get().state, State::kReleased);
    kqb_sendContextMenuResults(id, 7);
    EXPECT_EQ(second.answer->Get().state, State::kContinued);
    EXPECT_EQ(first.answer->Get().answers, 0);
}

// A dismissal reaches the host as a call with null JSON and zeros elsewhere. It does not end the
// menu: the host's result is still delivered afterwards.
TEST_P(Menus, DismissalTellsTheHostAndKeepsTheMenuWaiting) {
    et::Raised r = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
    et::RaiseContextMenuDismissed(browser);
    ContextMenuCall call = lastMenu();
    EXPECT_TRUE(call.menuJson == nullptr);
    EXPECT_EQ(call.x, 0);
    EXPECT_EQ(call.y, 0);
    EXPECT_EQ(call.origin, 0);
    EXPECT_EQ(r.answer->Get().state, State::kWaiting);
    kqb_sendContextMenuResults(id, 7);
    EXPECT_EQ(r.answer->Get().state, State::kContinued);
}

TEST_P(Menus, CancelledAtOnceWhenNobodyListens) {
    kqb_setCallbacksEnabled(false);
    et::Raised gated = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
    // The menu counts as handled even though no host is asked, and it is cancelled at once, so no
    // engine callback is left waiting.
    EXPECT_TRUE(gated.handled);
    EXPECT_EQ(gated.answer->Get().state, State::kCancelled);
    // Dismissals are held back under the same two conditions as menus, which the empty list at the
    // end confirms.
    et::RaiseContextMenuDismissed(browser);
    kqb_setCallbacksEnabled(true);
    kqb_registerContextMenuCallback(id, nullptr);
    et::Raised unregistered = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
    EXPECT_EQ(unregistered.answer->Get().state, State::kCancelled);
    et::RaiseContextMenuDismissed(browser);
    EXPECT_TRUE(recorder().contextMenus().empty());
}

// The menu must be stored as waiting before the host is called. Otherwise this answer would find
// nothing to answer and the menu would wait on.
TEST_P(Menus, AnswerFromInsideTheMenuCallback) {
    recorder().setOnContextMenu([](const ContextMenuCall& call) {
        // The same callback also gets dismissals, which have null JSON and need no answer.
        if (!call.menuJson.null) kqb_sendContextMenuResults(call.id, 7);
    });
    et::Raised r = et::RaiseContextMenu(browser, et::ContextMenuParamsData(), simpleMenu());
    EXPECT_EQ(r.answer->Get().state, State::kContinued);
    EXPECT_EQ(r.answer->Get().command_id, 7);
}

INSTANTIATE_TEST_SUITE_P(Loop, Popups, kBothLoopModes, loopModeName);
INSTANTIATE_TEST_SUITE_P(Loop, Menus, kBothLoopModes, loopModeName);

}  // namespace
