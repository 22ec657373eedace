// Direct tests of the frame buffers: pixel layout, conversion, blending, clamping, dirty flags
// and composition.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "PixelBuffer.h"

namespace {

using Px = std::array<uint8_t, 4>;

// Pixel at column x, row y counted from the top of the picture.
Px at(const PixelBuffer& b, int x, int y) {
  // The buffer stores the bottom row first, so y is turned round. In a 4 by 3 buffer the top-left
  // pixel is index (3 - 1 - 0) * 4 + 0 = 8, at byte 32. Copying bytes gives the channels in memory
  // order, red first. There is no range check, so x and y must lie inside the buffer.
  Px p;
  std::memcpy(p.data(), b.bytes() + (static_cast<size_t>(b.h - 1 - y) * b.w + x) * 4, 4);
  return p;
}

// Writes straight into the bytes and leaves the dirty flag alone. Tests that need the change
// noticed must set a flag themselves or rely on one that is already set.
void put(PixelBuffer& b, int x, int y, Px p) {
  std::memcpy(b.bytes() + (static_cast<size_t>(b.h - 1 - y) * b.w + x) * 4, p.data(), 4);
}

// Like put, this does not mark the buffer dirty.
void fillAll(PixelBuffer& b, Px p) {
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) put(b, x, y, p);
}

// A paint as the engine hands it over: BGRA, top row first.
struct Paint {
  // The bytes start at zero, so a pixel that is not set is transparent black.
  int w, h;
  std::vector<uint8_t> bytes;
  Paint(int w_, int h_) : w(w_), h(h_), bytes(size_t(w_) * h_ * 4) {}
  void set(int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
  }
  // The result points into this object's bytes, so the Paint must outlive its use.
  RenderData data() const { return RenderData{bytes.data(), w, h}; }
};

// The seed is fixed by the caller, so a failing picture comes out the same on every run. Random
// bytes make a pixel that lands in the wrong place show up as a mismatch.
Paint randomPaint(int w, int h, unsigned seed) {
  Paint p(w, h);
  std::mt19937 rng(seed);
  for (auto& b : p.bytes) b = static_cast<uint8_t>(rng());
  return p;
}

// The blend rule written out plainly, as the oracle for the fast loop.
Px blendOne(Px d, Px s) {
  // The two colour terms are truncated separately before they are added, which can lose one: 100
  // over 100 at alpha 128 gives 100 * 127 / 255 + 100 * 128 / 255 = 49 + 50 = 99. Alpha instead
  // adds to what is there: 100 onto 100 gives 100 + 100 * 155 / 255 = 160.
  const int a = s[3];
  Px out;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(d[c] * (255 - a) / 255 + s[c] * a / 255);
  out[3] = static_cast<uint8_t>(d[3] + a * (255 - d[3]) / 255);
  return out;
}

// A new buffer is empty but dirty; giving it a size clears the flag along with the pixels.
TEST(PixelBufferResize, NewSizeIsZeroFilledAndClean) {
  PixelBuffer b;
  EXPECT_EQ(b.w, 0);
  EXPECT_EQ(b.h, 0);
  EXPECT_TRUE(b.dirty);
  b.resize(3, 2);
  EXPECT_EQ(b.w, 3);
  EXPECT_EQ(b.h, 2);
  ASSERT_EQ(b.pixels.size(), 6u);
  for (uint32_t p : b.pixels) EXPECT_EQ(p, 0u);
  EXPECT_FALSE(b.dirty);
}

// Resizing to the current size does nothing at all, so a repeated resize loses neither the picture
// nor a pending change.
TEST(PixelBufferResize, SameSizeKeepsContentsAndFlag) {
  PixelBuffer b;
  b.resize(4, 4);
  put(b, 1, 1, {1, 2, 3, 4});
  b.dirty = true;
  b.resize(4, 4);
  EXPECT_EQ(at(b, 1, 1), (Px{1, 2, 3, 4}));
  EXPECT_TRUE(b.dirty);
}

