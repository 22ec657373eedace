// Client callbacks that call back into the engine, and views that cannot be painted.
#include <gtest/gtest.h>

#include <memory>

#include "engine_fixture.h"
#include "src/browser/page_backend.h"


namespace kt = kqengine::testing;
using namespace kqtest;

// Closes its browser as soon as it hears of it, and opens the next client's browser
// from the close.
class ReenteringClient : public TestClient {
 public:
  ReenteringClient(EventLog* log, CefRefPtr<TestClient> next) : TestClient(log), next_(next) {}
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    TestClient::OnAfterCreated(browser);
    browser->GetHost()->CloseBrowser(true);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    TestClient::OnBeforeClose(browser);
    CefWindowInfo info;
    info.SetAsWindowless(kNullWindowHandle);
    CefBrowserHost::CreateBrowser(info, next_.get(), "", CefBrowserSettings(), nullptr);
  }
  CefRefPtr<TestClient> next_;
};

class Reentry : public EngineTest {
 protected:
  size_t PaintsOf(int id) {
    size_t n = 0;
    for (auto& e : log_.Named("OnPaint"))
      n += e.browser_id == id;
    return n;
  }
};

TEST_P(Reentry, CloseFromCreatedAndCreateFromCloseWithAViewTooOddToPaint) {
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> next = NewClient();
  // Negative width, then sides far past what a buffer may hold.
  next->view_width = -5;
  next->view_height = 1 << 30;
  CefRefPtr<TestClient> first = new ReenteringClient(&log_, next);
  CefWindowInfo info;
  info.SetAsWindowless(kNullWindowHandle);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, first.get(), "", CefBrowserSettings(), nullptr));
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnAfterCreated") == 2; }));
  EXPECT_EQ(log_.Count("OnBeforeClose"), 1u);
  EXPECT_EQ(PaintsOf(2), 0u);
  next->view_width = 1 << 30;
  next->view_height = 1 << 30;
  ASSERT_EQ(kt::NewestBrowser()->GetIdentifier(), 2);
  kt::NewestBrowser()->GetHost()->WasResized();
  kt::PumpEngine();
  CefShutdown();
  started_ = false;
  EXPECT_EQ(log_.Count("OnBeforeClose"), 2u);
  EXPECT_EQ(PaintsOf(2), 0u);
}
// A page of a backend of its own that, like any page, goes on with its own state after each
// report: a client that ends the engine from inside a report must not free the page under it.
class ReportingPage : public kqengine::Page {
 public:
  explicit ReportingPage(kqengine::PageObserver* observer) : observer_(observer) {}
  void Start() override {}
  void Navigate(const std::string& url, CefRefPtr<CefRequest>, cef_transition_type_t) override {
    for (int i = 0; i < 3 && !closed_; ++i) {
      observer_->OnLoadEnd(200);
      reported_.push_back(url);  // the page's own state, after the report returned
    }
  }
  void LoadString(const std::string&, const std::string&) override {}
  void Stop() override {}
  void Reload(bool) override {}
  void GoBack() override {}
  void GoForward() override {}
  void WasResized() override {}
  void WasHidden(bool) override {}
  void ScreenInfoChanged() override {}
  void Invalidate(cef_paint_element_type_t) override {}
  void SetZoomLevel(double) override {}
  void SendKeyEvent(const CefKeyEvent&) override {}
  void SendMouseClickEvent(const CefMouseEvent&, cef_mouse_button_type_t, bool, int) override {}
  void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
  void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
  void SendFocusEvent(bool) override {}
  void SendCaptureLostEvent() override {}
  void SetFocus(bool) override {}
  void ExecuteJavaScript(const std::string&, const std::string&, int) override {}
  void RunEditCommand(kqengine::EditCommand) override {}
  void GetSource(std::function<void(const std::string&)> done) override { done(std::string()); }
  void GetText(std::function<void(const std::string&)> done) override { done(std::string()); }
  void RequestClose(bool, std::function<void(bool)> done) override { done(true); }
  void Close() override { closed_ = true; }

 private:
  kqengine::PageObserver* const observer_;
  bool closed_ = false;
  std::vector<std::string> reported_;
};

class ReportingPageBackend : public kqengine::PageBackend {
 public:
  std::unique_ptr<kqengine::Page> CreatePage(const kqengine::PageConfig&, kqengine::PageObserver* observer) override {
    return std::unique_ptr<kqengine::Page>(new ReportingPage(observer));
  }
};

// Shuts the engine down from inside the first load end it hears of.
class ShutdownClient : public TestClient {
 public:
  using TestClient::TestClient;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    TestClient::OnLoadEnd(browser, frame, status);
    CefShutdown();
  }
};

TEST_P(Reentry, ShutdownFromInsideAPageReportOfAnyBackend) {
  kqengine::SetPageBackend(std::unique_ptr<kqengine::PageBackend>(new ReportingPageBackend()));
  ASSERT_TRUE(Start());
  CefRefPtr<TestClient> client = new ShutdownClient(&log_);
  CefWindowInfo info;
  info.SetAsWindowless(kNullWindowHandle);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), "", CefBrowserSettings(), nullptr));
  ASSERT_TRUE(WaitFor([&]() { return kt::NewestBrowser() != nullptr; }));
  kt::NewestBrowser()->GetMainFrame()->LoadURL("kqtest://page/");
  ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") > 0; }));
  if (MultiThreaded()) {
    // The engine's own UI thread cannot end the engine: the page goes on reporting.
    ASSERT_TRUE(WaitFor([&]() { return log_.Count("OnLoadEnd") == 3; }));
    EXPECT_TRUE(kt::EngineRunning());
    return;
  }
  // On the host's thread the shutdown went through; the closed page reported nothing more.
  started_ = false;
  EXPECT_FALSE(kt::EngineRunning());
  EXPECT_EQ(log_.Count("OnLoadEnd"), 1u);
  EXPECT_EQ(log_.Count("OnBeforeClose"), 1u);
  EXPECT_EQ(kt::EngineThreadCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Reentry, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiThreaded" : "SingleThreaded";
                         });
