// The open list of a drop-down <select> on a Chromium page.
//
// Headless Chromium opens such a list as a widget of its own that no
// screencast frame shows. The backend's helper world keeps Chromium's list
// from opening and reports the select instead (scripts/select_popup.js); this
// class is the list the host sees in its place: where it sits in the view,
// which rows show, which one is highlighted, and what each input event does
// to it. The helper world draws the rows it names (PaintRequest) and sets the
// chosen option. All of it runs on the UI thread.
#ifndef KQ_ENGINE_SRC_CHROMIUM_SELECT_POPUP_H_
#define KQ_ENGINE_SRC_CHROMIUM_SELECT_POPUP_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "include/internal/cef_types_wrappers.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

// One row of the list: an option or the label of an option group.
struct SelectRow {
  std::string text;
  bool group = false;
  bool disabled = false;  // group labels count as disabled
  bool indented = false;  // an option inside a group
  int option = -1;        // the option's index in the select
  int key = 0;            // the helper's number for the option, the same in each report of one opening; 0 for none
};

// What the helper world tells of a select it kept from opening.
struct SelectReport {
  int id = 0;   // the helper's number for this opening
  int rev = 0;  // 0 for the opening; each report of changed options counts on
  std::vector<SelectRow> rows;
  int selected = -1;  // option index
  // The select's box in CSS pixels of the top document's viewport.
  double x = 0, y = 0, width = 0, height = 0;
  double font_size = 13;   // CSS pixels
  double text_width = 0;   // widest row text, CSS pixels
};

// Reads a report; false when it is not one. Sizes and counts are checked,
// rows beyond kMaxSelectRows are dropped.
bool ParseSelectReport(const Json& message, SelectReport* report);
const size_t kMaxSelectRows = 10000;

class SelectPopup {
 public:
  // What one input event did.
  struct Outcome {
    bool consumed = false;  // the page does not get the event
    bool repaint = false;
    bool close = false;     // hidden without a choice
    int choose = -1;        // the option chosen; the list closes
  };
  enum class KeyType { kDown, kUp, kChar };

  // Lays the list out for a view of the given size in pixels, |scale| view
  // pixels to a CSS pixel. False (and closed) when nothing can show.
  bool Open(const SelectReport& report, int view_width, int view_height, double scale);
  // Shows the options of a later report of the open list as they are now:
  // the highlight stays on its option while that is still there, the scroll
  // and a press in progress stay. False (and closed) when nothing can show.
  bool Refresh(const SelectReport& report, int view_width, int view_height, double scale);
  // Forgets the list; events that belong to those it took (the release of a
  // press or key it had, the character of the key that closed it) are still
  // eaten.
  void Close();
  bool is_open() const { return open_; }

  int id() const { return id_; }
  int rev() const { return rev_; }
  // In view pixels.
  const CefRect& rect() const { return rect_; }
  int row_height() const { return row_height_; }
  int border() const { return border_; }
  int first() const { return first_; }
  int visible() const { return visible_; }
  int highlighted() const { return highlighted_; }  // row index, -1 for none
  const std::vector<SelectRow>& rows() const { return rows_; }

  // The row under a point of the view: kOutside, kNoRow (on the border or
  // below the last row), or a row index.
  static const int kOutside = -2;
  static const int kNoRow = -1;
  int RowAt(int x, int y) const;

  // What the helper world draws: size, rows shown, highlight.
  Json PaintRequest() const;

  Outcome MouseMove(int x, int y);
  Outcome MouseButton(int x, int y, bool primary, bool up);
  // |delta_y| positive away from the user, as the engine has it.
  Outcome Wheel(int x, int y, int delta_y);
  // Windows key codes; |alt| for the Alt modifier.
  Outcome Key(KeyType type, int key_code, char16_t character, bool alt);

  // The helper's RGBA pixels as BGRA; false unless they are exactly
  // |width| x |height|.
  static bool RgbaToBgra(const std::string& rgba, int width, int height, std::vector<uint8_t>* bgra);

 private:
  bool Choosable(int row) const;
  // The next choosable row from |row| in |step| direction, |row| itself
  // included; -1 when there is none.
  int Choosable(int row, int step) const;
  Outcome Highlight(int row);
  void ScrollTo(int first);
  void KeepVisible(int row);
  int TypeAhead(char16_t c) const;

  bool open_ = false;
  int id_ = 0;
  int rev_ = 0;
  std::vector<SelectRow> rows_;
  CefRect rect_;
  int row_height_ = 0;
  int border_ = 0;
  int padding_ = 0;
  double scale_ = 1;
  int first_ = 0;
  int visible_ = 0;
  int highlighted_ = -1;
  bool pressed_ = false;       // a button went down inside the list
  bool dragged_ = false;       // the mouse moved over a row since the list opened
  bool eat_mouse_up_ = false;  // the press that closed the list
  std::set<int> held_keys_;    // keys the list took the press of, until released
  int closing_key_ = 0;        // the key that closed the list, until released
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_SELECT_POPUP_H_
