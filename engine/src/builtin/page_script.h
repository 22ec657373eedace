// Page script for the built-in backend, which has no script engine: a script
// is run as a list of calls of global functions with literal arguments and
// assignments of literals to globals, e.g.
//   _kqb_event(5, "hello"); _kqb_event(-1, 'it\'s'); answer = 42
// Literals: integers, decimals, strings in ' or " (with \\ \' \" \n \t \uXXXX
// escapes), true, false, null, undefined. A statement of any other form is
// skipped; a call that throws ends the script, as an uncaught exception does.
#ifndef KQ_ENGINE_SRC_BUILTIN_PAGE_SCRIPT_H_
#define KQ_ENGINE_SRC_BUILTIN_PAGE_SCRIPT_H_

#include <string>
#include <vector>

#include "include/cef_v8.h"

namespace kqengine {

struct ScriptOutcome {
  int calls = 0;              // calls made
  bool threw = false;         // the script ended with an exception
  std::string exception;      // its message
};

// Render thread. Runs |script| in |context|.
ScriptOutcome RunPageScript(CefRefPtr<CefV8Context> context,
                            const std::string& script);

// The contents of the <script> elements of an HTML text, in document order.
std::vector<std::string> ExtractScripts(const std::string& html);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BUILTIN_PAGE_SCRIPT_H_
