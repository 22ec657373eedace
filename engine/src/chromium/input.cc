/*
 * Translates the client's input events into DevTools protocol commands for the page, and the
 * page's cursor reports into observer calls. The key, click, move and wheel handlers first pass
 * the event to the select popup and feed its result to page_.select().Input(); when that returns
 * true the handler stops and the page gets nothing. Otherwise the stateless helpers at the top map
 * flags, key codes and button types to protocol values, and page_.Command() sends them. Focus and
 * edit commands skip the popup. Cursor reports run the other way, from the page to the observer.
 */
#include "src/chromium/input.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "src/chromium/frames.h"
#include "src/chromium/page.h"
#include "src/core/base64.h"

namespace kqengine {
namespace {

// CEF's event flags to the protocol's modifier bits and pressed buttons.
int Modifiers(uint32 flags) {
  // The bits add up, so Control with Shift gives 2 | 8 = 10. Flags with no bit here, such as the
  // mouse buttons, are ignored.
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN)
    m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN)
    m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN)
    m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN)
    m |= 8;
  return m;
}

// Left and middle held together give 1 | 4 = 5. MouseMove tests these same bits to name its
// button, so the two must change together.
int Buttons(uint32 flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
    b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
    b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
    b |= 4;
  return b;
}

const char* ButtonName(cef_mouse_button_type_t button) {
  switch (button) {
    case MBT_LEFT:
      return "left";
    case MBT_MIDDLE:
      return "middle";
    case MBT_RIGHT:
      return "right";
    default:
      return "none";
  }
}

// The DOM key and code of a Windows virtual key code.
void KeyNames(int key_code, bool shift, std::string* key, std::string* code) {
  struct Named {
    int vk;
    const char* key;
    const char* code;
  };
  // Shift, Control and Alt get the code of the left-hand key, since the lookup sees only the key
  // code and not which side was pressed.
  static const Named kNamed[] = {
      {8, "Backspace", "Backspace"}, {9, "Tab", "Tab"},           {13, "Enter", "Enter"},
      {16, "Shift", "ShiftLeft"},    {17, "Control", "ControlLeft"}, {18, "Alt", "AltLeft"},
      {27, "Escape", "Escape"},      {32, " ", "Space"},          {33, "PageUp", "PageUp"},
      {34, "PageDown", "PageDown"},  {35, "End", "End"},          {36, "Home", "Home"},
      {37, "ArrowLeft", "ArrowLeft"}, {38, "ArrowUp", "ArrowUp"}, {39, "ArrowRight", "ArrowRight"},
      {40, "ArrowDown", "ArrowDown"}, {45, "Insert", "Insert"},   {46, "Delete", "Delete"},
  };
  for (const Named& n : kNamed) {
    if (n.vk == key_code) {
      *key = n.key;
      *code = n.code;
      return;
    }
  }
  // For example, 65 gives key "a", or "A" with shift, and code "KeyA" either way; 112 gives 112 -
  // 111 = 1, so "F1". A key code outside the table and these ranges leaves both strings untouched,
  // and Key() then leaves those fields out of the command.
  if (key_code >= 'A' && key_code <= 'Z') {
    *key = std::string(1, static_cast<char>(shift ? key_code : key_code - 'A' + 'a'));
    *code = std::string("Key") + static_cast<char>(key_code);
  } else if (key_code >= '0' && key_code <= '9') {
    *key = std::string(1, static_cast<char>(key_code));
    *code = std::string("Digit") + static_cast<char>(key_code);
  } else if (key_code >= 112 && key_code <= 123) {
    *key = *code = "F" + std::to_string(key_code - 111);
  }
}

std::string Utf16ToUtf8(const std::u16string& text) {
  return CefString(text).ToString();
}


