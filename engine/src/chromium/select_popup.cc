/*
 * Checks a reported select, lays its list out in the view and turns mouse, wheel and key events
 * into an Outcome for the caller to carry out. ParseSelectReport comes first; Open or Refresh then
 * compute the rectangle, scroll and highlight that RowAt, PaintRequest and the input methods read.
 * The input methods move the highlight and scroll but leave the list open: on close or choose the
 * caller must call Close. What is remembered of presses and keys outlasts Close, because their
 * releases arrive after it.
 */
#include "src/chromium/select_popup.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "src/core/utf8.h"

namespace kqengine {
namespace {

// In CSS pixels, scaled to the view.
const double kBorder = 1;
const double kPadding = 4;
const double kRowExtra = 6;  // row height over the font size
const double kScrollbar = 6;
// As many rows as a browser's list shows before it scrolls.
const int kMaxVisibleRows = 20;
// Coordinates and sizes beyond this are not a page's.
const double kMaxCss = 1e6;

int Scaled(double css, double scale) { return static_cast<int>(std::lround(css * scale)); }

// On failure *out keeps its old value, so a caller can apply its own fallback. The kMaxCss limit
// also means that a value accepted here fits an int when Integer casts it.
bool Number(const Json& m, const char* key, double* out) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number())
    return false;
  const double v = it->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > kMaxCss)
    return false;
  *out = v;
  return true;
}

// A whole number passes however it is written, so 3.0 reads as 3 while 2.5 is refused.
bool Integer(const Json& m, const char* key, int* out) {
  double v;
  if (!Number(m, key, &v) || std::floor(v) != v)
    return false;
  *out = static_cast<int>(v);
  return true;
}

