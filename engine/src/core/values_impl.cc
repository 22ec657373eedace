// Structured values. Containers keep their children as counted references with an
// owner mark: a child that is already held elsewhere (or would close a cycle) is
// copied on insertion, so a tree never shares or contains itself.
#include "src/core/values_impl.h"

#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kqengine {
namespace {

// Declared ahead of Slot because the types are recursive: a slot may hold a counted pointer to a
// container, and the containers in turn hold slots.
class BinaryImpl;
class DictImpl;
class ListImpl;

// The upward link of a tree. References run downward and are counted, while owner is a plain
// pointer to the containing dictionary or list, so parent and child never keep each other alive.
// Because it is not counted, a container has to clear it in each child it lets go, its own
// destruction included; otherwise a child still held from outside would point at freed memory. A
// null owner means the object is a root or free-standing.
struct Ownable {
  const Ownable* owner = nullptr;
  // Set through SetReadOnlyTree and not carried over by copying, so the copy of a read-only tree
  // can be changed.
  bool read_only = false;
};

using Slot = std::variant<std::monostate, bool, int, double, std::string,
                          CefRefPtr<BinaryImpl>, CefRefPtr<DictImpl>, CefRefPtr<ListImpl>>;

// The case numbers are the positions of the alternatives in Slot. Reordering or inserting an
// alternative means changing this switch and the one in SlotsEqual with it, since the compiler
// will not notice a shifted number.
CefValueType TypeOf(const Slot& s) {
  switch (s.index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    case 5: return VTYPE_BINARY;
    case 6: return VTYPE_DICTIONARY;
    case 7: return VTYPE_LIST;
  }
  // Reached when the variant holds no value at all, which can happen after an exception during
  // assignment; index() is then variant_npos.
  return VTYPE_INVALID;
}

// An immutable block of bytes: nothing changes bytes_ after construction. It still carries an
// owner so that it follows the same adopt-or-copy rule as the containers.
class BinaryImpl : public CefBinaryValue, public Ownable {
 public:
  explicit BinaryImpl(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  bool IsValid() override { return true; }
  bool IsOwned() override { return owner != nullptr; }
  bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) override;
  CefRefPtr<CefBinaryValue> Copy() override { return CopyImpl(); }
  size_t GetSize() override { return bytes_.size(); }
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) override {
    // An offset equal to the size already counts as past the end. This check also keeps the
    // subtraction below from wrapping around.
    if (!buffer || buffer_size == 0 || data_offset >= bytes_.size()) return 0;
    // Copies no more than what is left after the offset: with 10 bytes stored, offset 8 and a
    // buffer of 4, n is 2, and the caller learns of the short read from the return value.
    size_t n = std::min(buffer_size, bytes_.size() - data_offset);
    std::memcpy(buffer, bytes_.data() + data_offset, n);
    return n;
  }
  // The copy starts without an owner; DeepCopy sets one when the copy goes into a container.
  CefRefPtr<BinaryImpl> CopyImpl() const { return new BinaryImpl(bytes_); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  IMPLEMENT_REFCOUNTING(BinaryImpl);
};

// Operations on slots shared by both containers and by CefValue.
bool SlotsEqual(const Slot& a, const Slot& b);
Slot DeepCopy(const Slot& s, const Ownable* new_owner, bool exclude_empty_children);
bool IsEmptyContainer(const Slot& s);
void Disown(Slot& s);
void SetReadOnlyTree(Slot& s);

// Turns a counted child into a slot of |container|: taken as is when nobody holds it
// and it is not the container or one of its ancestors, copied otherwise.
template <class Impl>
Slot Adopt(CefRefPtr<Impl> child, const Ownable* container) {
  // A child has at most one owner. Setting dictionary d under "a" and then under "b" stores d
  // itself under "a" and a copy under "b", so later changes made through d show under "a" only.
  bool copy = child->owner != nullptr;
  // Walks from the container up to its root. An ancestor below the root has an owner and was
  // caught above, so this finds the case of a root, or the container itself, being put inside its
  // own tree. Storing the list [1] at its own index 0 therefore gives [[1]], not a list that
  // contains itself.
  for (const Ownable* p = container; p && !copy; p = p->owner)
    if (p == static_cast<const Ownable*>(child.get())) copy = true;
  // The copy is complete before the caller's Put changes the container, so it shows the tree as it
  // was before the insertion.
  if (copy) return DeepCopy(Slot(child), container, false);
  // Marked before the slot is stored, so a Put that refuses the slot has to undo this with Disown.
  child->owner = container;
  return Slot(child);
}

// Binary values carry no children, so the generic copy above covers them too.
Slot AdoptAny(const Slot& s, const Ownable* container) {
  // The child types need the owner check; null, bool, numbers and strings are held by value and
  // fall through to a plain copy.
  if (auto b = std::get_if<CefRefPtr<BinaryImpl>>(&s)) return Adopt(*b, container);
  if (auto d = std::get_if<CefRefPtr<DictImpl>>(&s)) return Adopt(*d, container);
  if (auto l = std::get_if<CefRefPtr<ListImpl>>(&s)) return Adopt(*l, container);
  return s;
}

// Declared here because the containers' SetValue needs it before ValueImpl is defined.
Slot SlotFromValue(CefRefPtr<CefValue> value);

// A dictionary with its members in a std::map keyed by the key's std::string form. Setters build a
// slot, adopting or copying a child where there is one, and go through Put; typed getters go
// through Find and the Read helpers, so a missing key reads like a member of the wrong type.
class DictImpl : public CefDictionaryValue, public Ownable {
 public:
  DictImpl() = default;
  ~DictImpl() override {
    // Children that outside references keep alive outlive this object and must not keep pointing
    // at it. Once disowned they can be adopted by another container without a copy.
    for (auto& m : members_) Disown(m.second);
  }

