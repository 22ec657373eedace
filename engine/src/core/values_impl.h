// Engine-side view of the structured values: what other engine code (process
// messages, page events) needs beyond the public interface.
#ifndef KQ_ENGINE_SRC_CORE_VALUES_IMPL_H_
#define KQ_ENGINE_SRC_CORE_VALUES_IMPL_H_
#pragma once

#include "include/cef_values.h"

namespace kqengine {

// Marks a container and everything below it read-only: every setter then fails.
// Used for values handed to a receiver that must not change them.
void MakeReadOnly(CefRefPtr<CefListValue> list);
void MakeReadOnly(CefRefPtr<CefDictionaryValue> dict);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_VALUES_IMPL_H_
