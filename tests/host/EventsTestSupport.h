#pragma once
// A page for tests of events, dialogs, popups and menus: one ready browser with every
// host callback of those areas registered, and its engine browser to raise things in.
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "JsonReader.h"
#include "testing/engine_testing.h"
#include "testing/events_testing.h"

namespace eventstest {

using namespace hosttest;
namespace et = kqengine::testing;
using kqengine::Answer;
using State = kqengine::Answer::State;

class PageTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(start());
        id = createReadyBrowser();
        ASSERT_NE(id, 0);
        kqb_registerConsoleCallback(id, recordConsole);
        kqb_registerDialogCallback(id, recordDialog);
        kqb_registerPopupCallback(id, recordPopup);
        kqb_registerContextMenuCallback(id, recordContextMenu);
        browser = engineBrowser(id);
        ASSERT_TRUE(browser.get());
    }

    void TearDown() override {
        browser = nullptr;
        HostTest::TearDown();
    }

    // The engine browser of a host browser that has just become ready: the newest one.
    static CefRefPtr<CefBrowser> engineBrowser(int /*hostId*/) { return et::NewestBrowser(); }

    // Change events of this browser other than cursor changes, in order.
    std::vector<ChangeCall> pageChanges() const {
        std::vector<ChangeCall> out;
        for (const ChangeCall& c : recorder().changes())
            if (c.id == id && c.type != CHANGE_CURSOR) out.push_back(c);
        return out;
    }

    // Gives the main frame a document at |url| and waits until its load has ended.
    void loadPage(const std::string& url) {
        const int before = recorder().changeCount(id, CHANGE_LOAD_END);
        browser->GetMainFrame()->LoadString("<p>page</p>", url);
        ASSERT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_LOAD_END) > before; }));
        ASSERT_EQ(browser->GetMainFrame()->GetURL().ToString(), url);
    }

    // The URLs the library told the main frame to load, in order.
    std::vector<std::string> loadsOf(CefRefPtr<CefBrowser> b) const {
        std::vector<std::string> urls;
        for (const et::CallRecord& c : et::CallsOf(b->GetIdentifier(), "LoadURL")) urls.push_back(c.url);
        return urls;
    }

    // Exactly one change event since the last call; returns its JSON text ("<null>" for none).
    std::string onlyChange(int expectedType) {
        std::vector<ChangeCall> all = pageChanges();
        std::vector<ChangeCall> fresh(all.begin() + static_cast<long>(seenChanges), all.end());
        seenChanges = all.size();
        EXPECT_EQ(fresh.size(), 1u);
        if (fresh.size() != 1) return "<none>";
        EXPECT_EQ(fresh[0].type, expectedType);
        return fresh[0].json.null ? "<null>" : fresh[0].json.value;
    }
    size_t newChanges() {
        const size_t n = pageChanges().size() - seenChanges;
        seenChanges += n;
        return n;
    }

    // The text must be JSON an independent reader accepts, with members in key order.
    static void expectValidJson(const std::string& text) {
        jsonreader::Result r = jsonreader::Canonical(text);
        EXPECT_TRUE(r.ok) << r.error << " in " << text;
    }

    int id = 0;
    CefRefPtr<CefBrowser> browser;
    size_t seenChanges = 0;
};

}  // namespace eventstest
