// Input of a browser: focus, pointer, wheel and keys with the held modifiers, the cursor the
// engine reports, and edit commands for the focused frame.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "BrowserInstance.h"

namespace {

// Turns the host's pointer, wheel, key and focus calls into engine events and keeps the engine's
// cursor for the host to fetch. Pointer position and held modifier bits persist between calls, so
// a click or wheel event carries the position of the last mouseMove. Moves, buttons and modifier
// keys update that state before the event is built, and also when there is no browser to send to.
// The cursor getters run under the same lock as OnCursorChange.
constexpr int kCustomCursor = CT_CUSTOM;

// The nearest int, halves away from zero; values beyond int saturate and NaN gives 0.
int nearestInt(float v) {
  // NaN fails both range tests below and would reach lround, which has no defined result for it.
  if (std::isnan(v)) return 0;
  // 2147483648 is one above INT_MAX, which has no exact float value of its own.
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(std::lround(v));
}

uint32_t buttonBit(int button) {
  switch (button) {
    case MBT_LEFT: return EVENTFLAG_LEFT_MOUSE_BUTTON;
    case MBT_MIDDLE: return EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    case MBT_RIGHT: return EVENTFLAG_RIGHT_MOUSE_BUTTON;
    default: return 0;
  }
}

// Windows virtual-key codes of the modifier keys; 92, the right Windows key, is not one.
uint32_t keyBit(int keyCode) {
  switch (keyCode) {
    case 16: return EVENTFLAG_SHIFT_DOWN;
    case 17: return EVENTFLAG_CONTROL_DOWN;
    case 18: return EVENTFLAG_ALT_DOWN;
    case 91: return EVENTFLAG_COMMAND_DOWN;
    default: return 0;
  }
}

// A bit of 0, from a button or key that maps to no flag, changes nothing in either direction.
void hold(uint32_t& modifiers, uint32_t bit, bool down) {
  if (down)
    modifiers |= bit;
  else
    modifiers &= ~bit;
}

}  // namespace

CefMouseEvent BrowserInstance::mouseEventHere() const {
  CefMouseEvent event;
  event.x = mouseX;
  event.y = mouseY;
  event.modifiers = modifiers;
  return event;
}

void BrowserInstance::setFocused(bool focus) {
  if (CefRefPtr<CefBrowser> b = getBrowser()) b->GetHost()->SendFocusEvent(focus);
}

void BrowserInstance::mouseMove(float x, float y) {
  // The product in single precision, as the host's fractions are.
  mouseX = nearestInt(static_cast<float>(width) * x);
  mouseY = nearestInt(static_cast<float>(height) * y);
  // Judged on the fractions, not the rounded pixels: at width 800, x = -0.0001 rounds to column 0
  // yet counts as having left.
  const bool left = x < 0 || x > 1 || y < 0 || y > 1;
  if (CefRefPtr<CefBrowser> b = getBrowser()) b->GetHost()->SendMouseMoveEvent(mouseEventHere(), left);
}

void BrowserInstance::mouseButton(cef_mouse_button_type_t button, bool down, int clickCount) {
  // Updated before mouseEventHere reads it, so a press carries its own button flag and the release
  // no longer does.
  hold(modifiers, buttonBit(button), down);
  if (CefRefPtr<CefBrowser> b = getBrowser())
    b->GetHost()->SendMouseClickEvent(mouseEventHere(), button, !down, clickCount);
}

void BrowserInstance::mouseScroll(int deltaX, int deltaY) {
  if (CefRefPtr<CefBrowser> b = getBrowser())
    b->GetHost()->SendMouseWheelEvent(mouseEventHere(), deltaX, deltaY);
}

void BrowserInstance::keyEvent(bool down, int keyCode) {
  hold(modifiers, keyBit(keyCode), down);
  if (CefRefPtr<CefBrowser> b = getBrowser()) {
    CefKeyEvent event;
    // A raw key down produces no text; the typed character comes separately through
    // characterEvent.
    event.type = down ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    event.modifiers = modifiers;
    event.windows_key_code = keyCode;
    b->GetHost()->SendKeyEvent(event);
  }
}

