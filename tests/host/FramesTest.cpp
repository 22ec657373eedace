// Frames through the C interface: paints raised in the engine browser as the page would paint,
// fetched with kqb_getImage; resizes, popups and overlays; both message-loop modes.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <atomic>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "testing/engine_testing.h"
#include "testing/render_testing.h"

using namespace hosttest;
namespace et = kqengine::testing;

namespace {

using Px = std::array<uint8_t, 4>;

// A BGRA paint buffer, top row first, filled with one colour.
struct Paint {
  int w, h;
  std::vector<uint8_t> bgra;
  Paint(int w_, int h_, Px bgraColour = {0, 0, 0, 0}) : w(w_), h(h_), bgra(size_t(w_) * h_ * 4) {
    for (size_t i = 0; i < bgra.size(); i += 4) std::memcpy(&bgra[i], bgraColour.data(), 4);
  }
  void set(int x, int y, Px bgraColour) { std::memcpy(&bgra[(size_t(y) * w + x) * 4], bgraColour.data(), 4); }
};

// RGBA pixel of a fetched frame at column x, row y from the top.
Px pixelAt(const KQBImage& img, int x, int y) {
  Px p{};
  // A frame that was not handed out fails the test instead of crashing it.
  if (!img.pixels || x < 0 || y < 0 || x >= img.width || y >= img.height) {
    ADD_FAILURE() << "no pixel (" << x << ", " << y << ") in a " << img.width << "x" << img.height
                  << " frame" << (img.pixels ? "" : " without pixels");
    return p;
  }
  std::memcpy(p.data(), static_cast<const uint8_t*>(img.pixels) + (size_t(img.height - 1 - y) * img.width + x) * 4, 4);
  return p;
}

// The page's background colour, as the fetched RGBA bytes show it.
constexpr KQBBrowserSettings kPage{10, 20, 30, 255, 1};
constexpr Px kPageRgba{10, 20, 30, 255};

class Frames : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(start());
  }

  // Lets the engine finish the work it has queued: the page's own paints after creation and
  // resizes. Only then does the test read pixels, since with the engine's own thread a paint
  // writes into the page buffer that the last fetch handed out.
  void settle() {
    et::PumpEngine();
    if (multiThreaded()) {
      ASSERT_TRUE(et::RunOnThread(TID_UI, [] {}));
    }
  }

  // A ready off-screen browser whose own first paint has been fetched, so that the paints of
  // the test are the only ones that follow.
  int pagedBrowser(CefRefPtr<CefBrowser>* engine) {
    const int id = createReadyBrowser(kPage);
    EXPECT_NE(id, 0);
    *engine = et::NewestBrowser();
    EXPECT_TRUE(engine->get());
    settle();
    KQBImage img = kqb_getImage(id, false);
    EXPECT_NE(img.pixels, nullptr);
    if (img.pixels) {
      EXPECT_EQ(pixelAt(img, 0, 0), kPageRgba);
    }
    return id;
  }

  // The engine log's line that holds text, empty when there is none.
  std::string logLineWith(const std::string& text) const {
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) return line;
    return std::string();
  }

  // Warnings are written at warning severity, which the log line names.
  void expectWarning(const std::string& text) const {
    const std::string line = logLineWith(text);
    EXPECT_NE(line, "") << "no log line with: " << text;
    EXPECT_NE(line.find(":WARNING:"), std::string::npos) << line;
  }

  static void paint(CefRefPtr<CefBrowser> b, const Paint& p, std::vector<CefRect> rects = {},
                    cef_paint_element_type_t type = PET_VIEW) {
    if (rects.empty()) rects.push_back(CefRect(0, 0, p.w, p.h));
    ASSERT_TRUE(et::RaisePaint(b, type, rects, p.bgra, p.w, p.h));
  }
};

