// Input, focus, cursor and edit commands through the C interface, read back from what the
// engine browser was sent; both message-loop modes.
#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "testing/engine_testing.h"
#include "testing/render_testing.h"

using namespace hosttest;
namespace et = kqengine::testing;

namespace {

// Drives one ready browser through the kqb_* input calls and compares what the engine browser then
// received with what was sent. SetUp starts the library and keeps both the kqb id, for making
// calls, and the engine browser, for reading them back. fresh() and only() consume the recorded
// input calls step by step, so a test first drains what its preparation sent and then checks a
// single call. Cursor builds on this fixture and works the other way round: the engine raises a
// change and the host queries it.
class Input : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(start());
    id = createReadyBrowser();
    ASSERT_NE(id, 0);
    // The newest engine browser is the one just made, since each case has a process of its own and
    // this is the only browser created so far.
    engine = et::NewestBrowser();
    ASSERT_TRUE(engine.get());
  }
  void TearDown() override {
    // The reference has to go before the base class calls kqb_shutdown: CEF expects no browser
    // references to be held when it shuts down.
    engine = nullptr;
    HostTest::TearDown();
  }

  // The input calls the engine browser received since the last call of this.
  std::vector<et::InputCall> fresh() {
    std::vector<et::InputCall> all = et::InputCalls(engine);
    // The engine returns its whole list each time, so the first seen entries are skipped. The min
    // keeps the start within the list; with nothing new the result is empty.
    std::vector<et::InputCall> out(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return out;
  }
  // Consumes the new calls and expects exactly one, of the given method. Anything sent earlier and
  // not yet drained with fresh() counts too and fails the check. With no call at all it returns a
  // default record, so the caller's checks run on that instead of reading past the end.
  et::InputCall only(const char* method) {
    std::vector<et::InputCall> calls = fresh();
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return et::InputCall{};
    EXPECT_EQ(calls[0].method, method);
    return calls[0];
  }

  int id = 0;
  CefRefPtr<CefBrowser> engine;
  // How many entries of the engine's list fresh() has already handed out.
  size_t seen = 0;
};

// Builds a float from its exact bit pattern, so that a rounding case does not depend on how a
// decimal literal is converted.
float floatOfBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// x and y are fractions of the view, wantX and wantY the pixels expected. leave is expected once a
// fraction is below 0 or above 1; exactly 1 still counts as inside.
struct MoveCase {
  int width;
  float x, y;
  int wantX, wantY;
  bool leave;
};

// The fraction is multiplied by the view size in single precision and rounded to the nearest
// pixel, halves away from zero. Points outside are not clamped: 1.01 of 512 is 517.12 and arrives
// as 517, with the leave flag. The height stays 512, so a y of 0.5 gives 256 in every row.
TEST_P(Input, PointerPositionInViewPixels) {
  const MoveCase cases[] = {
      {512, 0.5f, 0.5f, 256, 256, false},
      {512, 1.0f, 1.0f, 512, 512, false},
      {512, 0.0f, 0.0f, 0, 0, false},
      {512, -0.001f, 0.5f, -1, 256, true},   // nearest to -0.512
      {512, 0.5f, 1.01f, 256, 517, true},
      {3, 0.5f, 0.5f, 2, 256, false},        // 1.5 goes away from zero
      {3, -0.5f, 0.5f, -2, 256, true},       // -1.5 likewise
      // 14 x 0.821428537f is 11.4999995 in exact arithmetic, 11.5 in single precision: 12, not 11.
      {14, floatOfBits(0x3f524924u), 0.5f, 12, 256, false},
  };
  for (const MoveCase& c : cases) {
    kqb_resize(id, c.width, 512);
    // Drops whatever the resize caused to be sent, so that only() sees the move alone.
    fresh();
    kqb_mouseMove(id, c.x, c.y);
    const et::InputCall call = only("SendMouseMoveEvent");
    EXPECT_EQ(call.mouse.x, c.wantX) << c.width << " " << c.x;
    EXPECT_EQ(call.mouse.y, c.wantY) << c.width << " " << c.y;
    EXPECT_EQ(call.flag, c.leave) << c.x << "," << c.y;
    EXPECT_EQ(call.mouse.modifiers, 0u);
  }
}

