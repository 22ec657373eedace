// Reference counting: CefRefCount, IMPLEMENT_REFCOUNTING and CefRefPtr.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_client.h"

namespace {

// Counts destructor runs. It is atomic because the last reference may be dropped on any thread.
std::atomic<int> g_destroyed{0};

class Counted : public virtual CefBaseRefCounted {
 public:
  Counted() = default;
  ~Counted() override { g_destroyed++; }
  int value = 7;
  IMPLEMENT_REFCOUNTING(Counted);
};

class Derived : public Counted {};

// One object, two interfaces, one count through the shared virtual base.
class TwoHandlers : public CefClient, public CefLoadHandler {
 public:
  ~TwoHandlers() override { g_destroyed++; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  IMPLEMENT_REFCOUNTING(TwoHandlers);
};

class RefCountTest : public ::testing::Test {
 protected:
  // The counter is global, so each test starts it again from zero.
  void SetUp() override { g_destroyed = 0; }
};

// A new object holds no reference until the first AddRef. The count goes 1, 2, 1, 0, and the
// Release that reaches 0 deletes the object, so raw must not be used after it.
TEST_F(RefCountTest, ReleaseReportsTheLastReference) {
  Counted* raw = new Counted();
  raw->AddRef();
  EXPECT_TRUE(raw->HasOneRef());
  raw->AddRef();
  EXPECT_FALSE(raw->HasOneRef());
  EXPECT_FALSE(raw->Release());
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_TRUE(raw->Release());
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(RefCountTest, PointerCopiesMovesAndResets) {
  {
    CefRefPtr<Counted> a = new Counted();
    EXPECT_TRUE(a->HasOneRef());
    CefRefPtr<Counted> b = a;
    EXPECT_FALSE(a->HasOneRef());
    // A move hands the reference over: b becomes null and the count stays at 2.
    CefRefPtr<Counted> c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(c.get(), a.get());
    // Self-assignment must leave the count at 2; a lost reference would show at the later checks.
    c = c;
    EXPECT_EQ(c->value, 7);
    c = nullptr;
    EXPECT_TRUE(a->HasOneRef());
    EXPECT_EQ(g_destroyed, 0);
  }
  EXPECT_EQ(g_destroyed, 1);
}

// Three pointers of different types share one count. The last to go is the root base pointer, so
// deletion relies on the virtual destructor.
TEST_F(RefCountTest, DerivedConvertsToBase) {
  CefRefPtr<Derived> d = new Derived();
  CefRefPtr<Counted> base = d;
  CefRefPtr<CefBaseRefCounted> root(d.get());
  EXPECT_FALSE(d->HasOneRef());
  d = nullptr;
  base = nullptr;
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_TRUE(root->HasOneRef());
  root = nullptr;
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(RefCountTest, InterfacesShareOneCount) {
  CefRefPtr<TwoHandlers> obj = new TwoHandlers();
  CefRefPtr<CefClient> client = obj.get();
  CefRefPtr<CefLoadHandler> load = client->GetLoadHandler();
  // The two interfaces are separate parts of the object with their own addresses, so obj is cast
  // before comparing.
  EXPECT_EQ(static_cast<CefLoadHandler*>(obj.get()), load.get());
  obj = nullptr;
  client = nullptr;
  // The reference taken through the load handler alone keeps the whole object alive.
  EXPECT_TRUE(load->HasOneRef());
  load = nullptr;
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(RefCountTest, DefaultHandlerGettersReturnNull) {
  CefRefPtr<TwoHandlers> obj = new TwoHandlers();
  EXPECT_EQ(obj->GetRenderHandler().get(), nullptr);
  EXPECT_EQ(obj->GetDialogHandler().get(), nullptr);
  EXPECT_EQ(obj->GetKeyboardHandler().get(), nullptr);
  EXPECT_FALSE(obj->OnProcessMessageReceived(nullptr, PID_RENDERER, nullptr));
}

TEST_F(RefCountTest, ThreadsTakeAndDropReferences) {
  CefRefPtr<Counted> shared = new Counted();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captured by value, so each thread holds its own reference and the Release in the loop cannot
    // be the last.
    threads.emplace_back([shared]() {
      for (int i = 0; i < 5000; ++i) {
        CefRefPtr<Counted> local = shared;
        local->AddRef();
        local->Release();
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // After the joins the threads' captured copies are gone. A single lost update in the 8 * 5000
  // rounds would leave a count other than one.
  EXPECT_TRUE(shared->HasOneRef());
  shared = nullptr;
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
