#include "src/chromium/select_list.h"

#include <vector>

#include "src/chromium/page.h"
#include "src/core/base64.h"

namespace kqengine {

void SelectList::OnReport(const std::string& kind, const Json& m, int context) {
  if (kind == "select") {
    Open(m, context);
    return;
  }
  // Lists are numbered from 1, so a missing id matches none.
  if (kind == "selectclose" && popup_.is_open() && context == context_ && IntField(m, "id") == popup_.id())
    Hide(false);
}

void SelectList::ContextDestroyed(int context) {
  if (popup_.is_open() && context == context_)
    Hide(false);
}

void SelectList::Open(const Json& m, int context) {
  SelectReport report;
  if (!ParseSelectReport(m, &report) || context == 0)
    return;
  if (report.rev > 0) {
    // The options of the open list changed: it shows them. A report for a
    // list that has closed meanwhile, or one older than what shows, is stale.
    if (!popup_.is_open() || context != context_ || report.id != popup_.id() ||
        report.rev <= popup_.rev())
      return;
    if (popup_.Refresh(report, page_.screencast().view_width(), page_.screencast().view_height(),
                        page_.screencast().ZoomFactor())) {
      Paint();
      return;
    }
    EvaluateInWorld("kqSelect.close(" + Json({{"id", report.id}}).dump() + ")", nullptr);
    Hide(false);
    return;
  }
  if (popup_.is_open() && context != context_)
    Hide(true);
  if (page_.closed())
    return;
  context_ = context;
  if (!page_.config().windowless || page_.screencast().hidden() ||
      !popup_.Open(report, page_.screencast().view_width(), page_.screencast().view_height(),
                        page_.screencast().ZoomFactor())) {
    // Nothing can show: the helper forgets the list as well.
    EvaluateInWorld("kqSelect.close(" + Json({{"id", report.id}}).dump() + ")", nullptr);
    Hide(false);
    return;
  }
  Paint();
}

void SelectList::Paint() {
  const uint64_t paint = ++paints_;
  const CefRect rect = popup_.rect();
  const int id = popup_.id();
  const int rev = popup_.rev();
  const int context = context_;  // ids count per helper world
  EvaluateInWorld(
      "kqSelect.paint(" + popup_.PaintRequest().dump() + ")",
      [paint, rect, id, rev, context](PageCore& page, const Json* value) {
        SelectList& c = page.select();
        // Options that changed since are painted by the request that followed.
        if (!c.popup_.is_open() || c.popup_.id() != id || c.popup_.rev() != rev ||
            c.context_ != context || paint <= c.painted_)
          return;
        if (value && value->is_string() && value->get<std::string>().empty())
          return;  // the helper has newer options, and a report of them is on its way
        std::string rgba;
        std::vector<uint8_t> bgra;
        if (!value || !value->is_string() || !Base64Decode(value->get<std::string>(), &rgba) ||
            !SelectPopup::RgbaToBgra(rgba, rect.width, rect.height, &bgra)) {
          // The helper world no longer has this list: its document went or changed.
          c.Hide(false);
          return;
        }
        c.painted_ = paint;
        const bool placed = c.shown_ && c.reported_ == rect;
        // The client may close the browser, or resize or hide it (which
        // closes the list), from inside each report.
        if (!c.shown_) {
          c.shown_ = true;
          page.observer()->OnPopupShow(true);
          if (page.closed() || !c.popup_.is_open() || c.popup_.id() != id)
            return;
        }
        if (!placed) {
          c.reported_ = rect;
          page.observer()->OnPopupSize(rect);
          if (page.closed() || !c.popup_.is_open() || c.popup_.id() != id)
            return;
        }
        std::vector<CefRect> dirty(1, CefRect(0, 0, rect.width, rect.height));
        page.observer()->OnPaint(PET_POPUP, dirty, bgra.data(), rect.width, rect.height);
      });
}

bool SelectList::Input(const SelectPopup::Outcome& outcome) {
  if (outcome.choose >= 0) {
    // The option by its place in the options shown, and by the helper's number for it: the helper
    // may no longer keep the options as shown when the page changes them faster than they show.
    int key = 0;
    for (const SelectRow& row : popup_.rows())
      if (!row.group && row.option == outcome.choose)
        key = row.key;
    EvaluateInWorld("kqSelect.choose(" +
                        Json({{"id", popup_.id()}, {"rev", popup_.rev()}, {"option", outcome.choose}, {"key", key}})
                            .dump() +
                        ")",
                    nullptr);
    Hide(false);
  } else if (outcome.close) {
    Hide(true);
  } else if (outcome.repaint) {
    Paint();
  }
  // A client that closed the browser on hearing the list close gets no more input sent.
  return outcome.consumed || page_.closed();
}

void SelectList::Hide(bool tell_helper) {
  if (popup_.is_open()) {
    if (tell_helper)
      EvaluateInWorld("kqSelect.close(" + Json({{"id", popup_.id()}}).dump() + ")", nullptr);
    popup_.Close();
  }
  if (!shown_ || page_.closed())
    return;
  shown_ = false;
  page_.observer()->OnPopupShow(false);
}

void SelectList::EvaluateInWorld(const std::string& expression, std::function<void(PageCore&, const Json*)> done) {
  if (context_ == 0)
    return;
  std::weak_ptr<PageCore> weak = page_.weak();
  page_.Command("Runtime.evaluate", {{"expression", expression}, {"contextId", context_}, {"returnByValue", true}},
                [weak, done](const DevToolsReply& reply) {
                  auto self = weak.lock();
                  if (!self || !done)
                    return;
                  Json value;
                  bool ok = false;
                  if (reply.ok && reply.result.is_object() && !reply.result.contains("exceptionDetails")) {
                    auto result = reply.result.find("result");
                    if (result != reply.result.end() && result->is_object() && result->contains("value")) {
                      value = (*result)["value"];
                      ok = true;
                    }
                  }
                  self->Ui([done, ok, value](PageCore& c) { done(c, ok ? &value : nullptr); });
                });
}

}  // namespace kqengine
