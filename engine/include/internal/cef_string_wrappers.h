// C++ wrapper around the C string structures.
#ifndef CEF_INCLUDE_INTERNAL_CEF_STRING_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_STRING_WRAPPERS_H_

#include <cstring>
#include <string>

#include "include/base/cef_string16.h"
#include "include/internal/cef_string_types.h"

// Traits of the UTF-16 string: the one string form this API uses.
struct CefStringTraitsUTF16 {
  typedef char16 char_type;
  typedef cef_string_utf16_t struct_type;
  typedef cef_string_userfree_utf16_t userfree_struct_type;

  static inline void clear(struct_type* s) { cef_string_utf16_clear(s); }
  static inline int set(const char_type* src, size_t src_size, struct_type* output, int copy) {
    return cef_string_utf16_set(src, src_size, output, copy);
  }
  static inline int compare(const struct_type* s1, const struct_type* s2) {
    return cef_string_utf16_cmp(s1, s2);
  }
  static inline userfree_struct_type userfree_alloc() { return cef_string_userfree_utf16_alloc(); }
  static inline void userfree_free(userfree_struct_type ufs) { cef_string_userfree_utf16_free(ufs); }

  static inline bool from_ascii(const char* str, size_t len, struct_type* s) {
    return cef_string_ascii_to_utf16(str, len, s) ? true : false;
  }
  // The result of the conversion is not checked: invalid UTF-16 is replaced by U+FFFD, so there is
  // still text to return.
  static inline std::string to_string(const struct_type* s) {
    cef_string_utf8_t cstr;
    // Zeroed so that the structure starts with no data and no dtor, which leaves the final clear
    // nothing to free if the conversion stores nothing.
    std::memset(&cstr, 0, sizeof(cstr));
    cef_string_utf16_to_utf8(s->str, s->length, &cstr);
    std::string str;
    if (cstr.length > 0)
      str = std::string(cstr.str, cstr.length);
    // Comes after the copy into |str|, since it frees the converted buffer.
    cef_string_utf8_clear(&cstr);
    return str;
  }
  static inline bool from_string(const std::string& str, struct_type* s) {
    return cef_string_utf8_to_utf16(str.data(), str.length(), s) ? true : false;
  }
  // Lengths can change here: where wchar_t has 32 bits, as on Linux, a surrogate pair of two
  // UTF-16 units becomes one wchar_t.
  static inline std::wstring to_wstring(const struct_type* s) {
    cef_string_wide_t cstr;
    std::memset(&cstr, 0, sizeof(cstr));
    cef_string_utf16_to_wide(s->str, s->length, &cstr);
    std::wstring str;
    if (cstr.length > 0)
      str = std::wstring(cstr.str, cstr.length);
    cef_string_wide_clear(&cstr);
    return str;
  }
  static inline bool from_wstring(const std::wstring& str, struct_type* s) {
    return cef_string_wide_to_utf16(str.data(), str.length(), s) ? true : false;
  }
  static inline base::string16 to_string16(const struct_type* s) {
    // A std string must not be built from a null pointer, so an unset buffer is replaced by an
    // empty literal.
    return base::string16(s->str ? s->str : u"", s->length);
  }
  static inline bool from_string16(const base::string16& str, struct_type* s) {
    // Always copies, because the caller's string may be a temporary.
    return cef_string_utf16_set(str.data(), str.length(), s, 1) ? true : false;
  }
};

// A string that either owns its structure or refers to one owned elsewhere.
template <class traits>
class CefStringBase {
 public:
  typedef typename traits::char_type char_type;
  typedef typename traits::struct_type struct_type;
  typedef typename traits::userfree_struct_type userfree_struct_type;

