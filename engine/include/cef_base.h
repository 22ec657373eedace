#ifndef CEF_INCLUDE_CEF_BASE_H_
#define CEF_INCLUDE_CEF_BASE_H_

#include "include/base/cef_atomic_ref_count.h"
#include "include/base/cef_build.h"
#include "include/base/cef_macros.h"

// Bring in the API's common types.
#include "include/internal/cef_linux.h"
#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types_wrappers.h"

// Base of every reference-counted API class.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // Returns true when the object was deleted by this call.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() {}
};

// Base of API classes with a single owner.
class CefBaseScoped {
 public:
  virtual ~CefBaseScoped() {}
};

// The atomic counter behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  CefRefCount() : ref_count_(0) {}

  void AddRef() const { base::AtomicRefCountInc(&ref_count_); }
  // Returns true when the count reached zero.
  bool Release() const { return !base::AtomicRefCountDec(&ref_count_); }
  bool HasOneRef() const { return base::AtomicRefCountIsOne(&ref_count_); }

 private:
  mutable base::AtomicRefCount ref_count_;
  DISALLOW_COPY_AND_ASSIGN(CefRefCount);
};

// Implements the three CefBaseRefCounted methods inside a class definition.
#define IMPLEMENT_REFCOUNTING(ClassName)                                \
 public:                                                                \
  void AddRef() const OVERRIDE { ref_count_.AddRef(); }                 \
  bool Release() const OVERRIDE {                                       \
    if (ref_count_.Release()) {                                         \
      delete static_cast<const ClassName*>(this);                       \
      return true;                                                      \
    }                                                                   \
    return false;                                                       \
  }                                                                     \
  bool HasOneRef() const OVERRIDE { return ref_count_.HasOneRef(); }    \
                                                                        \
 private:                                                               \
  CefRefCount ref_count_;

#endif  // CEF_INCLUDE_CEF_BASE_H_