// A press is added to the held bits before its own event goes out, and a release is removed before
// its event. Shift gives 0x2, the left button adds 0x10 for 0x12, and the button's release goes
// out with 0x2 again. Clicks take no position: they use the last move, here 0.25 and 0.75 of 512,
// which is 128 and 384.
TEST_P(Input, ButtonsAndKeysHoldTheirModifierBits) {
  kqb_mouseMove(id, 0.25f, 0.75f);
  fresh();
  kqb_keyEvent(id, true, 16);
  et::InputCall key = only("SendKeyEvent");
  EXPECT_EQ(key.key.type, KEYEVENT_RAWKEYDOWN);
  EXPECT_EQ(key.key.modifiers, 0x2u);
  EXPECT_EQ(key.key.windows_key_code, 16);
  EXPECT_EQ(key.key.native_key_code, 0);
  EXPECT_EQ(key.key.is_system_key, 0);
  EXPECT_EQ(key.key.character, 0);
  EXPECT_EQ(key.key.unmodified_character, 0);

  kqb_mouseButton(id, 0, true, 1);
  et::InputCall press = only("SendMouseClickEvent");
  EXPECT_EQ(press.mouse.modifiers, 0x12u);
  EXPECT_EQ(press.mouse.x, 128);
  EXPECT_EQ(press.mouse.y, 384);
  EXPECT_EQ(press.button, 0);
  EXPECT_FALSE(press.flag);  // not a mouse-up
  EXPECT_EQ(press.count, 1);

  kqb_mouseButton(id, 0, false, 1);
  et::InputCall release = only("SendMouseClickEvent");
  EXPECT_EQ(release.mouse.modifiers, 0x2u);
  EXPECT_TRUE(release.flag);

  kqb_keyEvent(id, false, 16);
  key = only("SendKeyEvent");
  EXPECT_EQ(key.key.type, KEYEVENT_KEYUP);
  EXPECT_EQ(key.key.modifiers, 0u);
}

struct BitCase {
  bool key;  // a key code, else a mouse button
  int code;
  uint32_t bit;
};

// Codes without a modifier bit, negative ones included, are still passed to the engine unchanged;
// they just leave the held bits at 0. Each case releases what it pressed, so the next starts from
// 0.
TEST_P(Input, EachModifierSourceOwnsOneBit) {
  const BitCase cases[] = {
      {true, 16, 0x2}, {true, 17, 0x4}, {true, 18, 0x8}, {true, 91, 0x80}, {true, 92, 0},
      {true, 65, 0},   {false, 0, 0x10}, {false, 1, 0x20}, {false, 2, 0x40}, {false, 3, 0},
      {false, 7, 0},   {false, -1, 0},  {true, -16, 0},
  };
  for (const BitCase& c : cases) {
    fresh();
    if (c.key) kqb_keyEvent(id, true, c.code);
    else kqb_mouseButton(id, c.code, true, 2);
    // The method differs between keys and buttons, so only() does not fit here; at() throws when
    // nothing arrived, which fails the test.
    et::InputCall down = fresh().at(0);
    const uint32_t held = c.key ? down.key.modifiers : down.mouse.modifiers;
    EXPECT_EQ(held, c.bit) << c.code;
    if (c.key) EXPECT_EQ(down.key.windows_key_code, c.code);
    else EXPECT_EQ(down.button, c.code);
    kqb_mouseScroll(id, 0, 0);  // carries the held bits
    EXPECT_EQ(only("SendMouseWheelEvent").mouse.modifiers, c.bit) << c.code;
    if (c.key) kqb_keyEvent(id, false, c.code);
    else kqb_mouseButton(id, c.code, false, 2);
    // Drains the release event, so that the next wheel event alone shows that the bit was cleared.
    fresh();
    kqb_mouseScroll(id, 0, 0);
    EXPECT_EQ(only("SendMouseWheelEvent").mouse.modifiers, 0u) << c.code;
  }
}