  bool IsValid() override { return true; }
  bool IsOwned() override { return owner != nullptr; }
  bool IsReadOnly() override { return read_only; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) override { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) override;
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
    return CopyImpl(nullptr, exclude_empty_children);
  }
  size_t GetSize() override { return members_.size(); }
  bool Clear() override {
    if (read_only) return false;
    // Disown must come before clear, which drops the references and with them the way to reach the
    // children.
    for (auto& m : members_) Disown(m.second);
    members_.clear();
    return true;
  }
  bool HasKey(const CefString& key) override { return members_.count(key.ToString()) != 0; }
  bool GetKeys(KeyList& keys) override {
    // Keys are appended in the map's sorted order, not in insertion order; what the caller's list
    // already holds stays in front of them.
    for (auto& m : members_) keys.push_back(CefString(m.first));
    return true;
  }
  bool Remove(const CefString& key) override {
    if (read_only) return false;
    auto it = members_.find(key.ToString());
    // Removing a key that is not there reports false, the same result as on a read-only
    // dictionary.
    if (it == members_.end()) return false;
    Disown(it->second);
    members_.erase(it);
    return true;
  }
  CefValueType GetType(const CefString& key) override {
    const Slot* s = Find(key);
    // Tells a missing key (VTYPE_INVALID) from a member that is present but null (VTYPE_NULL).
    return s ? TypeOf(*s) : VTYPE_INVALID;
  }
  CefRefPtr<CefValue> GetValue(const CefString& key) override;
  bool GetBool(const CefString& key) override;
  int GetInt(const CefString& key) override;
  double GetDouble(const CefString& key) override;
  CefString GetString(const CefString& key) override;
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override;
  CefRefPtr<CefListValue> GetList(const CefString& key) override;
  bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override {
    if (!value) return false;
    // The slot taken from the value shares its child. If that child has no owner, this dictionary
    // takes it over, and the CefValue then refers to the same object as the member does; otherwise
    // a copy is stored.
    return Put(key, AdoptAny(SlotFromValue(value), this));
  }
  bool SetNull(const CefString& key) override { return Put(key, Slot()); }
  bool SetBool(const CefString& key, bool value) override { return Put(key, Slot(value)); }
  bool SetInt(const CefString& key, int value) override { return Put(key, Slot(value)); }
  bool SetDouble(const CefString& key, double value) override { return Put(key, Slot(value)); }
  bool SetString(const CefString& key, const CefString& value) override {
    return Put(key, Slot(value.ToString()));
  }
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) override;
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) override;
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override;

  // Copies recursively, naming the new dictionary as owner of each copied child. With
  // exclude_empty_children, empty dictionaries and lists below the root are left out; the root
  // itself is returned even when it ends up empty.
  CefRefPtr<DictImpl> CopyImpl(const Ownable* new_owner, bool exclude_empty_children) const {
    CefRefPtr<DictImpl> copy = new DictImpl();
    copy->owner = new_owner;
    for (auto& m : members_) {
      if (exclude_empty_children && IsEmptyContainer(m.second)) continue;
      Slot c = DeepCopy(m.second, copy.get(), exclude_empty_children);
      // A child can become empty only through the copying. For {"a": {"b": {}}} the test above
      // passes "a", its copy loses "b", and this second test drops "a" as well, leaving {}.
      if (exclude_empty_children && IsEmptyContainer(c)) {
        Disown(c);
        continue;
      }
      copy->members_.emplace(m.first, std::move(c));
    }
    return copy;
  }
  std::map<std::string, Slot>& members() { return members_; }

 private:
  const Slot* Find(const CefString& key) const {
    auto it = members_.find(key.ToString());
    return it == members_.end() ? nullptr : &it->second;
  }
  // The single path by which setters store a member. It takes a slot whose child, if any, is
  // already marked as owned by this dictionary, and replaces an existing member of the same key
  // whatever its type.
  bool Put(const CefString& key, Slot s) {
    if (read_only) {
      // Adopt has already marked the child as owned by this dictionary. Without this, a child
      // refused here would look owned for good and be copied on its next insertion.
      Disown(s);
      return false;
    }
    auto it = members_.find(key.ToString());
    if (it == members_.end()) {
      members_.emplace(key.ToString(), std::move(s));
    } else {
      // The old child is released before it is overwritten, since the assignment drops the
      // reference to it. The new child cannot be the same object: one already held here had an
      // owner and was copied by Adopt.
      Disown(it->second);
      it->second = std::move(s);
    }
    return true;
  }

  std::map<std::string, Slot> members_;
  IMPLEMENT_REFCOUNTING(DictImpl);
};

