/*
 * Keeps a process-wide, bounded log of client calls and one initialization record, both behind a
 * single mutex. Calls are dropped until SetRecording(true), while SetInit stores its record
 * whatever that flag says. Readers get copies, so they can walk them without holding the lock.
 */
#include "src/core/call_record.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace kqengine {

CallRecord::CallRecord(const CallRecord& other) : window_info(other.window_info) { *this = other; }

// Every field is copied by hand, and the copy constructor relies on this too: a field added to the
// struct but not here would be lost in each copy.
CallRecord& CallRecord::operator=(const CallRecord& other) {
  if (this == &other)
    return *this;
  method = other.method;
  browser_id = other.browser_id;
  url = other.url;
  text = other.text;
  line = other.line;
  number = other.number;
  flag = other.flag;
  count = other.count;
  button = other.button;
  delta_x = other.delta_x;
  delta_y = other.delta_y;
  mouse = other.mouse;
  key = other.key;
  window_info = other.window_info;
  settings = other.settings;
  point = other.point;
  client = other.client;
  process = other.process;
  message_name = other.message_name;
  return *this;
}

InitRecord::InitRecord(const InitRecord& other) { *this = other; }

InitRecord& InitRecord::operator=(const InitRecord& other) {
  if (this == &other)
    return *this;
  called = other.called;
  result = other.result;
  argv = other.argv;
  settings = other.settings;
  app_given = other.app_given;
  program = other.program;
  switches = other.switches;
  return *this;
}

namespace record {
namespace {

std::mutex g_mutex;
std::deque<CallRecord>& Calls() {
  // Never deleted, so calls arriving during static destruction still find it.
  static std::deque<CallRecord>* calls = new std::deque<CallRecord>();
  return *calls;
}
InitRecord& InitState() {
  static InitRecord* init = new InitRecord();
  return *init;
}
std::atomic<bool> g_recording{false};

}  // namespace

void SetRecording(bool on) { g_recording = on; }

void Add(const CallRecord& call) {
  if (!g_recording)
    return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Calls().push_back(call);
  // One pop is enough, since each Add grows the deque by one: 20001 goes back to 20000.
  if (Calls().size() > kMaxCalls)
    Calls().pop_front();
}

std::vector<CallRecord> All() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::vector<CallRecord>(Calls().begin(), Calls().end());
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Calls().clear();
}

void SetInit(const InitRecord& init) {
  std::lock_guard<std::mutex> lock(g_mutex);
  InitState() = init;
}

InitRecord Init() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return InitState();
}

}  // namespace record
}  // namespace kqengine