bool Flag(const Json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool ParseSelectReport(const Json& m, SelectReport* report) {
  // Filled aside and moved out at the end, so a refused report leaves *report as it was. Id, box
  // and rows are required; the other top-level fields fall back to a default.
  SelectReport r;
  if (!m.is_object() || !Integer(m, "id", &r.id) || !Number(m, "x", &r.x) || !Number(m, "y", &r.y) ||
      !Number(m, "w", &r.width) || !Number(m, "h", &r.height) || r.width < 0 || r.height < 0)
    return false;
  if (!Integer(m, "selected", &r.selected))
    r.selected = -1;
  // Revision 0 means a new opening to SelectList::Open, so a missing or negative number is handled
  // as one.
  if (!Integer(m, "rev", &r.rev) || r.rev < 0)
    r.rev = 0;
  if (!Number(m, "fontSize", &r.font_size) || r.font_size < 1)
    r.font_size = 13;
  r.font_size = std::min(r.font_size, 500.0);
  if (!Number(m, "textWidth", &r.text_width) || r.text_width < 0)
    r.text_width = 0;
  auto rows = m.find("rows");
  if (rows == m.end() || !rows->is_array())
    return false;
  for (const Json& row : *rows) {
    // Rows past the limit are dropped unread, while a malformed row before it refuses the whole
    // report.
    if (r.rows.size() >= kMaxSelectRows)
      break;
    auto text = row.is_object() ? row.find("t") : row.end();
    if (!row.is_object() || text == row.end() || !text->is_string())
      return false;
    SelectRow s;
    s.text = text->get<std::string>();
    s.group = Flag(row, "g");
    s.disabled = s.group || Flag(row, "d");
    s.indented = Flag(row, "i");
    // A group label needs no option number and keeps -1. An option without one is refused, since a
    // choice could not be handed back.
    if (!s.group && (!Integer(row, "o", &s.option) || s.option < 0))
      return false;
    if (!Integer(row, "k", &s.key) || s.key < 0)
      s.key = 0;
    r.rows.push_back(std::move(s));
  }
  if (r.rows.empty())
    return false;
  *report = std::move(r);
  return true;
}

bool SelectPopup::Open(const SelectReport& report, int view_width, int view_height, double scale) {
  // Cleared before the checks, so a false return leaves the list closed. The mouse release, held
  // keys and closing key are not reset here: their releases may still be due from an earlier list.
  open_ = false;
  pressed_ = false;
  dragged_ = false;
  if (report.rows.empty() || view_width <= 0 || view_height <= 0)
    return false;
  if (!std::isfinite(scale) || scale <= 0)
    scale = 1;
  scale_ = scale;
  id_ = report.id;
  rev_ = report.rev;
  rows_ = report.rows;
  // At least one pixel each, however small the scale; row_height_ is a divisor below and in RowAt.
  border_ = std::max(1, Scaled(kBorder, scale));
  padding_ = std::max(1, Scaled(kPadding, scale));
  row_height_ = std::max(1, Scaled(report.font_size + kRowExtra, scale));
  const int ax = Scaled(report.x, scale), ay = Scaled(report.y, scale);
  const int aw = Scaled(report.width, scale), ah = Scaled(report.height, scale);

  // Below the select when the rows fit there, else on the side with more room.
  const int total = static_cast<int>(rows_.size());
  const int wanted = std::min(total, kMaxVisibleRows);
  // Example: 30 rows of 19 pixels, border 1, view height 600, select at y 300 and 20 high. 20 rows
  // want 382 pixels, but below has 280 and above 300, so the list goes above with (300 - 2) / 19 =
  // 15 rows and y = 300 - 287 = 13. Either room can be negative when the select lies partly
  // outside the view; fitting still gives one row.
  const int below = view_height - (ay + ah), above = ay;
  auto fitting = [&](int room) { return std::max(1, std::min(wanted, (room - 2 * border_) / row_height_)); };
  int y;
  if (wanted * row_height_ + 2 * border_ <= below) {
    visible_ = wanted;
    y = ay + ah;
  } else if (above > below) {
    visible_ = fitting(above);
    y = ay - (visible_ * row_height_ + 2 * border_);
  } else {
    visible_ = fitting(below);
    y = ay + ah;
  }
  // Inside the view, even when that covers the select or cuts the last row.
  int height = std::min(visible_ * row_height_ + 2 * border_, view_height);
  y = std::max(0, std::min(y, view_height - height));
  // PaintRequest computes the scrollbar the same way. The two must agree, or the width reserved
  // here would not match what is drawn.
  const int scrollbar = visible_ < total ? std::max(2, Scaled(kScrollbar, scale)) : 0;
  int width = std::max(aw, Scaled(report.text_width, scale) + 2 * padding_ + 2 * border_ + scrollbar);
  width = std::max(1, std::min(width, view_width));
  // A list too wide for its place moves left: in a view of 800, a select at 700 with a list of 200
  // gives x = 600.
  const int x = std::max(0, std::min(ax, view_width - width));
  rect_ = CefRect(x, y, width, height);

  first_ = 0;
  highlighted_ = -1;
  // A disabled option can be highlighted here when it is the selected one; Key then closes the
  // list without a choice on Enter.
  for (int i = 0; i < total; ++i)
    if (!rows_[i].group && rows_[i].option == report.selected && report.selected >= 0)
      highlighted_ = i;
  if (highlighted_ >= 0)
    KeepVisible(highlighted_);
  open_ = true;
  return true;
}

bool SelectPopup::Refresh(const SelectReport& report, int view_width, int view_height, double scale) {
  // Saved first because Open overwrites all of these. Row indexes may shift between reports, so
  // the highlight is followed by key, and 0 stands for no key.
  const int key = highlighted_ >= 0 ? rows_[highlighted_].key : 0;
  const int first = first_;
  const bool pressed = pressed_, dragged = dragged_;
  if (!Open(report, view_width, view_height, scale))
    return false;
  pressed_ = pressed;
  dragged_ = dragged;
  // When the option has gone or can no longer be chosen, the highlight Open took from the report's
  // selected option stays.
  for (int i = 0; key > 0 && i < static_cast<int>(rows_.size()); ++i)
    if (rows_[i].key == key && Choosable(i))
      highlighted_ = i;
  // The old scroll is clamped to the new row count, then gives way if the highlight would be out
  // of sight.
  ScrollTo(first);
  if (highlighted_ >= 0)
    KeepVisible(highlighted_);
  return true;
}

void SelectPopup::Close() {
  open_ = false;
  pressed_ = false;
}

int SelectPopup::RowAt(int x, int y) const {
  if (!open_ || x < rect_.x || y < rect_.y || x >= rect_.x + rect_.width || y >= rect_.y + rect_.height)
    return kOutside;
  // inner_y starts below the top border but inner_x at the outer edge, hence the different lower
  // bounds in the next test.
  const int inner_x = x - rect_.x, inner_y = y - rect_.y - border_;
  if (inner_x < border_ || inner_x >= rect_.width - border_ || inner_y < 0 ||
      y >= rect_.y + rect_.height - border_)
    return kNoRow;
  // Example: list at y 100, border 1, rows of 19, first_ 6. A point at y 140 has inner_y 39, so k
  // is 2 and the row is 8.
  const int k = inner_y / row_height_;
  const int row = first_ + k;
  return k < visible_ && row < static_cast<int>(rows_.size()) ? row : kNoRow;
}

Json SelectPopup::PaintRequest() const {
  const int total = static_cast<int>(rows_.size());
  // The pixels sent back must match this width and height exactly, or RgbaToBgra refuses them. Row
  // numbers count from the start of rows_, not from the first row shown.
  return {{"id", id_},
          {"rev", rev_},
          {"width", rect_.width},
          {"height", rect_.height},
          {"rowHeight", row_height_},
          {"border", border_},
          {"padding", padding_},
          {"first", first_},
          {"count", visible_},
          {"total", total},
          {"highlight", highlighted_},
          {"scrollbar", visible_ < total ? std::max(2, Scaled(kScrollbar, scale_)) : 0},
          {"scale", scale_}};
}

// Accepts negative rows, so results of RowAt such as kOutside can be passed straight in.
bool SelectPopup::Choosable(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) && !rows_[row].group && !rows_[row].disabled;
}

