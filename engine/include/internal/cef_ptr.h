/*
 * Provides three pointer kinds that show who owns an object: a counted reference, a sole owner and
 * a borrowed pointer. CefRefPtr adds no state to scoped_refptr; its constructors and assignments
 * forward to the base, and the assignments return the derived type.
 */
#ifndef CEF_INCLUDE_INTERNAL_CEF_PTR_H_
#define CEF_INCLUDE_INTERNAL_CEF_PTR_H_

#include <memory>

#include "include/base/cef_build.h"
#include "include/base/cef_ref_counted.h"

// Counted reference to an object derived from CefBaseRefCounted.
template <class T>
class CefRefPtr : public scoped_refptr<T> {
 public:
  typedef scoped_refptr<T> parent;

  CefRefPtr() : parent() {}
  CefRefPtr(std::nullptr_t) : parent() {}
  // Not explicit, so a raw pointer such as a new object can be passed directly where a reference
  // is expected.
  CefRefPtr(T* p) : parent(p) {}
  CefRefPtr(const scoped_refptr<T>& r) : parent(r) {}
  CefRefPtr(scoped_refptr<T>&& r) : parent(std::move(r)) {}
  template <typename U>
  CefRefPtr(const scoped_refptr<U>& r) : parent(r) {}
  template <typename U>
  CefRefPtr(scoped_refptr<U>&& r) : parent(std::move(r)) {}
  CefRefPtr(const CefRefPtr<T>& r) : parent(r) {}
  CefRefPtr(CefRefPtr<T>&& r) noexcept : parent(std::move(r)) {}

  CefRefPtr<T>& operator=(const CefRefPtr<T>& r) {
    parent::operator=(r);
    return *this;
  }
  CefRefPtr<T>& operator=(CefRefPtr<T>&& r) noexcept {
    parent::operator=(std::move(r));
    return *this;
  }
  CefRefPtr<T>& operator=(T* p) {
    parent::operator=(p);
    return *this;
  }
  CefRefPtr<T>& operator=(std::nullptr_t) {
    // The cast selects the T* assignment, which drops the reference held so far.
    parent::operator=(static_cast<T*>(nullptr));
    return *this;
  }
  template <typename U>
  CefRefPtr<T>& operator=(const scoped_refptr<U>& r) {
    // Compiles only if U* converts to T*. The source keeps its own reference and this object takes
    // another.
    parent::operator=(r.get());
    return *this;
  }
};

// Exclusive ownership, for objects derived from CefBaseScoped.
template <class T, class D = std::default_delete<T>>
using CefOwnPtr = std::unique_ptr<T, D>;

// A plain pointer to an object whose lifetime someone else manages.
template <class T>
using CefRawPtr = T*;

#endif  // CEF_INCLUDE_INTERNAL_CEF_PTR_H_