// Both shapes have six pixels, so a check on the pixel count alone would keep the old contents.
// Width and height have to be compared.
TEST(PixelBufferResize, SamePixelCountOtherShapeIsCleared) {
  PixelBuffer b;
  b.resize(2, 3);
  fillAll(b, {9, 9, 9, 9});
  b.resize(3, 2);
  for (uint32_t p : b.pixels) EXPECT_EQ(p, 0u);
}

// Covers negative sides and products too large for an int: 65536 * 65536 is 2^32, which would wrap
// to 0 in 32 bits. The buffer starts at 5 by 5 to show that a refused size drops the old contents
// instead of keeping them.
TEST(PixelBufferResize, SizesOutsideTheModelGiveAnEmptyBuffer) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{-1, 10}, {10, -1}, {65536, 65536}, {INT_MAX, 2}}) {
    PixelBuffer b;
    b.resize(5, 5);
    b.resize(w, h);
    EXPECT_EQ(b.w, 0) << w << "x" << h;
    EXPECT_EQ(b.h, 0) << w << "x" << h;
    EXPECT_TRUE(b.pixels.empty());
  }
}

TEST(PixelBufferCopy, TopLeftPaintPixelLandsAtStartOfLastRow) {
  PixelBuffer b;
  b.resize(4, 3);
  Paint p(4, 3);
  p.set(0, 0, 10, 20, 30, 255);
  b.copyFrom(p.data(), {CefRect(0, 0, 1, 1)});
  // Finds the place by hand instead of through at, so the layout is checked without the helper:
  // the last stored row starts at byte 2 * 4 * 4 = 32. The paint's blue 10, green 20, red 30 must
  // come out there as 30, 20, 10.
  const uint8_t* bytes = b.bytes() + size_t(b.h - 1) * b.w * 4;
  EXPECT_EQ((Px{bytes[0], bytes[1], bytes[2], bytes[3]}), (Px{30, 20, 10, 255}));
  EXPECT_TRUE(b.dirty);
}

TEST(PixelBufferCopy, WholePaintTurnsRowsAndSwapsRedAndBlue) {
  // Widths on both sides of the block size exercise the vector loop and its tail.
  for (int w : {1, 7, 15, 16, 17, 33, 64}) {
    const int h = 5;
    PixelBuffer b;
    b.resize(w, h);
    // Seeding with the width gives each size a different picture.
    Paint p = randomPaint(w, h, unsigned(w));
    b.dirty = false;
    // Without a rectangle list the whole paint is copied, unlike an empty list, which copies
    // nothing.
    b.copyFrom(p.data());
    EXPECT_TRUE(b.dirty);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &p.bytes[(size_t(y) * w + x) * 4];
        ASSERT_EQ(at(b, x, y), (Px{s[2], s[1], s[0], s[3]})) << w << " " << x << "," << y;
      }
  }
}

TEST(PixelBufferCopy, OnlyTheDirtyRectanglesAreCopied) {
  PixelBuffer b;
  b.resize(20, 10);
  Paint p = randomPaint(20, 10, 3);
  b.copyFrom(p.data(), {CefRect(2, 1, 3, 2), CefRect(10, 5, 9, 4)});
  // Right and bottom edges are exclusive: the first rectangle covers columns 2 to 4 and rows 1 to
  // 2. Everything outside both must keep the zeros that resize left.
  auto inside = [](int x, int y) {
    return (x >= 2 && x < 5 && y >= 1 && y < 3) || (x >= 10 && x < 19 && y >= 5 && y < 9);
  };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint8_t* s = &p.bytes[(size_t(y) * 20 + x) * 4];
      const Px want = inside(x, y) ? Px{s[2], s[1], s[0], s[3]} : Px{0, 0, 0, 0};
      ASSERT_EQ(at(b, x, y), want) << x << "," << y;
    }
}

TEST(PixelBufferCopy, EmptyRectangleListStillMarksDirty) {
  PixelBuffer b;
  b.resize(4, 4);
  Paint p = randomPaint(4, 4, 1);
  b.copyFrom(p.data(), {});
  EXPECT_TRUE(b.dirty);
  for (uint32_t px : b.pixels) EXPECT_EQ(px, 0u);
}

