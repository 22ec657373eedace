#pragma once
// Support for the page-bridge, local-content and cookie tests: the host's local-content callbacks
// with a scripted answer, and the engine browser behind a kqb id.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <memory>

#include "HostTestSupport.h"
#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "testing/bridge_testing.h"
#include "testing/engine_testing.h"

namespace bridgetest {

using hosttest::kTimeout;

// What the host answers to the next local-content requests, and what it was asked.
struct LocalContent {
    struct HeadersCall { std::string url; std::string mimeTypeHandedOver; std::thread::id thread; };
    struct DataCall { int requestId; int size; std::thread::id thread; };

    std::mutex lock;
    // The answer.
    int status = 200;
    int size = -2;            // -2: the body's length
    std::string mimeType = "text/html";
    bool fillWholeMimeBuffer = false;  // write KQB_MIME_TYPE_SIZE bytes of 'm', no NUL
    std::string body;
    int requestId = 41;
    // The calls.
    std::vector<HeadersCall> headers;
    std::vector<DataCall> data;

    static LocalContent& get() {
        static LocalContent content;
        return content;
    }
    void answer(int status_, const std::string& mime_, const std::string& body_, int size_ = -2) {
        std::lock_guard<std::mutex> guard(lock);
        status = status_;
        mimeType = mime_;
        body = body_;
        size = size_;
        fillWholeMimeBuffer = false;
    }
    std::vector<HeadersCall> headerCalls() {
        std::lock_guard<std::mutex> guard(lock);
        return headers;
    }
    std::vector<DataCall> dataCalls() {
        std::lock_guard<std::mutex> guard(lock);
        return data;
    }
};

inline int localHeaders(const char* url, char* mimeType, int* size, int* status) {
    LocalContent& c = LocalContent::get();
    std::lock_guard<std::mutex> guard(c.lock);
    c.headers.push_back({url ? url : "(null)", std::string(mimeType, strnlen(mimeType, KQB_MIME_TYPE_SIZE)),
                         std::this_thread::get_id()});
    if (c.fillWholeMimeBuffer) {
        memset(mimeType, 'm', KQB_MIME_TYPE_SIZE);
    } else if (!c.mimeType.empty()) {
        strncpy(mimeType, c.mimeType.c_str(), KQB_MIME_TYPE_SIZE - 1);
    }
    *size = c.size == -2 ? static_cast<int>(c.body.size()) : c.size;
    *status = c.status;
    return c.requestId;
}

inline void localData(int requestId, void* buffer, int size) {
    LocalContent& c = LocalContent::get();
    std::lock_guard<std::mutex> guard(c.lock);
    c.data.push_back({requestId, size, std::this_thread::get_id()});
    if (size > 0) memcpy(buffer, c.body.data(), std::min(static_cast<size_t>(size), c.body.size()));
}

class FlagTask : public CefTask {
public:
    explicit FlagTask(std::shared_ptr<std::atomic<bool>> flag) : flag(std::move(flag)) {}
    void Execute() override { flag->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> flag;
    IMPLEMENT_REFCOUNTING(FlagTask);
};

class BridgeTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        LocalContent& c = LocalContent::get();
        std::lock_guard<std::mutex> guard(c.lock);
        c.headers.clear();
        c.data.clear();
    }

    void TearDown() override {
        engines.clear();
        HostTest::TearDown();
    }

    // Creates a ready browser (as createReadyBrowser) and notes its engine browser: the newest
    // one once the ready callback has come, as these tests make no popups.
    int readyBrowser() {
        const int id = createReadyBrowser();
        if (id != 0) engines[id] = kqengine::testing::NewestBrowser();
        return id;
    }

    // The engine browser behind a kqb browser id made by readyBrowser.
    CefRefPtr<CefBrowser> engineBrowser(int id) {
        auto it = engines.find(id);
        return it == engines.end() ? nullptr : it->second;
    }

    // Starts, creates a ready browser and gives its main frame a script context.
    int startWithPage() {
        if (!start()) return 0;
        const int id = readyBrowser();
        if (id == 0) return 0;
        kqb_registerJSCallback(id, hosttest::recordJS);
        if (!kqengine::testing::NewMainFrameContext(engineBrowser(id))) return 0;
        return id;
    }

    kqengine::testing::PageScriptResult script(int id, const std::string& text) {
        return kqengine::testing::RunMainFrameScript(engineBrowser(id), text);
    }

    // Waits until everything queued on the engine's UI thread so far has run.
    bool flushUI() {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        if (!CefPostTask(TID_UI, new FlagTask(ran))) return false;
        return pumpUntil([&] { return ran->load(); });
    }

    std::vector<hosttest::JSCall> jsCalls() { return hosttest::recorder().js(); }

    bool waitJS(size_t count) {
        return pumpUntil([&] { return hosttest::recorder().js().size() >= count; });
    }

    std::map<int, CefRefPtr<CefBrowser>> engines;
};

}  // namespace bridgetest
