// Atomic reference counting primitives.
#ifndef CEF_INCLUDE_BASE_CEF_ATOMIC_REF_COUNT_H_
#define CEF_INCLUDE_BASE_CEF_ATOMIC_REF_COUNT_H_

#include <atomic>

namespace base {

typedef std::atomic<int> AtomicRefCount;

// Relaxed order is enough here because taking another reference publishes no data; only the
// decrement has to order memory.
inline void AtomicRefCountIncN(volatile AtomicRefCount* ptr, int increment) {
  ptr->fetch_add(increment, std::memory_order_relaxed);
}

// Returns false when the count dropped to zero.
inline bool AtomicRefCountDecN(volatile AtomicRefCount* ptr, int decrement) {
  // fetch_sub returns the count before the subtraction, so equality with decrement means zero is
  // left: 2 minus 1 yields true, 1 minus 1 yields false. acq_rel lets the thread that reaches zero
  // see the other threads' earlier writes before it destroys the object.
  return ptr->fetch_sub(decrement, std::memory_order_acq_rel) != decrement;
}

inline void AtomicRefCountInc(volatile AtomicRefCount* ptr) {
  AtomicRefCountIncN(ptr, 1);
}

inline bool AtomicRefCountDec(volatile AtomicRefCount* ptr) {
  return AtomicRefCountDecN(ptr, 1);
}

inline bool AtomicRefCountIsOne(volatile AtomicRefCount* ptr) {
  return ptr->load(std::memory_order_acquire) == 1;
}

inline bool AtomicRefCountIsZero(volatile AtomicRefCount* ptr) {
  return ptr->load(std::memory_order_acquire) == 0;
}

}  // namespace base

#endif  // CEF_INCLUDE_BASE_CEF_ATOMIC_REF_COUNT_H_