TEST(PixelBufferCopy, RectanglesReachingOutsideAreClipped) {
  PixelBuffer b;
  b.resize(8, 6);
  Paint p = randomPaint(8, 6, 5);
  // The first rectangle ends at column -3 + 5 = 2 and row -2 + 4 = 2, leaving a 2 by 2 corner; the
  // second leaves columns 6 to 7 and rows 4 to 5. The last two lie wholly outside, and in the
  // fourth x + width does not fit in an int.
  b.copyFrom(p.data(), {CefRect(-3, -2, 5, 4), CefRect(6, 4, 100, 100), CefRect(50, 50, 2, 2),
                        CefRect(INT_MAX - 1, 0, INT_MAX, 1)});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = (x < 2 && y < 2) || (x >= 6 && y >= 4);
      const uint8_t* s = &p.bytes[(size_t(y) * 8 + x) * 4];
      const Px want = inside ? Px{s[2], s[1], s[0], s[3]} : Px{0, 0, 0, 0};
      ASSERT_EQ(at(b, x, y), want) << x << "," << y;
    }
}

// Between two buffers the layout is already the same, so rows are not turned and channels not
// swapped; the pixel vectors must be equal as they stand.
TEST(PixelBufferCopy, BufferToBufferCopiesEveryByte) {
  PixelBuffer a, b;
  a.resize(5, 3);
  b.resize(5, 3);
  fillAll(a, {1, 2, 3, 4});
  put(a, 4, 2, {9, 8, 7, 6});
  b.copyFrom(a);
  EXPECT_EQ(b.pixels, a.pixels);
  EXPECT_TRUE(b.dirty);
}

// One blend with its expected result, all in the buffer's red, green, blue, alpha order.
struct BlendCase {
  Px dst, src, want;
};