// The list counterpart of the dictionary, with the same ownership rules but addressed by position.
// Reads past the end give the empty value of the type, while writes past the end make the list
// grow.
class ListImpl : public CefListValue, public Ownable {
 public:
  ListImpl() = default;
  ~ListImpl() override {
    for (auto& s : items_) Disown(s);
  }

  bool IsValid() override { return true; }
  bool IsOwned() override { return owner != nullptr; }
  bool IsReadOnly() override { return read_only; }
  bool IsSame(CefRefPtr<CefListValue> that) override { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) override;
  CefRefPtr<CefListValue> Copy() override { return CopyImpl(nullptr, false); }
  bool SetSize(size_t size) override {
    if (read_only) return false;
    // When shrinking, the children about to be cut off are released first. When growing, the loop
    // does not run and resize fills the new places with null slots.
    for (size_t i = size; i < items_.size(); ++i) Disown(items_[i]);
    items_.resize(size);
    return true;
  }
  size_t GetSize() override { return items_.size(); }
  bool Clear() override { return SetSize(0); }
  bool Remove(size_t index) override {
    if (read_only || index >= items_.size()) return false;
    Disown(items_[index]);
    // Later items move down by one, so indexes a caller has kept beyond this one now name the next
    // item.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  CefValueType GetType(size_t index) override {
    // Past the end is VTYPE_INVALID; a place filled in by growth is VTYPE_NULL.
    return index < items_.size() ? TypeOf(items_[index]) : VTYPE_INVALID;
  }
  CefRefPtr<CefValue> GetValue(size_t index) override;
  bool GetBool(size_t index) override;
  int GetInt(size_t index) override;
  double GetDouble(size_t index) override;
  CefString GetString(size_t index) override;
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) override;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override;
  CefRefPtr<CefListValue> GetList(size_t index) override;
  bool SetValue(size_t index, CefRefPtr<CefValue> value) override {
    if (!value) return false;
    return Put(index, AdoptAny(SlotFromValue(value), this));
  }
  bool SetNull(size_t index) override { return Put(index, Slot()); }
  bool SetBool(size_t index, bool value) override { return Put(index, Slot(value)); }
  bool SetInt(size_t index, int value) override { return Put(index, Slot(value)); }
  bool SetDouble(size_t index, double value) override { return Put(index, Slot(value)); }
  bool SetString(size_t index, const CefString& value) override {
    return Put(index, Slot(value.ToString()));
  }
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) override;
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) override;
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override;

  // Works as in the dictionary, but leaving out an empty child also shifts what follows: [1, {},
  // 2] copied without empty children becomes [1, 2].
  CefRefPtr<ListImpl> CopyImpl(const Ownable* new_owner, bool exclude_empty_children) const {
    CefRefPtr<ListImpl> copy = new ListImpl();
    copy->owner = new_owner;
    for (auto& s : items_) {
      if (exclude_empty_children && IsEmptyContainer(s)) continue;
      Slot c = DeepCopy(s, copy.get(), exclude_empty_children);
      if (exclude_empty_children && IsEmptyContainer(c)) {
        Disown(c);
        continue;
      }
      copy->items_.push_back(std::move(c));
    }
    return copy;
  }
  // Gives direct access to the slots, past the read-only check and the owner marks. Code that uses
  // it to store or drop a child has to keep the marks right itself.
  std::vector<Slot>& items() { return items_; }

 private:
  const Slot* Find(size_t index) const { return index < items_.size() ? &items_[index] : nullptr; }
  bool Put(size_t index, Slot s) {
    // An index far past the end would make the list allocate without bound.
    if (read_only || index >= kMaxListSize) {
      // As in the dictionary, undoes the mark Adopt has set, so that a refused child is free
      // again.
      Disown(s);
      return false;
    }
    // Writing index 3 of a list with one item grows it to four; indexes 1 and 2 become null
    // members.
    if (index >= items_.size()) items_.resize(index + 1);
    // Releases the child that was stored here; for a place just added by the resize this does
    // nothing.
    Disown(items_[index]);
    items_[index] = std::move(s);
    return true;
  }

  // 67,108,864 entries, so the highest index Put accepts is 67,108,863.
  static constexpr size_t kMaxListSize = size_t(1) << 26;
  std::vector<Slot> items_;
  IMPLEMENT_REFCOUNTING(ListImpl);
};