TEST_P(Frames, WindowedBrowserKeepsItsInitialFrame) {
  // No render handler, so nothing ever paints here: the frame stays the constructor's.
  const int id = createReadyBrowser(KQBBrowserSettings{0, 0, 0, 255, 0});
  ASSERT_NE(id, 0);
  KQBImage first = kqb_getImage(id, false);
  ASSERT_NE(first.pixels, nullptr);
  EXPECT_EQ(first.width, 512);
  EXPECT_EQ(first.height, 512);
  const auto* bytes = static_cast<const uint8_t*>(first.pixels);
  EXPECT_TRUE(std::all_of(bytes, bytes + 512 * 512 * 4, [](uint8_t b) { return b == 0; }));
  KQBImage second = kqb_getImage(id, false);
  EXPECT_EQ(second.pixels, nullptr);
  EXPECT_EQ(second.width, 512);
  EXPECT_EQ(second.height, 512);
  KQBImage forced = kqb_getImage(id, true);
  EXPECT_EQ(forced.pixels, first.pixels);
  EXPECT_EQ(kqb_getImage(id, false).pixels, nullptr);
}

TEST_P(Frames, ForceIsTestedOnItsLowestBit) {
  const int id = createReadyBrowser(KQBBrowserSettings{0, 0, 0, 255, 0});
  ASSERT_NE(id, 0);
  using Any = void (*)();
  auto getImage = reinterpret_cast<KQBImage (*)(int, unsigned char)>(reinterpret_cast<Any>(&kqb_getImage));
  ASSERT_NE(kqb_getImage(id, false).pixels, nullptr);
  EXPECT_EQ(getImage(id, 2).pixels, nullptr);
  EXPECT_NE(getImage(id, 3).pixels, nullptr);
}

TEST_P(Frames, PaintedPixelArrivesTurnedOverAsRgba) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  Paint p(512, 512, {0, 0, 0, 255});
  p.set(0, 0, {10, 20, 30, 255});     // B, G, R, A at the top-left corner
  p.set(511, 511, {1, 2, 3, 4});      // and the bottom-right one
  paint(b, p, {CefRect(0, 0, 1, 1), CefRect(511, 511, 1, 1)});
  KQBImage img = kqb_getImage(id, false);
  ASSERT_NE(img.pixels, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(img.pixels);
  const size_t topLeft = size_t(img.height - 1) * img.width * 4;
  EXPECT_EQ((Px{bytes[topLeft], bytes[topLeft + 1], bytes[topLeft + 2], bytes[topLeft + 3]}),
            (Px{30, 20, 10, 255}));
  const size_t bottomRight = size_t(img.width - 1) * 4;
  EXPECT_EQ((Px{bytes[bottomRight], bytes[bottomRight + 1], bytes[bottomRight + 2], bytes[bottomRight + 3]}),
            (Px{3, 2, 1, 4}));
  EXPECT_EQ(pixelAt(img, 1, 0), kPageRgba);  // outside the dirty rectangles
  EXPECT_EQ(kqb_getImage(id, false).pixels, nullptr);
}

TEST_P(Frames, PaintWithoutDirtyRectanglesStillCountsAsChange) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  ASSERT_TRUE(et::RaisePaint(b, PET_VIEW, {}, Paint(512, 512).bgra, 512, 512));
  KQBImage img = kqb_getImage(id, false);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(pixelAt(img, 5, 5), kPageRgba);
}

TEST_P(Frames, PaintOfTheWrongSizeIsDroppedWithAWarning) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  kqb_resize(id, 1024, 768);
  settle();
  ASSERT_EQ(pixelAt(kqb_getImage(id, false), 0, 0), kPageRgba);
  paint(b, Paint(800, 600, {0, 0, 255, 255}));
  expectWarning("OnPaint: Base size mismatch, expected 1024x768, got 800x600");
  KQBImage img = kqb_getImage(id, false);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 1024);
  EXPECT_EQ(img.height, 768);
  EXPECT_EQ(pixelAt(kqb_getImage(id, true), 0, 0), kPageRgba);
  // The next paint of the right size is taken.
  paint(b, Paint(1024, 768, {0, 0, 255, 255}));
  EXPECT_EQ(pixelAt(kqb_getImage(id, false), 0, 0), (Px{255, 0, 0, 255}));
}