TEST(PixelBufferBlend, WorkedValues) {
  const std::vector<BlendCase> cases = {
      {{12, 34, 56, 78}, {200, 100, 50, 0}, {12, 34, 56, 78}},       // transparent source
      {{12, 34, 56, 78}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque source
      {{100, 100, 100, 255}, {100, 100, 100, 128}, {99, 99, 99, 255}},  // 49 + 50
      {{0, 0, 0, 0}, {0, 0, 0, 128}, {0, 0, 0, 128}},
      {{0, 0, 0, 100}, {0, 0, 0, 100}, {0, 0, 0, 160}},
      {{100, 100, 100, 255}, {200, 200, 200, 1}, {99, 99, 99, 255}},  // 99 + 0, both truncated
  };
  for (const auto& c : cases) {
    // Checking the plain rule first means a wrong oracle is reported here, before it is used to
    // judge blendFrom.
    ASSERT_EQ(blendOne(c.dst, c.src), c.want);  // the oracle agrees with the worked numbers
    PixelBuffer d, s;
    d.resize(1, 1);
    s.resize(1, 1);
    put(d, 0, 0, c.dst);
    put(s, 0, 0, c.src);
    d.dirty = false;
    d.blendFrom(s, 0, 0);
    EXPECT_EQ(at(d, 0, 0), c.want);
    EXPECT_TRUE(d.dirty);
  }
}

TEST(PixelBufferBlend, EveryAlphaAgainstThePlainRule) {
  // All 256 source alphas over many colour pairs, in rows whose lengths hit the tail paths.
  std::mt19937 rng(11);
  for (int w : {1, 5, 8, 9, 31, 256}) {
    PixelBuffer d, s;
    d.resize(w, 256);
    s.resize(w, 256);
    for (auto& p : d.pixels) p = rng();
    // The alpha sits in the top byte, which is the fourth byte in memory on a little-endian
    // machine. It counts up with the pixel index, so even the one-pixel-wide buffer of 256 rows
    // sees each alpha once.
    for (size_t i = 0; i < s.pixels.size(); ++i)
      s.pixels[i] = (rng() & 0x00FFFFFFu) | uint32_t(i % 256) << 24;
    // The blend overwrites its destination, so the oracle needs a copy of the old pixels.
    PixelBuffer before = d;
    d.blendFrom(s, 0, 0);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(at(d, x, y), blendOne(at(before, x, y), at(s, x, y))) << w << " " << x << "," << y;
  }
}

TEST(PixelBufferBlend, OffsetCountsRowsFromTheBottom) {
  PixelBuffer d, s;
  d.resize(6, 5);
  s.resize(2, 2);
  fillAll(s, {255, 0, 0, 255});
  put(s, 0, 1, {0, 255, 0, 255});  // source bottom-left
  // The source's bottom row goes to row 1 from the bottom, which is y = 5 - 1 - 1 = 3 from the
  // top, and its upper row to y = 2. The green bottom-left pixel therefore lands at column 3, y 3.
  d.blendFrom(s, 3, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      Px want{0, 0, 0, 0};
      if (x >= 3 && x < 5 && (y == 2 || y == 3)) want = {255, 0, 0, 255};
      if (x == 3 && y == 3) want = {0, 255, 0, 255};
      EXPECT_EQ(at(d, x, y), want) << x << "," << y;
    }
}

TEST(PixelBufferBlend, PartsOutsideTheDestinationAreLeftOut) {
  struct Case {
    int dx, dy;
  };
  // At (-1, -1) source pixels 1 to 2 cover destination pixels 0 to 1 on each axis; at (2, 2)
  // source pixels 0 to 1 cover 2 to 3. The remaining offsets miss the destination altogether, the
  // last two at the limits of int.
  for (Case c : {Case{-1, -1}, Case{2, 2}, Case{-10, 0}, Case{0, 10}, Case{INT_MIN, 0}, Case{0, INT_MAX}}) {
    PixelBuffer d, s;
    d.resize(4, 4);
    s.resize(3, 3);
    fillAll(s, {7, 7, 7, 255});
    d.blendFrom(s, c.dx, c.dy);
    for (int row = 0; row < 4; ++row)        // row counted from the bottom
      for (int x = 0; x < 4; ++x) {
        // Subtracting INT_MIN from a column would overflow an int, so the expected position is
        // worked out in 64 bits.
        const int64_t sx = int64_t(x) - c.dx, sy = int64_t(row) - c.dy;
        const bool covered = sx >= 0 && sx < 3 && sy >= 0 && sy < 3;
        const Px want = covered ? Px{7, 7, 7, 255} : Px{0, 0, 0, 0};
        // Rows are counted from the bottom here but from the top in at, hence 3 - row.
        EXPECT_EQ(at(d, x, 3 - row), want)
            << c.dx << "," << c.dy << " at " << x << "," << row;
      }
  }
}

// --- BrowserImage ---

TEST(BrowserImageDirty, ConstructionAndResize) {
  // The image is stricter than its buffers: any resize marks it dirty, even to the same size,
  // though the base pixels are kept in that case.
  BrowserImage img;
  EXPECT_TRUE(img.isDirty());
  img.resize(4, 4);
  img.clearDirty();
  EXPECT_FALSE(img.isDirty());
  img.resize(4, 4);  // same size still counts as a change
  EXPECT_TRUE(img.isDirty());
  img.clearDirty();
  put(img.base, 0, 0, {1, 1, 1, 1});
  img.resize(4, 4);
  EXPECT_EQ(at(img.base, 0, 0), (Px{1, 1, 1, 1}));
}

TEST(BrowserImageDirty, PopupVisibilityOnlyOnChange) {
  BrowserImage img;
  img.resize(10, 10);
  img.clearDirty();
  // A popup starts hidden, so hiding it again changes nothing and must not cause a new composite.
  img.setPopupVisible(false);
  EXPECT_FALSE(img.isDirty());
  img.setPopupVisible(true);
  EXPECT_TRUE(img.isDirty());
  img.clearDirty();
  img.setPopupVisible(true);
  EXPECT_FALSE(img.isDirty());
}

TEST(BrowserImageDirty, PopupBufferCountsOnlyWhileShown) {
  BrowserImage img;
  img.resize(10, 10);
  img.setPopupLocation(CefRect(0, 0, 2, 2));
  img.clearDirty();
  // A paint into a hidden popup cannot be seen, so it does not make the image dirty. The same flag
  // counts once the popup is shown.
  img.popup.dirty = true;
  EXPECT_FALSE(img.isDirty());
  img.setPopupVisible(true);
  img.clearDirty();
  img.popup.dirty = true;
  EXPECT_TRUE(img.isDirty());
}

TEST(BrowserImageDirty, FlagLatchesUntilCleared) {
  BrowserImage img;
  img.resize(4, 4);
  img.clearDirty();
  img.base.dirty = true;
  // This query also has an effect: it stores what it finds in the image's own flag. That is why
  // the image stays dirty after the base flag is reset, until clearDirty is called.
  EXPECT_TRUE(img.isDirty());
  img.base.dirty = false;
  EXPECT_TRUE(img.isDirty());
  img.clearDirty();
  EXPECT_FALSE(img.isDirty());
}

// A requested popup rectangle and the corner it should be moved to; the size is never changed by
// the clamp.
struct ClampCase {
  CefRect asked;
  int x, y;
};

TEST(BrowserImagePopup, LocationIsClampedOnePixelShort) {
  // Negative positions go to 0 first. Then, if the far edge passes the view, the corner becomes
  // view - size - 1: 1000 - 100 - 1 = 899 and 800 - 50 - 1 = 749. In the last case -5 becomes 0,
  // and 0 + 1100 > 1000 gives 1000 - 1100 - 1 = -101, so the second step may leave a negative
  // position.
  const std::vector<ClampCase> cases = {
      {CefRect(-5, 10, 100, 50), 0, 10},
      {CefRect(950, 790, 100, 50), 899, 749},
      {CefRect(900, 750, 100, 50), 900, 750},  // flush fits and stays
      {CefRect(-5, -5, 1100, 50), -101, 0},    // wider than the view
  };
  for (const auto& c : cases) {
    BrowserImage img;
    img.resize(1000, 800);
    img.clearDirty();
    img.setPopupLocation(c.asked);
    EXPECT_EQ(img.popupLocation.x, c.x);
    EXPECT_EQ(img.popupLocation.y, c.y);
    EXPECT_EQ(img.popupLocation.width, c.asked.width);
    EXPECT_EQ(img.popupLocation.height, c.asked.height);
    // The popup buffer takes the full size asked for, even where part of it falls outside the
    // view.
    EXPECT_EQ(img.popup.w, c.asked.width);
    EXPECT_EQ(img.popup.h, c.asked.height);
    EXPECT_TRUE(img.isDirty());
  }
}

TEST(BrowserImagePopup, SameSizeKeepsPopupContents) {
  BrowserImage img;
  img.resize(100, 100);
  img.setPopupLocation(CefRect(0, 0, 4, 4));
  put(img.popup, 1, 1, {5, 5, 5, 5});
  // Moving the popup without changing its size keeps its pixels, so no new paint is needed; a new
  // width clears them.
  img.setPopupLocation(CefRect(10, 10, 4, 4));
  EXPECT_EQ(at(img.popup, 1, 1), (Px{5, 5, 5, 5}));
  img.setPopupLocation(CefRect(10, 10, 5, 4));
  EXPECT_EQ(at(img.popup, 1, 1), (Px{0, 0, 0, 0}));
}

TEST(BrowserImageDialog, DirtyOnlyWhenVisibilityOrImageChanges) {
  BrowserImage a, b, c;
  a.resize(4, 4);
  b.resize(4, 4);
  c.resize(4, 4);
  a.clearDirty();
  b.clearDirty();
  c.clearDirty();
  // The dialog is held as a plain pointer to an image that lives elsewhere, so that image must
  // outlive its time as overlay.
  a.setDialogVisible(false, nullptr);
  EXPECT_FALSE(a.isDirty());
  a.setDialogVisible(true, &b);
  EXPECT_TRUE(a.dialogVisible);
  EXPECT_EQ(a.dialog, &b);
  EXPECT_TRUE(a.isDirty());
  a.clearDirty();
  a.setDialogVisible(true, &b);
  EXPECT_FALSE(a.isDirty());
  // Swapping the overlay while it stays visible is a change too, so comparing visibility alone
  // would miss it.
  a.setDialogVisible(true, &c);
  EXPECT_EQ(a.dialog, &c);
  EXPECT_TRUE(a.isDirty());
  a.clearDirty();
  // Hiding forgets the pointer, even though an image is passed along with the call.
  a.setDialogVisible(false, &c);
  EXPECT_FALSE(a.dialogVisible);
  EXPECT_EQ(a.dialog, nullptr);
  EXPECT_TRUE(a.isDirty());
}

// Both isDirty and clearDirty pass through to the overlay: asking the owner latches the overlay's
// flag, and clearing the owner clears both.
TEST(BrowserImageDialog, OverlayChangesLatchAndClearThroughTheOwner) {
  BrowserImage a, b;
  a.resize(4, 4);
  b.resize(4, 4);
  a.setDialogVisible(true, &b);
  a.clearDirty();
  EXPECT_FALSE(b.dirty);  // clearing the owner cleared the overlay
  b.base.dirty = true;
  EXPECT_TRUE(a.isDirty());
  EXPECT_TRUE(b.dirty);  // the overlay latched its own flag as well
  a.clearDirty();
  EXPECT_FALSE(b.isDirty());
}

TEST(BrowserImageDialog, OwnerFlagDoesNotSkipTheOverlayLatch) {
  BrowserImage a, b;
  a.resize(4, 4);
  b.resize(4, 4);
  a.setDialogVisible(true, &b);
  a.clearDirty();
  // With both images changed, a short-circuit test in isDirty would stop at the owner and never
  // ask the overlay. Resetting the overlay's base flag afterwards shows whether its change had
  // been latched.
  a.base.dirty = true;
  b.base.dirty = true;
  EXPECT_TRUE(a.isDirty());
  b.base.dirty = false;
  EXPECT_TRUE(b.dirty);
}

// --- composition ---

class Composition : public ::testing::Test {
 protected:
  // Each composition test starts from a 10 by 8 page of opaque dark grey, so untouched pixels are
  // easy to tell from drawn ones.
  void SetUp() override {
    page.resize(10, 8);
    fillAll(page.base, {10, 10, 10, 255});
  }
  BrowserImage page;
};

TEST_F(Composition, NothingShownHandsOutThePage) {
  // With nothing on top, the base itself is handed out and no composite is built, so frame keeps
  // its size of 0.
  EXPECT_EQ(&page.getFrame(), &page.base);
  EXPECT_EQ(page.frame.w, 0);
}

TEST_F(Composition, PopupTopRowLandsOnItsPageRow) {
  page.setPopupVisible(true);
  // Popup positions count from the top, blending offsets from the bottom: the popup's lowest row
  // sits at 8 - 3 - 2 = 3 from the bottom. Its marked top-left pixel must still appear at column
  // 2, row 3.
  page.setPopupLocation(CefRect(2, 3, 3, 2));
  fillAll(page.popup, {200, 0, 0, 255});
  put(page.popup, 0, 0, {0, 200, 0, 255});  // popup's top-left
  PixelBuffer& f = page.getFrame();
  ASSERT_EQ(&f, &page.frame);
  ASSERT_EQ(f.w, 10);
  ASSERT_EQ(f.h, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      Px want{10, 10, 10, 255};
      if (x >= 2 && x < 5 && y >= 3 && y < 5) want = {200, 0, 0, 255};
      if (x == 2 && y == 3) want = {0, 200, 0, 255};
      EXPECT_EQ(at(f, x, y), want) << x << "," << y;
    }
}

TEST_F(Composition, PopupLargerThanTheViewIsClipped) {
  page.setPopupVisible(true);
  // The clamp gives 10 - 14 - 1 = -5 and 8 - 11 - 1 = -4.
  page.setPopupLocation(CefRect(0, 0, 14, 11));  // clamped to x -5, y -4
  fillAll(page.popup, {0, 0, 99, 255});
  PixelBuffer& f = page.getFrame();
  // Columns -5..8 and rows -4..6 are covered; the one-pixel-short clamp leaves the rest.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const Px want = x < 9 && y < 7 ? Px{0, 0, 99, 255} : Px{10, 10, 10, 255};
      EXPECT_EQ(at(f, x, y), want) << x << "," << y;
    }
}