// A value outside any container, or a snapshot of one member of a container. For
// binary, dictionary and list types it refers to the same child as the container.
class ValueImpl : public CefValue {
 public:
  // The slot's first alternative is the empty one, so a new value has type VTYPE_NULL.
  ValueImpl() = default;
  explicit ValueImpl(Slot s) : slot_(std::move(s)) {}

  bool IsValid() override { return true; }
  // Ownership belongs to the child, not to this wrapper: a bool, number or string read from a
  // container reports false here, while a dictionary read from it reports true.
  bool IsOwned() override { return OwnedChild() && OwnedChild()->owner != nullptr; }
  bool IsReadOnly() override { return OwnedChild() && OwnedChild()->read_only; }
  bool IsSame(CefRefPtr<CefValue> that) override {
    if (!that) return false;
    if (that.get() == this) return true;
    const Ownable* mine = OwnedChild();
    // Two separate wrappers are the same when they refer to the same child object, as after two
    // GetValue calls on one dictionary member. Values without a child are the same only if they
    // are the same wrapper, even when they are equal.
    return mine && mine == SlotFromValueChild(that);
  }
  bool IsEqual(CefRefPtr<CefValue> that) override {
    return that && SlotsEqual(slot_, SlotFromValue(that));
  }
  // The copied child gets no owner, so the first container it is put into can take it without
  // copying again.
  CefRefPtr<CefValue> Copy() override { return new ValueImpl(DeepCopy(slot_, nullptr, false)); }
  CefValueType GetType() override { return TypeOf(slot_); }
  bool GetBool() override { auto p = std::get_if<bool>(&slot_); return p ? *p : false; }
  int GetInt() override { auto p = std::get_if<int>(&slot_); return p ? *p : 0; }
  double GetDouble() override {
    if (auto p = std::get_if<double>(&slot_)) return *p;
    // An int also reads as a double, matching ReadDouble for container members. The reverse does
    // not hold: GetInt on a double gives 0.
    if (auto p = std::get_if<int>(&slot_)) return *p;
    return 0.0;
  }
  CefString GetString() override {
    auto p = std::get_if<std::string>(&slot_);
    return p ? CefString(*p) : CefString();
  }
  CefRefPtr<CefBinaryValue> GetBinary() override {
    auto p = std::get_if<CefRefPtr<BinaryImpl>>(&slot_);
    return p ? CefRefPtr<CefBinaryValue>(p->get()) : nullptr;
  }
  CefRefPtr<CefDictionaryValue> GetDictionary() override {
    auto p = std::get_if<CefRefPtr<DictImpl>>(&slot_);
    return p ? CefRefPtr<CefDictionaryValue>(p->get()) : nullptr;
  }
  CefRefPtr<CefListValue> GetList() override {
    auto p = std::get_if<CefRefPtr<ListImpl>>(&slot_);
    return p ? CefRefPtr<CefListValue>(p->get()) : nullptr;
  }
  // The setters replace this wrapper's slot only. The container a snapshot came from keeps its
  // member, and the old child is not disowned here, because its owner mark belongs to that
  // container and not to the wrapper.
  bool SetNull() override { slot_ = Slot(); return true; }
  bool SetBool(bool value) override { slot_ = value; return true; }
  bool SetInt(int value) override { slot_ = value; return true; }
  bool SetDouble(double value) override { slot_ = value; return true; }
  bool SetString(const CefString& value) override { slot_ = value.ToString(); return true; }
  bool SetBinary(CefRefPtr<CefBinaryValue> value) override;
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value) override;
  bool SetList(CefRefPtr<CefListValue> value) override;

  const Slot& slot() const { return slot_; }

 private:
  // Gives the child as an Ownable whatever its type, or null for values stored in the slot itself.
  // The name does not imply an owner; the child may well have none.
  const Ownable* OwnedChild() const {
    if (auto b = std::get_if<CefRefPtr<BinaryImpl>>(&slot_)) return b->get();
    if (auto d = std::get_if<CefRefPtr<DictImpl>>(&slot_)) return d->get();
    if (auto l = std::get_if<CefRefPtr<ListImpl>>(&slot_)) return l->get();
    return nullptr;
  }
  static const Ownable* SlotFromValueChild(CefRefPtr<CefValue> v) {
    return static_cast<ValueImpl*>(v.get())->OwnedChild();
  }
  // A child kept by a free-standing value is not owned by it: the first container
  // that receives the value takes the child over.
  template <class Impl, class Iface>
  bool Keep(CefRefPtr<Iface> value) {
    if (!value) return false;
    CefRefPtr<Impl> child = static_cast<Impl*>(value.get());
    // A child that already sits in a container is copied, so this value becomes independent of
    // that container. A child without an owner is shared instead: later changes through the
    // caller's pointer are visible here.
    if (child->owner) slot_ = DeepCopy(Slot(child), nullptr, false);
    else slot_ = child;
    return true;
  }

  Slot slot_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
};

