// scoped_refptr and the base reference-counted helpers.
#ifndef CEF_INCLUDE_BASE_CEF_REF_COUNTED_H_
#define CEF_INCLUDE_BASE_CEF_REF_COUNTED_H_

#include <cstddef>
#include <utility>

#include "include/base/cef_atomic_ref_count.h"
#include "include/base/cef_macros.h"

namespace base {

// Base class for objects that delete themselves when the last thread-safe
// reference goes.
template <class T>
class RefCountedThreadSafe {
 public:
  bool HasOneRef() const { return AtomicRefCountIsOne(&ref_count_); }
  void AddRef() const { AtomicRefCountInc(&ref_count_); }
  // The cast makes delete run T's destructor, as this base has no virtual one; T must therefore
  // derive from RefCountedThreadSafe<T>. The object may be gone once this returns.
  void Release() const {
    if (!AtomicRefCountDec(&ref_count_))
      delete static_cast<const T*>(this);
  }

 protected:
  // The count starts at zero, so a new object belongs to nobody until the first scoped_refptr
  // raises it to 1.
  RefCountedThreadSafe() : ref_count_(0) {}
  ~RefCountedThreadSafe() {}

 private:
  // Mutable so that references to const objects can be counted too.
  mutable AtomicRefCount ref_count_;
  DISALLOW_COPY_AND_ASSIGN(RefCountedThreadSafe);
};

}  // namespace base

// A smart pointer holding one reference to an object with AddRef()/Release().
template <class T>
class scoped_refptr {
 public:
  typedef T element_type;

  scoped_refptr() : ptr_(nullptr) {}
  // Adds a reference of its own rather than taking over one the caller already holds.
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr<T>& r) : ptr_(r.ptr_) {
    if (ptr_)
      ptr_->AddRef();
  }
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : ptr_(r.get()) {
    if (ptr_)
      ptr_->AddRef();
  }
  // Takes over r's reference without touching the count; clearing r keeps its destructor from
  // releasing it.
  scoped_refptr(scoped_refptr<T>&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.get()) {
    r.ptr_ = nullptr;
  }

  ~scoped_refptr() {
    if (ptr_)
      ptr_->Release();
  }

  T* get() const { return ptr_; }
  // The raw pointer carries no reference, so it is valid only while some owner keeps the object
  // alive.
  operator T*() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  scoped_refptr<T>& operator=(T* p) {
    // AddRef first so that self assignment works.
    if (p)
      p->AddRef();
    // ptr_ is updated before the old object is released, so a destructor that reaches back to this
    // pointer finds the new value.
    T* old_ptr = ptr_;
    ptr_ = p;
    if (old_ptr)
      old_ptr->Release();
    return *this;
  }
  scoped_refptr<T>& operator=(const scoped_refptr<T>& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr<T>& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }
  // The temporary takes r's reference, swaps it in, and releases the old object when it dies at
  // the end of the statement. Self-move leaves the pointer unchanged.
  scoped_refptr<T>& operator=(scoped_refptr<T>&& r) noexcept {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  scoped_refptr<T>& operator=(scoped_refptr<U>&& r) {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }

  // Exchanges ownership without changing either count, so *pp must hold a reference and leaves
  // with the one held here.
  void swap(T** pp) {
    T* p = ptr_;
    ptr_ = *pp;
    *pp = p;
  }
  void swap(scoped_refptr<T>& r) { swap(&r.ptr_); }

 protected:
  T* ptr_;

 private:
  // Lets the converting move constructor clear ptr_ in a scoped_refptr of another type.
  template <typename U>
  friend class scoped_refptr;
};

template <typename T>
scoped_refptr<T> make_scoped_refptr(T* t) {
  return scoped_refptr<T>(t);
}

#endif  // CEF_INCLUDE_BASE_CEF_REF_COUNTED_H_
