#include "src/chromium/page_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "include/base/cef_logging.h"
#include "src/bridge/render.h"
#include "src/browser/pending_reports.h"
#include "src/chromium/page.h"
#include "src/chromium/page_scripts.h"
#include "src/chromium/process.h"

namespace kqengine {
namespace {

// A function the render side put on the global object, and what it throws
// when given too few arguments (by count).
struct BridgeFunction {
  std::string name;
  std::vector<std::string> too_few;
};

// Most arguments a bridge function is tried with to learn its check.
const int kMostCheckedArguments = 8;

// The render side's functions of |names| on |context|'s global object.
std::vector<BridgeFunction> BridgeFunctions(CefRefPtr<CefV8Context> context, const std::vector<std::string>& names) {
  std::vector<BridgeFunction> functions;
  for (const std::string& name : names) {
    CefRefPtr<CefV8Value> fn = context ? context->GetGlobal()->GetValue(name) : nullptr;
    functions.push_back({name, TooFewArgumentsTexts(context, fn, kMostCheckedArguments)});
  }
  return functions;
}

// How the page-side half of the bridge starts the count of calls it dropped.
const char kBridgeDropPrefix[] = "#dropped ";
// How long the page-side budget of bridge calls takes to fill again after a
// burst (128 calls, 1 MiB a second): below what the protocol reader and the
// UI thread take even under the sanitizers, so other pages' events do not
// wait behind a flood (at a full budget a second they did).
const int kBridgeRefillSeconds = 8;

// The bridge script for |functions| on |binding|. Each document may send as
// many calls (and bytes) at once as the engine keeps waiting for the host.
std::string BridgeScriptFor(const std::string& binding, const std::vector<BridgeFunction>& functions) {
  Json list = Json::array();
  for (const BridgeFunction& f : functions)
    list.push_back(Json::array({f.name, f.too_few}));
  const Json budget = {{"calls", PendingReports::kMaxCount},
                       {"bytes", PendingReports::kMaxBytes},
                       {"refillMs", kBridgeRefillSeconds * 1000},
                       {"dropPrefix", kBridgeDropPrefix}};
  return BridgeScript(binding, list, budget);
}

CefRefPtr<CefV8Value> DecodeBridgeArgument(const Json& a) {
  if (!a.is_array() || a.empty() || !a[0].is_string())
    return CefV8Value::CreateUndefined();
  const std::string t = a[0].get<std::string>();
  if (t == "n")
    return CefV8Value::CreateNull();
  if (t == "b" && a.size() > 1 && a[1].is_boolean())
    return CefV8Value::CreateBool(a[1].get<bool>());
  if (t == "d" && a.size() > 1 && a[1].is_number()) {
    const double d = a[1].get<double>();
    if (d >= -2147483648.0 && d <= 2147483647.0 && std::floor(d) == d)
      return CefV8Value::CreateInt(static_cast<int32>(d));
    return CefV8Value::CreateDouble(d);
  }
  if (t == "x" && a.size() > 1 && a[1].is_string()) {
    const std::string v = a[1].get<std::string>();
    double d = v == "Infinity" ? HUGE_VAL : v == "-Infinity" ? -HUGE_VAL : std::nan("");
    return CefV8Value::CreateDouble(d);
  }
  if (t == "s" && a.size() > 1 && a[1].is_string())
    return CefV8Value::CreateString(a[1].get<std::string>());
  return CefV8Value::CreateUndefined();
}

// The text of a console call's arguments, as the page's console shows them.
std::string ConsoleText(const Json& args) {
  std::string out;
  if (!args.is_array())
    return out;
  for (const Json& a : args) {
    if (!out.empty())
      out += ' ';
    if (a.contains("value")) {
      const Json& v = a["value"];
      out += v.is_string() ? v.get<std::string>() : v.dump();
    } else if (a.contains("unserializableValue") && a["unserializableValue"].is_string()) {
      out += a["unserializableValue"].get<std::string>();
    } else if (a.contains("description") && a["description"].is_string()) {
      out += a["description"].get<std::string>();
    } else if (a.contains("type") && a["type"].is_string()) {
      out += a["type"].get<std::string>();
    }
  }
  return out;
}

// Whether a frame of |width| x |height| is the zoomed layout of a view:

}  // namespace

void PageBridge::Start() {
  CefRefPtr<CefV8Context> context = CreateFrameContext(page_.browser(), page_.observer()->MainFrame());
  if (context)
    names_ = FunctionPropertyNames(context->GetGlobal());
  script_ = BridgeScriptFor(page_.process().binding_name(), BridgeFunctions(context, names_));
}

void PageBridge::OnContext() {
  CefRefPtr<CefV8Context> context = CreateFrameContext(page_.browser(), page_.observer()->MainFrame());
  if (!context || page_.closed())
    return;
  // Functions the render side adds later than at the first document join
  // the script for the documents to come, and this one.
  std::vector<std::string> names = FunctionPropertyNames(context->GetGlobal());
  std::vector<std::string> added;
  for (const std::string& n : names)
    if (std::find(names_.begin(), names_.end(), n) == names_.end())
      added.push_back(n);
  if (added.empty())
    return;
  names_.insert(names_.end(), added.begin(), added.end());
  LOG(WARNING) << "Page bridge functions added after the first document reach only documents loaded later";
  page_.Command("Page.addScriptToEvaluateOnNewDocument",
                {{"source", BridgeScriptFor(page_.process().binding_name(), BridgeFunctions(context, added))}});
}

void PageBridge::OnBinding(const std::string& payload) {
  if (payload.rfind(kBridgeDropPrefix, 0) == 0)
    page_.pending().Dropped(std::strtoull(payload.c_str() + sizeof(kBridgeDropPrefix) - 1, nullptr, 10));
  else
    page_.Report(payload.size(), [payload](PageCore& c) { c.bridge().OnCall(payload); });
}

void PageBridge::OnCall(const std::string& payload) {
  Json call;
  try {
    call = Json::parse(payload);
  } catch (const std::exception&) {
    LOG(WARNING) << "Page bridge call that is not JSON ignored";
    return;
  }
  if (!call.is_array() || call.size() != 2 || !call[0].is_string() || !call[1].is_array()) {
    LOG(WARNING) << "Page bridge call of the wrong shape ignored";
    return;
  }
  const std::string name = call[0].get<std::string>();
  if (std::find(names_.begin(), names_.end(), name) == names_.end())
    return;  // only the render side's own functions can be reached
  CefRefPtr<CefV8Context> context = FrameV8Context(page_.observer()->MainFrame());
  if (!context || !context->IsValid())
    return;
  CefRefPtr<CefV8Value> fn = context->GetGlobal()->GetValue(name);
  if (!fn || !fn->IsFunction())
    return;
  CefV8ValueList args;
  for (const Json& a : call[1])
    args.push_back(DecodeBridgeArgument(a));
  fn->ExecuteFunctionWithContext(context, nullptr, args);
}

void PageBridge::Evaluate(const std::string& code, const std::string& url, int line) {
  std::string expression = code;
  if (!url.empty() && url.find('\n') == std::string::npos)
    expression += "\n//# sourceURL=" + url;
  std::weak_ptr<PageCore> weak = page_.weak();
  page_.Command("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", false}},
                [weak, url, line](const DevToolsReply& reply) {
                  auto self = weak.lock();
                  if (!self || !reply.ok || !reply.result.contains("exceptionDetails"))
                    return;
                  // An uncaught exception shows in the console, as the page's own do.
                  const Json& details = reply.result["exceptionDetails"];
                  std::string text = StringField(details, "text");
                  if (details.contains("exception") && details["exception"].is_object()) {
                    std::string description = StringField(details["exception"], "description");
                    if (!description.empty())
                      text = "Uncaught " + description.substr(0, description.find('\n'));
                  }
                  const int at = line + (details.contains("lineNumber") && details["lineNumber"].is_number_integer()
                                             ? details["lineNumber"].get<int>()
                                             : 0);
                  self->Ui([text, url, at](PageCore& p) { p.observer()->OnConsoleMessage(text, url, at); });
                });
}