bool ValueImpl::SetBinary(CefRefPtr<CefBinaryValue> value) { return Keep<BinaryImpl>(value); }
bool ValueImpl::SetDictionary(CefRefPtr<CefDictionaryValue> value) { return Keep<DictImpl>(value); }
bool ValueImpl::SetList(CefRefPtr<CefListValue> value) { return Keep<ListImpl>(value); }

// Every CefValue in this engine is a ValueImpl.
Slot SlotFromValue(CefRefPtr<CefValue> value) { return static_cast<ValueImpl*>(value.get())->slot(); }

// Compares by content and strictly by type: int 1 and double 1.0 sit in different alternatives and
// are not equal, although both read as 1.0 through GetDouble. Owner and read-only marks play no
// part.
bool SlotsEqual(const Slot& a, const Slot& b) {
  if (a.index() != b.index()) return false;
  switch (a.index()) {
    case 0: return true;
    case 1: return std::get<bool>(a) == std::get<bool>(b);
    case 2: return std::get<int>(a) == std::get<int>(b);
    // Plain floating-point comparison, so a NaN is not equal even to itself, nor is a tree that
    // contains one.
    case 3: return std::get<double>(a) == std::get<double>(b);
    case 4: return std::get<std::string>(a) == std::get<std::string>(b);
    case 5: return std::get<5>(a)->bytes() == std::get<5>(b)->bytes();
    case 6: {
      auto& x = std::get<6>(a)->members();
      auto& y = std::get<6>(b)->members();
      if (x.size() != y.size()) return false;
      // Both maps iterate in key order and have the same size here, so equal dictionaries line up
      // pair by pair and the first differing key settles the result.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !SlotsEqual(i->second, j->second)) return false;
      return true;
    }
    case 7: {
      auto& x = std::get<7>(a)->items();
      auto& y = std::get<7>(b)->items();
      if (x.size() != y.size()) return false;
      // Order counts for lists: [1, 2] and [2, 1] differ.
      for (size_t i = 0; i < x.size(); ++i)
        if (!SlotsEqual(x[i], y[i])) return false;
      return true;
    }
  }
  return false;
}

