#pragma once
// Support for tests that drive libKQPageHost through its C interface, the way a host does.
//
// - HostTest: a fixture parameterized over both message-loop modes. It points the engine's log at a
//   file in a fresh temporary directory, starts the library with start(), pumps with pumpUntil()
//   (kqb_tick in single-threaded mode; waiting in multi-threaded mode) and shuts down in TearDown.
// - Recorder: every host callback, recorded by plain C-callable functions (record*), so tests can
//   register them with any kqb_register* call and read back what arrived, on which thread.
// - Engine readback (kqengine::testing, engine/testing/engine_testing.h): engineBrowserOf() finds
//   the engine browser of a kqb id, callsOf() what the library asked of it, settle() waits until
//   the engine ran all work posted so far, holdingUiThread() runs code while the UI thread is held.
// The engine starts once per process; every test case runs in a process of its own.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrowserInstance.h"
#include "kqb/kqb_api.h"
#include "testing/engine_testing.h"

namespace hosttest {

using namespace std::chrono_literals;
namespace engine = kqengine::testing;
using kqengine::CallRecord;

// Generous: the point is to fail instead of hanging, not to measure anything.
constexpr std::chrono::milliseconds kTimeout = 20s;

enum class LoopMode { SingleThreaded, MultiThreaded };

inline std::string loopModeName(const ::testing::TestParamInfo<LoopMode>& info) {
    return info.param == LoopMode::MultiThreaded ? "MultiThreaded" : "SingleThreaded";
}

// INSTANTIATE_TEST_SUITE_P(Loop, MyTest, hosttest::kBothLoopModes, hosttest::loopModeName);
inline const auto kBothLoopModes = ::testing::Values(LoopMode::SingleThreaded, LoopMode::MultiThreaded);

constexpr KQBBrowserSettings kOffscreen{255, 255, 255, 255, 1};

inline std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// A text argument as it arrived: null is kept apart from empty.
struct Text {
    bool null = true;
    std::string value;
    Text() = default;
    Text(const char* text) : null(text == nullptr), value(textOrEmpty(text)) {}
    bool operator==(const char* other) const { return other ? !null && value == other : null; }
};

struct DebugCall { std::string text; std::thread::id thread; };
struct ReadyCall { int id; std::thread::id thread; };
struct ChangeCall { int id; int type; Text json; std::thread::id thread; };
struct ConsoleCall { int id; Text message; Text source; int line; std::thread::id thread; };
struct JSCall { int id; int callbackId; Text data; int length; std::thread::id thread; };
struct DialogCall { int id; int type; Text message; Text defaultPrompt; Text url; std::thread::id thread; };
struct PopupCall { int id; Text url; bool userGesture; int newBrowserId; KQBBrowserSettings settings; std::thread::id thread; };
struct ContextMenuCall { int id; Text menuJson; int x; int y; int origin; std::thread::id thread; };
struct CookieCall {
    bool end;  // the null record that closes a listing
    Text name, value, domain, path, creation, lastAccess, expires;
    bool secure, httpOnly;
    std::thread::id thread;
};

// Everything the host callbacks received. One instance per process (the callbacks are plain C
// function pointers); reset() by the fixture. Reads return copies taken under the mutex.
class Recorder {
public:
    static Recorder& get() {
        static Recorder recorder;
        return recorder;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        debug_.clear(); ready_.clear(); change_.clear(); console_.clear(); js_.clear();
        dialog_.clear(); popup_.clear(); contextMenu_.clear(); cookie_.clear();
        onReady_ = nullptr; onChange_ = nullptr; onDialog_ = nullptr; onPopup_ = nullptr; onContextMenu_ = nullptr;
        popupAction_ = POPUP_BLOCK;
    }

    std::vector<DebugCall> debug() const { return copy(debug_); }
    std::vector<ReadyCall> ready() const { return copy(ready_); }
    std::vector<ChangeCall> changes() const { return copy(change_); }
    std::vector<ConsoleCall> console() const { return copy(console_); }
    std::vector<JSCall> js() const { return copy(js_); }
    std::vector<DialogCall> dialogs() const { return copy(dialog_); }
    std::vector<PopupCall> popups() const { return copy(popup_); }
    std::vector<ContextMenuCall> contextMenus() const { return copy(contextMenu_); }
    std::vector<CookieCall> cookies() const { return copy(cookie_); }