  // The unset state: nothing is allocated until text is stored, and c_str() returns null rather
  // than an empty literal.
  CefStringBase() : string_(nullptr), owner_(false) {}
  // Always a deep copy, even if |str| only refers to its data, so the new string does not depend
  // on the lifetime of the source.
  CefStringBase(const CefStringBase& str) : string_(nullptr), owner_(false) {
    FromString(str.c_str(), str.length(), true);
  }
  // Only an owned structure can be taken over. One that is merely referred to belongs to someone
  // else, so its text is copied and |str| stays as it was.
  CefStringBase(CefStringBase&& str) noexcept : string_(nullptr), owner_(false) {
    if (str.owner_) {
      string_ = str.string_;
      owner_ = true;
      str.string_ = nullptr;
      str.owner_ = false;
    } else {
      FromString(str.c_str(), str.length(), true);
    }
  }
  // Narrow text is read as UTF-8.
  CefStringBase(const std::string& src) : string_(nullptr), owner_(false) { FromString(src); }
  CefStringBase(const char* src) : string_(nullptr), owner_(false) {
    if (src)
      FromString(std::string(src));
  }
  CefStringBase(const std::wstring& src) : string_(nullptr), owner_(false) { FromWString(src); }
  CefStringBase(const wchar_t* src) : string_(nullptr), owner_(false) {
    if (src)
      FromWString(std::wstring(src));
  }
  CefStringBase(const base::string16& src) : string_(nullptr), owner_(false) {
    FromString16(src);
  }
  CefStringBase(const char16* src) : string_(nullptr), owner_(false) {
    if (src)
      FromString16(base::string16(src));
  }
  // Copies |src_len| code units, or refers to them when |copy| is false.
  CefStringBase(const char_type* src, size_t src_len, bool copy)
      : string_(nullptr), owner_(false) {
    // Empty input leaves the string unset. With |copy| false this object still owns the structure
    // but not the characters, so |src| must outlive it or its next assignment.
    if (src && src_len > 0)
      FromString(src, src_len, copy);
  }
  // Refers to an existing structure without owning it; assignments write
  // into that structure. The structure must outlive this object.
  CefStringBase(struct_type* src) : string_(src), owner_(false) {}
  // Copies the contents of an existing structure.
  CefStringBase(const struct_type* src) : string_(nullptr), owner_(false) {
    if (src)
      FromString(src->str, src->length, true);
  }

  virtual ~CefStringBase() { ClearAndFree(); }

  // Use together with length(): the result may be null, and a buffer that is only referenced need
  // not end with a zero.
  const char_type* c_str() const { return (string_ ? string_->str : nullptr); }
  size_t length() const { return (string_ ? string_->length : 0); }
  size_t size() const { return length(); }
  bool empty() const { return (string_ == nullptr || string_->length == 0); }

  // Empty strings are settled first, so traits::compare gets two non-null structures. Unset and
  // zero-length count as equal: unset against "" gives 0, unset against "a" gives -1.
  int compare(const CefStringBase& str) const {
    if (empty() && str.empty())
      return 0;
    if (empty())
      return -1;
    if (str.empty())
      return 1;
    return traits::compare(string_, str.GetStruct());
  }

  // Frees the text but keeps the structure, so a string that refers to an external structure stays
  // bound to it.
  void clear() {
    if (string_)
      traits::clear(string_);
  }

  // Exchanges pointers and ownership together, so no text is copied and an external structure
  // keeps its contents.
  void swap(CefStringBase& str) {
    struct_type* tmp_string = string_;
    bool tmp_owner = owner_;
    string_ = str.string_;
    owner_ = str.owner_;
    str.string_ = tmp_string;
    str.owner_ = tmp_owner;
  }

  bool IsOwner() const { return owner_; }
  const struct_type* GetStruct() const { return string_; }
  // Allocates when unset, so a C function that writes its result always gets a structure. Existing
  // contents are left in place.
  struct_type* GetWritableStruct() {
    AllocIfNeeded();
    return string_;
  }

  void ClearAndFree() {
    if (!string_)
      return;
    // An owned structure is cleared before it is deleted, as the delete alone would not free the
    // characters. A referenced one is only forgotten, with its contents untouched.
    if (owner_) {
      clear();
      delete string_;
    }
    string_ = nullptr;
    owner_ = false;
  }

  // Takes the structure; frees it later only when |owner| is true.
  void Attach(struct_type* str, bool owner) {
    // With |owner| true, |str| must have been created with new, because it is later released with
    // delete.
    ClearAndFree();
    string_ = str;
    owner_ = owner;
  }

  // Takes the contents of a user-free structure and frees the structure.
  void AttachToUserFree(userfree_struct_type str) {
    // Runs before the null check, so a null |str| still leaves a structure behind, with any
    // earlier text unchanged.
    AllocIfNeeded();
    if (!str)
      return;
    clear();
    // Copies pointer, length and dtor, which moves ownership of the characters. Zeroing the source
    // next keeps userfree_free from releasing characters that now belong here.
    std::memcpy(string_, str, sizeof(struct_type));
    std::memset(str, 0, sizeof(struct_type));
    traits::userfree_free(str);
  }

  // Moves the contents into |str|; this string becomes empty.
  void Detach(struct_type* str) {
    if (!str)
      return;
    AllocIfNeeded();
    // Overwrites |str| without freeing what it held, so the caller must pass an empty structure.
    // If this string refers to an external structure, the zeroing below empties that one too.
    std::memcpy(str, string_, sizeof(struct_type));
    std::memset(string_, 0, sizeof(struct_type));
    ClearAndFree();
  }

  // Moves the contents into a new user-free structure for the caller to free.
  userfree_struct_type DetachToUserFree() {
    // An empty string is returned as null, so the receiver must treat null as empty text.
    if (empty())
      return nullptr;
    userfree_struct_type str = traits::userfree_alloc();
    std::memcpy(str, string_, sizeof(struct_type));
    std::memset(string_, 0, sizeof(struct_type));
    ClearAndFree();
    return str;
  }