// Copies a slot with everything below it. new_owner applies to the top object only; further down,
// each copied container becomes the owner of its own children. A null new_owner gives a
// free-standing copy.
Slot DeepCopy(const Slot& s, const Ownable* new_owner, bool exclude_empty_children) {
  if (auto b = std::get_if<CefRefPtr<BinaryImpl>>(&s)) {
    CefRefPtr<BinaryImpl> c = (*b)->CopyImpl();
    c->owner = new_owner;
    return c;
  }
  if (auto d = std::get_if<CefRefPtr<DictImpl>>(&s)) return (*d)->CopyImpl(new_owner, exclude_empty_children);
  if (auto l = std::get_if<CefRefPtr<ListImpl>>(&s)) return (*l)->CopyImpl(new_owner, exclude_empty_children);
  // Values held in the slot itself have no identity or owner, so the variant's own copy is enough.
  return s;
}

// Only dictionaries and lists count as empty containers. Null members and empty strings give false
// and so survive a copy that excludes empty children.
bool IsEmptyContainer(const Slot& s) {
  if (auto d = std::get_if<CefRefPtr<DictImpl>>(&s)) return (*d)->members().empty();
  if (auto l = std::get_if<CefRefPtr<ListImpl>>(&s)) return (*l)->items().empty();
  return false;
}

// The container lets go of a child; outside references keep it alive on its own.
void Disown(Slot& s) {
  // Clears the mark only; the reference goes when the caller erases or overwrites the slot. Call
  // it only on slots whose child belongs to the caller's container, or another container would
  // lose its claim.
  if (auto b = std::get_if<CefRefPtr<BinaryImpl>>(&s)) (*b)->owner = nullptr;
  else if (auto d = std::get_if<CefRefPtr<DictImpl>>(&s)) (*d)->owner = nullptr;
  else if (auto l = std::get_if<CefRefPtr<ListImpl>>(&s)) (*l)->owner = nullptr;
}

