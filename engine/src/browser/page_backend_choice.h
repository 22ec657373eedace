// Which page backend an engine runs, chosen at start-up from its switches:
// "--kq-page-backend=chromium|builtin" picks one; without it Chromium is
// used when its binary is found ("--kq-chromium-path=PATH", else Debian's
// binary or "chromium" on PATH), otherwise the built-in backend. The
// Chromium backend reads "--kq-chromium-frame-format=png|jpeg" and
// "--kq-chromium-jpeg-quality=N" too.
#ifndef KQ_ENGINE_SRC_BROWSER_PAGE_BACKEND_CHOICE_H_
#define KQ_ENGINE_SRC_BROWSER_PAGE_BACKEND_CHOICE_H_

#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_command_line.h"

namespace kqengine {

// Sets the backend for |command_line|. False (with an ERROR line) when the
// chosen backend cannot run: the engine then does not start.
bool SelectPageBackend(CefRefPtr<CefCommandLine> command_line, const CefSettings& settings);

// Without a backend switch, engines started from now on in this process use
// the built-in backend (tests that play the page pin it this way).
void PreferBuiltinPageBackend();

// Tests: switches added to the command line of Chromium browsers that
// engines started from now on in this process launch (empty: none).
void SetExtraChromiumSwitches(const std::vector<std::string>& switches);

// Back to the built-in backend (engine shutdown ends the one it ran).
void UseBuiltinPageBackend();

// The Chromium browser's process id while the engine runs on Chromium, else
// -1 (tests end it to see pages lose their renderer).
int ChromiumProcessId();

// Tests: a command to the Chromium browser (|browser_id| 0) or to the page
// of a browser, and its reply (see ChromiumPageBackend::Command); false when
// the engine does not run on Chromium.
bool ChromiumCommand(int browser_id, const std::string& method, const std::string& params, int timeout_ms,
                     std::string* reply);

// Frame counts of a page of browser |browser_id| on Chromium; false when
// there is none.
struct ChromiumFrameStats;
bool ChromiumPageFrameStats(int browser_id, bool keep_encoded, ChromiumFrameStats* stats);

// What the developer tools of browser |browser_id| relayed on Chromium;
// false when that browser is not developer tools there.
struct ToolsTraffic;
bool ChromiumToolsTraffic(int browser_id, ToolsTraffic* traffic);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_PAGE_BACKEND_CHOICE_H_
