// C++ forms of the API's plain structures.
#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_

#include <cstring>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

// A structure with init/clear/set traits: zeroed on construction, deep-copied
// on copy and its strings freed on destruction.
template <class traits>
class CefStructBase : public traits::struct_type {
 public:
  // Republished so that code holding a wrapper type can name the matching C structure, as Init
  // does for its sizeof.
  typedef typename traits::struct_type struct_type;

  // Init gives a usable empty object: all fields zero, then whatever defaults the traits add on
  // top.
  CefStructBase() : attached_to_(nullptr) { Init(); }
  // An attached object skips the clear because its string fields point at data held by the
  // structure given to AttachTo, and clearing them here would release strings that structure still
  // uses. The destructor is virtual so that deleting through a base pointer also runs the derived
  // part.
  virtual ~CefStructBase() {
    // Only clear what this object owns.
    if (!attached_to_)
      traits::clear(this);
  }

  // The new object gets its own copy of the strings and starts unattached, even when |r| is
  // attached, so it may outlive both |r| and the structure |r| refers to.
  CefStructBase(const CefStructBase& r) {
    // Init has to come before the assignment: the traits' set passes the existing string fields of
    // the target to cef_string_set, which must find zeroes there and not leftover memory.
    Init();
    *this = r;
  }
  // Not explicit, so a plain C structure can be passed where the wrapper is expected; the result
  // is a deep copy.
  CefStructBase(const struct_type& r) {
    Init();
    *this = r;
  }

  // Clears this structure and refers to |source| without copying its data.
  void AttachTo(struct_type& source) {
    // If the object is already attached to another structure, its strings are references to that
    // one's data, so they are dropped without being cleared.
    if (!attached_to_)
      traits::clear(this);
    // Recording the source switches off the clear in the destructor. DetachTo later compares this
    // pointer with its target.
    attached_to_ = &source;
    // With copy false the strings are taken by reference, so |source| must stay alive and keep its
    // strings while this object is in use. Numbers are still copied by value: changing one here
    // does not reach |source| until DetachTo writes it back.
    traits::set(&source, this, false);
  }

  // Moves the data back into the structure this one was attached to.
  void DetachTo(struct_type& target) {
    // A target other than the attached structure may hold strings of its own, which are released
    // before being overwritten. The attached structure is left uncleared, because this object's
    // fields may still point at its strings.
    if (attached_to_ != &target) {
      traits::clear(&target);
    }
    // The fields are handed over by reference, without duplicating the strings.
    traits::set(this, &target, false);
    attached_to_ = nullptr;
    // The fields are zeroed without a traits::clear, since the target now holds the same string
    // pointers and clearing them here would pull the data from under it. The object returns to its
    // default state and can be used again.
    Init();
  }

  // Passes |copy| on to the traits: true duplicates the strings, false refers to those of
  // |source|. It leaves attached_to_ alone, so a reference that the destructor must not clear
  // should be made with AttachTo instead.
  void Set(const struct_type& source, bool copy) { traits::set(&source, this, copy); }

  // The cast picks the overload below, so just the C fields are copied; attached_to_ of |s| is not
  // taken over.
  CefStructBase& operator=(const CefStructBase& s) { return operator=(static_cast<const struct_type&>(s)); }
  CefStructBase& operator=(const struct_type& s) {
    // Assigning an object to itself must do nothing, because setting a string from its own storage
    // could release the text before it is read. Comparing struct_type addresses also catches the
    // case where |s| is the C part of this same object.
    if (static_cast<const struct_type*>(this) != &s)
      Set(s, true);
    return *this;
  }

 protected:
  void Init() {
    // The cast limits the memset to the C part of the object. The wrapper also carries a virtual
    // table pointer and attached_to_, and zeroing from |this| itself would destroy the former.
    std::memset(static_cast<struct_type*>(this), 0, sizeof(struct_type));
    attached_to_ = nullptr;
    // Runs after the memset, so defaults written by the traits, such as a size field, survive.
    traits::init(this);
  }

  // Null while the object is responsible for its own strings; otherwise the structure whose
  // strings it refers to. Not owned.
  struct_type* attached_to_;
};