TEST_F(Composition, PopupLeftInPlaceAfterTheViewShrankIsClipped) {
  page.setPopupVisible(true);
  page.setPopupLocation(CefRect(6, 5, 4, 3));
  fillAll(page.popup, {0, 0, 99, 255});
  // Shrinking the view does not move the popup. It still starts at column 6, row 5, outside the 5
  // by 4 view, so nothing of it may be drawn.
  page.resize(5, 4);
  fillAll(page.base, {1, 1, 1, 255});
  PixelBuffer& f = page.getFrame();
  ASSERT_EQ(f.w, 5);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(f, x, y), (Px{1, 1, 1, 255}));
}

// The drawing order is page, page popup, then the overlay's finished composite, which is itself
// built from its base, its popup and its own overlay. Each checked pixel is decided by a different
// layer. Overlay pixels left at zero are transparent and let the lower layers through.
TEST_F(Composition, OverlayCoversThePopupAndUsesItsOwnComposite) {
  BrowserImage overlay, inner;
  overlay.resize(10, 8);
  inner.resize(10, 8);
  put(overlay.base, 0, 0, {0, 0, 50, 255});  // overlay page: one opaque pixel
  overlay.setPopupVisible(true);
  overlay.setPopupLocation(CefRect(8, 6, 1, 1));
  fillAll(overlay.popup, {0, 60, 0, 255});
  overlay.setDialogVisible(true, &inner);
  put(inner.base, 9, 7, {70, 0, 0, 255});  // the overlay's own overlay

  page.setPopupVisible(true);
  page.setPopupLocation(CefRect(0, 0, 2, 2));
  fillAll(page.popup, {200, 200, 200, 255});
  page.setDialogVisible(true, &overlay);

  PixelBuffer& f = page.getFrame();
  EXPECT_EQ(at(f, 0, 0), (Px{0, 0, 50, 255}));        // overlay over the popup
  EXPECT_EQ(at(f, 1, 1), (Px{200, 200, 200, 255}));   // popup where the overlay is clear
  EXPECT_EQ(at(f, 8, 6), (Px{0, 60, 0, 255}));        // overlay's popup
  EXPECT_EQ(at(f, 9, 7), (Px{70, 0, 0, 255}));        // overlay's overlay
  EXPECT_EQ(at(f, 5, 5), (Px{10, 10, 10, 255}));      // page
}

