// One page of the Chromium backend: a target of the browser with a session
// of its own. PageCore holds what the parts of a page share (the page's
// config, its client, its session and the commands waiting for it, the
// UI-thread posts) and hands the page's events to the part whose job they
// are: navigation, request interception, the screencast, input, the page
// bridge, dialogs and menus, the select list and the developer tools.
//
// The core is shared by the page object (UI thread), the reader thread's
// event handler and the tasks they post, so that none of them outlives what
// it touches. Fields marked UI are touched on the UI thread only; the others
// are guarded by mutex().
#ifndef KQ_ENGINE_SRC_CHROMIUM_PAGE_H_
#define KQ_ENGINE_SRC_CHROMIUM_PAGE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/browser/page_backend.h"
#include "src/browser/pending_reports.h"
#include "src/chromium/devtools_connection.h"
#include "src/chromium/dialogs.h"
#include "src/chromium/input.h"
#include "src/chromium/interception.h"
#include "src/chromium/navigation.h"
#include "src/chromium/page_bridge.h"
#include "src/chromium/screencast.h"
#include "src/chromium/select_list.h"
#include "src/chromium/tools_relay.h"

namespace kqengine {

class ChromiumProcess;

class PageCore : public std::enable_shared_from_this<PageCore> {
 public:
  PageCore(const PageConfig& config, PageObserver* observer, std::shared_ptr<ChromiumProcess> process);

  void Start();
  void Close();
  // Reader thread: the browser went away.
  void ProcessGone();

  // The page's target, empty until it has one.
  std::string target();
  // The page's session, empty until it is attached.
  std::string session();
  // Developer tools: what this tools page has relayed. False for other pages.
  bool Traffic(ToolsTraffic* traffic);

  // The parts.
  Navigation& navigation() { return navigation_; }
  RequestInterception& interception() { return interception_; }
  Screencast& screencast() { return screencast_; }
  Input& input() { return input_; }
  PageBridge& bridge() { return bridge_; }
  Dialogs& dialogs() { return dialogs_; }
  ContextMenu& menu() { return menu_; }
  SelectList& select() { return select_; }

  // What the parts share.
  const PageConfig& config() const { return config_; }
  PageObserver* observer() const { return observer_; }
  ChromiumProcess& process() { return *process_; }
  std::shared_ptr<ChromiumProcess> process_ref() { return process_; }
  DevToolsConnection& conn() { return conn_; }
  std::recursive_mutex& mutex() { return mutex_; }
  // What the page says that waits for the host, bounded.
  PendingReports& pending() { return pending_; }
  bool closed() const { return closed_; }
  bool gone() const { return gone_; }
  std::weak_ptr<PageCore> weak() { return weak_from_this(); }
  // UI: the browser, which keeps the observer alive until Close.
  CefRefPtr<CefBrowser> browser() const { return browser_; }
  // Any thread: the browser for the IO thread's factories; null once closed.
  CefRefPtr<CefBrowser> io_browser();

  // Sends now, or once the page's session exists.
  void Command(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done = nullptr);
  // A command that loads a document: held back while a set-up step is
  // still being applied (the page's scripts and bindings, else a document
  // can load before the bridge exists; a change of the requests we serve
  // ourselves, else such a request can slip out to the network).
  void LoadCommand(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done = nullptr);
  // Counts one more set-up step; its reply callback lets the held load
  // commands go once no step is left. Called with mutex() held or before
  // any command can be sent.
  DevToolsConnection::ReplyCallback SetupStep();
  // Runs |fn| on the UI thread unless the page has closed, or its browser
  // is being closed, by then.
  void Ui(std::function<void(PageCore&)> fn);
  // The same for what the page says (bridge and helper calls, console
  // lines) of about |bytes|: dropped while too many reports wait.
  void Report(size_t bytes, std::function<void(PageCore&)> fn);

 private:
  void Post(std::function<void(PageCore&)> fn, PendingReports::Ticket ticket);
  // Reader thread.
  void Attached(const std::string& target, const std::string& session);
  void OnEvent(const std::string& method, const Json& params);
  // UI: a report of the helper world |context|.
  void OnHelperCall(const std::string& payload, int context);

  const PageConfig config_;
  PageObserver* const observer_;
  const std::shared_ptr<ChromiumProcess> process_;
  DevToolsConnection& conn_;
  // Developer tools pages only; set once, on construction.
  std::shared_ptr<ToolsRelay> tools_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> gone_{false};
  PendingReports pending_{config_.browser_id};

  // Recursive: a reply callback may run at once inside Send when the
  // browser is gone, and send again.
  std::recursive_mutex mutex_;
  std::string target_;  // also the main frame's id
  std::string session_;
  bool attach_failed_ = false;
  std::vector<std::pair<std::string, Json>> queued_;
  std::vector<DevToolsConnection::ReplyCallback> queued_done_;
  int setup_pending_ = 0;
  struct HeldCommand {
    std::string method;
    Json params;
    DevToolsConnection::ReplyCallback done;
  };
  std::vector<HeldCommand> held_;  // load commands waiting for the set-up
  CefRefPtr<CefBrowser> io_browser_;

  // UI.
  CefRefPtr<CefBrowser> browser_;

  Navigation navigation_{*this};
  RequestInterception interception_{*this};
  Screencast screencast_{*this};
  Input input_{*this};
  PageBridge bridge_{*this};
  Dialogs dialogs_{*this};
  ContextMenu menu_{*this};
  SelectList select_{*this};
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_PAGE_H_