// Traits for a structure without pointers: plain assignment is already a full copy, so set ignores
// its copy flag, and clear has nothing to free.
struct CefPointTraits {
  typedef cef_point_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefPoint : public CefStructBase<CefPointTraits> {
 public:
  typedef CefStructBase<CefPointTraits> parent;
  CefPoint() : parent() {}
  CefPoint(const cef_point_t& r) : parent(r) {}
  // The parameters hide the inherited fields of the same name, so the values go through Set, whose
  // parameters are named differently.
  CefPoint(int x, int y) : parent() { Set(x, y); }
  // Both coordinates have to be zero or negative: (0, 0) and (-3, -1) are empty, while (5, 0) is
  // not. This differs from CefRect and CefSize, where one such dimension is enough.
  bool IsEmpty() const { return x <= 0 && y <= 0; }
  // Hides the base's Set(source, copy) for callers of CefPoint. Assignment is unaffected, because
  // the base operator calls its own Set, which is not virtual.
  void Set(int x_val, int y_val) { x = x_val, y = y_val; }
};
// Compares the coordinates and ignores attachment. A cef_point_t operand also works, converted
// through the constructor that takes one.
inline bool operator==(const CefPoint& a, const CefPoint& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const CefPoint& a, const CefPoint& b) { return !(a == b); }

struct CefRectTraits {
  typedef cef_rect_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefRect : public CefStructBase<CefRectTraits> {
 public:
  typedef CefStructBase<CefRectTraits> parent;
  CefRect() : parent() {}
  CefRect(const cef_rect_t& r) : parent(r) {}
  CefRect(int x, int y, int width, int height) : parent() { Set(x, y, width, height); }
  // One dimension of zero or less is enough, so a 10 by 0 rectangle is empty wherever it is
  // placed.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  void Set(int x_val, int y_val, int width_val, int height_val) {
    x = x_val, y = y_val, width = width_val, height = height_val;
  }
  // True when the point lies inside; the right and bottom edges are outside.
  bool Contains(int point_x, int point_y) const {
    // With x = 10 and width = 5, the columns 10 to 14 are inside and 15 is not, so two rectangles
    // that share an edge never both contain a point. A zero or negative width or height contains
    // nothing. The sums are computed as int and must fit in one.
    return point_x >= x && point_x < x + width && point_y >= y && point_y < y + height;
  }
  bool Contains(const CefPoint& point) const { return Contains(point.x, point.y); }
};
// Position counts even for empty rectangles: (0, 0, 0, 0) and (5, 5, 0, 0) are both empty yet
// unequal.
inline bool operator==(const CefRect& a, const CefRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CefRect& a, const CefRect& b) { return !(a == b); }

struct CefSizeTraits {
  typedef cef_size_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefSize : public CefStructBase<CefSizeTraits> {
 public:
  typedef CefStructBase<CefSizeTraits> parent;
  CefSize() : parent() {}
  CefSize(const cef_size_t& r) : parent(r) {}
  CefSize(int width, int height) : parent() { Set(width, height); }
  // Same rule as CefRect::IsEmpty: a default-constructed size, 0 by 0, is empty, and so is any
  // size with a negative dimension.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  void Set(int width_val, int height_val) { width = width_val, height = height_val; }
};
inline bool operator==(const CefSize& a, const CefSize& b) {
  return a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CefSize& a, const CefSize& b) { return !(a == b); }

struct CefRangeTraits {
  typedef cef_range_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefRange : public CefStructBase<CefRangeTraits> {
 public:
  typedef CefStructBase<CefRangeTraits> parent;
  CefRange() : parent() {}
  CefRange(const cef_range_t& r) : parent(r) {}
  CefRange(int from, int to) : parent() { Set(from, to); }
  // Stores the ends as given, without ordering or checking them: (5, 2) stays from 5 to 2.
  void Set(int from_val, int to_val) { from = from_val, to = to_val; }
};
inline bool operator==(const CefRange& a, const CefRange& b) { return a.from == b.from && a.to == b.to; }
inline bool operator!=(const CefRange& a, const CefRange& b) { return !(a == b); }

struct CefInsetsTraits {
  typedef cef_insets_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefInsets : public CefStructBase<CefInsetsTraits> {
 public:
  typedef CefStructBase<CefInsetsTraits> parent;
  CefInsets() : parent() {}
  CefInsets(const cef_insets_t& r) : parent(r) {}
  // The order is top, left, bottom, right, unlike the CSS order of top, right, bottom, left.
  // CefInsets(1, 2, 3, 4) has left 2 and right 4.
  CefInsets(int top, int left, int bottom, int right) : parent() { Set(top, left, bottom, right); }
  void Set(int top_val, int left_val, int bottom_val, int right_val) {
    top = top_val, left = left_val, bottom = bottom_val, right = right_val;
  }
};

// The nested rectangle is held by value, so plain assignment copies it along with the flag.
struct CefDraggableRegionTraits {
  typedef cef_draggable_region_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefDraggableRegion : public CefStructBase<CefDraggableRegionTraits> {
 public:
  typedef CefStructBase<CefDraggableRegionTraits> parent;
  CefDraggableRegion() : parent() {}
  CefDraggableRegion(const cef_draggable_region_t& r) : parent(r) {}
  CefDraggableRegion(const cef_rect_t& bounds, bool draggable) : parent() { Set(bounds, draggable); }
  // Takes the C rectangle, so a CefRect can be passed as well. The bool is stored in an int field
  // as 0 or 1.
  void Set(const cef_rect_t& bounds_val, bool draggable_val) {
    bounds = bounds_val, draggable = draggable_val;
  }
};

struct CefScreenInfoTraits {
  typedef cef_screen_info_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefScreenInfo : public CefStructBase<CefScreenInfoTraits> {
 public:
  typedef CefStructBase<CefScreenInfoTraits> parent;
  CefScreenInfo() : parent() {}
  CefScreenInfo(const cef_screen_info_t& r) : parent(r) {}
  CefScreenInfo(float device_scale_factor, int depth, int depth_per_component, bool is_monochrome,
                const CefRect& rect, const CefRect& available_rect)
      : parent() {
    Set(device_scale_factor, depth, depth_per_component, is_monochrome, rect, available_rect);
  }
  void Set(float device_scale_factor_val, int depth_val, int depth_per_component_val,
           bool is_monochrome_val, const CefRect& rect_val, const CefRect& available_rect_val) {
    device_scale_factor = device_scale_factor_val;
    depth = depth_val;
    depth_per_component = depth_per_component_val;
    is_monochrome = is_monochrome_val;
    // The field is a plain cef_rect_t, so the assignment takes the four numbers of the CefRect and
    // leaves its wrapper state behind.
    rect = rect_val;
    available_rect = available_rect_val;
  }
};

struct CefKeyEventTraits {
  typedef cef_key_event_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};
// Built zeroed, and a type of 0 is KEYEVENT_RAWKEYDOWN, so callers sending any other kind of key
// event must set the type themselves.
typedef CefStructBase<CefKeyEventTraits> CefKeyEvent;

struct CefMouseEventTraits {
  typedef cef_mouse_event_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};
// A new event lies at (0, 0) with no modifier flags; callers fill in the fields directly.
typedef CefStructBase<CefMouseEventTraits> CefMouseEvent;

struct CefPopupFeaturesTraits {
  typedef cef_popup_features_t struct_type;
  // Runs after the base has zeroed the structure, so a new object shows the bars by default while
  // xSet, ySet, widthSet and heightSet stay 0, leaving position and size marked as not given.
  // Copying from another structure then overwrites these defaults.
  static inline void init(struct_type* s) {
    s->menuBarVisible = true;
    s->statusBarVisible = true;
    s->toolBarVisible = true;
    s->scrollbarsVisible = true;
  }
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};
typedef CefStructBase<CefPopupFeaturesTraits> CefPopupFeatures;

struct CefSettingsTraits {
  typedef cef_settings_t struct_type;
  // The zeroing in the base also wipes size, so it is filled in here with the size of the C
  // structure, not of the larger C++ wrapper. The remaining fields keep zero, which for
  // log_severity is LOGSEVERITY_DEFAULT.
  static inline void init(struct_type* s) { s->size = sizeof(struct_type); }
  // Has to cover each string field of cef_settings_t. A string added to the structure needs a line
  // here and one in set, or it will leak or be missing from copies.
  static inline void clear(struct_type* s) {
    cef_string_clear(&s->browser_subprocess_path);
    cef_string_clear(&s->cache_path);
    cef_string_clear(&s->user_data_path);
    cef_string_clear(&s->user_agent);
    cef_string_clear(&s->product_version);
    cef_string_clear(&s->locale);
    cef_string_clear(&s->log_file);
    cef_string_clear(&s->javascript_flags);
    cef_string_clear(&s->resources_dir_path);
    cef_string_clear(&s->locales_dir_path);
    cef_string_clear(&s->accept_language_list);
  }
  // Copies field by field because the strings need cef_string_set, which either duplicates or
  // refers to the text depending on |copy|. The size field is left out on purpose of the list: the
  // target keeps the value it already has, so a target that is a raw C structure must have its
  // size set by its owner.
  static inline void set(const struct_type* src, struct_type* target, bool copy) {
    target->single_process = src->single_process;
    target->no_sandbox = src->no_sandbox;
    // The length is passed along with the pointer, so the text does not depend on a terminator to
    // find its end.
    cef_string_set(src->browser_subprocess_path.str, src->browser_subprocess_path.length,
                   &target->browser_subprocess_path, copy);
    target->multi_threaded_message_loop = src->multi_threaded_message_loop;
    target->external_message_pump = src->external_message_pump;
    target->windowless_rendering_enabled = src->windowless_rendering_enabled;
    target->command_line_args_disabled = src->command_line_args_disabled;
    cef_string_set(src->cache_path.str, src->cache_path.length, &target->cache_path, copy);
    cef_string_set(src->user_data_path.str, src->user_data_path.length, &target->user_data_path, copy);
    target->persist_session_cookies = src->persist_session_cookies;
    target->persist_user_preferences = src->persist_user_preferences;
    cef_string_set(src->user_agent.str, src->user_agent.length, &target->user_agent, copy);
    cef_string_set(src->product_version.str, src->product_version.length, &target->product_version, copy);
    cef_string_set(src->locale.str, src->locale.length, &target->locale, copy);
    cef_string_set(src->log_file.str, src->log_file.length, &target->log_file, copy);
    target->log_severity = src->log_severity;
    cef_string_set(src->javascript_flags.str, src->javascript_flags.length, &target->javascript_flags, copy);
    cef_string_set(src->resources_dir_path.str, src->resources_dir_path.length,
                   &target->resources_dir_path, copy);
    cef_string_set(src->locales_dir_path.str, src->locales_dir_path.length, &target->locales_dir_path, copy);
    target->pack_loading_disabled = src->pack_loading_disabled;
    target->remote_debugging_port = src->remote_debugging_port;
    target->uncaught_exception_stack_size = src->uncaught_exception_stack_size;
    target->context_safety_implementation = src->context_safety_implementation;
    target->ignore_certificate_errors = src->ignore_certificate_errors;
    target->enable_net_security_expiration = src->enable_net_security_expiration;
    target->background_color = src->background_color;
    cef_string_set(src->accept_language_list.str, src->accept_language_list.length,
                   &target->accept_language_list, copy);
  }
};
typedef CefStructBase<CefSettingsTraits> CefSettings;

struct CefRequestContextSettingsTraits {
  typedef cef_request_context_settings_t struct_type;
  static inline void init(struct_type* s) { s->size = sizeof(struct_type); }
  static inline void clear(struct_type* s) {
    cef_string_clear(&s->cache_path);
    cef_string_clear(&s->accept_language_list);
  }
  // As with CefSettings, size is not transferred. The two strings follow |copy|; the flags are
  // plain values in either mode.
  static inline void set(const struct_type* src, struct_type* target, bool copy) {
    cef_string_set(src->cache_path.str, src->cache_path.length, &target->cache_path, copy);
    target->persist_session_cookies = src->persist_session_cookies;
    target->persist_user_preferences = src->persist_user_preferences;
    target->ignore_certificate_errors = src->ignore_certificate_errors;
    target->enable_net_security_expiration = src->enable_net_security_expiration;
    cef_string_set(src->accept_language_list.str, src->accept_language_list.length,
                   &target->accept_language_list, copy);
  }
};
typedef CefStructBase<CefRequestContextSettingsTraits> CefRequestContextSettings;

struct CefBrowserSettingsTraits {
  typedef cef_browser_settings_t struct_type;
  // Zero is STATE_DEFAULT for the cef_state_t fields, so a new object leaves those features at
  // their defaults until one is explicitly enabled or disabled.
  static inline void init(struct_type* s) { s->size = sizeof(struct_type); }
  static inline void clear(struct_type* s) {
    cef_string_clear(&s->standard_font_family);
    cef_string_clear(&s->fixed_font_family);
    cef_string_clear(&s->serif_font_family);
    cef_string_clear(&s->sans_serif_font_family);
    cef_string_clear(&s->cursive_font_family);
    cef_string_clear(&s->fantasy_font_family);
    cef_string_clear(&s->default_encoding);
    cef_string_clear(&s->accept_language_list);
  }
  // A new field in cef_browser_settings_t has to be added here by hand; otherwise copies, AttachTo
  // and DetachTo silently drop it. Size is again left as the target has it.
  static inline void set(const struct_type* src, struct_type* target, bool copy) {
    target->windowless_frame_rate = src->windowless_frame_rate;
    cef_string_set(src->standard_font_family.str, src->standard_font_family.length,
                   &target->standard_font_family, copy);
    cef_string_set(src->fixed_font_family.str, src->fixed_font_family.length, &target->fixed_font_family, copy);
    cef_string_set(src->serif_font_family.str, src->serif_font_family.length, &target->serif_font_family, copy);
    cef_string_set(src->sans_serif_font_family.str, src->sans_serif_font_family.length,
                   &target->sans_serif_font_family, copy);
    cef_string_set(src->cursive_font_family.str, src->cursive_font_family.length,
                   &target->cursive_font_family, copy);
    cef_string_set(src->fantasy_font_family.str, src->fantasy_font_family.length,
                   &target->fantasy_font_family, copy);
    target->default_font_size = src->default_font_size;
    target->default_fixed_font_size = src->default_fixed_font_size;
    target->minimum_font_size = src->minimum_font_size;
    target->minimum_logical_font_size = src->minimum_logical_font_size;
    cef_string_set(src->default_encoding.str, src->default_encoding.length, &target->default_encoding, copy);
    target->remote_fonts = src->remote_fonts;
    target->javascript = src->javascript;
    target->javascript_close_windows = src->javascript_close_windows;
    target->javascript_access_clipboard = src->javascript_access_clipboard;
    target->javascript_dom_paste = src->javascript_dom_paste;
    target->plugins = src->plugins;
    target->universal_access_from_file_urls = src->universal_access_from_file_urls;
    target->file_access_from_file_urls = src->file_access_from_file_urls;
    target->web_security = src->web_security;
    target->image_loading = src->image_loading;
    target->image_shrink_standalone_to_fit = src->image_shrink_standalone_to_fit;
    target->text_area_resize = src->text_area_resize;
    target->tab_to_links = src->tab_to_links;
    target->local_storage = src->local_storage;
    target->databases = src->databases;
    target->application_cache = src->application_cache;
    target->webgl = src->webgl;
    target->background_color = src->background_color;
    cef_string_set(src->accept_language_list.str, src->accept_language_list.length,
                   &target->accept_language_list, copy);
  }
};
typedef CefStructBase<CefBrowserSettingsTraits> CefBrowserSettings;

struct CefURLPartsTraits {
  typedef cef_urlparts_t struct_type;
  // Nothing to add: the zeroed structure already holds empty strings, and it has no size field.
  static inline void init(struct_type*) {}
  static inline void clear(struct_type* s) {
    cef_string_clear(&s->spec);
    cef_string_clear(&s->scheme);
    cef_string_clear(&s->username);
    cef_string_clear(&s->password);
    cef_string_clear(&s->host);
    cef_string_clear(&s->port);
    cef_string_clear(&s->origin);
    cef_string_clear(&s->path);
    cef_string_clear(&s->query);
  }
  // All the parts are strings, so with copy false the target is nothing but references into |src|
  // and is valid only as long as those strings are.
  static inline void set(const struct_type* src, struct_type* target, bool copy) {
    cef_string_set(src->spec.str, src->spec.length, &target->spec, copy);
    cef_string_set(src->scheme.str, src->scheme.length, &target->scheme, copy);
    cef_string_set(src->username.str, src->username.length, &target->username, copy);
    cef_string_set(src->password.str, src->password.length, &target->password, copy);
    cef_string_set(src->host.str, src->host.length, &target->host, copy);
    cef_string_set(src->port.str, src->port.length, &target->port, copy);
    cef_string_set(src->origin.str, src->origin.length, &target->origin, copy);
    cef_string_set(src->path.str, src->path.length, &target->path, copy);
    cef_string_set(src->query.str, src->query.length, &target->query, copy);
  }
};
typedef CefStructBase<CefURLPartsTraits> CefURLParts;

struct CefTimeTraits {
  typedef cef_time_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};

class CefTime : public CefStructBase<CefTimeTraits> {
 public:
  typedef CefStructBase<CefTimeTraits> parent;
  // Zeroed fields are not a real date, since month and day_of_month start at 1. Set a time before
  // converting or comparing.
  CefTime() : parent() {}
  CefTime(const cef_time_t& r) : parent(r) {}
  // Explicit, like the double form below, so a bare number does not turn into a time by accident.
  // Where time_t is not int, a plain int argument is ambiguous between the two and needs a cast.
  explicit CefTime(time_t r) : parent() { SetTimeT(r); }
  explicit CefTime(double r) : parent() { SetDoubleT(r); }

