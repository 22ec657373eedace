#include "src/chromium/process.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "include/base/cef_logging.h"
#include "src/bridge/resource_load.h"
#include "src/bridge/resource_request.h"
#include "src/chromium/interception.h"
#include "src/chromium/page.h"

namespace kqengine {
namespace {

// How long the browser has to answer its first command.
const int kStartTimeoutMs = 20000;

std::string RandomHex(size_t bytes) {
  std::random_device device;
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = device() & 0xFF;
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir) {
    while (dirent* entry = readdir(dir)) {
      if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
        continue;
      const std::string child = path + "/" + entry->d_name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

const char kProfilePrefix[] = "kq-chromium-";

// The process id at the start of |text|, or 0.
pid_t LeadingPid(const char* text) {
  long long value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9' && digits < 10; ++text, ++digits)
    value = value * 10 + (*text - '0');
  return digits > 0 && value <= 0x7fffffff ? static_cast<pid_t>(value) : 0;
}

bool ProcessGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// Private profiles "kq-chromium-<pid>-XXXXXX" of this user under |base| that a killed engine
// process could not remove: its process is gone, and so is the browser that Chromium's own
// SingletonLock ("<host>-<pid>") names, if any.
void RemoveStaleProfiles(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (!dir)
    return;
  std::vector<std::string> stale;
  const size_t prefix = sizeof(kProfilePrefix) - 1;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, kProfilePrefix, prefix) != 0)
      continue;
    const char* rest = entry->d_name + prefix;
    const pid_t owner = LeadingPid(rest);
    const char* dash = strchr(rest, '-');
    if (!owner || !dash || dash != rest + std::to_string(owner).size() || !ProcessGone(owner))
      continue;
    const std::string path = base + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    char lock[256];
    const ssize_t n = readlink((path + "/SingletonLock").c_str(), lock, sizeof(lock) - 1);
    if (n > 0) {
      lock[n] = '\0';
      const char* last = strrchr(lock, '-');
      if (last && !ProcessGone(LeadingPid(last + 1)) && LeadingPid(last + 1) != 0)
        continue;
    }
    stale.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : stale)
    RemoveTree(path);
}

// Chromium looks into a page's failed load with its vendor's servers (name lookups of google.com
// after an unresolved name, a captive-portal check after a certificate error) unless the profile
// says no; no switch does. Set in the profile's preferences before the start; a kept profile keeps
// the rest of what it holds, and one whose preferences are not JSON is left to Chromium.
void DisableErrorDiagnostics(const std::string& dir) {
  const std::string profile = dir + "/Default";
  if (mkdir(profile.c_str(), 0700) != 0 && errno != EEXIST)
    return;
  const std::string path = profile + "/Preferences";
  Json prefs = Json::object();
  {
    std::ifstream in(path);
    if (in) {
      prefs = Json::parse(in, nullptr, false);
      if (!prefs.is_object())
        return;
    }
  }
  Json& pages = prefs["alternate_error_pages"];
  if (!pages.is_object())
    pages = Json::object();
  pages["enabled"] = false;
  const std::string temp = path + ".kq";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << prefs.dump();
    if (!out.flush()) {
      unlink(temp.c_str());
      LOG(WARNING) << "cannot write " << temp;
      return;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    LOG(WARNING) << "cannot write " << path;
  }
}

}  // namespace

void ChromiumProcess::AddPage(int id, std::weak_ptr<PageCore> page) {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_[id] = page;
}

std::shared_ptr<PageCore> ChromiumProcess::FindPage(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second.lock();
}

void ChromiumProcess::RemovePage(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_.erase(id);
}

