// Fixed-size integer and character types shared by the C and C++ API.
#ifndef CEF_INCLUDE_BASE_CEF_BASICTYPES_H_
#define CEF_INCLUDE_BASE_CEF_BASICTYPES_H_

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "include/base/cef_build.h"

typedef int64_t int64;
typedef uint64_t uint64;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int16_t int16;
typedef uint16_t uint16;

// One UTF-16 code unit. C++ uses char16_t so strings interoperate with
// std::u16string; C sees the layout-identical uint16_t.
#if defined(__cplusplus)
typedef char16_t char16;
#else
typedef uint16_t char16;
#endif

#endif  // CEF_INCLUDE_BASE_CEF_BASICTYPES_H_
