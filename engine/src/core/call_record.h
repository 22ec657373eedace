// A record of what clients asked of the engine, for the test support to read
// back. Kept only while the test support asks for it (a host has no use for
// it), and bounded even then.
#ifndef KQ_ENGINE_SRC_CORE_CALL_RECORD_H_
#define KQ_ENGINE_SRC_CORE_CALL_RECORD_H_

#include <string>
#include <vector>

#include "include/cef_base.h"

namespace kqengine {

// One call on a browser, its host or its frame. |method| is the API method's
// name ("LoadURL", "CloseBrowser", "SendMouseClickEvent", ...); the other
// fields hold the arguments that method takes and are left at their
// defaults otherwise.
struct CallRecord {
  std::string method;
  int browser_id = 0;
  std::string url;   // LoadURL, LoadString, LoadRequest, ExecuteJavaScript (script URL), CreateBrowser
  std::string text;  // LoadString (the HTML), ExecuteJavaScript (the code), Find, StartDownload
  int line = 0;      // ExecuteJavaScript start line
  double number = 0;  // SetZoomLevel
  bool flag = false;  // CloseBrowser force, SendFocusEvent, SetFocus, mouse up, mouse leave, WasHidden
  int count = 0;      // click count, frame rate, paint element type
  int button = 0;     // SendMouseClickEvent
  int delta_x = 0;    // SendMouseWheelEvent
  int delta_y = 0;
  CefMouseEvent mouse;
  CefKeyEvent key;
  // ShowDevTools and CreateBrowser.
  CefWindowInfo window_info;
  CefBrowserSettings settings;
  CefPoint point;
  const void* client = nullptr;  // identifies the client; not a reference
  int process = 0;               // SendProcessMessage target
  std::string message_name;      // SendProcessMessage

  CallRecord() = default;
  CallRecord(const CallRecord& other);
  CallRecord& operator=(const CallRecord& other);
};

// What CefInitialize received and made of it.
struct InitRecord {
  bool called = false;
  bool result = false;
  std::vector<std::string> argv;  // the main arguments
  CefSettings settings;
  bool app_given = false;
  // The browser process command line after the app added its switches:
  // program and switches in order ("--name" or "--name=value").
  std::string program;
  std::vector<std::string> switches;

  InitRecord() = default;
  InitRecord(const InitRecord& other);
  InitRecord& operator=(const InitRecord& other);
};

namespace record {

// Calls are kept from SetRecording(true) on; off at first.
void SetRecording(bool on);
void Add(const CallRecord& call);
std::vector<CallRecord> All();
void Clear();
void SetInit(const InitRecord& init);
InitRecord Init();

// The record keeps at most this many calls, dropping the oldest.
const size_t kMaxCalls = 20000;

}  // namespace record
}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_CALL_RECORD_H_