TEST_P(Frames, ResizeClearsTellsTheEngineAndAnswersTheViewRect) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  const size_t resizesBefore = et::CallCount(b, "WasResized");
  // The UI thread is held, so the page cannot repaint before the frame has been read.
  holdingUiThread([&] {
    kqb_resize(id, 300, 200);
    KQBImage img = kqb_getImage(id, false);  // cleared to transparent black at the new size
    EXPECT_EQ(img.width, 300);
    EXPECT_EQ(img.height, 200);
    ASSERT_NE(img.pixels, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(img.pixels);
    EXPECT_TRUE(std::all_of(bytes, bytes + 300 * 200 * 4, [](uint8_t v) { return v == 0; }));
  });
  EXPECT_EQ(et::CallCount(b, "WasResized"), resizesBefore + 1);
  CefRect rect;
  ASSERT_TRUE(et::AskViewRect(b, &rect));
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 0);
  EXPECT_EQ(rect.width, 300);
  EXPECT_EQ(rect.height, 200);
  settle();
  // Forced: with the engine's own thread the repaint may already have been fetched above.
  EXPECT_EQ(pixelAt(kqb_getImage(id, true), 299, 199), kPageRgba);  // the page repainted
}

TEST_P(Frames, ResizeToTheSameSizeKeepsThePictureButReportsChange) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  Paint p(512, 512);
  p.set(100, 100, {1, 2, 3, 255});
  paint(b, p, {CefRect(100, 100, 1, 1)});
  kqb_getImage(id, false);
  // The UI thread is held, so the page cannot repaint before the frame has been read.
  holdingUiThread([&] {
    kqb_resize(id, 512, 512);
    KQBImage img = kqb_getImage(id, false);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(pixelAt(img, 100, 100), (Px{3, 2, 1, 255}));
  });
  settle();
}

TEST_P(Frames, ResizeRefusesSizesOutsideTheModel) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  const size_t resizesBefore = et::CallCount(b, "WasResized");
  // Beyond 16384 per side the engine paints nothing, so nothing is allocated for it either.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{-1, 10}, {10, -5}, {65536, 65536}, {INT_MAX, 2},
                                                      {INT_MAX, 1}, {1, INT_MAX}, {17000, 17000},
                                                      {16385, 1}, {1, 16385}}) {
    kqb_resize(id, w, h);
    const std::string text = "Refused view size " + std::to_string(w) + "x" + std::to_string(h) +
                             " for browser " + std::to_string(id);
    const auto texts = recorder().debugTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  EXPECT_EQ(kqb_getImage(id, false).pixels, nullptr);  // nothing changed
  KQBImage img = kqb_getImage(id, true);
  EXPECT_EQ(img.width, 512);
  EXPECT_EQ(img.height, 512);
  EXPECT_EQ(et::CallCount(b, "WasResized"), resizesBefore);
  CefRect rect;
  ASSERT_TRUE(et::AskViewRect(b, &rect));
  EXPECT_EQ(rect.width, 512);
}

TEST_P(Frames, ResizeTakesSidesUpToTheEnginesLimit) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  for (auto [w, h] : std::vector<std::pair<int, int>>{{16384, 1}, {1, 16384}}) {
    kqb_resize(id, w, h);
    settle();
    KQBImage img = kqb_getImage(id, false);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(pixelAt(img, w - 1, h - 1), kPageRgba);  // the engine painted it
  }
  for (const std::string& text : recorder().debugTexts()) EXPECT_EQ(text.find("Refused"), std::string::npos) << text;
}

TEST_P(Frames, ZeroSizedViewGivesNoPixelsEvenWhenForced) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  kqb_resize(id, 0, 0);
  KQBImage img = kqb_getImage(id, true);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
}

