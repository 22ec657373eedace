/*
 * Marks API functions as exported, even under -fvisibility=hidden; the callback marker expands to
 * nothing.
 */
#ifndef CEF_INCLUDE_INTERNAL_CEF_EXPORT_H_
#define CEF_INCLUDE_INTERNAL_CEF_EXPORT_H_

#include "include/base/cef_build.h"

#define CEF_EXPORT __attribute__((visibility("default")))
#define CEF_CALLBACK

#endif  // CEF_INCLUDE_INTERNAL_CEF_EXPORT_H_