// The wheel call has no position of its own. The last move is reused without clamping, 2.0 and
// -1.0 of 100 giving 200 and -100, and the deltas arrive unscaled with their signs.
TEST_P(Input, WheelPassesDeltasAtTheStoredPosition) {
  kqb_resize(id, 100, 100);
  kqb_mouseMove(id, 2.0f, -1.0f);  // outside, and kept
  kqb_keyEvent(id, true, 17);
  fresh();
  kqb_mouseScroll(id, -120, 7);
  et::InputCall wheel = only("SendMouseWheelEvent");
  EXPECT_EQ(wheel.mouse.x, 200);
  EXPECT_EQ(wheel.mouse.y, -100);
  EXPECT_EQ(wheel.mouse.modifiers, 0x4u);
  EXPECT_EQ(wheel.delta_x, -120);
  EXPECT_EQ(wheel.delta_y, 7);
}

// The engine's character field holds one UTF-16 unit, so 0x1F600 loses its upper bits and arrives
// as 0xF600; it is not split into a surrogate pair. The held Alt bit, 0x8, goes along, and the
// character event does not alter it.
TEST_P(Input, CharacterIsCutToSixteenBits) {
  kqb_keyEvent(id, true, 18);
  fresh();
  kqb_characterEvent(id, 0x1F600, 77);
  et::InputCall ch = only("SendKeyEvent");
  EXPECT_EQ(ch.key.type, KEYEVENT_CHAR);
  EXPECT_EQ(ch.key.character, 0xF600);
  EXPECT_EQ(ch.key.windows_key_code, 77);
  EXPECT_EQ(ch.key.modifiers, 0x8u);
  EXPECT_EQ(ch.key.native_key_code, 0);
  EXPECT_EQ(ch.key.is_system_key, 0);
  EXPECT_EQ(ch.key.unmodified_character, 0);
  kqb_mouseScroll(id, 0, 0);
  EXPECT_EQ(only("SendMouseWheelEvent").mouse.modifiers, 0x8u);  // unchanged by characters
}

TEST_P(Input, FocusIsPassedOn) {
  fresh();
  kqb_setFocused(id, true);
  EXPECT_TRUE(only("SendFocusEvent").flag);
  kqb_setFocused(id, false);
  EXPECT_FALSE(only("SendFocusEvent").flag);
}

// A result of true tells the engine to give up the focus request. Only the first request is
// refused; later ones pass whatever their source, so the order of these three lines matters.
TEST_P(Input, FirstFocusRequestOfTheEngineIsRefused) {
  // The built-in pages ask for focus only when told to, so this is the browser's first request.
  EXPECT_TRUE(et::RaiseSetFocus(engine, FOCUS_SOURCE_SYSTEM));
  EXPECT_FALSE(et::RaiseSetFocus(engine, FOCUS_SOURCE_NAVIGATION));
  EXPECT_FALSE(et::RaiseSetFocus(engine, FOCUS_SOURCE_SYSTEM));
}

TEST_P(Input, EditCommandsGoToTheFocusedFrame) {
  // The index is the command number a host passes, 0 for Undo up to 7 for ViewSource, so the order
  // here is part of the interface.
  const char* names[] = {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "SelectAll", "ViewSource"};
  for (int command = 0; command < 8; ++command) {
    const size_t before = et::CallCount(engine, names[command]);
    // The count of one method shows that the right command ran; the total over all edit methods
    // shows that no other ran with it.
    const size_t edits = et::EditCallCount(engine);
    kqb_sendCommandToFocusedFrame(id, command);
    EXPECT_EQ(et::CallCount(engine, names[command]), before + 1) << names[command];
    EXPECT_EQ(et::EditCallCount(engine), edits + 1) << names[command] << " runs one command only";
  }
  const size_t all = et::EditCallCount(engine);
  // Numbers just outside 0 to 7 are ignored.
  kqb_sendCommandToFocusedFrame(id, 8);
  kqb_sendCommandToFocusedFrame(id, -1);
  EXPECT_EQ(et::EditCallCount(engine), all);
}