  void SetTimeT(time_t r) { cef_time_from_timet(r, this); }
  time_t GetTimeT() const {
    // Gives a defined result if the conversion fails without writing. The status is not passed on,
    // and 0 is also the epoch itself, so callers cannot tell the two apart from the result.
    time_t time = 0;
    cef_time_to_timet(this, &time);
    return time;
  }
  // Seconds since the epoch with fractions.
  void SetDoubleT(double r) { cef_time_from_doublet(r, this); }
  double GetDoubleT() const {
    // Starts at 0 for the same reason as in GetTimeT.
    double time = 0;
    cef_time_to_doublet(this, &time);
    return time;
  }
  void Now() { cef_time_now(this); }
  // Milliseconds from |other| to this time.
  long long Delta(const CefTime& other) {
    long long delta = 0;
    cef_time_delta(this, &other, &delta);
    return delta;
  }
};

struct CefCookieTraits {
  typedef cef_cookie_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type* s) {
    cef_string_clear(&s->name);
    cef_string_clear(&s->value);
    cef_string_clear(&s->domain);
    cef_string_clear(&s->path);
  }
  // Strings follow |copy|, while the three times are plain structures copied by value. The expires
  // field is copied even when has_expires is 0, so readers should check has_expires first.
  static inline void set(const struct_type* src, struct_type* target, bool copy) {
    cef_string_set(src->name.str, src->name.length, &target->name, copy);
    cef_string_set(src->value.str, src->value.length, &target->value, copy);
    cef_string_set(src->domain.str, src->domain.length, &target->domain, copy);
    cef_string_set(src->path.str, src->path.length, &target->path, copy);
    target->secure = src->secure;
    target->httponly = src->httponly;
    target->creation = src->creation;
    target->last_access = src->last_access;
    target->has_expires = src->has_expires;
    target->expires = src->expires;
  }
};
typedef CefStructBase<CefCookieTraits> CefCookie;

// The pixel buffer is borrowed: set copies the pointer and clear does not free it. Copies
// therefore share the same pixels, and whoever supplied the buffer must keep it alive while any of
// them is in use.
struct CefCursorInfoTraits {
  typedef cef_cursor_info_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};
typedef CefStructBase<CefCursorInfoTraits> CefCursorInfo;

struct CefCompositionUnderlineTraits {
  typedef cef_composition_underline_t struct_type;
  static inline void init(struct_type*) {}
  static inline void clear(struct_type*) {}
  static inline void set(const struct_type* src, struct_type* target, bool) { *target = *src; }
};
// A new underline has colour 0, whose alpha byte is 0 and which is thus fully transparent. Opaque
// black, for example, is 0xFF000000.
typedef CefStructBase<CefCompositionUnderlineTraits> CefCompositionUnderline;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