// CSS cursor names to the engine's cursor types.
cef_cursor_type_t CursorType(const std::string& css) {
  // CT_POINTER is the plain arrow, while the CSS name "pointer" means the hand, hence CT_HAND.
  static const struct {
    const char* css;
    cef_cursor_type_t type;
  } kCursors[] = {
      {"default", CT_POINTER}, {"pointer", CT_HAND}, {"text", CT_IBEAM}, {"crosshair", CT_CROSS},
      {"wait", CT_WAIT}, {"help", CT_HELP}, {"e-resize", CT_EASTRESIZE}, {"n-resize", CT_NORTHRESIZE},
      {"ne-resize", CT_NORTHEASTRESIZE}, {"nw-resize", CT_NORTHWESTRESIZE}, {"s-resize", CT_SOUTHRESIZE},
      {"se-resize", CT_SOUTHEASTRESIZE}, {"sw-resize", CT_SOUTHWESTRESIZE}, {"w-resize", CT_WESTRESIZE},
      {"ns-resize", CT_NORTHSOUTHRESIZE}, {"ew-resize", CT_EASTWESTRESIZE},
      {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE}, {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
      {"col-resize", CT_COLUMNRESIZE}, {"row-resize", CT_ROWRESIZE}, {"all-scroll", CT_MOVE}, {"move", CT_MOVE},
      {"vertical-text", CT_VERTICALTEXT}, {"cell", CT_CELL}, {"context-menu", CT_CONTEXTMENU},
      {"alias", CT_ALIAS}, {"progress", CT_PROGRESS}, {"no-drop", CT_NODROP}, {"copy", CT_COPY},
      {"none", CT_NONE}, {"not-allowed", CT_NOTALLOWED}, {"zoom-in", CT_ZOOMIN}, {"zoom-out", CT_ZOOMOUT},
      {"grab", CT_GRAB}, {"grabbing", CT_GRABBING},
  };
  // A list ends with its fallback: the last known name counts.
  cef_cursor_type_t type = CT_POINTER;
  // The list is cut at commas and an unknown part, such as a url(), matches nothing. So
  // "url(a.png), grab" gives CT_GRAB, and a list with no known name stays at CT_POINTER.
  std::stringstream parts(css);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const size_t b = part.find_first_not_of(' ');
    const size_t e = part.find_last_not_of(' ');
    // A blank part has no first character to start from, and substr() would throw on npos.
    if (b == std::string::npos)
      continue;
    part = part.substr(b, e - b + 1);
    for (const auto& c : kCursors)
      if (part == c.css)
        type = c.type;
  }
  return type;
}

}  // namespace

void Input::Key(const CefKeyEvent& event) {
  // Both kinds of key-down event end up as kDown, because only the character and key-up types are
  // tested for.
  const SelectPopup::KeyType type = event.type == KEYEVENT_CHAR    ? SelectPopup::KeyType::kChar
                                    : event.type == KEYEVENT_KEYUP ? SelectPopup::KeyType::kUp
                                                                   : SelectPopup::KeyType::kDown;
  if (page_.select().Input(page_.select().popup().Key(type, event.windows_key_code,
                                                      static_cast<char16_t>(event.character),
                                                      (event.modifiers & EVENTFLAG_ALT_DOWN) != 0)))
    return;
  const bool shift = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
  Json params = {{"modifiers", Modifiers(event.modifiers)}, {"windowsVirtualKeyCode", event.windows_key_code}};
  if (event.native_key_code)
    params["nativeVirtualKeyCode"] = event.native_key_code;
  if (event.type == KEYEVENT_CHAR) {
    std::u16string text(1, static_cast<char16_t>(event.character));
    // A client that leaves the unmodified character at 0 gets the typed character in its place.
    std::u16string unmodified(
        1, static_cast<char16_t>(event.unmodified_character ? event.unmodified_character : event.character));
    // A character event without a character would type a NUL, so nothing is sent.
    if (event.character == 0)
      return;
    params["type"] = "char";
    params["text"] = Utf16ToUtf8(text);
    params["unmodifiedText"] = Utf16ToUtf8(unmodified);
    // The page's keypress names the key: the character, or Enter.
    if (event.character == '\r')
      params["key"] = "Enter";
    else if (event.character >= 0x20)
      params["key"] = params["text"];
  } else {
    std::string key, code;
    KeyNames(event.windows_key_code, shift, &key, &code);
    // A rawKeyDown carries no text; what is typed comes from the separate KEYEVENT_CHAR event,
    // which takes the branch above.
    params["type"] = event.type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
    if (!key.empty())
      params["key"] = key;
    if (!code.empty())
      params["code"] = code;
  }
  page_.Command("Input.dispatchKeyEvent", params);
}

void Input::MouseClick(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up, int clicks) {
  // The popup is given view coordinates as they came; only the page's are divided by the zoom
  // factor. At a factor of 1.5, view x 300 becomes page x 200.
  if (page_.select().Input(page_.select().popup().MouseButton(event.x, event.y, button == MBT_LEFT, up)))
    return;
  page_.Command("Input.dispatchMouseEvent", {{"type", up ? "mouseReleased" : "mousePressed"},
                                             {"x", event.x / page_.screencast().ZoomFactor()},
                                             {"y", event.y / page_.screencast().ZoomFactor()},
                                             {"button", ButtonName(button)},
                                             {"buttons", Buttons(event.modifiers)},
                                             {"clickCount", std::max(1, clicks)},
                                             {"modifiers", Modifiers(event.modifiers)}});
}