TEST_P(Input, EditCommandsNeedAValidFocusedFrame) {
  for (et::FocusedFrame state : {et::FocusedFrame::kNone, et::FocusedFrame::kInvalid}) {
    et::SetFocusedFrame(engine, state);
    const size_t all = et::EditCallCount(engine);
    kqb_sendCommandToFocusedFrame(id, FRAME_COPY);
    EXPECT_EQ(et::EditCallCount(engine), all);
  }
  // With a valid frame the same command works again, so the silence before was due to the frame. A
  // count of 1 also shows that the earlier commands were dropped and not kept for later.
  et::SetFocusedFrame(engine, et::FocusedFrame::kMain);
  kqb_sendCommandToFocusedFrame(id, FRAME_COPY);
  EXPECT_EQ(et::CallCount(engine, "Copy"), 1u);
}

TEST_P(Input, BoolArgumentsAreTestedOnTheirLowestBit) {
  // As a host in another language may pass them: a whole byte.
  using Any = void (*)();
  // The interface functions are called with a whole byte in place of the bool. 3 has its lowest
  // bit set and means true; 2 is not zero, yet its lowest bit is clear and it means false.
  auto keyEvent = reinterpret_cast<void (*)(int, unsigned char, int)>(reinterpret_cast<Any>(&kqb_keyEvent));
  auto mouseButton =
      reinterpret_cast<void (*)(int, int, unsigned char, int)>(reinterpret_cast<Any>(&kqb_mouseButton));
  auto setFocused = reinterpret_cast<void (*)(int, unsigned char)>(reinterpret_cast<Any>(&kqb_setFocused));
  fresh();
  keyEvent(id, 3, 16);
  EXPECT_EQ(only("SendKeyEvent").key.modifiers, 0x2u);
  keyEvent(id, 2, 16);  // up
  et::InputCall up = only("SendKeyEvent");
  EXPECT_EQ(up.key.type, KEYEVENT_KEYUP);
  EXPECT_EQ(up.key.modifiers, 0u);
  mouseButton(id, 0, 2, 1);
  EXPECT_TRUE(only("SendMouseClickEvent").flag);  // a release
  setFocused(id, 2);
  EXPECT_FALSE(only("SendFocusEvent").flag);
}

INSTANTIATE_TEST_SUITE_P(Loop, Input, kBothLoopModes, loopModeName);

// Input before the engine has the browser: in single-threaded mode the engine cannot create it
// until the next tick, so the calls surely come first.
class EarlyInput : public HostTest {};

// Calls made too early are not queued for the browser, but the pointer position and the held bits
// are stored. The first event after ready shows both: 0.5 and 0.25 of 512 are 256 and 128, and
// Shift is still held.
TEST_P(EarlyInput, InputBeforeReadySendsNothingButKeepsState) {
  if (multiThreaded()) GTEST_SKIP() << "creation races the calls when the engine has its own thread";
  ASSERT_TRUE(start());
  // Created directly, because createReadyBrowser() would tick until ready and leave no early phase
  // to test.
  const int id = kqb_createBrowser(kOffscreen);
  kqb_mouseMove(id, 0.5f, 0.25f);
  kqb_keyEvent(id, true, 16);
  kqb_mouseButton(id, 2, true, 1);
  kqb_setFocused(id, true);
  kqb_characterEvent(id, 'a', 65);
  kqb_mouseScroll(id, 1, 1);
  kqb_sendCommandToFocusedFrame(id, FRAME_PASTE);
  // Up to here nothing has called kqb_tick; the engine first gets to work inside waitReady().
  kqb_setReadyCallback(id, recordReady);
  ASSERT_TRUE(waitReady(id));
  CefRefPtr<CefBrowser> engine = et::NewestBrowser();
  EXPECT_TRUE(et::InputCalls(engine).empty());
  EXPECT_EQ(et::EditCallCount(engine), 0u);
  kqb_mouseButton(id, 2, false, 1);
  std::vector<et::InputCall> calls = et::InputCalls(engine);
  // The whole list is read, not just the new part, so a size of 1 also rules out a late replay of
  // the early calls.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mouse.x, 256);
  EXPECT_EQ(calls[0].mouse.y, 128);
  EXPECT_EQ(calls[0].mouse.modifiers, 0x2u);  // shift still held, the right button released
}