bool ChromiumProcess::Start(std::string* error) {
  std::string dir = options_.user_data_dir;
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    RemoveStaleProfiles(base);
    // The name carries this process's id, so that a later start can tell it was left behind.
    std::string templ = base + "/" + kProfilePrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      *error = "cannot make a profile directory under " + base;
      return false;
    }
    dir = buf.data();
    made_dir_ = true;
  } else if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make the profile directory " + dir;
    return false;
  }
  options_.user_data_dir = dir;
  DisableErrorDiagnostics(dir);
  binding_name_ = "__kqb_" + RandomHex(12);
  helper_binding_name_ = "__kqh_" + RandomHex(12);
  tools_binding_name_ = "__kqt_" + RandomHex(12);

  std::vector<std::string> args = {
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + dir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--metrics-recording-only",
      "--no-pings",
      "--password-store=basic",
      "--use-mock-keychain",
      "--disable-auto-reload",
      "--disable-popup-blocking",
      "--disable-site-isolation-trials",
      // WebUIOmniboxPopup, WebUIOmniboxAimPopup: every window (one a page) would load two omnibox
      // popups nobody sees; made and dropped with each window, they grow the browser process.
      "--disable-features=IsolateOrigins,site-per-process,BackForwardCache,Translate,MediaRouter,OptimizationHints,"
      "AutofillServerCommunication,CertificateTransparencyComponentUpdater,NetworkTimeServiceQuerying,WebUIOmniboxPopup,"
      "WebUIOmniboxAimPopup",
      // No feature stops these: the on-device model manifest is fetched despite
      // --disable-component-update, and the cookie jar's accounts are listed with sign-in
      // disallowed. Chromium is given servers it cannot reach: an update server that is a data:
      // URL, a sign-in server on a port it refuses (ERR_UNSAFE_PORT, before any socket).
      "--component-updater=url-source=data:",
      "--gaia-url=http://127.0.0.1:1/",
      "--hide-scrollbars",
      "--mute-audio",
  };
  if (geteuid() == 0)
    args.push_back("--no-sandbox");  // Chromium refuses to start its sandbox as root
  if (options_.remote_debugging_port > 0) {
    args.push_back("--remote-debugging-address=127.0.0.1");
    args.push_back("--remote-debugging-port=" + std::to_string(options_.remote_debugging_port));
  }
  if (!options_.user_agent.empty())
    args.push_back("--user-agent=" + options_.user_agent);
  std::string rules;
  for (const std::string& host : options_.local_hosts)
    if (host.find_first_of(" ,") == std::string::npos)
      rules += (rules.empty() ? "MAP " : ", MAP ") + host + " ~NOTFOUND";
  if (!rules.empty())
    args.push_back("--host-resolver-rules=" + rules);
  args.insert(args.end(), options_.extra_switches.begin(), options_.extra_switches.end());
  args.push_back("about:blank");

  if (!connection_.Launch(options_.program, args, error))
    return false;
  started_ = true;
  connection_.SetDisconnectHandler([this] { Gone(); });
  DevToolsReply version = connection_.SendAndWait("Browser.getVersion", Json::object(), "", kStartTimeoutMs);
  if (!version.ok) {
    *error = "Chromium did not answer: " + version.error;
    return false;
  }
  LOG(INFO) << "Chromium " << StringField(version.result, "product") << " started (pid " << connection_.Pid()
            << ")";
  // Windows a page opens itself are closed at once: the client decides
  // about each one (Page.windowOpen) and the engine makes the popup browser.
  connection_.SetSessionHandler("", [this](const std::string& method, const Json& params) {
    if (method == "Target.attachedToTarget" || method == "Target.detachedFromTarget") {
      OnWorkerEvent("", method, params);
      return;
    }
    if (method != "Target.targetCreated")
      return;
    const Json& info = params.value("targetInfo", Json::object());
    if (StringField(info, "type") != "page" || StringField(info, "openerId").empty())
      return;
    // Held at its start by the auto-attach, it runs first: one closed while
    // held leaves the page's window.open unanswered.
    const std::string target = StringField(info, "targetId");
    connection_.Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
                     [this, target](const DevToolsReply& reply) {
                       const std::string popup = reply.ok ? StringField(reply.result, "sessionId") : "";
                       if (!popup.empty())
                         connection_.Send("Runtime.runIfWaitingForDebugger", Json::object(), popup);
                       connection_.Send("Target.closeTarget", {{"targetId", target}});
                     });
  });
  connection_.Send("Target.setDiscoverTargets", {{"discover", true}});
  DevToolsReply held = connection_.SendAndWait("Target.setAutoAttach", AutoAttachParams(true), "", kStartTimeoutMs);
  if (!held.ok) {
    *error = "Chromium cannot hold its workers until their requests are intercepted: " + held.error;
    return false;
  }
  return true;
}

void ChromiumProcess::AttachWorker(const std::string& session, const Json& info) {
  if (session.empty())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.insert(session);
  }
  // The handler runs on the reader thread, which Stop() ends before this goes.
  connection_.SetSessionHandler(session, [this, session](const std::string& method, const Json& params) {
    OnWorkerEvent(session, method, params);
  });
  ResumeWhenIntercepted(connection_, session, info);
}

void ChromiumProcess::OnWorkerEvent(const std::string& session, const std::string& method, const Json& p) {
  if (method == "Target.attachedToTarget") {
    const Json& info = p.value("targetInfo", Json::object());
    const std::string type = StringField(info, "type");
    if (session.empty() && type != "service_worker" && type != "shared_worker") {
      // A page's session of our own making; or one of our pages held by the
      // auto-attach as well, which runs, and that second session of it goes.
      if (!p.value("waitingForDebugger", false))
        return;
      const std::string extra = StringField(p, "sessionId");
      connection_.Send("Runtime.runIfWaitingForDebugger", Json::object(), extra);
      connection_.Send("Target.detachFromTarget", {{"sessionId", extra}});
      return;
    }
    AttachWorker(StringField(p, "sessionId"), info);
  } else if (method == "Target.detachedFromTarget") {
    const std::string child = StringField(p, "sessionId");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!workers_.erase(child))
        return;  // a page's session: the page removes its handler itself
    }
    connection_.RemoveSessionHandler(child);
  } else if (method == "Fetch.requestPaused") {
    const std::string id = StringField(p, "requestId");
    const Json& request = p.value("request", Json::object());
    std::shared_ptr<ChromiumProcess> self = weak_from_this().lock();
    if (self && FindSchemeHandlerFactory(StripFragment(StringField(request, "url")))) {
      ServeLocalRequest(self, session, nullptr, id, request, StringField(p, "resourceType"));
      return;
    }
    connection_.Send("Fetch.continueRequest", {{"requestId", id}}, session);
  }
}

void ChromiumProcess::Gone() {
  // Reader thread: every page hears that its renderer is gone, also when
  // the next page's start reaps this process meanwhile.
  gone_ = true;
  std::vector<std::shared_ptr<PageCore>> pages;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : pages_)
      if (auto page = entry.second.lock())
        pages.push_back(page);
  }
  for (auto& page : pages)
    page->ProcessGone();
}

void ChromiumProcess::Stop() {
  if (stopping_.exchange(true))
    return;
  if (started_)
    connection_.Stop(2000);
  if (made_dir_)
    RemoveTree(options_.user_data_dir);
}

std::string FindChromiumProgram(const std::string& path_switch) {
  if (!path_switch.empty())
    return access(path_switch.c_str(), X_OK) == 0 ? path_switch : std::string();
  // Debian's binary itself: its /usr/bin wrapper adds flags of its own.
  static const char* const kKnown[] = {"/usr/lib/chromium/chromium"};
  for (const char* known : kKnown)
    if (access(known, X_OK) == 0)
      return known;
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty())
      continue;
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
  }
  return std::string();
}

}  // namespace kqengine