TEST_F(Composition, OverlayOfAnotherSizeIsNotDrawnUntilSizesAgree) {
  BrowserImage overlay;
  // One column narrower than the page is enough to leave the overlay out; it is neither scaled nor
  // clipped to fit.
  overlay.resize(9, 8);
  fillAll(overlay.base, {0, 0, 50, 255});
  page.setDialogVisible(true, &overlay);
  EXPECT_EQ(at(page.getFrame(), 0, 0), (Px{10, 10, 10, 255}));
  page.clearDirty();
  // Nothing on the page changes here. The overlay's resize alone has to make the page compose
  // again.
  overlay.resize(10, 8);
  fillAll(overlay.base, {0, 0, 50, 255});
  EXPECT_EQ(at(page.getFrame(), 0, 0), (Px{0, 0, 50, 255}));
}

TEST_F(Composition, OverlayLeftOutForItsSizeIsStillComposedForItsOwnFetch) {
  // The owner's fetch clears the overlay's flags, so the overlay's own frame must be brought
  // up to date then, drawn or not; else the overlay's next fetch hands out a stale composite.
  BrowserImage overlay;
  overlay.resize(10, 8);
  overlay.setPopupVisible(true);
  overlay.setPopupLocation(CefRect(0, 0, 1, 1));
  fillAll(overlay.popup, {0, 90, 0, 255});
  page.setDialogVisible(true, &overlay);
  page.getFrame();
  page.clearDirty();
  // The overlay is shrunk after its first composite, so a stale frame would show up as 10 by 8
  // below.
  overlay.resize(5, 4);
  fillAll(overlay.base, {0, 0, 40, 255});
  EXPECT_EQ(at(page.getFrame(), 4, 3), (Px{10, 10, 10, 255}));  // not drawn: sizes differ
  page.clearDirty();
  // The owner has already cleared the overlay's flags, so this call finds nothing to redo. It can
  // only be right if the owner's fetch rebuilt the overlay's frame.
  PixelBuffer& own = overlay.getFrame();
  ASSERT_EQ(own.w, 5);
  ASSERT_EQ(own.h, 4);
  EXPECT_EQ(at(own, 0, 0), (Px{0, 90, 0, 255}));
  EXPECT_EQ(at(own, 4, 3), (Px{0, 0, 40, 255}));
}