// A start outside the list gives -1 at once, which is how moving down from the last row ends
// without wrapping.
int SelectPopup::Choosable(int row, int step) const {
  for (; row >= 0 && row < static_cast<int>(rows_.size()); row += step)
    if (Choosable(row))
      return row;
  return -1;
}

SelectPopup::Outcome SelectPopup::Highlight(int row) {
  Outcome o;
  o.consumed = true;
  // A row of -1 means the search found nothing: the event is still consumed, but the highlight
  // stays and no repaint is asked for.
  if (row < 0 || row == highlighted_)
    return o;
  highlighted_ = row;
  KeepVisible(row);
  o.repaint = true;
  return o;
}

void SelectPopup::ScrollTo(int first) {
  // Open keeps visible_ between 1 and the row count, so the upper bound is not negative.
  first_ = std::max(0, std::min(first, static_cast<int>(rows_.size()) - visible_));
}

// Scrolls by the least that shows the row: with 15 rows shown from 0, row 20 makes first_ 6.
void SelectPopup::KeepVisible(int row) {
  if (row < first_)
    ScrollTo(row);
  else if (row >= first_ + visible_)
    ScrollTo(row - visible_ + 1);
}

int SelectPopup::TypeAhead(char16_t c) const {
  const char16_t lower = c < 0x80 ? static_cast<char16_t>(std::tolower(static_cast<int>(c))) : c;
  // A surrogate half names no character to look for.
  if (lower >= 0xD800 && lower <= 0xDFFF)
    return -1;
  std::string wanted;
  AppendUtf8(wanted, lower);
  const int total = static_cast<int>(rows_.size());
  for (int k = 1; k <= total; ++k) {
    // Starts after the highlight and wraps, so repeating a letter steps through its matches. With
    // 5 rows and row 3 highlighted the order is 4, 0, 1, 2, 3.
    const int row = ((highlighted_ < 0 ? -1 : highlighted_) + k) % total;
    if (!Choosable(row))
      continue;
    const std::string& text = rows_[row].text;
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
      continue;
    // ASCII ignores case; other characters must match byte for byte in UTF-8. The cast matters
    // because tolower is undefined for negative char values.
    if (lower < 0x80 ? std::tolower(static_cast<unsigned char>(text[start])) == lower
                     : text.compare(start, wanted.size(), wanted) == 0)
      return row;
  }
  return -1;
}

SelectPopup::Outcome SelectPopup::MouseMove(int x, int y) {
  Outcome o;
  if (!open_)
    return o;
  o.consumed = true;
  const int row = RowAt(x, y);
  if (!Choosable(row))
    return o;
  // Set before the highlight test, so moving within the highlighted row counts as a drag too and
  // its release chooses.
  dragged_ = true;
  if (row == highlighted_)
    return o;
  highlighted_ = row;
  o.repaint = true;
  return o;
}

SelectPopup::Outcome SelectPopup::MouseButton(int x, int y, bool primary, bool up) {
  Outcome o;
  // Tested before open_, because the caller has normally closed the list by the time this release
  // comes.
  if (up && eat_mouse_up_) {
    eat_mouse_up_ = false;
    o.consumed = true;
    return o;
  }
  if (!open_)
    return o;
  const int row = RowAt(x, y);
  if (!up) {
    o.consumed = true;
    if (row == kOutside) {
      // A press outside closes the list and goes no further, nor does its release.
      o.close = true;
      eat_mouse_up_ = true;
      return o;
    }
    // Holds for each button and also for a press on the border or a disabled row, so that the
    // matching release stays with the list.
    pressed_ = true;
    if (primary && Choosable(row))
      return Highlight(row);
    return o;
  }
  // A release on a row chooses it after a press in the list or a drag from
  // the select into it. The release of a press the page had (the one that
  // opened the list) goes to the page.
  const bool ours = pressed_;
  pressed_ = false;
  if (primary && Choosable(row) && (ours || dragged_)) {
    o.consumed = true;
    o.choose = rows_[row].option;
    return o;
  }
  o.consumed = ours;
  return o;
}