void Input::MouseMove(const CefMouseEvent& event) {
  if (page_.select().Input(page_.select().popup().MouseMove(event.x, event.y)))
    return;
  const int buttons = Buttons(event.modifiers);
  // The protocol takes one button name beside the full mask, so left wins over right and right
  // over middle: a mask of 6 is reported as "right".
  const char* button = (buttons & 1) ? "left" : (buttons & 2) ? "right" : (buttons & 4) ? "middle" : "none";
  page_.Command("Input.dispatchMouseEvent", {{"type", "mouseMoved"},
                                             {"x", event.x / page_.screencast().ZoomFactor()},
                                             {"y", event.y / page_.screencast().ZoomFactor()},
                                             {"button", button},
                                             {"buttons", buttons},
                                             {"modifiers", Modifiers(event.modifiers)}});
}

void Input::MouseWheel(const CefMouseEvent& event, int dx, int dy) {
  // Only the vertical delta is offered to the popup.
  if (page_.select().Input(page_.select().popup().Wheel(event.x, event.y, dy)))
    return;
  // The engine's deltas are positive away from the user (up, left); the
  // page's are positive down and right.
  page_.Command("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                             {"x", event.x / page_.screencast().ZoomFactor()},
                                             {"y", event.y / page_.screencast().ZoomFactor()},
                                             {"deltaX", -dx},
                                             {"deltaY", -dy},
                                             {"modifiers", Modifiers(event.modifiers)}});
}

void Input::Focus(bool focus) { page_.Command("Emulation.setFocusEmulationEnabled", {{"enabled", focus}}); }

void Input::Edit(EditCommand command) {
  // Stays null for a command with no editing name, which ends the call before anything is sent.
  const char* name = nullptr;
  switch (command) {
    case EditCommand::kUndo: name = "undo"; break;
    case EditCommand::kRedo: name = "redo"; break;
    case EditCommand::kCut: name = "cut"; break;
    case EditCommand::kCopy: name = "copy"; break;
    case EditCommand::kPaste: name = "paste"; break;
    case EditCommand::kDelete: name = "delete"; break;
    case EditCommand::kSelectAll: name = "selectAll"; break;
    case EditCommand::kViewSource: break;
  }
  if (!name)
    return;  // a source view needs a browser of its own, which headless pages do not open here
  // The edit travels as an editor command attached to a key event that names no key. The keyUp
  // after it completes the press.
  page_.Command("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"commands", Json::array({name})}});
  page_.Command("Input.dispatchKeyEvent", {{"type", "keyUp"}});
}

void Input::OnCursorReport(const Json& m) {
  const std::string css = StringField(m, "cursor");
  CefCursorInfo info;
  // info.buffer may point into this picture's pixels, so it has to live until OnCursorChange() has
  // returned. An observer that wants the pixels later must copy them during the call.
  DecodedFrame image;
  // This type stands unless the custom image below decodes, so a bad or oversized image falls back
  // to the named cursor.
  cef_cursor_type_t type = CursorType(css);
  const Json& custom = m.value("image", Json());
  if (custom.is_object()) {
    const std::string url = StringField(custom, "png");
    const std::string prefix = "data:image/png;base64,";
    std::string png;
    // The checks run in order and stop at the first failure. Sides are limited to 256 pixels, and
    // false says the alpha is already straight, so the colours are not divided by it.
    if (url.compare(0, prefix.size(), prefix) == 0 && Base64Decode(url.substr(prefix.size()), &png) &&
        DecodePicture(FrameFormat::kPng, png, 256, false, &image)) {
      type = CT_CUSTOM;
      info.buffer = image.bgra.data();
      info.size.width = image.width;
      info.size.height = image.height;
      info.image_scale_factor = 1.0f;
      // The hotspot is kept inside the image: with a width of 32, an x of 40 becomes 31 and -3
      // becomes 0. A decoded picture is at least one pixel wide and high, so the upper bound is
      // never negative.
      info.hotspot.x = std::min(std::max(0, custom.value("x", 0)), image.width - 1);
      info.hotspot.y = std::min(std::max(0, custom.value("y", 0)), image.height - 1);
    }
  }
  page_.observer()->OnCursorChange(type, info);
}

}  // namespace kqengine