    std::vector<std::string> debugTexts() const {
        std::vector<std::string> texts;
        for (const DebugCall& c : debug()) texts.push_back(c.text);
        return texts;
    }
    int readyCount(int id) const {
        int n = 0;
        for (const ReadyCall& c : ready()) n += c.id == id;
        return n;
    }
    int changeCount(int id, int type) const {
        int n = 0;
        for (const ChangeCall& c : changes()) n += c.id == id && c.type == type;
        return n;
    }

    // Optional hooks, run inside the callback before it is recorded (so a test that saw the call
    // recorded also sees what its hook did), outside the recorder's lock (so they may call the
    // interface). A null hook removes it.
    void setOnReady(std::function<void(int id)> hook) { set(onReady_, std::move(hook)); }
    void setOnChange(std::function<void(const ChangeCall&)> hook) { set(onChange_, std::move(hook)); }
    void setOnDialog(std::function<void(const DialogCall&)> hook) { set(onDialog_, std::move(hook)); }
    // recordPopup returns action (POPUP_BLOCK after reset); the hook may edit the settings record first.
    void setOnPopup(int action, std::function<void(const PopupCall&, KQBBrowserSettings*)> hook = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        popupAction_ = action;
        onPopup_ = std::move(hook);
    }
    void setOnContextMenu(std::function<void(const ContextMenuCall&)> hook) { set(onContextMenu_, std::move(hook)); }

    template <typename Hook>
    Hook hook(const Hook Recorder::*which) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return this->*which;
    }
    int popupAction() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return popupAction_;
    }

    // Waits until pred() holds or the timeout passes; woken by every recorded callback.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = kTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            lock.unlock();
            if (pred()) return true;
            lock.lock();
            if (std::chrono::steady_clock::now() >= deadline) break;
            // Re-checked in slices too: a predicate may watch state that no callback reports.
            changed_.wait_for(lock, 5ms);
        }
        lock.unlock();
        return pred();
    }

    template <typename Call>
    void add(std::vector<Call> Recorder::*list, Call call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            (this->*list).push_back(std::move(call));
        }
        changed_.notify_all();
    }

    std::vector<DebugCall> debug_;
    std::vector<ReadyCall> ready_;
    std::vector<ChangeCall> change_;
    std::vector<ConsoleCall> console_;
    std::vector<JSCall> js_;
    std::vector<DialogCall> dialog_;
    std::vector<PopupCall> popup_;
    std::vector<ContextMenuCall> contextMenu_;
    std::vector<CookieCall> cookie_;

    std::function<void(int)> onReady_;
    std::function<void(const ChangeCall&)> onChange_;
    std::function<void(const DialogCall&)> onDialog_;
    std::function<void(const PopupCall&, KQBBrowserSettings*)> onPopup_;
    std::function<void(const ContextMenuCall&)> onContextMenu_;
    int popupAction_ = POPUP_BLOCK;

private:
    template <typename Hook>
    void set(Hook& slot, Hook value) {
        std::lock_guard<std::mutex> lock(mutex_);
        slot = std::move(value);
    }
    template <typename T>
    std::vector<T> copy(const std::vector<T>& list) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return list;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

inline Recorder& recorder() { return Recorder::get(); }

