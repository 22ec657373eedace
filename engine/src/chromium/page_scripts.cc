#include "src/chromium/page_scripts.h"

#include <initializer_list>

#include "src/chromium/scripts/page_scripts.h"

namespace kqengine {
namespace {

// A call of |script| with |arguments|, each a JavaScript expression. The
// script's last line may be a comment: the call starts on a line of its own.
std::string Call(const char* script, std::initializer_list<std::string> arguments) {
  std::string source = "(";
  source += script;
  source += "\n)(";
  bool first = true;
  for (const std::string& a : arguments) {
    if (!first)
      source += ", ";
    source += a;
    first = false;
  }
  source += ");\n";
  return source;
}

}  // namespace

std::string BridgeScript(const std::string& binding, const Json& functions, const Json& budget) {
  return Call(kBridgeJs, {Json(binding).dump(), functions.dump(), budget.dump()});
}

std::string HelperScript(const std::string& binding) {
  return Call(kHelperJs, {Json(binding).dump(), std::string("(") + kSelectPopupJs + "\n)"});
}

std::string ToolsFrontendScript(const std::string& binding, const std::string& origin, const std::string& host,
                                const std::string& deliver) {
  return Call(kToolsFrontendJs, {Json(binding).dump(), Json(origin).dump(), Json(host).dump(), Json(deliver).dump()});
}

}  // namespace kqengine