TEST_P(Frames, PopupIsComposedAtItsClampedPlaceAndGoesWithIt) {
  CefRefPtr<CefBrowser> b;
  const int id = pagedBrowser(&b);
  kqb_resize(id, 1000, 800);
  settle();
  const void* page = kqb_getImage(id, true).pixels;

  ASSERT_TRUE(et::RaisePopupShow(b, true));
  ASSERT_TRUE(et::RaisePopupSize(b, CefRect(950, 790, 100, 50)));  // placed at 899, 749
  Paint popup(100, 50, {0, 0, 200, 255});
  popup.set(0, 0, {0, 200, 0, 255});
  paint(b, popup, {}, PET_POPUP);
  KQBImage img = kqb_getImage(id, false);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_NE(img.pixels, page);
  EXPECT_EQ(pixelAt(img, 899, 749), (Px{0, 200, 0, 255}));
  EXPECT_EQ(pixelAt(img, 998, 798), (Px{200, 0, 0, 255}));
  EXPECT_EQ(pixelAt(img, 898, 749), kPageRgba);
  EXPECT_EQ(pixelAt(img, 999, 799), kPageRgba);  // one pixel short of the corner
  EXPECT_EQ(kqb_getImage(id, false).pixels, nullptr);

  // A popup paint of another size is dropped with its warning.
  paint(b, Paint(10, 10, {255, 255, 255, 255}), {}, PET_POPUP);
  expectWarning("OnPaint: Popup size mismatch, expected 100x50, got 10x10");
  EXPECT_EQ(pixelAt(kqb_getImage(id, true), 899, 749), (Px{0, 200, 0, 255}));

  ASSERT_TRUE(et::RaisePopupShow(b, false));
  KQBImage hidden = kqb_getImage(id, false);
  EXPECT_EQ(hidden.pixels, page);
  EXPECT_EQ(pixelAt(hidden, 899, 749), kPageRgba);
}

INSTANTIATE_TEST_SUITE_P(Loop, Frames, kBothLoopModes, loopModeName);

// Three browsers whose pages each paint one corner opaque and leave the rest clear.
class Overlays : public Frames {
 protected:
  void SetUp() override {
    Frames::SetUp();
    a = pagedBrowser(&ea);
    b = pagedBrowser(&eb);
    c = pagedBrowser(&ec);
    Paint pa(512, 512, {0, 0, 100, 255});  // A: opaque red page
    paint(ea, pa);
    Paint pb(512, 512);
    pb.set(0, 0, {0, 100, 0, 255});        // B: green top-left
    pb.set(1, 0, {0, 100, 0, 255});
    paint(eb, pb);
    Paint pc(512, 512);
    pc.set(1, 0, {100, 0, 0, 255});        // C: blue, over B's second pixel
    paint(ec, pc);
    for (int id : {a, b, c}) kqb_getImage(id, false);
  }

  int debugCount(const std::string& text) const {
    const auto texts = recorder().debugTexts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }

  static constexpr const char* kRefused = "Cannot set our overlay to a browser with an overlay";
  int a = 0, b = 0, c = 0;
  CefRefPtr<CefBrowser> ea, eb, ec;
};

TEST_P(Overlays, OverlayIsDrawnOverThePageAndItsFetchClearsTheOverlay) {
  kqb_setOverlay(a, b);
  KQBImage img = kqb_getImage(a, false);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{0, 100, 0, 255}));
  EXPECT_EQ(pixelAt(img, 2, 0), (Px{100, 0, 0, 255}));
  // B's own change was taken by A's fetch.
  Paint pb(512, 512);
  pb.set(5, 5, {0, 0, 77, 255});
  paint(eb, pb, {CefRect(5, 5, 1, 1)});
  EXPECT_EQ(pixelAt(kqb_getImage(a, false), 5, 5), (Px{77, 0, 0, 255}));
  EXPECT_EQ(kqb_getImage(b, false).pixels, nullptr);
}

