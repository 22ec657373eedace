// A test build of the browser child: kqb_evalJS scripts that start with "kqtest:" play the page
// through the engine's test support instead of running as script.
//   kqtest:dialog TYPE TEXT   the page opens a JS dialog (answer told back as "kqtest answer ...")
//   kqtest:animate FPS COUNT  the page repaints COUNT full frames at FPS, each a new colour
//   kqtest:popup URL          the page opens a popup (window.open with a user gesture)
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserInstance.h"
#include "ChildMain.h"
#include "ChildSession.h"
#include "include/cef_task.h"
#include "testing/engine_testing.h"
#include "testing/events_testing.h"
#include "testing/render_testing.h"

namespace {

namespace et = kqengine::testing;

CefRefPtr<CefBrowser> engineBrowserOf(int id) {
    const CefClient* client = nullptr;
    {
        std::lock_guard<std::mutex> guard(BrowserInstance::browsersLock);
        auto it = BrowserInstance::browsers.find(id);
        if (it != BrowserInstance::browsers.end()) client = it->second.get();
    }
    return client ? et::BrowserOfClient(client) : nullptr;
}

void paintNext();

class PaintTask : public CefTask {
public:
    void Execute() override { paintNext(); }
    IMPLEMENT_REFCOUNTING(PaintTask);
};

struct Animation {
    int id = 0;
    int left = 0;
    std::chrono::steady_clock::duration interval{};
    std::chrono::steady_clock::time_point next{};
    int step = 0;
} animation;

bool onScript(int id, const std::string& script) {
    if (script.compare(0, 7, "kqtest:") != 0) return false;
    std::istringstream in(script.substr(7));
    std::string command;
    in >> command;
    CefRefPtr<CefBrowser> browser = engineBrowserOf(id);
    if (!browser) {
        KQBrowser::ChildSession::tell("kqtest no browser " + std::to_string(id));
        return true;
    }
    if (command == "dialog") {
        int type = 0;
        std::string text;
        in >> type;
        std::getline(in >> std::ws, text);
        et::Raised raised = et::RaiseJSDialog(browser, static_cast<cef_jsdialog_type_t>(type), "http://kqb.localhost/",
                                              text, "");
        if (raised.answer)
            raised.answer->SetOnAnswer([](const kqengine::Answer& a) {
                KQBrowser::ChildSession::tell("kqtest answer ok=" + std::to_string(a.ok) + " text=" + a.text);
            });
    } else if (command == "popup") {
        std::string url;
        in >> url;
        et::RaisePopup(browser, url, true);
    } else if (command == "animate") {
        int fps = 60, count = 0;
        in >> fps >> count;
        animation.id = id;
        animation.left = count;
        animation.interval = std::chrono::nanoseconds(1000000000LL / (fps > 0 ? fps : 60));
        animation.next = std::chrono::steady_clock::now();
        if (count > 0) CefPostTask(TID_UI, new PaintTask());
    }
    return true;
}

// One paint of the animation, on the engine's UI thread; the next is a delayed task, so the
// child wakes for it as for any engine work.
void paintNext() {
    if (animation.left <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= animation.next) {
        CefRefPtr<CefBrowser> browser = engineBrowserOf(animation.id);
        CefRect view;
        if (browser && et::AskViewRect(browser, &view) && view.width > 0 && view.height > 0) {
            static std::vector<uint8_t> bgra;
            bgra.assign(size_t(view.width) * size_t(view.height) * 4, uint8_t(animation.step++));
            et::RaisePaint(browser, PET_VIEW, {}, bgra, view.width, view.height);
            // A late paint is not followed at once by the next: two paints in a row would be
            // one frame to any reader.
            animation.next = std::max(animation.next + animation.interval, now + std::chrono::milliseconds(1));
            if (--animation.left == 0) {
                KQBrowser::ChildSession::tell("kqtest animation done");
                return;
            }
        } else {
            animation.next = now + std::chrono::milliseconds(1);
        }
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(animation.next - std::chrono::steady_clock::now());
    CefPostDelayedTask(TID_UI, new PaintTask(), wait.count() > 0 ? wait.count() : 0);
}

}  // namespace

int main(int argc, char** argv) {
    KQBrowser::ChildSession::scriptHook = onScript;
    return KQBrowser::childMain(argc, argv);
}