void BrowserInstance::characterEvent(uint16_t character, int keyCode) {
  if (CefRefPtr<CefBrowser> b = getBrowser()) {
    CefKeyEvent event;
    event.type = KEYEVENT_CHAR;
    event.modifiers = modifiers;
    event.windows_key_code = keyCode;
    event.character = character;
    b->GetHost()->SendKeyEvent(event);
  }
}

bool BrowserInstance::OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, FocusSource /*source*/) {
  // The engine asks once as the browser comes up; refusing that keeps the host's focus.
  if (initialFocusRefused) return false;
  // Returning true cancels the focus change, so only the first request is refused and later ones
  // go through.
  initialFocusRefused = true;
  return true;
}

void BrowserInstance::OnCursorChange(CefRefPtr<CefBrowser> /*browser*/, CefCursorHandle /*cursor*/,
                                     CursorType type, const CefCursorInfo& info) {
  {
    // Type, pixels, size and hotspot change under one lock, so a getter cannot see the new type
    // with the old pixels. The lock is released before the event is pushed.
    std::lock_guard<std::mutex> lock(cursorLock);
    cursorType = type;
    cursorPixels.clear();
    if (type == kCustomCursor) {
      int w = info.size.width;
      int h = info.size.height;
      // An image that cannot be read whole is kept as a custom cursor of no pixels.
      if (!info.buffer || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INT_MAX / 4) w = h = 0;
      const auto* bytes = static_cast<const uint8_t*>(info.buffer);
      // In the 0 by 0 case the range is empty, so a null buffer is not read.
      cursorPixels.assign(bytes, bytes + static_cast<size_t>(w) * h * 4);
      cursorSize = CefSize(w, h);
      cursorHotspot = CefPoint(info.hotspot.x, info.hotspot.y);
    }
  }
  pushEvent(CHANGE_CURSOR, nullptr);
}

int BrowserInstance::getMouseCursor(int& cursorWidth, int& cursorHeight) {
  std::lock_guard<std::mutex> lock(cursorLock);
  // cursorSize keeps its value after a custom cursor is replaced, so the type decides whether it
  // is reported.
  const bool custom = cursorType == kCustomCursor;
  cursorWidth = custom ? cursorSize.width : 0;
  cursorHeight = custom ? cursorSize.height : 0;
  return cursorType;
}

void BrowserInstance::getMouseCustomCursor(void* buffer, int bufferWidth, int bufferHeight,
                                           int& hotspotX, int& hotspotY) {
  std::lock_guard<std::mutex> lock(cursorLock);
  // The caller must pass the size getMouseCursor gave. If the cursor has changed size since,
  // nothing is written, the hotspot included.
  if (cursorType != kCustomCursor || !buffer || bufferWidth != cursorSize.width ||
      bufferHeight != cursorSize.height)
    return;
  auto* out = static_cast<uint8_t*>(buffer);
  for (int r = 0; r < bufferHeight; ++r) {
    for (int c = 0; c < bufferWidth; ++c) {
      const uint8_t* s = &cursorPixels[(static_cast<size_t>(r) * bufferWidth + c) * 4];
      // Rows are turned over and BGRA becomes RGBA: with 32 rows, source row 0 lands in row 31.
      uint8_t* d = out + (static_cast<size_t>(bufferHeight - 1 - r) * bufferWidth + c) * 4;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
  }
  hotspotX = cursorHotspot.x;
  hotspotY = cursorHotspot.y;
}

void BrowserInstance::sendCommandToFocusedFrame(int command) {
  CefRefPtr<CefBrowser> b = getBrowser();
  if (!b) return;
  CefRefPtr<CefFrame> frame = b->GetFocusedFrame();
  if (!frame || !frame->IsValid()) return;
  switch (command) {
    case FRAME_UNDO: frame->Undo(); break;
    case FRAME_REDO: frame->Redo(); break;
    case FRAME_CUT: frame->Cut(); break;
    case FRAME_COPY: frame->Copy(); break;
    case FRAME_PASTE: frame->Paste(); break;
    case FRAME_DELETE: frame->Delete(); break;
    case FRAME_SELECT_ALL: frame->SelectAll(); break;
    case FRAME_VIEW_SOURCE: frame->ViewSource(); break;
    default: break;
  }
}