TEST_P(Overlays, OverlayMayTakeItsOwnOverlayAndBothAreDrawn) {
  kqb_setOverlay(a, b);
  kqb_setOverlay(b, c);
  EXPECT_EQ(debugCount(kRefused), 0);
  KQBImage img = kqb_getImage(a, false);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{0, 100, 0, 255}));
  EXPECT_EQ(pixelAt(img, 1, 0), (Px{0, 0, 100, 255}));  // C over B over A
  EXPECT_EQ(pixelAt(img, 2, 0), (Px{100, 0, 0, 255}));
}

TEST_P(Overlays, TakingABrowserThatHasAnOverlayIsRefused) {
  kqb_setOverlay(a, b);
  kqb_getImage(a, false);
  kqb_setOverlay(b, c);
  kqb_setOverlay(c, a);  // A has an overlay: refused
  EXPECT_EQ(debugCount(kRefused), 1);
  KQBImage img = kqb_getImage(c, true);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{0, 0, 0, 0}));  // C without an overlay
  kqb_setOverlay(c, b);  // B has C: refused as well
  EXPECT_EQ(debugCount(kRefused), 2);
}

TEST_P(Overlays, RefusedOverlayRemovesTheOneBefore) {
  kqb_setOverlay(c, a);
  EXPECT_EQ(pixelAt(kqb_getImage(c, false), 5, 5), (Px{100, 0, 0, 255}));
  kqb_setOverlay(b, a);
  kqb_setOverlay(c, b);  // B has A: refused, and C loses A
  EXPECT_EQ(debugCount(kRefused), 1);
  KQBImage img = kqb_getImage(c, false);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(pixelAt(img, 5, 5), (Px{0, 0, 0, 0}));
}

TEST_P(Overlays, BrowserCannotBeItsOwnOverlay) {
  kqb_setOverlay(a, a);
  EXPECT_EQ(debugCount(kRefused), 1);
  KQBImage img = kqb_getImage(a, true);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{100, 0, 0, 255}));
}

TEST_P(Overlays, ReplacingTheOverlayShowsTheNewOne) {
  kqb_setOverlay(a, b);
  kqb_getImage(a, false);
  kqb_setOverlay(a, c);
  KQBImage img = kqb_getImage(a, false);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{100, 0, 0, 255}));  // B's green is gone
  EXPECT_EQ(pixelAt(img, 1, 0), (Px{0, 0, 100, 255}));
}

TEST_P(Overlays, RemovingTheOverlayHandsOutThePageAgain) {
  const void* page = kqb_getImage(a, true).pixels;
  kqb_setOverlay(a, b);
  EXPECT_NE(kqb_getImage(a, false).pixels, page);
  kqb_setOverlay(a, 0);
  KQBImage img = kqb_getImage(a, false);
  EXPECT_EQ(img.pixels, page);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{100, 0, 0, 255}));
}

TEST_P(Overlays, OverlayOfAnotherSizeIsNotDrawnUntilSizesAgree) {
  kqb_setOverlay(a, b);
  kqb_resize(b, 256, 256);
  settle();
  EXPECT_EQ(pixelAt(kqb_getImage(a, false), 0, 0), (Px{100, 0, 0, 255}));
  kqb_resize(b, 512, 512);
  settle();
  Paint pb(512, 512);
  pb.set(0, 0, {0, 100, 0, 255});
  paint(eb, pb);
  EXPECT_EQ(pixelAt(kqb_getImage(a, false), 0, 0), (Px{0, 100, 0, 255}));
}

TEST_P(Overlays, OverlayOfAnotherSizeStillFetchesItsOwnFrameAtItsSize) {
  // B shows a popup, so its own fetches hand out its composite; A's fetches clear B's flags.
  ASSERT_TRUE(et::RaisePopupShow(eb, true));
  ASSERT_TRUE(et::RaisePopupSize(eb, CefRect(0, 0, 10, 10)));
  paint(eb, Paint(10, 10, {0, 0, 200, 255}), {}, PET_POPUP);
  kqb_setOverlay(a, b);
  kqb_getImage(a, false);
  kqb_resize(b, 256, 256);
  settle();
  kqb_getImage(a, false);  // B is not drawn at this size, and its change is taken
  KQBImage img = kqb_getImage(b, true);
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.height, 256);
  EXPECT_EQ(pixelAt(img, 0, 0), (Px{200, 0, 0, 255}));
  EXPECT_EQ(pixelAt(img, 100, 100), kPageRgba);  // B's page, repainted at its new size
}

