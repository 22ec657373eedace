// What passes between the page's script and the client: the page bridge
// (each function the render side puts on the global object, reached from
// the page through a binding), the client's scripts and document reads, and
// the page's console.
#ifndef KQ_ENGINE_SRC_CHROMIUM_PAGE_BRIDGE_H_
#define KQ_ENGINE_SRC_CHROMIUM_PAGE_BRIDGE_H_

#include <functional>
#include <string>
#include <vector>

#include "src/chromium/devtools_connection.h"

namespace kqengine {

class PageCore;

class PageBridge {
 public:
  explicit PageBridge(PageCore& page) : page_(page) {}

  // UI, at the page's start: the document before the first load has a
  // context too; it tells which functions the render side puts on every
  // global object. Then script() is the bridge for every document.
  void Start();
  const std::string& script() const { return script_; }
  // UI: the main frame has a new document.
  void OnContext();
  // Reader thread: the page's binding was called: a call of a bridge
  // function, or the page's count of the calls it dropped itself.
  void OnBinding(const std::string& payload);
  // UI: the page called a bridge function.
  void OnCall(const std::string& payload);
  void Evaluate(const std::string& code, const std::string& url, int line);
  void ReadDocument(const char* expression, std::function<void(const std::string&)> done);

  // Reader thread: a console line or uncaught exception of the page; false
  // when |method| is none.
  bool OnEvent(const std::string& method, const Json& params);

 private:
  PageCore& page_;
  // UI.
  std::vector<std::string> names_;
  std::string script_;  // set by Start, before the page's session can exist
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_PAGE_BRIDGE_H_