// Marks a child and everything below it, because a nested container obtained from a read-only one
// checks its own flag, not its parent's. Nothing in these classes clears the flag again.
void SetReadOnlyTree(Slot& s) {
  if (auto b = std::get_if<CefRefPtr<BinaryImpl>>(&s)) {
    (*b)->read_only = true;
  } else if (auto d = std::get_if<CefRefPtr<DictImpl>>(&s)) {
    (*d)->read_only = true;
    for (auto& m : (*d)->members()) SetReadOnlyTree(m.second);
  } else if (auto l = std::get_if<CefRefPtr<ListImpl>>(&s)) {
    (*l)->read_only = true;
    for (auto& i : (*l)->items()) SetReadOnlyTree(i);
  }
}

bool BinaryImpl::IsEqual(CefRefPtr<CefBinaryValue> that) {
  return that && static_cast<BinaryImpl*>(that.get())->bytes_ == bytes_;
}
bool DictImpl::IsEqual(CefRefPtr<CefDictionaryValue> that) {
  // Wraps both sides in temporary slots to reuse the recursive comparison. The slots add
  // references for the duration of the call but do not touch the owner marks.
  return that && SlotsEqual(Slot(CefRefPtr<DictImpl>(this)),
                            Slot(CefRefPtr<DictImpl>(static_cast<DictImpl*>(that.get()))));
}
bool ListImpl::IsEqual(CefRefPtr<CefListValue> that) {
  return that && SlotsEqual(Slot(CefRefPtr<ListImpl>(this)),
                            Slot(CefRefPtr<ListImpl>(static_cast<ListImpl*>(that.get()))));
}

// Typed reads shared by both containers: a member of another type reads as the
// type's empty value, except that an integer also reads as a double.
bool ReadBool(const Slot* s) { auto p = s ? std::get_if<bool>(s) : nullptr; return p ? *p : false; }
// A null slot pointer stands for a missing key or an index past the end and reads like a member of
// another type, so a caller who must tell a stored 0 from an absent member has to ask GetType.
int ReadInt(const Slot* s) { auto p = s ? std::get_if<int>(s) : nullptr; return p ? *p : 0; }
double ReadDouble(const Slot* s) {
  if (!s) return 0.0;
  if (auto p = std::get_if<double>(s)) return *p;
  if (auto p = std::get_if<int>(s)) return *p;
  return 0.0;
}
CefString ReadString(const Slot* s) {
  auto p = s ? std::get_if<std::string>(s) : nullptr;
  return p ? CefString(*p) : CefString();
}
// Returns a bare pointer that is kept alive by the container's slot; the getters turn it into a
// counted reference at once. The caller gets the stored child itself, so changes to it change the
// tree.
template <class Impl>
Impl* ReadChild(const Slot* s) {
  auto p = s ? std::get_if<CefRefPtr<Impl>>(s) : nullptr;
  return p ? p->get() : nullptr;
}
// A missing member gives a null pointer, unlike a member that is present but null, which gives a
// value of type VTYPE_NULL. The wrapper is new on each call and copies the slot: setting it leaves
// the container alone, but changing a dictionary or list reached through it changes the shared
// child.
CefRefPtr<CefValue> ReadValue(const Slot* s) {
  if (!s) return nullptr;
  return new ValueImpl(*s);
}