// A red owner with an opaque blue overlay, both 64x64; the overlay shrinks to 32x32, so the owner
// shows alone. The overlay's own fetch must not leave the owner with its old composite.
TEST_P(Overlays, OwnerShowsTheSameFrameWhicheverFetchComesFirst) {
  for (bool overlayFirst : {true, false}) {
    SCOPED_TRACE(overlayFirst ? "overlay fetched first" : "owner fetched first");
    const int owner = createReadyBrowser(KQBBrowserSettings{255, 0, 0, 255, 1});
    const int over = createReadyBrowser(KQBBrowserSettings{0, 0, 255, 255, 1});
    ASSERT_NE(owner, 0);
    ASSERT_NE(over, 0);
    kqb_resize(owner, 64, 64);
    kqb_resize(over, 64, 64);
    settle();
    kqb_setOverlay(owner, over);
    EXPECT_EQ(pixelAt(kqb_getImage(owner, false), 10, 10), (Px{0, 0, 255, 255}));
    kqb_resize(over, 32, 32);
    settle();
    KQBImage shown;
    if (overlayFirst) {
      EXPECT_EQ(kqb_getImage(over, false).width, 32);
      shown = kqb_getImage(owner, false);  // the owner's frame changed, whoever fetched first
    } else {
      shown = kqb_getImage(owner, false);
      EXPECT_EQ(kqb_getImage(over, false).pixels, nullptr);  // taken by the owner's fetch
    }
    ASSERT_NE(shown.pixels, nullptr);
    EXPECT_EQ(shown.width, 64);
    for (const KQBImage& img : {shown, kqb_getImage(owner, true)}) {
      EXPECT_EQ(pixelAt(img, 0, 0), (Px{255, 0, 0, 255}));
      EXPECT_EQ(pixelAt(img, 10, 10), (Px{255, 0, 0, 255}));
      EXPECT_EQ(pixelAt(img, 63, 63), (Px{255, 0, 0, 255}));
    }
  }
}

TEST_P(Overlays, OverlayIdNotFoundIsReportedAndChangesNothing) {
  kqb_setOverlay(a, b);
  kqb_getImage(a, false);
  kqb_setOverlay(a, 999);
  const auto texts = recorder().debugTexts();
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.find("999") != std::string::npos &&
                                                           t.find("kqb_setOverlay") != std::string::npos; }),
            texts.end());
  EXPECT_EQ(pixelAt(kqb_getImage(a, true), 0, 0), (Px{0, 100, 0, 255}));
}

TEST_P(Overlays, OverlayPaintingWhileTheOwnerComposes) {
  // The overlay's buffers are read under its own lock; a race here is what the thread
  // sanitizer build looks for.
  if (!multiThreaded()) GTEST_SKIP() << "needs the engine's own thread to paint meanwhile";
  kqb_setOverlay(a, b);
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    Paint pb(512, 512);
    for (uint8_t n = 0; !stop; ++n) {
      pb.set(0, 0, {0, n, 0, 255});
      et::RaisePaint(eb, PET_VIEW, {CefRect(0, 0, 1, 1)}, pb.bgra, 512, 512);
    }
  });
  // Fetches until many of them found a change, each a composition racing further paints.
  int composed = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (composed < 50 && std::chrono::steady_clock::now() < deadline) {
    KQBImage img = kqb_getImage(a, false);
    if (img.pixels) {
      ++composed;
      const Px p = pixelAt(img, 0, 0);
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[3], 255);
    }
  }
  stop = true;
  painter.join();
  EXPECT_EQ(composed, 50);
}

INSTANTIATE_TEST_SUITE_P(Loop, Overlays, kBothLoopModes, loopModeName);

}  // namespace