INSTANTIATE_TEST_SUITE_P(Loop, EarlyInput, kBothLoopModes, loopModeName);

// The cursor the engine reports, and the host's two queries.
class Cursor : public Input {
 protected:
  // Makes the engine report a cursor. A custom one brings w * h * 4 bytes of BGRA and a hotspot;
  // the defaults describe a plain one.
  void raise(cef_cursor_type_t type, int w = 0, int h = 0, std::vector<uint8_t> bgra = {},
             int hx = 0, int hy = 0) {
    ASSERT_TRUE(et::RaiseCursorChange(engine, type, bgra, w, h, hx, hy));
  }
};

// The change event carries no json, so the host has to ask for the cursor. The outputs start at -1
// to show that the zeros were really written.
TEST_P(Cursor, PlainCursorHasNoSize) {
  const int before = recorder().changeCount(id, CHANGE_CURSOR);
  raise(CT_HAND);
  EXPECT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_CURSOR) == before + 1; }));
  for (const ChangeCall& c : recorder().changes()) {
    if (c.type == CHANGE_CURSOR) {
      EXPECT_TRUE(c.json.null);
    }
  }
  int w = -1, h = -1;
  EXPECT_EQ(kqb_getMouseCursor(id, &w, &h), CT_HAND);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_P(Cursor, ChangeCallbackMayQueryTheNewCursorAtOnce) {
  // The event comes once the new cursor is stored and its lock released. The query runs on a
  // thread of its own, so that a lock still held shows as a late answer instead of a hang.
  std::thread query;
  bool answered = false;
  int type = -1, w = -1, h = -1;
  recorder().setOnChange([&](const ChangeCall& c) {
    // joinable() is true once the thread was started, so the query runs for the first cursor
    // change only.
    if (c.id != id || c.type != CHANGE_CURSOR || query.joinable()) return;
    std::promise<void> done;
    std::future<void> doneFuture = done.get_future();
    // The promise moves into the thread, so it stays alive if the wait below times out and the
    // hook returns first. Setting it changes it, hence mutable.
    query = std::thread([&, done = std::move(done)]() mutable {
      type = kqb_getMouseCursor(id, &w, &h);
      done.set_value();
    });
    // A quarter of kTimeout is 5 seconds, well within the 20 that pumpUntil() allows.
    answered = doneFuture.wait_for(kTimeout / 4) == std::future_status::ready;
  });
  raise(CT_CUSTOM, 4, 2, std::vector<uint8_t>(4 * 2 * 4, 7), 1, 1);
  // The hook runs before its call is recorded, so once the count is 1 the hook is done and
  // answered is set.
  EXPECT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_CURSOR) == 1; }));
  // The hook refers to locals of this test and must be gone before they are.
  recorder().setOnChange(nullptr);
  ASSERT_TRUE(query.joinable());
  // The thread writes type, w and h, so they are read only after the join.
  query.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(type, CT_CUSTOM);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
}