TEST_F(Composition, OverlayFetchedOnItsOwnStillRecomposesTheOwner) {
  // Both fetch orders after the overlay changed give the owner the same frame.
  for (bool overlayFirst : {true, false}) {
    SCOPED_TRACE(overlayFirst);
    BrowserImage owner, overlay;
    owner.resize(10, 8);
    fillAll(owner.base, {200, 0, 0, 255});
    overlay.resize(10, 8);
    fillAll(overlay.base, {0, 0, 200, 255});
    owner.setDialogVisible(true, &overlay);
    EXPECT_EQ(at(owner.getFrame(), 0, 0), (Px{0, 0, 200, 255}));
    owner.clearDirty();
    overlay.resize(5, 4);
    // In this order the overlay's flags are already cleared when the owner looks, so the owner
    // cannot depend on them to learn of the change.
    if (overlayFirst) {
      EXPECT_TRUE(overlay.isDirty());
      overlay.getFrame();
      overlay.clearDirty();
    }
    EXPECT_TRUE(owner.isDirty());
    // The overlay no longer matches the owner's size, so the new composite shows the owner's own
    // colour again.
    EXPECT_EQ(at(owner.getFrame(), 0, 0), (Px{200, 0, 0, 255}));
    owner.clearDirty();
    EXPECT_FALSE(owner.isDirty());
    EXPECT_FALSE(overlay.isDirty());
  }
}