SelectPopup::Outcome SelectPopup::Wheel(int x, int y, int delta_y) {
  Outcome o;
  if (!open_)
    return o;
  if (RowAt(x, y) == kOutside) {
    // The page scrolls under the list, which would no longer be at its select.
    o.close = true;
    return o;
  }
  o.consumed = true;
  // 120 gives 3 rows; 30 would divide to 0 and is raised to 1, so small movements still scroll. A
  // positive delta lowers first_.
  int steps = delta_y / 40;
  if (steps == 0 && delta_y != 0)
    steps = delta_y > 0 ? 1 : -1;
  const int before = first_;
  ScrollTo(first_ - steps);
  o.repaint = first_ != before;
  return o;
}

SelectPopup::Outcome SelectPopup::Key(KeyType type, int key_code, char16_t character, bool alt) {
  Outcome o;
  // Handled before open_ is looked at: the release of Enter or Escape comes after the list has
  // closed.
  if (type == KeyType::kUp) {
    // Releases go where their presses went.
    o.consumed = held_keys_.erase(key_code) > 0;
    if (key_code == closing_key_)
      closing_key_ = 0;
    return o;
  }
  if (!open_) {
    // The character of the key that closed the list would reach the select
    // and open Chromium's own list.
    if (type == KeyType::kChar)
      o.consumed = closing_key_ != 0;
    else
      closing_key_ = 0;
    return o;
  }
  o.consumed = true;
  if (type == KeyType::kChar) {
    // Space and control characters are left out; keys such as space and Enter act on their press
    // below.
    if (character > 0x20 && character != 0x7F)
      return Highlight(TypeAhead(character));
    return o;
  }
  const int total = static_cast<int>(rows_.size());
  // One row less than shows, so a row of the old page stays in view when more than one fits.
  const int page = std::max(1, visible_ - 1);
  const int at = highlighted_;
  // Tab is left out because its press goes to the page, and its release must follow it there.
  if (key_code != 0x09)
    held_keys_.insert(key_code);
  switch (key_code) {
    case 0x28:  // down
    case 0x26:  // up
      if (alt)
        break;
      if (key_code == 0x28)
        return Highlight(at < 0 ? Choosable(0, 1) : Choosable(at + 1, 1));
      return Highlight(at < 0 ? Choosable(total - 1, -1) : Choosable(at - 1, -1));
    case 0x24:  // home
      return Highlight(Choosable(0, 1));
    case 0x23:  // end
      return Highlight(Choosable(total - 1, -1));
    case 0x22: {  // page down
      // With 30 rows, 15 showing and row 20 highlighted, the target is min(29, 34) = 29. If that
      // row cannot be chosen and none after it can, the search turns back.
      const int target = std::min(total - 1, std::max(at, 0) + page);
      const int row = Choosable(target, 1);
      return Highlight(row >= 0 ? row : Choosable(target, -1));
    }
    case 0x21: {  // page up
      const int target = std::max(0, at - page);
      const int row = Choosable(target, -1);
      return Highlight(row >= 0 ? row : Choosable(target, 1));
    }
    case 0x09:  // tab: the list closes and focus moves on in the page
      o.consumed = false;
      o.close = true;
      return o;
    case 0x1B:  // escape
      o.close = true;
      closing_key_ = key_code;
      return o;
    case 0x0D:  // enter
    case 0x20:  // space
    case 0x73:  // F4
      break;
    default:
      return o;
  }
  // Enter, space, F4 and Alt with an arrow take the highlighted row.
  if (Choosable(at))
    o.choose = rows_[at].option;
  else
    o.close = true;
  // Remembered after a choice as well as a plain close, so the character that follows this press
  // does not reach the page.
  closing_key_ = key_code;
  return o;
}

bool SelectPopup::RgbaToBgra(const std::string& rgba, int width, int height, std::vector<uint8_t>* bgra) {
  // Four bytes a pixel: 300 x 200 needs exactly 240000. On failure *bgra is untouched.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
    return false;
  bgra->resize(rgba.size());
  const uint8_t* in = reinterpret_cast<const uint8_t*>(rgba.data());
  uint8_t* out = bgra->data();
  for (size_t i = 0; i < rgba.size(); i += 4) {
    out[i] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i];
    out[i + 3] = in[i + 3];
  }
  return true;
}

}  // namespace kqengine
