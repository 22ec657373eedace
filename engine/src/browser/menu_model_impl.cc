// Context-menu model: an ordered list of items, each optionally holding a sub-menu.
// Methods that take a command id act on the first item of this level with that id.
#include <array>
#include <vector>

#include "include/cef_menu_model.h"

namespace kqengine {
namespace {

// The id of each inserted separator. GetCommandIdAt returns the same value for an index outside
// the menu, so a caller that must tell the two apart compares the index with GetCount or asks
// GetTypeAt.
const int kSeparatorId = -1;

// Calls by command id are turned into calls by index through GetIndexOf, and the index versions do
// the range check, so an id that is not found arrives there as -1. Everything that adds an item
// ends in Insert. Nothing here locks, so callers must not use one model from two threads at once.
class MenuModelImpl : public CefMenuModel {
 public:
  MenuModelImpl(CefRefPtr<CefMenuModelDelegate> delegate, bool is_submenu)
      : delegate_(delegate), is_submenu_(is_submenu) {}

  bool IsSubMenu() override { return is_submenu_; }
  // Drops the items only; the menu's default colours and font list stay. A sub-menu that a caller
  // still references outlives its item.
  bool Clear() override {
    items_.clear();
    return true;
  }
  int GetCount() override { return static_cast<int>(items_.size()); }
  // The Add methods pass the current count as the index, which Insert accepts as the place after
  // the last item.
  bool AddSeparator() override { return InsertSeparatorAt(GetCount()); }
  bool AddItem(int command_id, const CefString& label) override {
    return InsertItemAt(GetCount(), command_id, label);
  }
  bool AddCheckItem(int command_id, const CefString& label) override {
    return InsertCheckItemAt(GetCount(), command_id, label);
  }
  bool AddRadioItem(int command_id, const CefString& label, int group_id) override {
    return InsertRadioItemAt(GetCount(), command_id, label, group_id);
  }
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) override {
    return InsertSubMenuAt(GetCount(), command_id, label);
  }
  bool InsertSeparatorAt(int index) override {
    return Insert(index, Item(MENUITEMTYPE_SEPARATOR, kSeparatorId, CefString(), -1));
  }
  bool InsertItemAt(int index, int command_id, const CefString& label) override {
    return Insert(index, Item(MENUITEMTYPE_COMMAND, command_id, label, -1));
  }
  bool InsertCheckItemAt(int index, int command_id, const CefString& label) override {
    return Insert(index, Item(MENUITEMTYPE_CHECK, command_id, label, -1));
  }
  bool InsertRadioItemAt(int index, int command_id, const CefString& label, int group_id) override {
    return Insert(index, Item(MENUITEMTYPE_RADIO, command_id, label, group_id));
  }
  // Returns the new, empty sub-menu for the caller to fill, or null when the index is refused; in
  // that case the model made here is freed with its last reference.
  CefRefPtr<CefMenuModel> InsertSubMenuAt(int index, int command_id, const CefString& label) override {
    Item item(MENUITEMTYPE_SUBMENU, command_id, label, -1);
    // The sub-menu gets the same delegate as its parent and reports true from IsSubMenu.
    item.submenu = new MenuModelImpl(delegate_, true);
    CefRefPtr<CefMenuModel> sub = item.submenu;
    // The list stores a copy of the item, but both copies reference one model, so entries added
    // later through the returned pointer show up in this menu.
    if (!Insert(index, item)) return nullptr;
    return sub;
  }
  // Removes one item per call, so duplicates of an id need repeated calls. An unknown id gives
  // index -1, which RemoveAt refuses.
  bool Remove(int command_id) override { return RemoveAt(GetIndexOf(command_id)); }
  bool RemoveAt(int index) override {
    if (!Valid(index)) return false;
    items_.erase(items_.begin() + index);
    return true;
  }
  // Searches this level only, not the sub-menus. With the ids 5, -1, 7, 5 a search for 5 gives 0,
  // and a search for -1 gives the separator at 1.
  int GetIndexOf(int command_id) override {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].command_id == command_id) return static_cast<int>(i);
    return -1;
  }
  int GetCommandIdAt(int index) override { return Valid(index) ? items_[index].command_id : kSeparatorId; }
  // Ids are not checked for uniqueness. If an earlier item already has the new id, calls by id
  // reach that one and this item can be reached by index only.
  bool SetCommandIdAt(int index, int command_id) override {
    if (!Valid(index)) return false;
    items_[index].command_id = command_id;
    return true;
  }
  CefString GetLabel(int command_id) override { return GetLabelAt(GetIndexOf(command_id)); }
  CefString GetLabelAt(int index) override { return Valid(index) ? items_[index].label : CefString(); }
  bool SetLabel(int command_id, const CefString& label) override {
    return SetLabelAt(GetIndexOf(command_id), label);
  }
  bool SetLabelAt(int index, const CefString& label) override {
    if (!Valid(index)) return false;
    items_[index].label = label;
    return true;
  }
  MenuItemType GetType(int command_id) override { return GetTypeAt(GetIndexOf(command_id)); }
  // MENUITEMTYPE_NONE marks an index outside the menu; no item inserted here has that type.
  MenuItemType GetTypeAt(int index) override { return Valid(index) ? items_[index].type : MENUITEMTYPE_NONE; }
  int GetGroupId(int command_id) override { return GetGroupIdAt(GetIndexOf(command_id)); }
  int GetGroupIdAt(int index) override { return Valid(index) ? items_[index].group_id : -1; }
  bool SetGroupId(int command_id, int group_id) override {
    return SetGroupIdAt(GetIndexOf(command_id), group_id);
  }
  bool SetGroupIdAt(int index, int group_id) override {
    if (!Valid(index)) return false;
    items_[index].group_id = group_id;
    return true;
  }
  CefRefPtr<CefMenuModel> GetSubMenu(int command_id) override { return GetSubMenuAt(GetIndexOf(command_id)); }
  // Null both for an index outside the menu and for an item that is not a sub-menu.
  CefRefPtr<CefMenuModel> GetSubMenuAt(int index) override {
    return Valid(index) ? items_[index].submenu : nullptr;
  }
  bool IsVisible(int command_id) override { return IsVisibleAt(GetIndexOf(command_id)); }
  // False can mean hidden or not there at all; the enabled, checked and accelerator queries answer
  // a missing item the same way.
  bool IsVisibleAt(int index) override { return Valid(index) && items_[index].visible; }
  bool SetVisible(int command_id, bool visible) override { return SetVisibleAt(GetIndexOf(command_id), visible); }
  bool SetVisibleAt(int index, bool visible) override {
    if (!Valid(index)) return false;
    items_[index].visible = visible;
    return true;
  }
  bool IsEnabled(int command_id) override { return IsEnabledAt(GetIndexOf(command_id)); }
  bool IsEnabledAt(int index) override { return Valid(index) && items_[index].enabled; }
  bool SetEnabled(int command_id, bool enabled) override { return SetEnabledAt(GetIndexOf(command_id), enabled); }
  bool SetEnabledAt(int index, bool enabled) override {
    if (!Valid(index)) return false;
    items_[index].enabled = enabled;
    return true;
  }
  bool IsChecked(int command_id) override { return IsCheckedAt(GetIndexOf(command_id)); }
  bool IsCheckedAt(int index) override { return Valid(index) && items_[index].checked; }
  bool SetChecked(int command_id, bool checked) override { return SetCheckedAt(GetIndexOf(command_id), checked); }
  // Changes this one item whatever its type; other radio items with the same group id keep their
  // state.
  bool SetCheckedAt(int index, bool checked) override {
    if (!Valid(index)) return false;
    items_[index].checked = checked;
    return true;
  }
  bool HasAccelerator(int command_id) override { return HasAcceleratorAt(GetIndexOf(command_id)); }
  bool HasAcceleratorAt(int index) override { return Valid(index) && items_[index].has_accelerator; }
  bool SetAccelerator(int command_id, int key_code, bool shift_pressed, bool ctrl_pressed,
                      bool alt_pressed) override {
    return SetAcceleratorAt(GetIndexOf(command_id), key_code, shift_pressed, ctrl_pressed, alt_pressed);
  }
  bool SetAcceleratorAt(int index, int key_code, bool shift_pressed, bool ctrl_pressed,
                        bool alt_pressed) override {
    if (!Valid(index)) return false;
    Item& item = items_[index];
    item.has_accelerator = true;
    item.key_code = key_code;
    item.shift = shift_pressed;
    item.ctrl = ctrl_pressed;
    item.alt = alt_pressed;
    return true;
  }
  bool RemoveAccelerator(int command_id) override { return RemoveAcceleratorAt(GetIndexOf(command_id)); }
  // Clearing the flag is enough: the old key stays stored, but GetAcceleratorAt looks at the flag
  // first.
  bool RemoveAcceleratorAt(int index) override {
    if (!Valid(index)) return false;
    items_[index].has_accelerator = false;
    return true;
  }
  bool GetAccelerator(int command_id, int& key_code, bool& shift_pressed, bool& ctrl_pressed,
                      bool& alt_pressed) override {
    return GetAcceleratorAt(GetIndexOf(command_id), key_code, shift_pressed, ctrl_pressed, alt_pressed);
  }
  bool GetAcceleratorAt(int index, int& key_code, bool& shift_pressed, bool& ctrl_pressed,
                        bool& alt_pressed) override {
    // On false the output arguments are left as the caller set them.
    if (!Valid(index) || !items_[index].has_accelerator) return false;
    const Item& item = items_[index];
    key_code = item.key_code;
    shift_pressed = item.shift;
    ctrl_pressed = item.ctrl;
    alt_pressed = item.alt;
    return true;
  }
  // Index -1 (or a command id that is not found) stands for the menu's default colours.
  bool SetColor(int command_id, cef_menu_color_type_t color_type, cef_color_t color) override {
    return SetColorAt(GetIndexOf(command_id), color_type, color);
  }
  bool SetColorAt(int index, cef_menu_color_type_t color_type, cef_color_t color) override {
    Colors* colors = ColorsAt(index, color_type);
    if (!colors) return false;
    (*colors)[color_type] = color;
    return true;
  }
  bool GetColor(int command_id, cef_menu_color_type_t color_type, cef_color_t& color) override {
    return GetColorAt(GetIndexOf(command_id), color_type, color);
  }
  // Reads the item's own colour without falling back to the menu's default: after a colour is set
  // at index -1 only, index 0 still gives 0.
  bool GetColorAt(int index, cef_menu_color_type_t color_type, cef_color_t& color) override {
    Colors* colors = ColorsAt(index, color_type);
    if (!colors) return false;
    color = (*colors)[color_type];
    return true;
  }
  bool SetFontList(int command_id, const CefString& font_list) override {
    return SetFontListAt(GetIndexOf(command_id), font_list);
  }
  bool SetFontListAt(int index, const CefString& font_list) override {
    // Tested before Valid, which would refuse -1. As with colours, an id that is not found
    // therefore sets the menu's default font list.
    if (index == -1) {
      font_list_ = font_list;
      return true;
    }
    if (!Valid(index)) return false;
    items_[index].font_list = font_list;
    return true;
  }

 private:
  struct Item {
    Item(MenuItemType t, int id, const CefString& l, int group)
        : type(t), command_id(id), label(l), group_id(group) {}
    MenuItemType type;
    int command_id;
    CefString label;
    int group_id;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool has_accelerator = false;
    int key_code = 0;
    bool shift = false, ctrl = false, alt = false;
    CefRefPtr<CefMenuModel> submenu;
    // The empty braces zero the array, so a colour that was never set reads as 0.
    std::array<cef_color_t, CEF_MENU_COLOR_COUNT> colors{};
    CefString font_list;
  };
  using Colors = std::array<cef_color_t, CEF_MENU_COLOR_COUNT>;

  // The pointer leads into items_ or colors_. One into items_ is good only until items are
  // inserted or removed, so callers use it at once and do not keep it.
  Colors* ColorsAt(int index, cef_menu_color_type_t color_type) {
    // The type is used as an array index by the callers, so it is checked here for items and
    // defaults alike.
    if (color_type < 0 || color_type >= CEF_MENU_COLOR_COUNT) return nullptr;
    if (index == -1) return &colors_;
    return Valid(index) ? &items_[index].colors : nullptr;
  }

  // With three items 0 to 2 pass; -1 and 3 do not.
  bool Valid(int index) const { return index >= 0 && index < static_cast<int>(items_.size()); }
  bool Insert(int index, const Item& item) {
    // Unlike Valid this allows an index equal to the size, which appends: with three items 0 to 3
    // are accepted. Items at or after the index move up by one.
    if (index < 0 || index > static_cast<int>(items_.size())) return false;
    items_.insert(items_.begin() + index, item);
    return true;
  }

  CefRefPtr<CefMenuModelDelegate> delegate_;
  const bool is_submenu_;
  std::vector<Item> items_;
  Colors colors_{};
  CefString font_list_;
  // Supplies the reference count behind CefRefPtr. The object deletes itself with the last
  // reference, so it must be created with new.
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

}  // namespace
}  // namespace kqengine

// Makes a top-level menu; sub-menus come from InsertSubMenuAt instead.
CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate) {
  return new kqengine::MenuModelImpl(delegate, false);
}