CefRefPtr<CefValue> DictImpl::GetValue(const CefString& key) { return ReadValue(Find(key)); }
bool DictImpl::GetBool(const CefString& key) { return ReadBool(Find(key)); }
int DictImpl::GetInt(const CefString& key) { return ReadInt(Find(key)); }
double DictImpl::GetDouble(const CefString& key) { return ReadDouble(Find(key)); }
CefString DictImpl::GetString(const CefString& key) { return ReadString(Find(key)); }
CefRefPtr<CefBinaryValue> DictImpl::GetBinary(const CefString& key) { return ReadChild<BinaryImpl>(Find(key)); }
CefRefPtr<CefDictionaryValue> DictImpl::GetDictionary(const CefString& key) { return ReadChild<DictImpl>(Find(key)); }
CefRefPtr<CefListValue> DictImpl::GetList(const CefString& key) { return ReadChild<ListImpl>(Find(key)); }
// The null test has to come first, since Adopt reads the child's owner mark. The cast down relies
// on the pointer being a BinaryImpl, the class that CefBinaryValue::Create makes.
bool DictImpl::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  return value && Put(key, Adopt(CefRefPtr<BinaryImpl>(static_cast<BinaryImpl*>(value.get())), this));
}
bool DictImpl::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  return value && Put(key, Adopt(CefRefPtr<DictImpl>(static_cast<DictImpl*>(value.get())), this));
}
bool DictImpl::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  return value && Put(key, Adopt(CefRefPtr<ListImpl>(static_cast<ListImpl*>(value.get())), this));
}

CefRefPtr<CefValue> ListImpl::GetValue(size_t index) { return ReadValue(Find(index)); }
bool ListImpl::GetBool(size_t index) { return ReadBool(Find(index)); }
int ListImpl::GetInt(size_t index) { return ReadInt(Find(index)); }
double ListImpl::GetDouble(size_t index) { return ReadDouble(Find(index)); }
CefString ListImpl::GetString(size_t index) { return ReadString(Find(index)); }
CefRefPtr<CefBinaryValue> ListImpl::GetBinary(size_t index) { return ReadChild<BinaryImpl>(Find(index)); }
CefRefPtr<CefDictionaryValue> ListImpl::GetDictionary(size_t index) { return ReadChild<DictImpl>(Find(index)); }
CefRefPtr<CefListValue> ListImpl::GetList(size_t index) { return ReadChild<ListImpl>(Find(index)); }
// Adopt runs before Put has checked the index and the read-only flag, so a refused call relies on
// Put to take the owner mark off again.
bool ListImpl::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
  return value && Put(index, Adopt(CefRefPtr<BinaryImpl>(static_cast<BinaryImpl*>(value.get())), this));
}
bool ListImpl::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  return value && Put(index, Adopt(CefRefPtr<DictImpl>(static_cast<DictImpl*>(value.get())), this));
}
bool ListImpl::SetList(size_t index, CefRefPtr<CefListValue> value) {
  return value && Put(index, Adopt(CefRefPtr<ListImpl>(static_cast<ListImpl*>(value.get())), this));
}

}  // namespace

// Freezes the list and its whole tree in place, so existing references to any part of it see the
// change. Children have to be inserted beforehand, as Put refuses them afterwards.
void MakeReadOnly(CefRefPtr<CefListValue> list) {
  if (!list) return;
  Slot s(CefRefPtr<ListImpl>(static_cast<ListImpl*>(list.get())));
  SetReadOnlyTree(s);
}

void MakeReadOnly(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return;
  // The temporary slot is there to enter the recursion through the root; it holds one more
  // reference until the function returns and does not make the dictionary owned.
  Slot s(CefRefPtr<DictImpl>(static_cast<DictImpl*>(dict.get())));
  SetReadOnlyTree(s);
}

}  // namespace kqengine

CefRefPtr<CefValue> CefValue::Create() { return new kqengine::ValueImpl(); }

// Copies the caller's bytes, so the buffer may be freed afterwards. No data or a size of 0 gives a
// null pointer and not an empty binary value, so callers have to check the result.
CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
  if (!data || data_size == 0) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  return new kqengine::BinaryImpl(std::vector<unsigned char>(p, p + data_size));
}

// A new dictionary is writable and has no owner, so the first container it is put into takes it
// over as it is.
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new kqengine::DictImpl(); }

CefRefPtr<CefListValue> CefListValue::Create() { return new kqengine::ListImpl(); }