void PageBridge::ReadDocument(const char* expression, std::function<void(const std::string&)> done) {
  std::weak_ptr<PageCore> weak = page_.weak();
  page_.Command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                [weak, done](const DevToolsReply& reply) {
                  auto self = weak.lock();
                  if (!self)
                    return;
                  std::string text;
                  if (reply.ok && reply.result.contains("result") && reply.result["result"].is_object())
                    text = StringField(reply.result["result"], "value");
                  self->Ui([done, text](PageCore&) { done(text); });
                });
}

bool PageBridge::OnEvent(const std::string& method, const Json& p) {
  if (method == "Runtime.consoleAPICalled") {
    const std::string text = ConsoleText(p.value("args", Json::array()));
    std::string source;
    int line = 0;
    const Json& trace = p.value("stackTrace", Json::object());
    const Json& frames = trace.value("callFrames", Json::array());
    if (frames.is_array() && !frames.empty() && frames[0].is_object()) {
      source = StringField(frames[0], "url");
      line = frames[0].value("lineNumber", -1) + 1;
    }
    page_.Report(text.size() + source.size(),
                 [text, source, line](PageCore& c) { c.observer()->OnConsoleMessage(text, source, line); });
    return true;
  }
  if (method == "Runtime.exceptionThrown") {
    const Json& details = p.value("exceptionDetails", Json::object());
    std::string text = StringField(details, "text");
    const Json& exception = details.value("exception", Json::object());
    const std::string description = StringField(exception, "description");
    if (!description.empty())
      text = "Uncaught " + description.substr(0, description.find('\n'));
    const std::string source = StringField(details, "url");
    const int line = details.value("lineNumber", -1) + 1;
    page_.Report(text.size() + source.size(),
                 [text, source, line](PageCore& c) { c.observer()->OnConsoleMessage(text, source, line); });
    return true;
  }
  return false;
}

}  // namespace kqengine
