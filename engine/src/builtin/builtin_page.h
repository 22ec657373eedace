// The built-in page backend: deterministic and offline. A page paints its
// background colour over the whole view; a navigation reports its start,
// then asks the registered scheme handler factories (on the IO thread) and
// ends with the handler's status, or fails with a network error when no
// factory answers. History, stop and reload behave as a browser's do.
#ifndef KQ_ENGINE_SRC_BUILTIN_BUILTIN_PAGE_H_
#define KQ_ENGINE_SRC_BUILTIN_BUILTIN_PAGE_H_

#include <memory>
#include <string>
#include <vector>

#include "src/browser/event_objects.h"
#include "src/browser/page_backend.h"

namespace kqengine {

class BuiltinPageBackend : public PageBackend {
 public:
  std::unique_ptr<Page> CreatePage(const PageConfig& config, PageObserver* observer) override;
};

// Page features that tests set up, UI thread. False or empty when |page| is
// not a built-in page.
// Gives the current document a leave-page handler with |message| (null
// removes it): the next navigation, reload, history move or unforced close
// asks the client's OnBeforeUnloadDialog first and goes ahead only on ok.
bool SetBeforeUnloadHandler(Page* page, const std::string* message);
// The answers the client gave those dialogs, in order.
std::vector<Answer> BeforeUnloadAnswers(Page* page);

// The largest view the built-in pages paint, in pixels per side.
const int kMaxPaintSide = 16384;

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BUILTIN_BUILTIN_PAGE_H_
