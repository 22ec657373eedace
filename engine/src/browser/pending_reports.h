// A bound on what one page has waiting for the UI thread. A page may report
// (bridge calls, console lines, helper messages) far faster than the host
// takes them; beyond the bound such reports are dropped, and the log says
// so once per burst. Reports the page's state depends on (loads, dialogs,
// the end of the renderer) are never dropped but count towards the bound.
#ifndef KQ_ENGINE_SRC_BROWSER_PENDING_REPORTS_H_
#define KQ_ENGINE_SRC_BROWSER_PENDING_REPORTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kqengine {

class PendingReports {
 public:
  static constexpr size_t kMaxCount = 1024;
  static constexpr size_t kMaxBytes = 8u << 20;

  // |browser_id| names the page in the log line.
  explicit PendingReports(int browser_id, size_t max_count = kMaxCount, size_t max_bytes = kMaxBytes);

  // A ticket for one report of about |bytes|: the queued report holds it and
  // it counts until the last copy is gone (the report ran or was dropped).
  // Null when |droppable| and the bound is reached: the caller drops the
  // report. One report of any size is let through when nothing waits. Any
  // thread.
  using Ticket = std::shared_ptr<void>;
  Ticket Admit(size_t bytes, bool droppable);

  // |count| reports the page dropped itself before they reached here: they
  // join the burst of drops and its one log line. Any thread.
  void Dropped(uint64_t count);

 private:
  struct State;
  static void NoteDrops(State& state, uint64_t count);
  std::shared_ptr<State> state_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_PENDING_REPORTS_H_