TEST_P(Cursor, CustomCursorSizeAndImage) {
  std::vector<uint8_t> image(32 * 32 * 4, 9);
  raise(CT_CUSTOM, 32, 32, image, 3, 4);
  int w = 0, h = 0;
  EXPECT_EQ(kqb_getMouseCursor(id, &w, &h), 43);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);

  // A buffer of another size: nothing is written, hotspot outputs included.
  std::vector<uint8_t> small(16 * 16 * 4, 0xEE);
  // Marker values that no cursor here has, so any write to the outputs would show.
  int hx = -7, hy = -8;
  kqb_getMouseCustomCursor(id, small.data(), 16, 16, &hx, &hy);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(hx, -7);
  EXPECT_EQ(hy, -8);
  // A null buffer writes nothing either, even with the right size.
  kqb_getMouseCustomCursor(id, nullptr, 32, 32, &hx, &hy);
  EXPECT_EQ(hx, -7);

  // All bytes of the image are equal, so this checks that everything is copied but not the order;
  // the next test does that.
  std::vector<uint8_t> out(32 * 32 * 4);
  kqb_getMouseCustomCursor(id, out.data(), 32, 32, &hx, &hy);
  EXPECT_EQ(out, image);
  EXPECT_EQ(hx, 3);
  EXPECT_EQ(hy, 4);
}

TEST_P(Cursor, CustomImageComesTurnedOverAsRgba) {
  // 2 x 2, top row first, BGRA.
  const std::vector<uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  raise(CT_CUSTOM, 2, 2, bgra, 1, 0);
  std::vector<uint8_t> out(16, 0);
  int hx = 0, hy = 0;
  kqb_getMouseCustomCursor(id, out.data(), 2, 2, &hx, &hy);
  // The bottom row comes first and blue and red change places: the pixel 9, 10, 11, 12 becomes 11,
  // 10, 9, 12 and leads the output. Alpha stays last.
  const std::vector<uint8_t> want = {11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(out, want);
  EXPECT_EQ(hx, 1);  // counted from the top-left, not turned over
  EXPECT_EQ(hy, 0);
}

// The plain cursor also discards the stored image: asking with the old 2 x 2 size, which matched
// before, leaves buffer and hotspot untouched.
TEST_P(Cursor, PlainCursorAfterCustomOneWritesNothing) {
  raise(CT_CUSTOM, 2, 2, std::vector<uint8_t>(16, 1), 0, 0);
  raise(CT_IBEAM);
  int w = -1, h = -1;
  EXPECT_EQ(kqb_getMouseCursor(id, &w, &h), CT_IBEAM);
  EXPECT_EQ(w, 0);
  std::vector<uint8_t> out(16, 0xAB);
  int hx = 5, hy = 5;
  kqb_getMouseCustomCursor(id, out.data(), 2, 2, &hx, &hy);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAB));
  EXPECT_EQ(hx, 5);
}

// Without pixels the reported 8 x 8 is not kept, so a host never allocates for an image that is
// not there; the type is still custom.
TEST_P(Cursor, CustomCursorWithoutAnImageIsEmpty) {
  raise(CT_CUSTOM, 8, 8, {}, 1, 1);  // no buffer
  int w = -1, h = -1;
  EXPECT_EQ(kqb_getMouseCursor(id, &w, &h), CT_CUSTOM);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_P(Cursor, NullOutputsAreSkipped) {
  raise(CT_CUSTOM, 2, 2, std::vector<uint8_t>(16, 1), 0, 0);
  EXPECT_EQ(kqb_getMouseCursor(id, nullptr, nullptr), CT_CUSTOM);
  std::vector<uint8_t> out(16, 0);
  // Null hotspot outputs do not stop the image from being copied, unlike a null buffer.
  kqb_getMouseCustomCursor(id, out.data(), 2, 2, nullptr, nullptr);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 1));
}

INSTANTIATE_TEST_SUITE_P(Loop, Cursor, kBothLoopModes, loopModeName);

}  // namespace