// Two owners share one overlay, and whichever fetches first clears the overlay's flags. The other
// must still notice that its composite is out of date.
TEST_F(Composition, OverlayChangeTakenByAnotherOwnerStillReachesThisOne) {
  BrowserImage first, second, overlay;
  for (BrowserImage* image : {&first, &second, &overlay}) image->resize(4, 4);
  fillAll(overlay.base, {0, 0, 0, 0});
  first.setDialogVisible(true, &overlay);
  second.setDialogVisible(true, &overlay);
  first.getFrame();
  first.clearDirty();
  second.getFrame();
  second.clearDirty();
  PixelBuffer paint;
  paint.resize(4, 4);
  fillAll(paint, {0, 90, 0, 255});
  // Goes through copyFrom because that marks the base dirty, which put and fillAll do not.
  overlay.base.copyFrom(paint);
  EXPECT_EQ(at(first.getFrame(), 1, 1), (Px{0, 90, 0, 255}));
  first.clearDirty();  // clears the overlay's flags too
  EXPECT_TRUE(second.isDirty());
  EXPECT_EQ(at(second.getFrame(), 1, 1), (Px{0, 90, 0, 255}));
}

TEST_F(Composition, UnchangedImageReturnsTheLastComposite) {
  page.setPopupVisible(true);
  page.setPopupLocation(CefRect(0, 0, 1, 1));
  // A transparent popup keeps the image on the composite path while the composite looks just like
  // the page.
  fillAll(page.popup, {0, 0, 0, 0});
  page.getFrame();
  page.clearDirty();
  put(page.base, 4, 4, {77, 77, 77, 255});  // changed behind the flag's back
  // No flag is set, so the old composite comes back with the old pixel. Code that writes pixels
  // directly must mark the buffer dirty, as the next step does, or the change stays unseen.
  PixelBuffer& f = page.getFrame();
  EXPECT_EQ(&f, &page.frame);
  EXPECT_EQ(at(f, 4, 4), (Px{10, 10, 10, 255}));
  page.base.dirty = true;
  EXPECT_EQ(at(page.getFrame(), 4, 4), (Px{77, 77, 77, 255}));
}

TEST_F(Composition, HidingThePopupHandsOutThePageAgain) {
  page.setPopupVisible(true);
  page.setPopupLocation(CefRect(0, 0, 1, 1));
  page.getFrame();
  page.clearDirty();
  // Hiding the last layer marks the image dirty, and the next fetch goes back to the base instead
  // of the composite built before.
  page.setPopupVisible(false);
  EXPECT_TRUE(page.isDirty());
  EXPECT_EQ(&page.getFrame(), &page.base);
}

}  // namespace
