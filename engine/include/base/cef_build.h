// Platform and compiler facts the rest of the API relies on.
#ifndef CEF_INCLUDE_BASE_CEF_BUILD_H_
#define CEF_INCLUDE_BASE_CEF_BUILD_H_

#if defined(__linux__)
#ifndef OS_LINUX
#define OS_LINUX 1
#endif
#ifndef OS_POSIX
#define OS_POSIX 1
#endif
#else
#error This engine supports Linux only.
#endif

#if defined(__x86_64__) || defined(__aarch64__)
#define ARCH_CPU_64_BITS 1
#else
#define ARCH_CPU_32_BITS 1
#endif

#define WCHAR_T_IS_UTF32 1

#if defined(__cplusplus)
#ifndef OVERRIDE
// An existing definition is kept, so a project that sets its own OVERRIDE before this include does
// not clash.
#define OVERRIDE override
#endif
#ifndef FINAL
#define FINAL final
#endif
#endif

// The cast to void counts as a use and silences the unused-variable warning, but x is still
// evaluated.
#define ALLOW_UNUSED_LOCAL(x) ((void)(x))
#define ALLOW_UNUSED_TYPE __attribute__((unused))
#define WARN_UNUSED_RESULT __attribute__((warn_unused_result))

#endif  // CEF_INCLUDE_BASE_CEF_BUILD_H_
