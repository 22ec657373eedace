// Client callbacks that call back into the engine, and views that cannot be painted.
#include <gtest/gtest.h>
#include "engine_fixture.h"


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
INSTANTIATE_TEST_SUITE_P(Modes, Reentry, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiThreaded" : "SingleThreaded";
                         });