  bool FromString(const char_type* src, size_t src_len, bool copy) {
    // Empty input counts as success and allocates nothing; a structure already present is cleared
    // and kept.
    if (src == nullptr || src_len == 0) {
      clear();
      return true;
    }
    AllocIfNeeded();
    return traits::set(src, src_len, string_, copy) ? true : false;
  }

  // The length comes from strlen, so the text ends at the first zero byte.
  bool FromASCII(const char* str) {
    size_t len = str ? std::strlen(str) : 0;
    if (len == 0) {
      clear();
      return true;
    }
    AllocIfNeeded();
    return traits::from_ascii(str, len, string_);
  }

  std::string ToString() const {
    if (empty())
      return std::string();
    return traits::to_string(string_);
  }
  // False does not mean that nothing was stored: invalid UTF-8 is replaced by U+FFFD and the
  // converted text is kept.
  bool FromString(const std::string& str) {
    if (str.empty()) {
      clear();
      return true;
    }
    AllocIfNeeded();
    return traits::from_string(str, string_);
  }

  std::wstring ToWString() const {
    if (empty())
      return std::wstring();
    return traits::to_wstring(string_);
  }
  bool FromWString(const std::wstring& str) {
    if (str.empty()) {
      clear();
      return true;
    }
    AllocIfNeeded();
    return traits::from_wstring(str, string_);
  }

  base::string16 ToString16() const {
    if (empty())
      return base::string16();
    return traits::to_string16(string_);
  }
  bool FromString16(const base::string16& str) {
    if (str.empty()) {
      clear();
      return true;
    }
    AllocIfNeeded();
    return traits::from_string16(str, string_);
  }

  // The order follows code unit values, not language rules: "Z" (0x5A) sorts before "a" (0x61).
  bool operator<(const CefStringBase& str) const { return (compare(str) < 0); }
  bool operator<=(const CefStringBase& str) const { return (compare(str) <= 0); }
  bool operator>(const CefStringBase& str) const { return (compare(str) > 0); }
  bool operator>=(const CefStringBase& str) const { return (compare(str) >= 0); }
  bool operator==(const CefStringBase& str) const { return (compare(str) == 0); }
  bool operator!=(const CefStringBase& str) const { return (compare(str) != 0); }

  // Assigns text, not identity: if this string refers to an external structure, the text is
  // written into it and the binding stays.
  CefStringBase& operator=(const CefStringBase& str) {
    if (this != &str)
      FromString(str.c_str(), str.length(), true);
    return *this;
  }
  CefStringBase& operator=(CefStringBase&& str) noexcept {
    if (this == &str)
      return *this;
    // Takes over the pointer only if |str| owns it and this string is not bound to an external
    // structure. For a string bound to a structure s, string_ is set and owner_ is false, so the
    // text is copied into s; replacing the pointer would leave s with its old value.
    if (str.owner_ && !(string_ && !owner_)) {
      ClearAndFree();
      string_ = str.string_;
      owner_ = true;
      str.string_ = nullptr;
      str.owner_ = false;
    } else {
      FromString(str.c_str(), str.length(), true);
    }
    return *this;
  }
  operator std::string() const { return ToString(); }
  CefStringBase& operator=(const std::string& str) {
    FromString(str);
    return *this;
  }
  CefStringBase& operator=(const char* str) {
    // Null is assigned as empty text, since a std::string cannot be built from a null pointer.
    FromString(std::string(str ? str : ""));
    return *this;
  }
  operator std::wstring() const { return ToWString(); }
  CefStringBase& operator=(const std::wstring& str) {
    FromWString(str);
    return *this;
  }
  CefStringBase& operator=(const wchar_t* str) {
    FromWString(std::wstring(str ? str : L""));
    return *this;
  }
  operator base::string16() const { return ToString16(); }
  CefStringBase& operator=(const base::string16& str) {
    FromString16(str);
    return *this;
  }
  CefStringBase& operator=(const char16* str) {
    FromString16(base::string16(str ? str : u""));
    return *this;
  }

 private:
  // Acts only when unset, so a referenced structure is written in place and never replaced. The
  // zeroed dtor tells a later set or clear that there is nothing to free yet.
  void AllocIfNeeded() {
    if (string_ == nullptr) {
      string_ = new struct_type;
      std::memset(string_, 0, sizeof(struct_type));
      owner_ = true;
    }
  }

  // Null while unset; otherwise a structure owned here or one that belongs to someone else, as
  // owner_ tells.
  struct_type* string_;
  // Covers the structure only. Whether the characters are owned is recorded in the structure's
  // dtor.
  bool owner_;
};

typedef CefStringBase<CefStringTraitsUTF16> CefStringUTF16;

#endif  // CEF_INCLUDE_INTERNAL_CEF_STRING_WRAPPERS_H_
