/*
 * Counts the reports a page has waiting and the bytes they hold, in one State shared by the object
 * and its tickets. Admit adds a report's share, the ticket's deleter takes it away, and refused
 * reports go through NoteDrops, which decides whether to log.
 */
#include "src/browser/pending_reports.h"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "include/base/cef_logging.h"

namespace kqengine {

namespace {
// Drops this far apart belong to one burst, which gets one log line.
constexpr std::chrono::seconds kBurstGap{1};
}  // namespace

struct PendingReports::State {
  const int browser_id;
  const size_t max_count;
  const size_t max_bytes;
  std::mutex mutex;
  size_t count = 0;
  size_t bytes = 0;
  uint64_t dropped = 0;
  bool dropped_before = false;
  std::chrono::steady_clock::time_point last_drop;

  State(int id, size_t count_bound, size_t bytes_bound)
      : browser_id(id), max_count(count_bound), max_bytes(bytes_bound) {}
};

PendingReports::PendingReports(int browser_id, size_t max_count, size_t max_bytes)
    : state_(std::make_shared<State>(browser_id, max_count, max_bytes)) {}

// The caller holds state.mutex. The gap is measured from the latest drop, so drops at 0, 0.8 and
// 1.6 seconds form one burst with one line, whose total covers only the drops up to that line.
void PendingReports::NoteDrops(State& state, uint64_t count) {
  const auto now = std::chrono::steady_clock::now();
  const bool new_burst = !state.dropped_before || now - state.last_drop > kBurstGap;
  state.dropped_before = true;
  state.last_drop = now;
  state.dropped += count;
  if (new_burst)
    LOG(WARNING) << "Browser " << state.browser_id << ": the page reports faster than they are handled; "
                 << "reports beyond " << state.max_count << " (" << state.max_bytes
                 << " bytes) waiting are dropped (" << state.dropped << " so far)";
}

void PendingReports::Dropped(uint64_t count) {
  if (count == 0)
    return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  NoteDrops(*state_, count);
}

PendingReports::Ticket PendingReports::Admit(size_t bytes, bool droppable) {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // With 5 MiB waiting and an 8 MiB bound, a droppable 4 MiB report is refused.
    if (droppable && (state->count >= state->max_count || (state->count > 0 && state->bytes + bytes > state->max_bytes))) {
      NoteDrops(*state, 1);
      return nullptr;
    }
    // Reports that are not droppable may take the counts past the bounds.
    ++state->count;
    state->bytes += bytes;
  }
  // The deleter gives the place back; it keeps the state alive itself.
  return Ticket(static_cast<void*>(state.get()), [state, bytes](void*) {
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->count;
    state->bytes -= bytes;
  });
}

}  // namespace kqengine