// The host callbacks, to register with the kqb_* calls.
inline void recordDebug(const char* text) {
    recorder().add(&Recorder::debug_, DebugCall{textOrEmpty(text), std::this_thread::get_id()});
}
inline void recordReady(int id) {
    if (auto hook = recorder().hook(&Recorder::onReady_)) hook(id);
    recorder().add(&Recorder::ready_, ReadyCall{id, std::this_thread::get_id()});
}
inline void recordChange(int id, int type, const char* json) {
    ChangeCall call{id, type, Text(json), std::this_thread::get_id()};
    if (auto hook = recorder().hook(&Recorder::onChange_)) hook(call);
    recorder().add(&Recorder::change_, call);
}
inline void recordConsole(int id, const char* message, const char* source, int line) {
    recorder().add(&Recorder::console_,
                   ConsoleCall{id, Text(message), Text(source), line, std::this_thread::get_id()});
}
inline void recordJS(int id, int callbackId, const char* data, int length) {
    recorder().add(&Recorder::js_, JSCall{id, callbackId, Text(data), length, std::this_thread::get_id()});
}
inline void recordDialog(int id, int type, const char* message, const char* defaultPrompt, const char* url) {
    DialogCall call{id, type, Text(message), Text(defaultPrompt), Text(url), std::this_thread::get_id()};
    if (auto hook = recorder().hook(&Recorder::onDialog_)) hook(call);
    recorder().add(&Recorder::dialog_, call);
}
inline int recordPopup(int id, const char* url, bool userGesture, int newBrowserId, KQBBrowserSettings* settings) {
    PopupCall call{id, Text(url), userGesture, newBrowserId, settings ? *settings : KQBBrowserSettings{},
                   std::this_thread::get_id()};
    const int action = recorder().popupAction();
    if (auto hook = recorder().hook(&Recorder::onPopup_)) hook(call, settings);
    recorder().add(&Recorder::popup_, call);
    return action;
}
inline void recordContextMenu(int id, const char* menuJson, int x, int y, int origin) {
    ContextMenuCall call{id, Text(menuJson), x, y, origin, std::this_thread::get_id()};
    if (auto hook = recorder().hook(&Recorder::onContextMenu_)) hook(call);
    recorder().add(&Recorder::contextMenu_, call);
}
inline void recordCookie(BrowserCookie* cookie) {
    CookieCall call{};
    call.end = cookie == nullptr;
    if (cookie) {
        call.name = Text(cookie->name); call.value = Text(cookie->value); call.domain = Text(cookie->domain);
        call.path = Text(cookie->path); call.creation = Text(cookie->creation);
        call.lastAccess = Text(cookie->lastAccess); call.expires = Text(cookie->expires);
        call.secure = cookie->secure; call.httpOnly = cookie->httpOnly;
    }
    call.thread = std::this_thread::get_id();
    recorder().add(&Recorder::cookie_, call);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int countOccurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The fixture: one engine per test process, in the loop mode of the test's parameter.
class HostTest : public ::testing::TestWithParam<LoopMode> {
protected:
    void SetUp() override {
        // These tests play the page themselves: the built-in pages, also where Chromium is installed.
        kqengine::testing::PreferBuiltinPages();
        kqengine::testing::RecordCalls(true);
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kqb-host-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr) << "cannot make a temporary directory";
        tempDir = buffer.data();
        logPath = tempDir + "/engine.log";
        recorder().reset();
        kqb_setDebugFunc(recordDebug);
    }

    void TearDown() override {
        kqb_shutdown();
        kqb_setDebugFunc(nullptr);
        removeTempDir();
    }

    bool multiThreaded() const { return GetParam() == LoopMode::MultiThreaded; }

    // Settings with every text set: the log goes to logPath, nothing else is needed by the engine.
    KQBInitSettings initSettings() const {
        return KQBInitSettings{"", "", "", "kqb-host-test", logPath.c_str(), 0, multiThreaded() ? 1 : 0};
    }

    // Adds the switches, starts the library in this test's loop mode and, unless told otherwise,
    // enables callbacks.
    bool start(const std::vector<std::string>& switches = {}, bool enableCallbacks = true) {
        for (const std::string& s : switches) kqb_addCLISwitch(s.c_str());
        if (enableCallbacks) kqb_setCallbacksEnabled(true);
        return kqb_init(initSettings());
    }

    // Lets the engine work until pred() holds or the timeout passes: in single-threaded mode by
    // calling kqb_tick, in multi-threaded mode by waiting while the engine's own thread runs.
    template <typename Pred>
    bool pumpUntil(Pred pred, std::chrono::milliseconds timeout = kTimeout) {
        if (multiThreaded()) return recorder().waitFor(pred, timeout);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) return pred();
            kqb_tick();
            std::this_thread::yield();
        }
        return true;
    }

    int createBrowser(KQBBrowserSettings settings = kOffscreen) {
        const int id = kqb_createBrowser(settings);
        rememberClient(id);
        return id;
    }

    // Creates a browser, registers recordReady and the change recorder, and waits for ready.
    // With callbacks enabled exactly one ready call comes, whether the engine made the browser
    // before or after the registration.
    int createReadyBrowser(KQBBrowserSettings settings = kOffscreen) {
        const int id = createBrowser(settings);
        if (id == 0) return 0;
        kqb_setReadyCallback(id, recordReady);
        kqb_registerChangeCallback(id, recordChange);
        return waitReady(id) ? id : 0;
    }

    bool waitReady(int id) {
        return pumpUntil([&] { return recorder().readyCount(id) > 0; });
    }

    // Waits for CHANGE_BROWSER_CLOSED of id (its change callback must be recordChange).
    bool waitClosed(int id) {
        return pumpUntil([&] { return recorder().changeCount(id, CHANGE_BROWSER_CLOSED) > 0; });
    }

    // The open engine browser of a kqb id: null until the engine has made it and after it closed.
    // Found through the instance registered under the id (remembered, so it is found after the id
    // left the registry).
    CefRefPtr<CefBrowser> engineBrowserOf(int id) {
        const CefClient* client = rememberClient(id);
        return client ? engine::BrowserOfClient(client) : nullptr;
    }
    // Remembered once found, so that it still names the engine browser after it closed.
    int engineIdOf(int id) {
        auto known = engineIds_.find(id);
        if (known != engineIds_.end()) return known->second;
        CefRefPtr<CefBrowser> browser = engineBrowserOf(id);
        if (!browser) return 0;
        return engineIds_[id] = browser->GetIdentifier();
    }
    // What the library asked of the engine browser of id (of one method when given).
    std::vector<CallRecord> callsOf(int id, const std::string& method = std::string()) {
        const int engineId = engineIdOf(id);
        return engineId ? engine::CallsOf(engineId, method) : std::vector<CallRecord>{};
    }
    // The methods called on the engine browser of id, in order.
    std::vector<std::string> methodsOf(int id) {
        std::vector<std::string> methods;
        for (const CallRecord& c : callsOf(id)) methods.push_back(c.method);
        return methods;
    }

    // Returns once the engine's UI and IO threads ran everything posted to them so far (in
    // single-threaded mode: once the pending UI work ran on this thread).
    void settle() {
        if (!multiThreaded()) {
            engine::PumpEngine();
            return;
        }
        engine::RunOnThread(TID_IO, [] {});
        engine::RunOnThread(TID_UI, [] {});
    }

    // Runs fn while the engine's UI thread is held, so that nothing fn asks of the engine runs
    // before fn returns. In single-threaded mode the UI work waits for kqb_tick anyway.
    void holdingUiThread(const std::function<void()>& fn) {
        if (!multiThreaded()) {
            fn();
            return;
        }
        holdingThread(TID_UI, fn);
    }

    // Runs fn while an engine thread other than this one is held (any thread in multi-threaded
    // mode; the IO thread in both).
    void holdingThread(CefThreadId thread, const std::function<void()>& fn) {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, release = false;
        std::thread holder([&] {
            engine::RunOnThread(thread, [&] {
                std::unique_lock<std::mutex> lock(m);
                held = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            });
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return held; });
        }
        fn();
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        holder.join();
    }

    std::string log() const { return readFile(logPath); }
    bool logContains(const std::string& text) const { return log().find(text) != std::string::npos; }
    int logCount(const std::string& text) const { return countOccurrences(log(), text); }
    // The severity of the first log line holding text ("INFO", "ERROR", ...), empty when none does.
    // Lines start "[MMDD/HHMMSS.mmm:SEVERITY:file(line)] ".
    std::string logSeverityOf(const std::string& text) const {
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) == std::string::npos) continue;
            const size_t from = line.find(':');
            const size_t to = from == std::string::npos ? from : line.find(':', from + 1);
            return to == std::string::npos ? std::string() : line.substr(from + 1, to - from - 1);
        }
        return std::string();
    }

    std::string tempDir;
    std::string logPath;

private:
    // The client (instance) registered under id, remembered from the first time it was seen.
    const CefClient* rememberClient(int id) {
        auto known = clients_.find(id);
        if (known != clients_.end()) return known->second;
        std::lock_guard<std::mutex> lock(BrowserInstance::browsersLock);
        auto it = BrowserInstance::browsers.find(id);
        if (it == BrowserInstance::browsers.end()) return nullptr;
        const CefClient* client = it->second.get();
        clients_[id] = client;
        return client;
    }
    std::map<int, const CefClient*> clients_;
    std::map<int, int> engineIds_;

    void removeTempDir() {
        if (tempDir.empty()) return;
        if (DIR* dir = opendir(tempDir.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                    unlink((tempDir + "/" + entry->d_name).c_str());
            }
            closedir(dir);
        }
        rmdir(tempDir.c_str());
    }
};

}  // namespace hosttest
