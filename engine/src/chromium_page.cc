#include "src/chromium_page.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "include/base/cef_logging.h"
#include "src/base64.h"
#include "src/bridge_render.h"
#include "src/bridge_resource_request.h"
#include "src/bridge_url.h"
#include "src/chromium_certificate.h"
#include "src/chromium_cookies.h"
#include "src/chromium_devtools.h"
#include "src/chromium_select_popup.h"
#include "src/chromium_tools.h"
#include "src/event_objects.h"
#include "src/pending_reports.h"
#include "src/popups.h"
#include "src/request_impl.h"
#include "src/resource_load.h"
#include "src/threads.h"

namespace kqengine {
namespace {

// Frames larger than this on a side are refused before they are decoded.
const int kMaxFrameSide = 16384;
// How long the browser has to answer its first command.
const int kStartTimeoutMs = 20000;

#define KQ_NET_ERROR(name) {#name, name}
const struct {
  const char* name;
  cef_errorcode_t code;
} kNetErrors[] = {
    KQ_NET_ERROR(ERR_FAILED), KQ_NET_ERROR(ERR_ABORTED), KQ_NET_ERROR(ERR_INVALID_ARGUMENT),
    KQ_NET_ERROR(ERR_INVALID_HANDLE), KQ_NET_ERROR(ERR_FILE_NOT_FOUND), KQ_NET_ERROR(ERR_TIMED_OUT),
    KQ_NET_ERROR(ERR_FILE_TOO_BIG), KQ_NET_ERROR(ERR_UNEXPECTED), KQ_NET_ERROR(ERR_ACCESS_DENIED),
    KQ_NET_ERROR(ERR_NOT_IMPLEMENTED), KQ_NET_ERROR(ERR_CONNECTION_CLOSED), KQ_NET_ERROR(ERR_CONNECTION_RESET),
    KQ_NET_ERROR(ERR_CONNECTION_REFUSED), KQ_NET_ERROR(ERR_CONNECTION_ABORTED),
    KQ_NET_ERROR(ERR_CONNECTION_FAILED), KQ_NET_ERROR(ERR_NAME_NOT_RESOLVED),
    KQ_NET_ERROR(ERR_INTERNET_DISCONNECTED), KQ_NET_ERROR(ERR_SSL_PROTOCOL_ERROR),
    KQ_NET_ERROR(ERR_ADDRESS_INVALID), KQ_NET_ERROR(ERR_ADDRESS_UNREACHABLE),
    KQ_NET_ERROR(ERR_SSL_CLIENT_AUTH_CERT_NEEDED), KQ_NET_ERROR(ERR_TUNNEL_CONNECTION_FAILED),
    KQ_NET_ERROR(ERR_NO_SSL_VERSIONS_ENABLED), KQ_NET_ERROR(ERR_SSL_VERSION_OR_CIPHER_MISMATCH),
    KQ_NET_ERROR(ERR_SSL_RENEGOTIATION_REQUESTED), KQ_NET_ERROR(ERR_CERT_COMMON_NAME_INVALID),
    KQ_NET_ERROR(ERR_CERT_DATE_INVALID), KQ_NET_ERROR(ERR_CERT_AUTHORITY_INVALID),
    KQ_NET_ERROR(ERR_CERT_CONTAINS_ERRORS), KQ_NET_ERROR(ERR_CERT_NO_REVOCATION_MECHANISM),
    KQ_NET_ERROR(ERR_CERT_UNABLE_TO_CHECK_REVOCATION), KQ_NET_ERROR(ERR_CERT_REVOKED),
    KQ_NET_ERROR(ERR_CERT_INVALID), KQ_NET_ERROR(ERR_CERT_WEAK_SIGNATURE_ALGORITHM),
    KQ_NET_ERROR(ERR_CERT_NON_UNIQUE_NAME), KQ_NET_ERROR(ERR_CERT_WEAK_KEY),
    KQ_NET_ERROR(ERR_CERT_NAME_CONSTRAINT_VIOLATION), KQ_NET_ERROR(ERR_CERT_VALIDITY_TOO_LONG),
    KQ_NET_ERROR(ERR_INVALID_URL), KQ_NET_ERROR(ERR_DISALLOWED_URL_SCHEME), KQ_NET_ERROR(ERR_UNKNOWN_URL_SCHEME),
    KQ_NET_ERROR(ERR_TOO_MANY_REDIRECTS), KQ_NET_ERROR(ERR_UNSAFE_REDIRECT), KQ_NET_ERROR(ERR_UNSAFE_PORT),
    KQ_NET_ERROR(ERR_INVALID_RESPONSE), KQ_NET_ERROR(ERR_INVALID_CHUNKED_ENCODING),
    KQ_NET_ERROR(ERR_METHOD_NOT_SUPPORTED), KQ_NET_ERROR(ERR_UNEXPECTED_PROXY_AUTH),
    KQ_NET_ERROR(ERR_EMPTY_RESPONSE), KQ_NET_ERROR(ERR_RESPONSE_HEADERS_TOO_BIG), KQ_NET_ERROR(ERR_CACHE_MISS),
    KQ_NET_ERROR(ERR_INSECURE_RESPONSE),
};
#undef KQ_NET_ERROR

// "net::ERR_NAME_NOT_RESOLVED" to the engine's code and name.
cef_errorcode_t NetError(const std::string& text, std::string* name) {
  std::string bare = text.compare(0, 5, "net::") == 0 ? text.substr(5) : text;
  for (const auto& e : kNetErrors) {
    if (bare == e.name) {
      *name = bare;
      return e.code;
    }
  }
  *name = "ERR_FAILED";
  return ERR_FAILED;
}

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

// A Fetch URL pattern that matches |text| literally.
std::string LiteralPattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// The port of a URL's authority, or the scheme's default.
int UrlPort(const std::string& url, bool secure) {
  const size_t start = url.find("://");
  if (start != std::string::npos) {
    const size_t begin = start + 3;
    const std::string authority = url.substr(begin, url.find_first_of("/?#", begin) - begin);
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      const std::string digits = authority.substr(colon + 1);
      if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
        return std::stoi(digits);
    }
  }
  return secure ? 443 : 80;
}

std::string StripFragment(const std::string& url) {
  size_t hash = url.find('#');
  return hash == std::string::npos ? url : url.substr(0, hash);
}

// CEF's event flags to the protocol's modifier bits and pressed buttons.
int Modifiers(uint32 flags) {
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN)
    m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN)
    m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN)
    m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN)
    m |= 8;
  return m;
}

int Buttons(uint32 flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
    b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
    b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
    b |= 4;
  return b;
}

const char* ButtonName(cef_mouse_button_type_t button) {
  switch (button) {
    case MBT_LEFT:
      return "left";
    case MBT_MIDDLE:
      return "middle";
    case MBT_RIGHT:
      return "right";
    default:
      return "none";
  }
}

// The DOM key and code of a Windows virtual key code.
void KeyNames(int key_code, bool shift, std::string* key, std::string* code) {
  struct Named {
    int vk;
    const char* key;
    const char* code;
  };
  static const Named kNamed[] = {
      {8, "Backspace", "Backspace"}, {9, "Tab", "Tab"},           {13, "Enter", "Enter"},
      {16, "Shift", "ShiftLeft"},    {17, "Control", "ControlLeft"}, {18, "Alt", "AltLeft"},
      {27, "Escape", "Escape"},      {32, " ", "Space"},          {33, "PageUp", "PageUp"},
      {34, "PageDown", "PageDown"},  {35, "End", "End"},          {36, "Home", "Home"},
      {37, "ArrowLeft", "ArrowLeft"}, {38, "ArrowUp", "ArrowUp"}, {39, "ArrowRight", "ArrowRight"},
      {40, "ArrowDown", "ArrowDown"}, {45, "Insert", "Insert"},   {46, "Delete", "Delete"},
  };
  for (const Named& n : kNamed) {
    if (n.vk == key_code) {
      *key = n.key;
      *code = n.code;
      return;
    }
  }
  if (key_code >= 'A' && key_code <= 'Z') {
    *key = std::string(1, static_cast<char>(shift ? key_code : key_code - 'A' + 'a'));
    *code = std::string("Key") + static_cast<char>(key_code);
  } else if (key_code >= '0' && key_code <= '9') {
    *key = std::string(1, static_cast<char>(key_code));
    *code = std::string("Digit") + static_cast<char>(key_code);
  } else if (key_code >= 112 && key_code <= 123) {
    *key = *code = "F" + std::to_string(key_code - 111);
  }
}

std::string Utf16ToUtf8(const std::u16string& text) {
  return CefString(text).ToString();
}

// A function the render side put on the global object, and what it throws
// when given too few arguments (by count).
struct BridgeFunction {
  std::string name;
  std::vector<std::string> too_few;
};

// Most arguments a bridge function is tried with to learn its check.
const int kMostCheckedArguments = 8;

// The render side's functions of |names| on |context|'s global object.
std::vector<BridgeFunction> BridgeFunctions(CefRefPtr<CefV8Context> context, const std::vector<std::string>& names) {
  std::vector<BridgeFunction> functions;
  for (const std::string& name : names) {
    CefRefPtr<CefV8Value> fn = context ? context->GetGlobal()->GetValue(name) : nullptr;
    functions.push_back({name, TooFewArgumentsTexts(context, fn, kMostCheckedArguments)});
  }
  return functions;
}

// The page-side half of the bridge: each function the render side put on
// the global object becomes a read-only global that hands its arguments to
// the backend's binding. Calls reach the render side later, so a call with
// too few arguments throws here, at once, what the render side would throw.
// The binding itself is taken off the global before the page's own script
// runs.
std::string BridgeScript(const std::string& binding, const std::vector<BridgeFunction>& functions) {
  Json list = Json::array();
  for (const BridgeFunction& f : functions)
    list.push_back(Json::array({f.name, f.too_few}));
  std::ostringstream s;
  s << "(() => {\n"
       "  const g = globalThis, key = " << Json(binding).dump() << ";\n"
       "  const send = g[key];\n"
       "  if (typeof send !== 'function') return;\n"
       "  try { delete g[key]; } catch (e) {}\n"
       "  if (g[key]) try { Object.defineProperty(g, key, {value: undefined}); } catch (e) {}\n"
       "  const stringify = JSON.stringify, isFinite = Number.isFinite, toText = String, Err = Error;\n"
       "  const encode = (v) => {\n"
       "    if (v === undefined) return ['u'];\n"
       "    if (v === null) return ['n'];\n"
       "    if (typeof v === 'boolean') return ['b', v];\n"
       "    if (typeof v === 'number') return isFinite(v) ? ['d', v] : ['x', toText(v)];\n"
       "    if (typeof v === 'string') return ['s', v];\n"
       "    try { return ['s', toText(v)]; } catch (e) { return ['u']; }\n"
       "  };\n"
       "  for (const [name, tooFew] of " << list.dump() << ") {\n"
       "    if (Object.getOwnPropertyDescriptor(g, name)) continue;\n"
       "    const fn = function() {\n"
       "      if (arguments.length < tooFew.length) throw new Err(tooFew[arguments.length]);\n"
       "      const args = [];\n"
       "      for (let i = 0; i < arguments.length; ++i) args[i] = encode(arguments[i]);\n"
       "      send(stringify([name, args]));\n"
       "    };\n"
       "    Object.defineProperty(g, name, {value: fn, writable: false, enumerable: false, configurable: false});\n"
       "  }\n"
       "})();\n";
  return s.str();
}

// The backend's own page-side helper, in a world of its own that the page's
// script cannot see: it reports the cursor under the mouse and context
// menus, which the protocol has no events for, and drop-down selects, whose
// lists headless Chromium shows nowhere.
const char* const kHelperWorld = "kq-helper";
// The menu command that opens the link under the point.
const int kOpenLinkCommand = MENU_ID_USER_FIRST;

std::string HelperScript(const std::string& binding) {
  std::ostringstream s;
  s << "(() => {\n"
       "  const key = " << Json(binding).dump() << ", send = globalThis[key];\n"
       "  if (typeof send !== 'function') return;\n"
       "  const post = (m) => send(JSON.stringify(m));\n"
       "  const textAt = (x, y, el) => {\n"
       "    if (el.isContentEditable) return true;\n"
       "    if (el.tagName === 'TEXTAREA') return true;\n"
       "    if (el.tagName === 'INPUT' && /^(text|search|email|url|tel|password|number|)$/.test(el.type)) return true;\n"
       "    const r = document.caretRangeFromPoint && document.caretRangeFromPoint(x, y);\n"
       "    if (!r || r.startContainer.nodeType !== Node.TEXT_NODE) return false;\n"
       "    const range = document.createRange();\n"
       "    range.selectNodeContents(r.startContainer);\n"
       "    for (const b of range.getClientRects())\n"
       "      if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return true;\n"
       "    return false;\n"
       "  };\n"
       "  let last = '';\n"
       "  const cursorAt = (x, y) => {\n"
       "    const el = document.elementFromPoint(x, y);\n"
       "    if (!el) return 'default';\n"
       "    let c = getComputedStyle(el).cursor;\n"
       "    if (c === 'auto') c = textAt(x, y, el) ? 'text' : 'default';\n"
       "    return c;\n"
       "  };\n"
       "  const customImage = (c, done) => {\n"
       "    const m = /url\\(\"?([^\")]*)\"?\\)\\s*(\\d+)?\\s*(\\d+)?/.exec(c);\n"
       "    if (!m) return done(null);\n"
       "    const img = new Image();\n"
       "    img.onload = () => {\n"
       "      try {\n"
       "        const cv = document.createElement('canvas');\n"
       "        cv.width = img.naturalWidth; cv.height = img.naturalHeight;\n"
       "        cv.getContext('2d').drawImage(img, 0, 0);\n"
       "        done({png: cv.toDataURL('image/png'), x: +(m[2] || 0), y: +(m[3] || 0)});\n"
       "      } catch (e) { done(null); }\n"
       "    };\n"
       "    img.onerror = () => done(null);\n"
       "    img.src = m[1];\n"
       "  };\n"
       "  // Only the user's own input counts: events the page makes itself\n"
       "  // (isTrusted false) reach neither the host's cursor nor its menu.\n"
       "  addEventListener('mousemove', (e) => {\n"
       "    if (!e.isTrusted) return;\n"
       "    const c = cursorAt(e.clientX, e.clientY);\n"
       "    if (c === last) return;\n"
       "    last = c;\n"
       "    if (c.indexOf('url(') >= 0) customImage(c, (img) => post({t: 'cursor', cursor: c, image: img}));\n"
       "    else post({t: 'cursor', cursor: c});\n"
       "  }, true);\n"
       "  addEventListener('contextmenu', (e) => {\n"
       "    if (!e.isTrusted) return;\n"
       "    const el = e.target instanceof Element ? e.target : null;\n"
       "    const link = el && el.closest('a[href]');\n"
       "    const editable = !!el && (el.isContentEditable || el.tagName === 'TEXTAREA' ||\n"
       "        (el.tagName === 'INPUT' && !/^(button|submit|reset|checkbox|radio|image|file|range|color)$/.test(el.type)));\n"
       "    const m = {t: 'menu', x: e.clientX, y: e.clientY, link: link ? link.href : '',\n"
       "               image: el && el.tagName === 'IMG' ? el.src : '', editable: editable,\n"
       "               selection: String(getSelection()), frame: location.href};\n"
       "    // A page that cancels the event in any of its listeners gets no menu,\n"
       "    // as in a browser: decided once the event has gone through them all.\n"
       "    setTimeout(() => { if (!e.defaultPrevented) post(m); }, 0);\n"
       "  }, true);\n"
    << SelectHelperScript() << "})();\n";
  return s.str();
}

// CSS cursor names to the engine's cursor types.
cef_cursor_type_t CursorType(const std::string& css) {
  static const struct {
    const char* css;
    cef_cursor_type_t type;
  } kCursors[] = {
      {"default", CT_POINTER}, {"pointer", CT_HAND}, {"text", CT_IBEAM}, {"crosshair", CT_CROSS},
      {"wait", CT_WAIT}, {"help", CT_HELP}, {"e-resize", CT_EASTRESIZE}, {"n-resize", CT_NORTHRESIZE},
      {"ne-resize", CT_NORTHEASTRESIZE}, {"nw-resize", CT_NORTHWESTRESIZE}, {"s-resize", CT_SOUTHRESIZE},
      {"se-resize", CT_SOUTHEASTRESIZE}, {"sw-resize", CT_SOUTHWESTRESIZE}, {"w-resize", CT_WESTRESIZE},
      {"ns-resize", CT_NORTHSOUTHRESIZE}, {"ew-resize", CT_EASTWESTRESIZE},
      {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE}, {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
      {"col-resize", CT_COLUMNRESIZE}, {"row-resize", CT_ROWRESIZE}, {"all-scroll", CT_MOVE}, {"move", CT_MOVE},
      {"vertical-text", CT_VERTICALTEXT}, {"cell", CT_CELL}, {"context-menu", CT_CONTEXTMENU},
      {"alias", CT_ALIAS}, {"progress", CT_PROGRESS}, {"no-drop", CT_NODROP}, {"copy", CT_COPY},
      {"none", CT_NONE}, {"not-allowed", CT_NOTALLOWED}, {"zoom-in", CT_ZOOMIN}, {"zoom-out", CT_ZOOMOUT},
      {"grab", CT_GRAB}, {"grabbing", CT_GRABBING},
  };
  // A list ends with its fallback: the last known name counts.
  cef_cursor_type_t type = CT_POINTER;
  std::stringstream parts(css);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const size_t b = part.find_first_not_of(' ');
    const size_t e = part.find_last_not_of(' ');
    if (b == std::string::npos)
      continue;
    part = part.substr(b, e - b + 1);
    for (const auto& c : kCursors)
      if (part == c.css)
        type = c.type;
  }
  return type;
}

CefRefPtr<CefV8Value> DecodeBridgeArgument(const Json& a) {
  if (!a.is_array() || a.empty() || !a[0].is_string())
    return CefV8Value::CreateUndefined();
  const std::string t = a[0].get<std::string>();
  if (t == "n")
    return CefV8Value::CreateNull();
  if (t == "b" && a.size() > 1 && a[1].is_boolean())
    return CefV8Value::CreateBool(a[1].get<bool>());
  if (t == "d" && a.size() > 1 && a[1].is_number()) {
    const double d = a[1].get<double>();
    if (d >= -2147483648.0 && d <= 2147483647.0 && std::floor(d) == d)
      return CefV8Value::CreateInt(static_cast<int32>(d));
    return CefV8Value::CreateDouble(d);
  }
  if (t == "x" && a.size() > 1 && a[1].is_string()) {
    const std::string v = a[1].get<std::string>();
    double d = v == "Infinity" ? HUGE_VAL : v == "-Infinity" ? -HUGE_VAL : std::nan("");
    return CefV8Value::CreateDouble(d);
  }
  if (t == "s" && a.size() > 1 && a[1].is_string())
    return CefV8Value::CreateString(a[1].get<std::string>());
  return CefV8Value::CreateUndefined();
}

// The text of a console call's arguments, as the page's console shows them.
std::string ConsoleText(const Json& args) {
  std::string out;
  if (!args.is_array())
    return out;
  for (const Json& a : args) {
    if (!out.empty())
      out += ' ';
    if (a.contains("value")) {
      const Json& v = a["value"];
      out += v.is_string() ? v.get<std::string>() : v.dump();
    } else if (a.contains("unserializableValue") && a["unserializableValue"].is_string()) {
      out += a["unserializableValue"].get<std::string>();
    } else if (a.contains("description") && a["description"].is_string()) {
      out += a["description"].get<std::string>();
    } else if (a.contains("type") && a["type"].is_string()) {
      out += a["type"].get<std::string>();
    }
  }
  return out;
}

// Whether a frame of |width| x |height| is the zoomed layout of a view:
// Chromium casts at the layout size, fitted into the cast's largest size.
bool ZoomedLayoutFrame(int width, int height, std::pair<int, int> view, std::pair<int, int> layout) {
  if (layout == view || layout.first <= 0 || layout.second <= 0 || (width == view.first && height == view.second))
    return false;
  const double fit = std::min(1.0, std::min(static_cast<double>(view.first) / layout.first,
                                            static_cast<double>(view.second) / layout.second));
  return std::abs(width - layout.first * fit) <= 1.0 && std::abs(height - layout.second * fit) <= 1.0;
}

// Auto-attach that holds each new target until it is resumed. Service and
// shared workers serve every page of their origin: the process takes them
// (|workers|), wherever they start. A page takes its own targets, its
// service workers too: only through it is a new worker's script caught.
// Windows the page opens are not held: the process closes each at once, and
// one closed while held would leave the page's window.open unanswered.
Json AutoAttachParams(bool workers) {
  const Json filter = workers ? Json::array({{{"type", "service_worker"}}, {{"type", "shared_worker"}}})
                              : Json::array({{{"type", "page"}, {"exclude", true}},
                                             {{"type", "tab"}, {"exclude", true}},
                                             Json::object()});
  return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", filter}};
}

// A target held at its start runs once every request of it passes through
// us (each one decided when it comes, so that handlers registered later
// count too), and so do the targets it starts. One whose requests cannot be
// caught is closed instead: none of them may leave for the network.
void ResumeWhenIntercepted(DevToolsConnection& conn, const std::string& session, const Json& info) {
  conn.Send("Target.setAutoAttach", AutoAttachParams(false), session);
  if (StringField(info, "type") == "worker") {
    // A dedicated worker has no interception of its own: its requests are
    // its parent's, which are caught already.
    conn.Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    return;
  }
  const std::string target = StringField(info, "targetId");
  DevToolsConnection* c = &conn;  // the reply runs on its reader thread
  conn.Send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}, session,
            [c, session, target](const DevToolsReply& reply) {
              if (reply.ok) {
                c->Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
                return;
              }
              LOG(WARNING) << "A target whose requests cannot be intercepted is closed: " << reply.error;
              if (!target.empty())
                c->Send("Target.closeTarget", {{"targetId", target}});
            });
}

// The index of the oldest history entry a page may go back to: past the
// start entry (an id of 0 names none) when that is still the first.
int OldestEntry(const Json& entries, int start_entry_id) {
  return start_entry_id != 0 && !entries.empty() && IntField(entries[0], "id") == start_entry_id ? 1 : 0;
}

}  // namespace

class PageCore;

const double kMinZoomLevel = -7.6;  // 1.2^level = 25%
const double kMaxZoomLevel = 8.8;   // 500%

// The browser process an engine runs, and the pages on it.
class ChromiumProcess : public std::enable_shared_from_this<ChromiumProcess> {
 public:
  explicit ChromiumProcess(const ChromiumOptions& options) : options_(options) {}
  ~ChromiumProcess() { Stop(); }

  bool Start(std::string* error);
  void Stop();

  DevToolsConnection& connection() { return connection_; }
  const ChromiumOptions& options() const { return options_; }
  const std::string& binding_name() const { return binding_name_; }
  const std::string& helper_binding_name() const { return helper_binding_name_; }
  const std::string& tools_binding_name() const { return tools_binding_name_; }
  bool stopping() const { return stopping_.load(); }
  // The browser went away by itself (not stopped by us).
  bool gone() const { return gone_.load(); }

  void AddPage(int id, std::weak_ptr<PageCore> page) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[id] = page;
  }
  std::shared_ptr<PageCore> FindPage(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pages_.find(id);
    return it == pages_.end() ? nullptr : it->second.lock();
  }
  void RemovePage(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_.erase(id);
  }

 private:
  void Gone();
  // Reader thread: a service or shared worker, held at its start.
  void AttachWorker(const std::string& session, const Json& info);
  void OnWorkerEvent(const std::string& session, const std::string& method, const Json& params);

  ChromiumOptions options_;
  DevToolsConnection connection_;
  bool made_dir_ = false;
  bool started_ = false;
  std::string binding_name_;
  std::string helper_binding_name_;
  std::string tools_binding_name_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::map<int, std::weak_ptr<PageCore>> pages_;  // guarded by mutex_
  std::set<std::string> workers_;                  // their sessions; guarded by mutex_
};

// Answers a paused request from the registered scheme handler factories, on
// |session|; |browser| is the one the factory hears made it (null for a
// worker that serves every page of its origin).
void ServeLocalRequest(std::shared_ptr<ChromiumProcess> process, const std::string& session,
                       CefRefPtr<CefBrowser> browser, const std::string& request_id, const Json& request,
                       const std::string& type);

// The state of one page, shared by the page object (UI thread), the reader
// thread's event handler and the tasks they post, so that none of them
// outlives what it touches. Fields marked UI are touched on the UI thread
// only; the others are guarded by mutex_.
class PageCore : public std::enable_shared_from_this<PageCore> {
 public:
  PageCore(const PageConfig& config, PageObserver* observer, std::shared_ptr<ChromiumProcess> process)
      : config_(config), observer_(observer), process_(process), conn_(process->connection()) {
    if (config_.is_devtools) {
      const int inspected = config_.related_browser_id;
      tools_ = std::make_shared<ToolsRelay>(conn_, process_->tools_binding_name(), [process, inspected] {
        std::shared_ptr<PageCore> page = process->FindPage(inspected);
        return page ? page->target() : std::string();
      });
    }
  }

  void Start();
  void Close();

  // Commands.
  void Navigate(const std::string& url, cef_transition_type_t transition);
  void LoadString(const std::string& html, const std::string& url);
  void Stop() { Command("Page.stopLoading", Json::object()); }
  void Reload(bool ignore_cache) {
    DropStoredDocument();
    RefreshFetch();
    transition_ = TT_RELOAD;
    reload_asked_ = true;
    LoadCommand("Page.reload", {{"ignoreCache", ignore_cache}});
  }
  void MoveInHistory(int step);
  void Resize();
  void SetHidden(bool hidden);
  void Repaint();
  void SetZoom(double level) {
    if (!std::isfinite(level))
      return;
    // Chromium's own range, 25% to 500%: beyond it sizes lose all sense.
    zoom_level_ = std::min(std::max(level, kMinZoomLevel), kMaxZoomLevel);
    Resize();
  }
  void Key(const CefKeyEvent& event);
  void MouseClick(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up, int clicks);
  void MouseMove(const CefMouseEvent& event);
  void MouseWheel(const CefMouseEvent& event, int dx, int dy);
  void Focus(bool focus) { Command("Emulation.setFocusEmulationEnabled", {{"enabled", focus}}); }
  void Evaluate(const std::string& code, const std::string& url, int line);
  void Edit(EditCommand command);
  void ReadDocument(const char* expression, std::function<void(const std::string&)> done);

  // Reader thread: the browser went away.
  void ProcessGone();

  // The page's target, empty until it has one.
  std::string target() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return target_;
  }
  // The page's session, empty until it is attached.
  std::string session() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return session_;
  }
  // Developer tools: what this tools page has relayed. False for other pages.
  bool Traffic(ToolsTraffic* traffic) {
    if (!tools_)
      return false;
    *traffic = tools_->Traffic();
    return true;
  }

  void Stats(bool keep_encoded, ChromiumFrameStats* stats) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    keep_encoded_ = keep_encoded_ || keep_encoded;
    *stats = stats_;
    stats->decoded = decoder_ ? decoder_->decoded() : 0;
  }

 private:
  // Sends now, or once the page's session exists.
  void Command(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done = nullptr);
  // A command that loads a document: held back while a change of the
  // requests we serve ourselves is still being applied, so that no such
  // request slips out to the network.
  void LoadCommand(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done = nullptr);
  // Runs |fn| on the UI thread unless the page has closed, or its browser
  // is being closed, by then.
  void Ui(std::function<void(PageCore&)> fn);
  // The same for what the page says (bridge and helper calls, console
  // lines) of about |bytes|: dropped while too many reports wait.
  void Report(size_t bytes, std::function<void(PageCore&)> fn);
  void Post(std::function<void(PageCore&)> fn, PendingReports::Ticket ticket);
  // Starts a navigation; |html| (may be null) is the document to serve for it.
  void Load(const std::string& url, cef_transition_type_t transition, const std::string* html);
  void DropStoredDocument() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stored_ = StoredDocument();
  }

  void Attached(const std::string& target, const std::string& session);
  void OnEvent(const std::string& method, const Json& params);
  // |session| is the one the request was paused on: the page's or a child's.
  void OnRequestPaused(const Json& params, const std::string& session);
  void OnAuthRequired(const Json& params);
  void ServeFromFactory(const std::string& request_id, const Json& request, const std::string& resource_type,
                        const std::string& session);
  // A target of the page's own (a frame in a process of its own, a
  // dedicated worker): its requests pass through us too before it runs.
  void AttachChild(const std::string& session, const Json& info);
  void OnChildEvent(const std::string& session, const std::string& method, const Json& params);
  void OnFrameDecoded(std::shared_ptr<DecodedFrame> frame);
  void OfferPopup(const std::string& url, const std::string& name, bool user_gesture);

  // UI.
  void RefreshFetch();
  // Counts one more set-up step; its reply callback lets the held load
  // commands go once no step is left. Called with mutex_ held or before any
  // command can be sent.
  DevToolsConnection::ReplyCallback SetupStep();
  Json Metrics();
  // View pixels to a CSS pixel of the page.
  double ZoomFactor() const { return std::pow(1.2, zoom_level_); }
  void StartCast();
  void HandleNavigated(const Json& frame);
  void HandleLoadFailed(const std::string& loader, const std::string& url, const std::string& error_text);
  // UI: the waiting certificate error reaches the client with |cert| (null
  // when Chromium showed none), then its load error.
  void ReportCertError(const CertificateData* cert);
  void HandleContext();
  void HandleBridgeCall(const std::string& payload);
  void HandleHelperCall(const std::string& payload, int context);
  // The list of a drop-down select, shown as the popup widget.
  void OpenSelectPopup(const Json& report, int context);
  void PaintSelectPopup();
  // Applies what an input event did to the list; true when the page does not get the event.
  bool SelectPopupInput(const SelectPopup::Outcome& outcome);
  // Closes the list, telling the client when it showed; |tell_helper| when
  // the helper world may still hold it.
  void HideSelectPopup(bool tell_helper);
  // Evaluates in the helper world of the open list; |done| gets the value, or null.
  void EvaluateInSelectWorld(const std::string& expression, std::function<void(PageCore&, const Json*)> done);
  void ShowContextMenu(const Json& m);
  void RunMenuCommand(CefRefPtr<CefContextMenuParams> params, const std::string& link, int command, int flags);
  void HandleAuth(const std::string& request_id, const Json& challenge);
  void HandleDialog(const std::string& type, const std::string& message, const std::string& default_prompt,
                    const std::string& url);
  CefRefPtr<CefJSDialogHandler> DialogHandler() {
    CefRefPtr<CefClient> client = observer_->Client();
    return client ? client->GetJSDialogHandler() : nullptr;
  }
  void UpdateHistory(bool report);
  void ReportState() { observer_->OnLoadingStateChange(loading_, can_go_back_, can_go_forward_); }
  void Paint();
  // UI: the open dialog has ended. Unless the client answered it (or
  // |closing|, which ends it whatever the answer), the client is told to
  // reset its dialog state and a late answer goes nowhere.
  void EndDialog(bool closing);

  const PageConfig config_;
  PageObserver* const observer_;
  const std::shared_ptr<ChromiumProcess> process_;
  DevToolsConnection& conn_;
  std::unique_ptr<FrameDecoder> decoder_;
  // Developer tools pages only; set once, on construction.
  std::shared_ptr<ToolsRelay> tools_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> gone_{false};
  PendingReports pending_{config_.browser_id};

  // Recursive: a reply callback may run at once inside Send when the
  // browser is gone, and send again.
  std::recursive_mutex mutex_;
  std::string target_;   // also the main frame's id
  std::string session_;
  bool attach_failed_ = false;
  std::vector<std::pair<std::string, Json>> queued_;
  std::vector<DevToolsConnection::ReplyCallback> queued_done_;
  // The HTML LoadString gave for an http(s) URL: served once, to the main
  // frame's document request of the navigation it was given for, and dropped
  // when that navigation ends or another one replaces it, so that a later
  // visit of the URL gets the site's own document.
  struct StoredDocument {
    uint64_t navigation = 0;
    std::string url;  // without its fragment; empty when nothing is stored
    std::string html;
  };
  StoredDocument stored_;
  uint64_t navigations_ = 0;  // navigations started
  // Set-up replies that load commands wait for: the page's scripts and
  // bindings (else a document can load before the bridge exists) and each
  // change of the Fetch patterns (else a request can slip past them).
  int setup_pending_ = 0;
  struct HeldCommand {
    std::string method;
    Json params;
    DevToolsConnection::ReplyCallback done;
  };
  std::vector<HeldCommand> held_;  // load commands waiting for the set-up
  CefRefPtr<CefBrowser> io_browser_;           // for the IO thread's factories
  std::shared_ptr<DecodedFrame> paint_waiting_;
  double newest_swap_ = 0;  // swap time of the newest screencast frame taken
  // The view size of the newest cast, and the layout size Chromium casts
  // it at (smaller when zoomed in: its frames are scaled up to the view).
  std::pair<int, int> cast_view_, cast_layout_;
  ChromiumFrameStats stats_;
  bool keep_encoded_ = false;
  // Arrival times of recent screencast frames by sequence, for stats_.
  std::map<uint64_t, std::chrono::steady_clock::time_point> arrivals_;
  bool paint_posted_ = false;
  std::set<std::string> children_;  // sessions of the page's own targets
  // Document requests of the main frame: request id -> loader id, URL.
  std::map<std::string, std::pair<std::string, std::string>> documents_;

  // UI.
  CefRefPtr<CefBrowser> browser_;  // keeps the observer alive until Close
  std::vector<std::string> bridge_names_;
  std::string bridge_script_;  // set by Start, before the page's session can exist
  std::vector<std::string> fetch_patterns_;
  bool fetch_enabled_ = false;
  bool hidden_ = false;
  bool casting_ = false;
  int cast_width_ = 0, cast_height_ = 0;
  int view_width_ = 0, view_height_ = 0;
  double zoom_level_ = 0.0;
  std::shared_ptr<DecodedFrame> last_frame_;
  bool loading_ = false;
  bool can_go_back_ = false, can_go_forward_ = false;
  // The history entry of the blank page the target was made with, which no
  // client asked for and which is not history to go back to; 0 when none.
  bool start_entry_known_ = false;
  int start_entry_id_ = 0;
  cef_transition_type_t transition_ = TT_LINK;
  bool reload_asked_ = false;  // the leave-page dialog to come is for a reload
  // The page's dialog the client was offered, until Chromium reports it closed.
  std::shared_ptr<AnswerRecord> open_dialog_;
  bool error_document_ = false;
  std::map<std::string, int> statuses_;  // loader id -> HTTP status
  std::map<std::string, std::string> mime_types_;
  std::set<std::string> failed_loaders_;
  // A certificate error of the main document waits for the certificate,
  // which comes with the security state of the error page. UI.
  struct CertError {
    cef_errorcode_t code;
    std::string name, url;
  };
  std::unique_ptr<CertError> cert_error_;
  std::string current_loader_;
  SelectPopup select_popup_;
  int select_context_ = 0;     // the helper world that reported the open list
  bool select_shown_ = false;  // the client was told the popup shows
  CefRect select_reported_;    // and where
  uint64_t select_paints_ = 0, select_painted_ = 0;
};

// ---- The browser process ----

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
      "--disable-features=IsolateOrigins,site-per-process,BackForwardCache,Translate,MediaRouter,OptimizationHints,"
      "AutofillServerCommunication,CertificateTransparencyComponentUpdater",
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

// ---- One page ----

void PageCore::Ui(std::function<void(PageCore&)> fn) { Post(std::move(fn), pending_.Admit(0, false)); }

void PageCore::Report(size_t bytes, std::function<void(PageCore&)> fn) {
  PendingReports::Ticket ticket = pending_.Admit(bytes, true);
  if (ticket)
    Post(std::move(fn), std::move(ticket));
}

void PageCore::Post(std::function<void(PageCore&)> fn, PendingReports::Ticket ticket) {
  std::shared_ptr<PageCore> self = shared_from_this();
  threads::PostClosure(TID_UI, [self, fn, ticket]() {
    if (self->closed_ || self->observer_->ReportsStopped())
      return;
    // The browser stays alive through the report even if the client
    // closes it from inside.
    CefRefPtr<CefBrowser> keep = self->browser_;
    fn(*self);
  });
}

void PageCore::Command(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (session_.empty() && !attach_failed_) {
    queued_.emplace_back(method, params);
    queued_done_.push_back(std::move(done));
    return;
  }
  if (session_.empty()) {
    if (done) {
      DevToolsReply reply;
      reply.error = "page has no session";
      done(reply);
    }
    return;
  }
  conn_.Send(method, params, session_, std::move(done));
}

void PageCore::LoadCommand(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (setup_pending_ > 0) {
    held_.push_back(HeldCommand{method, params, std::move(done)});
    return;
  }
  Command(method, params, std::move(done));
}

void PageCore::Start() {
  browser_ = observer_->Browser();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    io_browser_ = browser_;
  }
  std::weak_ptr<PageCore> weak = shared_from_this();
  decoder_.reset(new FrameDecoder(process_->options().frame_format, kMaxFrameSide,
                                  [weak](std::shared_ptr<DecodedFrame> frame) {
                                    if (auto self = weak.lock())
                                      self->OnFrameDecoded(std::move(frame));
                                  }));
  process_->AddPage(config_.browser_id, weak);

  // The document before the first load has a context too; it tells which
  // functions the render side puts on every global object.
  CefRefPtr<CefV8Context> context = CreateFrameContext(browser_, observer_->MainFrame());
  if (context)
    bridge_names_ = FunctionPropertyNames(context->GetGlobal());
  bridge_script_ = BridgeScript(process_->binding_name(), BridgeFunctions(context, bridge_names_));

  CefRect view;
  if (config_.windowless && observer_->GetViewRect(view)) {
    view_width_ = view.width;
    view_height_ = view.height;
  }
  // Not focused for real: focus emulation (on from the start) then gives
  // the page its focus, and turning it off takes the focus away.
  Json create = {{"url", "about:blank"}, {"newWindow", true}, {"focus", false}};
  if (view_width_ > 0 && view_height_ > 0) {
    create["width"] = view_width_;
    create["height"] = view_height_;
  }
  if (gone_ || !conn_.Connected()) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    attach_failed_ = true;
    Ui([](PageCore& p) { p.observer_->OnRenderProcessTerminated(TS_ABNORMAL_TERMINATION); });
    return;
  }
  StartCast();
  if (tools_) {
    // The tools run Chromium's own frontend, whatever the engine named.
    Navigate(ToolsRelay::FrontendUrl(), TT_EXPLICIT);
  } else if (!config_.initial_url.empty()) {
    Navigate(config_.initial_url, TT_EXPLICIT);
  }
  // The connection outlives its callbacks: it runs them.
  DevToolsConnection* conn = &conn_;
  conn_.Send("Target.createTarget", create, "", [weak, conn](const DevToolsReply& reply) {
    const std::string target = reply.ok ? StringField(reply.result, "targetId") : std::string();
    auto self = weak.lock();
    if (!self || self->closed_) {
      // Closed before its target existed: nothing else knows the target.
      if (!target.empty())
        conn->Send("Target.closeTarget", {{"targetId", target}});
      return;
    }
    if (target.empty()) {
      LOG(ERROR) << "Chromium made no page: " << reply.error;
      self->Attached(std::string(), std::string());
      return;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(self->mutex_);
      self->target_ = target;
    }
    self->conn_.Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
                     [weak, conn, target](const DevToolsReply& attach) {
                       if (auto page = weak.lock())
                         page->Attached(target, attach.ok ? StringField(attach.result, "sessionId") : "");
                       else
                         conn->Send("Target.closeTarget", {{"targetId", target}});
                     });
  });
  RefreshFetch();
}

void PageCore::Attached(const std::string& target, const std::string& session) {
  // Reader thread. A page closed meanwhile may have missed its target.
  if (closed_ && !target.empty())
    conn_.Send("Target.closeTarget", {{"targetId", target}});
  if (session.empty()) {
    std::vector<DevToolsConnection::ReplyCallback> dropped;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      attach_failed_ = true;
      queued_.clear();
      dropped.swap(queued_done_);
    }
    DevToolsReply failed;
    failed.error = "page has no session";
    for (auto& done : dropped)
      if (done)
        done(failed);
    if (!closed_)
      Ui([](PageCore& p) { p.observer_->OnRenderProcessTerminated(TS_PROCESS_CRASHED); });
    return;
  }
  if (closed_)
    return;
  std::weak_ptr<PageCore> weak = shared_from_this();
  conn_.SetSessionHandler(session, [weak](const std::string& method, const Json& params) {
    if (auto self = weak.lock())
      self->OnEvent(method, params);
  });
  const std::string& script = bridge_script_;
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  session_ = session;
  if (closed_) {
    // Close read no session: the handler must not stay behind.
    lock.unlock();
    conn_.RemoveSessionHandler(session);
    return;
  }
  // Set-up first, in this order: the binding and the script exist before
  // any document of ours loads.
  conn_.Send("Page.enable", Json::object(), session, SetupStep());
  conn_.Send("Runtime.addBinding", {{"name", process_->binding_name()}}, session, SetupStep());
  conn_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session, SetupStep());
  conn_.Send("Runtime.addBinding",
             {{"name", process_->helper_binding_name()}, {"executionContextName", kHelperWorld}}, session,
             SetupStep());
  conn_.Send("Page.addScriptToEvaluateOnNewDocument",
             {{"source", HelperScript(process_->helper_binding_name())}, {"worldName", kHelperWorld}}, session,
             SetupStep());
  if (tools_) {
    conn_.Send("Runtime.addBinding", {{"name", tools_->binding()}}, session, SetupStep());
    conn_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", tools_->FrontendScript()}}, session,
               SetupStep());
    tools_->SetFrontend(session, target);
  }
  conn_.Send("Runtime.enable", Json::object(), session, SetupStep());
  // The page's own targets are held until their requests pass through us.
  conn_.Send("Target.setAutoAttach", AutoAttachParams(false), session, SetupStep());
  conn_.Send("Runtime.evaluate", {{"expression", script}}, session);
  conn_.Send("Network.enable", Json::object(), session);
  conn_.Send("Security.enable", Json::object(), session);
  conn_.Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session);
  if (config_.windowless) {
    const cef_color_t c = config_.background_color;
    conn_.Send("Emulation.setDefaultBackgroundColorOverride",
               {{"color",
                 {{"r", CefColorGetR(c)}, {"g", CefColorGetG(c)}, {"b", CefColorGetB(c)},
                  {"a", CefColorGetA(c) / 255.0}}}},
               session);
  }
  for (size_t i = 0; i < queued_.size(); ++i)
    conn_.Send(queued_[i].first, queued_[i].second, session, std::move(queued_done_[i]));
  queued_.clear();
  queued_done_.clear();
}

void PageCore::Close() {
  if (closed_.exchange(true))
    return;
  EndDialog(true);
  // The browser is going: no report, its image goes with it.
  select_popup_.Close();
  process_->RemovePage(config_.browser_id);
  std::string session, target;
  std::set<std::string> children;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    session = session_;
    target = target_;
    io_browser_ = nullptr;
    paint_waiting_ = nullptr;
    children.swap(children_);
  }
  for (const std::string& child : children)
    conn_.RemoveSessionHandler(child);
  if (!session.empty())
    conn_.RemoveSessionHandler(session);
  if (!target.empty())
    conn_.Send("Target.closeTarget", {{"targetId", target}});
  if (decoder_)
    decoder_->Stop();
  if (tools_)
    tools_->Stop();
  ReleaseBrowserContexts(browser_);
  // The last reference to the browser may be ours: let it go after this
  // call has returned to the browser that is closing us.
  CefRefPtr<CefBrowser> browser = browser_;
  browser_ = nullptr;
  threads::PostClosure(TID_UI, [browser]() {});
}

void PageCore::EndDialog(bool closing) {
  std::shared_ptr<AnswerRecord> open = std::move(open_dialog_);
  open_dialog_ = nullptr;
  if (!open)
    return;
  const Answer::State state = open->Get().state;
  if (!closing && (state == Answer::State::kContinued || state == Answer::State::kCancelled))
    return;
  open->SetOnAnswer(nullptr);
  if (CefRefPtr<CefJSDialogHandler> handler = DialogHandler())
    handler->OnResetDialogState(browser_);
}

void PageCore::ProcessGone() {
  // Only a browser that went by itself gets here, never one we stopped.
  if (gone_.exchange(true) || closed_)
    return;
  Ui([](PageCore& p) {
    p.loading_ = false;
    p.observer_->OnRenderProcessTerminated(TS_ABNORMAL_TERMINATION);
  });
}

void PageCore::RefreshFetch() {
  std::vector<std::string> patterns;
  for (const auto& key : RegisteredSchemeHosts()) {
    if ((key.first != "http" && key.first != "https") || key.second.empty())
      continue;
    patterns.push_back(key.first + "://" + LiteralPattern(key.second) + "/*");
    patterns.push_back(key.first + "://" + LiteralPattern(key.second) + ":*");
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!stored_.url.empty())
      patterns.push_back(LiteralPattern(stored_.url));
  }
  // Every other request passes through as well, continued at once, so that
  // a server's or proxy's request for credentials reaches the client.
  patterns.push_back("*");
  if (patterns == fetch_patterns_ && fetch_enabled_ == !patterns.empty())
    return;
  fetch_patterns_ = patterns;
  fetch_enabled_ = !patterns.empty();
  DevToolsConnection::ReplyCallback applied;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    applied = SetupStep();
  }
  if (patterns.empty()) {
    // An empty list would catch every request.
    Command("Fetch.disable", Json::object(), applied);
    return;
  }
  Json list = Json::array();
  for (const std::string& p : patterns)
    list.push_back({{"urlPattern", p}, {"requestStage", "Request"}});
  Command("Fetch.enable", {{"patterns", list}, {"handleAuthRequests", true}}, applied);
}

DevToolsConnection::ReplyCallback PageCore::SetupStep() {
  ++setup_pending_;
  std::weak_ptr<PageCore> weak = shared_from_this();
  return [weak](const DevToolsReply&) {
    auto self = weak.lock();
    if (!self)
      return;
    std::lock_guard<std::recursive_mutex> lock(self->mutex_);
    if (--self->setup_pending_ > 0)
      return;
    std::vector<HeldCommand> release;
    release.swap(self->held_);
    for (HeldCommand& c : release)
      self->Command(c.method, c.params, std::move(c.done));
  };
}

void PageCore::Navigate(const std::string& url, cef_transition_type_t transition) {
  Load(url, transition, nullptr);
}

void PageCore::Load(const std::string& url, cef_transition_type_t transition, const std::string* html) {
  uint64_t navigation;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    navigation = ++navigations_;
    stored_ = StoredDocument();
    if (html)
      stored_ = StoredDocument{navigation, StripFragment(url), *html};
  }
  ReportCertError(nullptr);
  RefreshFetch();
  transition_ = transition;
  std::weak_ptr<PageCore> weak = shared_from_this();
  LoadCommand("Page.navigate", {{"url", url}}, [weak, url, navigation](const DevToolsReply& reply) {
    auto self = weak.lock();
    if (!self)
      return;
    {
      // The navigation has committed or failed: its document is no longer asked for.
      std::lock_guard<std::recursive_mutex> lock(self->mutex_);
      if (self->stored_.navigation == navigation)
        self->stored_ = StoredDocument();
    }
    std::string error = reply.ok ? StringField(reply.result, "errorText") : std::string();
    if (!reply.ok && reply.error.find("Cannot navigate to invalid URL") != std::string::npos)
      error = "net::ERR_INVALID_URL";
    if (error.empty())
      return;
    const std::string loader = reply.ok ? StringField(reply.result, "loaderId") : std::string();
    self->Ui([loader, url, error](PageCore& p) { p.HandleLoadFailed(loader, url, error); });
  });
}

void PageCore::LoadString(const std::string& html, const std::string& url) {
  ParsedUrl parsed = ParseUrl(url);
  if (parsed.valid && (parsed.scheme == "http" || parsed.scheme == "https")) {
    Load(url, TT_EXPLICIT, &html);
    return;
  }
  // Other URLs cannot be served from here: the text loads as a data URL.
  Navigate("data:text/html;charset=utf-8;base64," + Base64Encode(html.data(), html.size()), TT_EXPLICIT);
}

void PageCore::MoveInHistory(int step) {
  DropStoredDocument();
  std::weak_ptr<PageCore> weak = shared_from_this();
  const int start_entry = start_entry_id_;
  Command("Page.getNavigationHistory", Json::object(), [weak, step, start_entry](const DevToolsReply& reply) {
    auto self = weak.lock();
    if (!self || !reply.ok)
      return;
    const Json& entries = reply.result.value("entries", Json::array());
    const int index = reply.result.value("currentIndex", -1) + step;
    if (!entries.is_array() || index < OldestEntry(entries, start_entry) ||
        index >= static_cast<int>(entries.size()))
      return;
    const Json& entry = entries[static_cast<size_t>(index)];
    if (!entry.contains("id") || !entry["id"].is_number_integer())
      return;
    self->Ui([](PageCore& p) {
      p.transition_ = static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
    });
    self->LoadCommand("Page.navigateToHistoryEntry", {{"entryId", entry["id"].get<int>()}});
  });
}

Json PageCore::Metrics() {
  // Zoom as a browser does it: layout in a viewport smaller by the factor,
  // drawn at the view's size.
  const double factor = ZoomFactor();
  const double width = std::max(1.0, std::floor(view_width_ / factor));
  const double height = std::max(1.0, std::floor(view_height_ / factor));
  return {{"width", static_cast<int>(width)},
          {"height", static_cast<int>(height)},
          {"deviceScaleFactor", factor},
          {"mobile", false}};
}

void PageCore::StartCast() {
  if (!config_.windowless || hidden_ || view_width_ <= 0 || view_height_ <= 0)
    return;
  if (view_width_ > kMaxFrameSide || view_height_ > kMaxFrameSide) {
    LOG(ERROR) << "View of " << view_width_ << "x" << view_height_ << " is too large to paint";
    return;
  }
  const Json metrics = Metrics();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cast_view_ = {view_width_, view_height_};
    cast_layout_ = {metrics["width"].get<int>(), metrics["height"].get<int>()};
  }
  Command("Emulation.setDeviceMetricsOverride", metrics);
  const bool jpeg = process_->options().frame_format == FrameFormat::kJpeg;
  Json cast = {{"format", jpeg ? "jpeg" : "png"},
               {"maxWidth", view_width_},
               {"maxHeight", view_height_},
               {"everyNthFrame", 1}};
  if (jpeg)
    cast["quality"] = process_->options().jpeg_quality;
  if (casting_)
    Command("Page.stopScreencast", Json::object());
  Command("Page.startScreencast", cast);
  casting_ = true;
  cast_width_ = view_width_;
  cast_height_ = view_height_;
}

void PageCore::Resize() {
  CefRect view;
  HideSelectPopup(true);
  if (closed_ || !config_.windowless || !observer_->GetViewRect(view))
    return;
  view_width_ = view.width;
  view_height_ = view.height;
  last_frame_ = nullptr;
  StartCast();
}

void PageCore::SetHidden(bool hidden) {
  if (hidden == hidden_)
    return;
  hidden_ = hidden;
  if (hidden) {
    HideSelectPopup(true);
    if (casting_)
      Command("Page.stopScreencast", Json::object());
    casting_ = false;
  } else {
    StartCast();
  }
}

void PageCore::Repaint() {
  if (last_frame_)
    Paint();
}

void PageCore::OnFrameDecoded(std::shared_ptr<DecodedFrame> frame) {
  // Decoder thread: only the newest decoded frame waits for the UI thread.
  std::pair<int, int> view, layout;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    view = cast_view_;
    layout = cast_layout_;
  }
  if (ZoomedLayoutFrame(frame->width, frame->height, view, layout)) {
    auto scaled = std::make_shared<DecodedFrame>();
    ScaleFrame(*frame, view.first, view.second, scaled.get());
    frame = std::move(scaled);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (closed_)
      return;
    paint_waiting_ = std::move(frame);
    if (paint_posted_)
      return;
    paint_posted_ = true;
  }
  Ui([](PageCore& p) {
    std::shared_ptr<DecodedFrame> next;
    {
      std::lock_guard<std::recursive_mutex> lock(p.mutex_);
      next = std::move(p.paint_waiting_);
      p.paint_posted_ = false;
    }
    if (!next)
      return;
    // A frame cast before the last resize is not of the view's size.
    if (next->width != p.cast_width_ || next->height != p.cast_height_ || p.hidden_)
      return;
    p.last_frame_ = next;
    {
      std::lock_guard<std::recursive_mutex> lock(p.mutex_);
      ++p.stats_.painted;
      auto arrival = p.arrivals_.find(next->sequence);
      if (arrival != p.arrivals_.end())
        p.stats_.painted_arrival = arrival->second;
    }
    p.Paint();
  });
}

void PageCore::Paint() {
  if (!last_frame_ || closed_)
    return;
  std::shared_ptr<DecodedFrame> frame = last_frame_;
  std::vector<CefRect> dirty(1, CefRect(0, 0, frame->width, frame->height));
  observer_->OnPaint(PET_VIEW, dirty, frame->bgra.data(), frame->width, frame->height);
}

void PageCore::Key(const CefKeyEvent& event) {
  const SelectPopup::KeyType type = event.type == KEYEVENT_CHAR    ? SelectPopup::KeyType::kChar
                                    : event.type == KEYEVENT_KEYUP ? SelectPopup::KeyType::kUp
                                                                   : SelectPopup::KeyType::kDown;
  if (SelectPopupInput(select_popup_.Key(type, event.windows_key_code, static_cast<char16_t>(event.character),
                                         (event.modifiers & EVENTFLAG_ALT_DOWN) != 0)))
    return;
  const bool shift = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
  Json params = {{"modifiers", Modifiers(event.modifiers)}, {"windowsVirtualKeyCode", event.windows_key_code}};
  if (event.native_key_code)
    params["nativeVirtualKeyCode"] = event.native_key_code;
  if (event.type == KEYEVENT_CHAR) {
    std::u16string text(1, static_cast<char16_t>(event.character));
    std::u16string unmodified(1, static_cast<char16_t>(event.unmodified_character ? event.unmodified_character
                                                                                    : event.character));
    if (event.character == 0)
      return;
    params["type"] = "char";
    params["text"] = Utf16ToUtf8(text);
    params["unmodifiedText"] = Utf16ToUtf8(unmodified);
    // The page's keypress names the key: the character, or Enter.
    if (event.character == '\r')
      params["key"] = "Enter";
    else if (event.character >= 0x20)
      params["key"] = params["text"];
  } else {
    std::string key, code;
    KeyNames(event.windows_key_code, shift, &key, &code);
    params["type"] = event.type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
    if (!key.empty())
      params["key"] = key;
    if (!code.empty())
      params["code"] = code;
  }
  Command("Input.dispatchKeyEvent", params);
}

void PageCore::MouseClick(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up, int clicks) {
  if (SelectPopupInput(select_popup_.MouseButton(event.x, event.y, button == MBT_LEFT, up)))
    return;
  Command("Input.dispatchMouseEvent", {{"type", up ? "mouseReleased" : "mousePressed"},
                                       {"x", event.x / ZoomFactor()},
                                       {"y", event.y / ZoomFactor()},
                                       {"button", ButtonName(button)},
                                       {"buttons", Buttons(event.modifiers)},
                                       {"clickCount", std::max(1, clicks)},
                                       {"modifiers", Modifiers(event.modifiers)}});
}

void PageCore::MouseMove(const CefMouseEvent& event) {
  if (SelectPopupInput(select_popup_.MouseMove(event.x, event.y)))
    return;
  const int buttons = Buttons(event.modifiers);
  const char* button = (buttons & 1) ? "left" : (buttons & 2) ? "right" : (buttons & 4) ? "middle" : "none";
  Command("Input.dispatchMouseEvent", {{"type", "mouseMoved"},
                                       {"x", event.x / ZoomFactor()},
                                       {"y", event.y / ZoomFactor()},
                                       {"button", button},
                                       {"buttons", buttons},
                                       {"modifiers", Modifiers(event.modifiers)}});
}

void PageCore::MouseWheel(const CefMouseEvent& event, int dx, int dy) {
  if (SelectPopupInput(select_popup_.Wheel(event.x, event.y, dy)))
    return;
  // The engine's deltas are positive away from the user (up, left); the
  // page's are positive down and right.
  Command("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                       {"x", event.x / ZoomFactor()},
                                       {"y", event.y / ZoomFactor()},
                                       {"deltaX", -dx},
                                       {"deltaY", -dy},
                                       {"modifiers", Modifiers(event.modifiers)}});
}

void PageCore::Evaluate(const std::string& code, const std::string& url, int line) {
  std::string expression = code;
  if (!url.empty() && url.find('\n') == std::string::npos)
    expression += "\n//# sourceURL=" + url;
  std::weak_ptr<PageCore> weak = shared_from_this();
  Command("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", false}},
          [weak, url, line](const DevToolsReply& reply) {
            auto self = weak.lock();
            if (!self || !reply.ok || !reply.result.contains("exceptionDetails"))
              return;
            // An uncaught exception shows in the console, as the page's own do.
            const Json& details = reply.result["exceptionDetails"];
            std::string text = StringField(details, "text");
            if (details.contains("exception") && details["exception"].is_object()) {
              std::string description = StringField(details["exception"], "description");
              if (!description.empty())
                text = "Uncaught " + description.substr(0, description.find('\n'));
            }
            const int at = line + (details.contains("lineNumber") && details["lineNumber"].is_number_integer()
                                       ? details["lineNumber"].get<int>()
                                       : 0);
            self->Ui([text, url, at](PageCore& p) { p.observer_->OnConsoleMessage(text, url, at); });
          });
}

void PageCore::Edit(EditCommand command) {
  const char* name = nullptr;
  switch (command) {
    case EditCommand::kUndo: name = "undo"; break;
    case EditCommand::kRedo: name = "redo"; break;
    case EditCommand::kCut: name = "cut"; break;
    case EditCommand::kCopy: name = "copy"; break;
    case EditCommand::kPaste: name = "paste"; break;
    case EditCommand::kDelete: name = "delete"; break;
    case EditCommand::kSelectAll: name = "selectAll"; break;
    case EditCommand::kViewSource: break;
  }
  if (!name)
    return;  // a source view needs a browser of its own, which headless pages do not open here
  Command("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"commands", Json::array({name})}});
  Command("Input.dispatchKeyEvent", {{"type", "keyUp"}});
}

void PageCore::ReadDocument(const char* expression, std::function<void(const std::string&)> done) {
  std::weak_ptr<PageCore> weak = shared_from_this();
  Command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
          [weak, done](const DevToolsReply& reply) {
            auto self = weak.lock();
            if (!self)
              return;
            std::string text;
            if (reply.ok && reply.result.contains("result") && reply.result["result"].is_object())
              text = StringField(reply.result["result"], "value");
            self->Ui([done, text](PageCore&) { done(text); });
          });
}

// ---- Events ----

void PageCore::OnEvent(const std::string& method, const Json& p) {
  // Reader thread: acknowledge and hand on; the UI thread does the rest.
  if (method == "Page.screencastFrame") {
    if (p.contains("sessionId"))
      Command("Page.screencastFrameAck", {{"sessionId", p["sessionId"]}});
    std::string data = StringField(p, "data");
    // Chromium may send a frame of older content after a newer one (each
    // is captured on its own); painted, it would stay on a page that does
    // not change again. The swap time orders them.
    double swapped_at = 0;
    auto metadata = p.find("metadata");
    if (metadata != p.end() && metadata->is_object()) {
      auto timestamp = metadata->find("timestamp");
      if (timestamp != metadata->end() && timestamp->is_number())
        swapped_at = timestamp->get<double>();
    }
    uint64_t sequence;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      ++stats_.received;
      // A frame more than a second older is taken: the clock moved back.
      if (swapped_at > 0 && swapped_at < newest_swap_ && newest_swap_ - swapped_at < 1.0)
        return;
      if (swapped_at > 0)
        newest_swap_ = swapped_at;
      sequence = stats_.received;
      arrivals_[sequence] = std::chrono::steady_clock::now();
      if (arrivals_.size() > 64)
        arrivals_.erase(arrivals_.begin());
      if (keep_encoded_)
        stats_.last_encoded = data;
    }
    if (!data.empty() && decoder_)
      decoder_->Push(std::move(data), sequence);
    return;
  }
  std::string main, session;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    main = target_;
    session = session_;
  }
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(p, session);
  } else if (method == "Target.attachedToTarget") {
    AttachChild(StringField(p, "sessionId"), p.value("targetInfo", Json::object()));
  } else if (method == "Target.detachedFromTarget") {
    OnChildEvent(StringField(p, "sessionId"), method, p);
  } else if (method == "Fetch.authRequired") {
    OnAuthRequired(p);
  } else if (method == "Page.frameStartedLoading") {
    if (StringField(p, "frameId") == main)
      Ui([](PageCore& c) {
        if (c.loading_)
          return;
        c.loading_ = true;
        c.ReportState();
      });
  } else if (method == "Page.frameNavigated") {
    const Json& frame = p.value("frame", Json::object());
    if (StringField(frame, "id") == main && !frame.contains("parentId"))
      Ui([frame](PageCore& c) { c.HandleNavigated(frame); });
  } else if (method == "Page.navigatedWithinDocument") {
    // A fragment, pushState or replaceState: the address changes, and the
    // history may too.
    if (StringField(p, "frameId") == main) {
      const std::string url = StringField(p, "url");
      Ui([url](PageCore& c) {
        c.observer_->OnAddressChange(url);
        if (!c.closed_)
          c.UpdateHistory(false);
      });
    }
  } else if (method == "Page.loadEventFired") {
    Ui([](PageCore& c) {
      // Before any document of the client's has committed, this is the
      // blank page the target was made with, which nobody asked to load.
      if (c.error_document_ || c.current_loader_.empty())
        return;
      auto it = c.statuses_.find(c.current_loader_);
      c.observer_->OnLoadEnd(it == c.statuses_.end() ? 0 : it->second);
    });
  } else if (method == "Page.frameStoppedLoading") {
    if (StringField(p, "frameId") == main)
      Ui([](PageCore& c) {
        // The error page showed no certificate: the error goes without one.
        c.ReportCertError(nullptr);
        c.loading_ = false;
        c.UpdateHistory(true);
      });
  } else if (method == "Network.requestWillBeSent") {
    if (StringField(p, "type") == "Document" && StringField(p, "frameId") == main) {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      const Json& request = p.value("request", Json::object());
      documents_[StringField(p, "requestId")] = {StringField(p, "loaderId"), StringField(request, "url")};
    }
  } else if (method == "Network.responseReceived") {
    if (StringField(p, "type") == "Document" && StringField(p, "frameId") == main) {
      const Json& response = p.value("response", Json::object());
      const std::string loader = StringField(p, "loaderId");
      const int status = response.value("status", 0);
      const std::string mime = StringField(response, "mimeType");
      Ui([loader, status, mime](PageCore& c) {
        c.statuses_[loader] = status;
        c.mime_types_[loader] = mime;
      });
    }
  } else if (method == "Network.loadingFailed") {
    std::pair<std::string, std::string> doc;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      auto it = documents_.find(StringField(p, "requestId"));
      if (it == documents_.end())
        return;
      doc = it->second;
      documents_.erase(it);
    }
    std::string error = StringField(p, "errorText");
    if (p.value("canceled", false) && error.empty())
      error = "net::ERR_ABORTED";
    Ui([doc, error](PageCore& c) { c.HandleLoadFailed(doc.first, doc.second, error); });
  } else if (method == "Network.loadingFinished") {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    documents_.erase(StringField(p, "requestId"));
  } else if (method == "Runtime.executionContextCreated") {
    const Json& context = p.value("context", Json::object());
    const Json& aux = context.value("auxData", Json::object());
    if (tools_)
      tools_->ContextCreated(context);
    if (aux.value("isDefault", false) && StringField(aux, "frameId") == main)
      Ui([](PageCore& c) { c.HandleContext(); });
  } else if (method == "Runtime.bindingCalled") {
    const std::string name = StringField(p, "name");
    const std::string payload = StringField(p, "payload");
    const int context = IntField(p, "executionContextId");
    if (name == process_->binding_name())
      Report(payload.size(), [payload](PageCore& c) { c.HandleBridgeCall(payload); });
    else if (name == process_->helper_binding_name())
      Report(payload.size(), [payload, context](PageCore& c) { c.HandleHelperCall(payload, context); });
    else if (tools_ && name == tools_->binding())
      tools_->FromFrontend(context, payload);
  } else if (method == "Runtime.executionContextDestroyed") {
    const int id = IntField(p, "executionContextId");
    Ui([id](PageCore& c) {
      if (c.select_popup_.is_open() && id == c.select_context_)
        c.HideSelectPopup(false);
    });
  } else if (method == "Runtime.executionContextsCleared") {
    Ui([](PageCore& c) { c.HideSelectPopup(false); });
  } else if (method == "Runtime.consoleAPICalled") {
    const std::string text = ConsoleText(p.value("args", Json::array()));
    std::string source;
    int line = 0;
    const Json& trace = p.value("stackTrace", Json::object());
    const Json& frames = trace.value("callFrames", Json::array());
    if (frames.is_array() && !frames.empty() && frames[0].is_object()) {
      source = StringField(frames[0], "url");
      line = frames[0].value("lineNumber", -1) + 1;
    }
    Report(text.size() + source.size(),
           [text, source, line](PageCore& c) { c.observer_->OnConsoleMessage(text, source, line); });
  } else if (method == "Runtime.exceptionThrown") {
    const Json& details = p.value("exceptionDetails", Json::object());
    std::string text = StringField(details, "text");
    const Json& exception = details.value("exception", Json::object());
    const std::string description = StringField(exception, "description");
    if (!description.empty())
      text = "Uncaught " + description.substr(0, description.find('\n'));
    const std::string source = StringField(details, "url");
    const int line = details.value("lineNumber", -1) + 1;
    Report(text.size() + source.size(),
           [text, source, line](PageCore& c) { c.observer_->OnConsoleMessage(text, source, line); });
  } else if (method == "Page.windowOpen") {
    OfferPopup(StringField(p, "url"), StringField(p, "windowName"), p.value("userGesture", false));
  } else if (method == "Security.visibleSecurityStateChanged") {
    // The main frame's state: after a certificate error, the certificate it
    // was refused for, the server's own first.
    auto state = p.find("visibleSecurityState");
    if (state == p.end() || !state->is_object())
      return;
    auto cert_state = state->find("certificateSecurityState");
    if (cert_state == state->end() || !cert_state->is_object() ||
        StringField(*cert_state, "certificateNetworkError").empty())
      return;
    auto chain = cert_state->find("certificate");
    if (chain == cert_state->end() || !chain->is_array() || chain->empty() || !(*chain)[0].is_string())
      return;
    const std::string der = (*chain)[0].get<std::string>();
    Ui([der](PageCore& c) {
      if (!c.cert_error_)
        return;
      CertificateData cert;
      c.ReportCertError(ReadCertificate(der, &cert) ? &cert : nullptr);
    });
  } else if (method == "Page.javascriptDialogOpening") {
    const std::string type = StringField(p, "type");
    const std::string message = StringField(p, "message");
    const std::string prompt = StringField(p, "defaultPrompt");
    const std::string url = StringField(p, "url");
    Ui([type, message, prompt, url](PageCore& c) { c.HandleDialog(type, message, prompt, url); });
  } else if (method == "Page.javascriptDialogClosed") {
    Ui([](PageCore& c) {
      // Chromium closes a dialog itself when the page navigates away.
      c.EndDialog(false);
      if (CefRefPtr<CefJSDialogHandler> handler = c.DialogHandler())
        handler->OnDialogClosed(c.browser_);
    });
  } else if (method == "Inspector.targetCrashed") {
    // Every crash counts: a reload gives the page a new renderer, which
    // can crash again. Only the browser's own end is reported once.
    if (!gone_)
      Ui([](PageCore& c) {
        c.loading_ = false;
        c.observer_->OnRenderProcessTerminated(TS_PROCESS_CRASHED);
      });
  }
}

void PageCore::HandleNavigated(const Json& frame) {
  const std::string unreachable = StringField(frame, "unreachableUrl");
  HideSelectPopup(false);
  if (closed_)
    return;
  current_loader_ = StringField(frame, "loaderId");
  error_document_ = !unreachable.empty();
  std::string url = error_document_ ? unreachable : StringField(frame, "url") + StringField(frame, "urlFragment");
  observer_->OnAddressChange(url);
  if (closed_ || error_document_)
    return;
  const cef_transition_type_t transition = transition_;
  transition_ = TT_LINK;
  observer_->OnLoadStart(transition);
  if (closed_)
    return;
  auto status = statuses_.find(current_loader_);
  if (status != statuses_.end()) {
    // The main document's response, now that the frame shows its URL.
    CefRefPtr<CefRequest> request = NewPageRequest(url, "GET", RT_MAIN_FRAME, transition, true);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    response->SetStatus(status->second);
    response->SetMimeType(mime_types_[current_loader_]);
    MakeReadOnly(response);
    CefRefPtr<CefBrowser> browser = browser_;
    PageObserver* observer = observer_;
    std::weak_ptr<PageCore> weak = shared_from_this();
    threads::PostClosure(TID_IO, [weak, browser, observer, request, response]() {
      auto self = weak.lock();
      if (self && !self->closed_)
        observer->OnResourceLoadComplete(request, response, UR_SUCCESS, 0);
    });
  }
  UpdateHistory(false);
}

void PageCore::HandleLoadFailed(const std::string& loader, const std::string& url, const std::string& error_text) {
  if (!loader.empty() && !failed_loaders_.insert(loader).second)
    return;  // both the navigation's reply and the network told us
  std::string name;
  const cef_errorcode_t code = NetError(error_text, &name);
  if (code <= ERR_CERT_COMMON_NAME_INVALID && code > ERR_CERT_COMMON_NAME_INVALID - 100) {
    // The client hears of it first, with the certificate. Chromium has
    // already refused the certificate, so the request stays cancelled
    // whatever the client answers.
    ReportCertError(nullptr);  // one still waiting goes as it is
    cert_error_.reset(new CertError{code, name, url});
    return;
  }
  observer_->OnLoadError(code, name, url);
}

void PageCore::ReportCertError(const CertificateData* cert) {
  std::unique_ptr<CertError> error = std::move(cert_error_);
  if (!error || closed_)
    return;
  CefRefPtr<CefClient> client = observer_->Client();
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  if (handler) {
    auto record = std::make_shared<AnswerRecord>();
    handler->OnCertificateError(browser_, error->code, error->url, NewSSLInfo(cert, CERT_STATUS_NONE),
                                NewRequestCallback(record));
  }
  if (closed_)
    return;
  observer_->OnLoadError(error->code, error->name, error->url);
}

void PageCore::UpdateHistory(bool report) {
  std::weak_ptr<PageCore> weak = shared_from_this();
  if (report)
    ReportState();
  const bool after_first_document = !current_loader_.empty();
  Command("Page.getNavigationHistory", Json::object(), [weak, after_first_document](const DevToolsReply& reply) {
    auto self = weak.lock();
    if (!self || !reply.ok)
      return;
    const int index = reply.result.value("currentIndex", 0);
    Json entries = reply.result.value("entries", Json::array());
    if (!entries.is_array())
      entries = Json::array();
    self->Ui([index, entries, after_first_document](PageCore& c) {
      // Once a document of the client's has committed, an older blank
      // entry is the page the target was made with.
      if (!c.start_entry_known_ && after_first_document) {
        c.start_entry_known_ = true;
        if (entries.size() > 1 && StringField(entries[0], "url") == "about:blank")
          c.start_entry_id_ = IntField(entries[0], "id");
      }
      const bool back = index > OldestEntry(entries, c.start_entry_id_);
      const bool forward = index + 1 < static_cast<int>(entries.size());
      if (back == c.can_go_back_ && forward == c.can_go_forward_)
        return;
      c.can_go_back_ = back;
      c.can_go_forward_ = forward;
      c.ReportState();
    });
  });
}

void PageCore::HandleContext() {
  CefRefPtr<CefV8Context> context = CreateFrameContext(browser_, observer_->MainFrame());
  if (!context || closed_)
    return;
  // Functions the render side adds later than at the first document join
  // the script for the documents to come, and this one.
  std::vector<std::string> names = FunctionPropertyNames(context->GetGlobal());
  std::vector<std::string> added;
  for (const std::string& n : names)
    if (std::find(bridge_names_.begin(), bridge_names_.end(), n) == bridge_names_.end())
      added.push_back(n);
  if (added.empty())
    return;
  bridge_names_.insert(bridge_names_.end(), added.begin(), added.end());
  LOG(WARNING) << "Page bridge functions added after the first document reach only documents loaded later";
  Command("Page.addScriptToEvaluateOnNewDocument",
          {{"source", BridgeScript(process_->binding_name(), BridgeFunctions(context, added))}});
}

void PageCore::HandleDialog(const std::string& type, const std::string& message, const std::string& default_prompt,
                            const std::string& url) {
  const bool leave_page = type == "beforeunload";
  const bool is_reload = reload_asked_;
  reload_asked_ = false;
  // The page waits until the dialog is answered; the client may answer on
  // any thread, later.
  auto record = std::make_shared<AnswerRecord>();
  std::weak_ptr<PageCore> weak = shared_from_this();
  record->SetOnAnswer([weak](const Answer& answer) {
    auto self = weak.lock();
    if (!self || self->closed_)
      return;
    const bool accept = answer.state == Answer::State::kContinued && answer.ok;
    self->Command("Page.handleJavaScriptDialog", {{"accept", accept}, {"promptText", answer.text}});
  });
  CefRefPtr<CefJSDialogCallback> callback = NewJSDialogCallback(record);
  CefRefPtr<CefJSDialogHandler> handler = DialogHandler();
  bool handled = false;
  bool suppress = false;
  if (handler && leave_page) {
    handled = handler->OnBeforeUnloadDialog(browser_, message, is_reload, callback);
  } else if (handler) {
    const cef_jsdialog_type_t kind = type == "confirm"  ? JSDIALOGTYPE_CONFIRM
                                     : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                                        : JSDIALOGTYPE_ALERT;
    handled = handler->OnJSDialog(browser_, url, kind, message, default_prompt, callback, suppress);
  }
  if (handled && !suppress) {
    open_dialog_ = record;
    return;
  }
  // No dialog can be shown here: an unhandled alert or leave-page dialog
  // goes ahead, a question is answered no, a suppressed one false.
  record->SetOnAnswer(nullptr);
  const bool accept = !suppress && (leave_page || type == "alert");
  Command("Page.handleJavaScriptDialog", {{"accept", accept}});
}

void PageCore::HandleHelperCall(const std::string& payload, int context) {
  Json m;
  try {
    m = Json::parse(payload);
  } catch (const std::exception&) {
    return;
  }
  if (!m.is_object())
    return;
  const std::string kind = StringField(m, "t");
  if (kind == "menu") {
    ShowContextMenu(m);
    return;
  }
  if (kind == "select") {
    OpenSelectPopup(m, context);
    return;
  }
  if (kind == "selectclose") {
    // Lists are numbered from 1, so a missing id matches none.
    if (select_popup_.is_open() && context == select_context_ && IntField(m, "id") == select_popup_.id())
      HideSelectPopup(false);
    return;
  }
  if (kind != "cursor")
    return;
  const std::string css = StringField(m, "cursor");
  CefCursorInfo info;
  DecodedFrame image;
  cef_cursor_type_t type = CursorType(css);
  const Json& custom = m.value("image", Json());
  if (custom.is_object()) {
    const std::string url = StringField(custom, "png");
    const std::string prefix = "data:image/png;base64,";
    std::string png;
    if (url.compare(0, prefix.size(), prefix) == 0 && Base64Decode(url.substr(prefix.size()), &png) &&
        DecodePicture(FrameFormat::kPng, png, 256, false, &image)) {
      type = CT_CUSTOM;
      info.buffer = image.bgra.data();
      info.size.width = image.width;
      info.size.height = image.height;
      info.image_scale_factor = 1.0f;
      info.hotspot.x = std::min(std::max(0, custom.value("x", 0)), image.width - 1);
      info.hotspot.y = std::min(std::max(0, custom.value("y", 0)), image.height - 1);
    }
  }
  observer_->OnCursorChange(type, info);
}

void PageCore::OpenSelectPopup(const Json& m, int context) {
  SelectReport report;
  if (!ParseSelectReport(m, &report) || context == 0)
    return;
  if (report.rev > 0) {
    // The options of the open list changed: it shows them. A report for a
    // list that has closed meanwhile, or one older than what shows, is stale.
    if (!select_popup_.is_open() || context != select_context_ || report.id != select_popup_.id() ||
        report.rev <= select_popup_.rev())
      return;
    if (select_popup_.Refresh(report, view_width_, view_height_, ZoomFactor())) {
      PaintSelectPopup();
      return;
    }
    EvaluateInSelectWorld("kqSelect.close(" + Json({{"id", report.id}}).dump() + ")", nullptr);
    HideSelectPopup(false);
    return;
  }
  if (select_popup_.is_open() && context != select_context_)
    HideSelectPopup(true);
  if (closed_)
    return;
  select_context_ = context;
  if (!config_.windowless || hidden_ ||
      !select_popup_.Open(report, view_width_, view_height_, ZoomFactor())) {
    // Nothing can show: the helper forgets the list as well.
    EvaluateInSelectWorld("kqSelect.close(" + Json({{"id", report.id}}).dump() + ")", nullptr);
    HideSelectPopup(false);
    return;
  }
  PaintSelectPopup();
}

void PageCore::PaintSelectPopup() {
  const uint64_t paint = ++select_paints_;
  const CefRect rect = select_popup_.rect();
  const int id = select_popup_.id();
  const int rev = select_popup_.rev();
  const int context = select_context_;  // ids count per helper world
  EvaluateInSelectWorld(
      "kqSelect.paint(" + select_popup_.PaintRequest().dump() + ")",
      [paint, rect, id, rev, context](PageCore& c, const Json* value) {
        // Options that changed since are painted by the request that followed.
        if (!c.select_popup_.is_open() || c.select_popup_.id() != id || c.select_popup_.rev() != rev ||
            c.select_context_ != context || paint <= c.select_painted_)
          return;
        if (value && value->is_string() && value->get<std::string>().empty())
          return;  // the helper has newer options, and a report of them is on its way
        std::string rgba;
        std::vector<uint8_t> bgra;
        if (!value || !value->is_string() || !Base64Decode(value->get<std::string>(), &rgba) ||
            !SelectPopup::RgbaToBgra(rgba, rect.width, rect.height, &bgra)) {
          // The helper world no longer has this list: its document went or changed.
          c.HideSelectPopup(false);
          return;
        }
        c.select_painted_ = paint;
        const bool placed = c.select_shown_ && c.select_reported_ == rect;
        // The client may close the browser, or resize or hide it (which
        // closes the list), from inside each report.
        if (!c.select_shown_) {
          c.select_shown_ = true;
          c.observer_->OnPopupShow(true);
          if (c.closed_ || !c.select_popup_.is_open() || c.select_popup_.id() != id)
            return;
        }
        if (!placed) {
          c.select_reported_ = rect;
          c.observer_->OnPopupSize(rect);
          if (c.closed_ || !c.select_popup_.is_open() || c.select_popup_.id() != id)
            return;
        }
        std::vector<CefRect> dirty(1, CefRect(0, 0, rect.width, rect.height));
        c.observer_->OnPaint(PET_POPUP, dirty, bgra.data(), rect.width, rect.height);
      });
}

bool PageCore::SelectPopupInput(const SelectPopup::Outcome& outcome) {
  if (outcome.choose >= 0) {
    EvaluateInSelectWorld(
        "kqSelect.choose(" +
            Json({{"id", select_popup_.id()}, {"rev", select_popup_.rev()}, {"option", outcome.choose}}).dump() + ")",
        nullptr);
    HideSelectPopup(false);
  } else if (outcome.close) {
    HideSelectPopup(true);
  } else if (outcome.repaint) {
    PaintSelectPopup();
  }
  // A client that closed the browser on hearing the list close gets no more input sent.
  return outcome.consumed || closed_;
}

void PageCore::HideSelectPopup(bool tell_helper) {
  if (select_popup_.is_open()) {
    if (tell_helper)
      EvaluateInSelectWorld("kqSelect.close(" + Json({{"id", select_popup_.id()}}).dump() + ")", nullptr);
    select_popup_.Close();
  }
  if (!select_shown_ || closed_)
    return;
  select_shown_ = false;
  observer_->OnPopupShow(false);
}

void PageCore::EvaluateInSelectWorld(const std::string& expression,
                                     std::function<void(PageCore&, const Json*)> done) {
  if (select_context_ == 0)
    return;
  std::weak_ptr<PageCore> weak = shared_from_this();
  Command("Runtime.evaluate", {{"expression", expression}, {"contextId", select_context_}, {"returnByValue", true}},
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

void PageCore::ShowContextMenu(const Json& m) {
  ContextMenuParamsData d;
  // The page's CSS pixels to the view's.
  d.x = static_cast<int>(std::lround(m.value("x", 0.0) * ZoomFactor()));
  d.y = static_cast<int>(std::lround(m.value("y", 0.0) * ZoomFactor()));
  d.link_url = StringField(m, "link");
  d.source_url = StringField(m, "image");
  d.selection_text = StringField(m, "selection");
  d.editable = m.value("editable", false);
  d.frame_url = StringField(m, "frame");
  d.page_url = observer_->MainFrame() ? observer_->MainFrame()->GetURL().ToString() : std::string();
  d.type_flags = CM_TYPEFLAG_PAGE;
  if (d.frame_url != d.page_url)
    d.type_flags |= CM_TYPEFLAG_FRAME;
  if (!d.link_url.empty())
    d.type_flags |= CM_TYPEFLAG_LINK;
  if (!d.source_url.empty()) {
    d.type_flags |= CM_TYPEFLAG_MEDIA;
    d.media_type = CM_MEDIATYPE_IMAGE;
  }
  if (!d.selection_text.empty())
    d.type_flags |= CM_TYPEFLAG_SELECTION;
  if (d.editable) {
    d.type_flags |= CM_TYPEFLAG_EDITABLE;
    d.edit_state_flags = CM_EDITFLAG_CAN_UNDO | CM_EDITFLAG_CAN_REDO | CM_EDITFLAG_CAN_CUT | CM_EDITFLAG_CAN_COPY |
                         CM_EDITFLAG_CAN_PASTE | CM_EDITFLAG_CAN_DELETE | CM_EDITFLAG_CAN_SELECT_ALL;
  }
  CefRefPtr<CefContextMenuParams> params = NewContextMenuParams(d);
  // The menu a browser shows for what is under the point.
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
  if (d.editable) {
    model->AddItem(MENU_ID_UNDO, "Undo");
    model->AddItem(MENU_ID_REDO, "Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, "Cut");
    model->AddItem(MENU_ID_COPY, "Copy");
    model->AddItem(MENU_ID_PASTE, "Paste");
    model->AddItem(MENU_ID_DELETE, "Delete");
    model->AddSeparator();
    model->AddItem(MENU_ID_SELECT_ALL, "Select All");
  } else if (!d.selection_text.empty()) {
    model->AddItem(MENU_ID_COPY, "Copy");
  } else {
    if (!d.link_url.empty()) {
      model->AddItem(kOpenLinkCommand, "Open " + d.link_url);
      model->AddSeparator();
    }
    model->AddItem(MENU_ID_BACK, "Back");
    model->SetEnabled(MENU_ID_BACK, can_go_back_);
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->SetEnabled(MENU_ID_FORWARD, can_go_forward_);
    model->AddItem(MENU_ID_RELOAD, "Reload");
    model->AddSeparator();
    model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
    model->SetEnabled(MENU_ID_VIEW_SOURCE, false);
  }
  CefRefPtr<CefClient> client = observer_->Client();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  if (!handler)
    return;
  CefRefPtr<CefFrame> frame = observer_->MainFrame();
  handler->OnBeforeContextMenu(browser_, frame, params, model);
  if (closed_ || model->GetCount() == 0)
    return;
  auto record = std::make_shared<AnswerRecord>();
  std::weak_ptr<PageCore> weak = shared_from_this();
  const std::string link = d.link_url;
  record->SetOnAnswer([weak, params, link](const Answer& answer) {
    auto self = weak.lock();
    if (!self)
      return;
    const bool chosen = answer.state == Answer::State::kContinued;
    const int command = answer.command_id, flags = answer.event_flags;
    self->Ui([params, link, chosen, command, flags](PageCore& c) {
      if (chosen)
        c.RunMenuCommand(params, link, command, flags);
      if (c.closed_)
        return;
      CefRefPtr<CefClient> cl = c.observer_->Client();
      CefRefPtr<CefContextMenuHandler> h = cl ? cl->GetContextMenuHandler() : nullptr;
      if (h)
        h->OnContextMenuDismissed(c.browser_, c.observer_->MainFrame());
    });
  });
  if (!handler->RunContextMenu(browser_, frame, params, model, NewRunContextMenuCallback(record))) {
    // No menu of our own can be shown: it is dismissed.
    record->SetOnAnswer(nullptr);
    handler->OnContextMenuDismissed(browser_, frame);
  }
}

void PageCore::RunMenuCommand(CefRefPtr<CefContextMenuParams> params, const std::string& link, int command,
                              int flags) {
  CefRefPtr<CefClient> client = observer_->Client();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  if (handler && handler->OnContextMenuCommand(browser_, observer_->MainFrame(), params, command,
                                               static_cast<cef_event_flags_t>(flags)))
    return;
  if (closed_)
    return;
  switch (command) {
    case MENU_ID_BACK: MoveInHistory(-1); break;
    case MENU_ID_FORWARD: MoveInHistory(1); break;
    case MENU_ID_RELOAD: Reload(false); break;
    case MENU_ID_RELOAD_NOCACHE: Reload(true); break;
    case MENU_ID_STOPLOAD: Stop(); break;
    case MENU_ID_UNDO: Edit(EditCommand::kUndo); break;
    case MENU_ID_REDO: Edit(EditCommand::kRedo); break;
    case MENU_ID_CUT: Edit(EditCommand::kCut); break;
    case MENU_ID_COPY: Edit(EditCommand::kCopy); break;
    case MENU_ID_PASTE: Edit(EditCommand::kPaste); break;
    case MENU_ID_DELETE: Edit(EditCommand::kDelete); break;
    case MENU_ID_SELECT_ALL: Edit(EditCommand::kSelectAll); break;
    case kOpenLinkCommand:
      if (!link.empty())
        Navigate(link, TT_LINK);
      break;
    default: break;
  }
}

void PageCore::HandleBridgeCall(const std::string& payload) {
  Json call;
  try {
    call = Json::parse(payload);
  } catch (const std::exception&) {
    LOG(WARNING) << "Page bridge call that is not JSON ignored";
    return;
  }
  if (!call.is_array() || call.size() != 2 || !call[0].is_string() || !call[1].is_array()) {
    LOG(WARNING) << "Page bridge call of the wrong shape ignored";
    return;
  }
  const std::string name = call[0].get<std::string>();
  if (std::find(bridge_names_.begin(), bridge_names_.end(), name) == bridge_names_.end())
    return;  // only the render side's own functions can be reached
  CefRefPtr<CefV8Context> context = FrameV8Context(observer_->MainFrame());
  if (!context || !context->IsValid())
    return;
  CefRefPtr<CefV8Value> fn = context->GetGlobal()->GetValue(name);
  if (!fn || !fn->IsFunction())
    return;
  CefV8ValueList args;
  for (const Json& a : call[1])
    args.push_back(DecodeBridgeArgument(a));
  fn->ExecuteFunctionWithContext(context, nullptr, args);
}

void PageCore::OnRequestPaused(const Json& p, const std::string& session) {
  // Reader thread.
  const std::string id = StringField(p, "requestId");
  const Json& request = p.value("request", Json::object());
  const std::string url = StripFragment(StringField(request, "url"));
  const std::string type = StringField(p, "resourceType");
  std::string html;
  bool from_string = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!stored_.url.empty() && stored_.url == url && type == "Document" && StringField(p, "frameId") == target_) {
      html = std::move(stored_.html);
      stored_ = StoredDocument();
      from_string = true;
    }
  }
  if (from_string) {
    conn_.Send("Fetch.fulfillRequest",
            {{"requestId", id},
             {"responseCode", 200},
             {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}})},
             {"body", Base64Encode(html.data(), html.size())}},
            session);
    Ui([](PageCore& c) { c.RefreshFetch(); });
    return;
  }
  if (FindSchemeHandlerFactory(url)) {
    ServeFromFactory(id, request, type, session);
    return;
  }
  conn_.Send("Fetch.continueRequest", {{"requestId", id}}, session);
}

void PageCore::AttachChild(const std::string& session, const Json& info) {
  // Reader thread. The child waits for the debugger until it is resumed.
  if (session.empty())
    return;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (closed_)
      return;
    children_.insert(session);
  }
  std::weak_ptr<PageCore> weak = shared_from_this();
  conn_.SetSessionHandler(session, [weak, session](const std::string& method, const Json& params) {
    if (auto self = weak.lock())
      self->OnChildEvent(session, method, params);
  });
  ResumeWhenIntercepted(conn_, session, info);
}

void PageCore::OnChildEvent(const std::string& session, const std::string& method, const Json& p) {
  // Reader thread.
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(p, session);
  } else if (method == "Target.attachedToTarget") {
    AttachChild(StringField(p, "sessionId"), p.value("targetInfo", Json::object()));
  } else if (method == "Target.detachedFromTarget") {
    const std::string child = StringField(p, "sessionId");
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (!children_.erase(child))
        return;
    }
    conn_.RemoveSessionHandler(child);
  }
}

void PageCore::OnAuthRequired(const Json& p) {
  // Reader thread: the request waits until the client has answered.
  const std::string id = StringField(p, "requestId");
  const Json challenge = p.value("authChallenge", Json::object());
  if (id.empty())
    return;
  Ui([id, challenge](PageCore& c) { c.HandleAuth(id, challenge); });
}

void PageCore::HandleAuth(const std::string& request_id, const Json& challenge) {
  const std::string origin = StringField(challenge, "origin");
  const ParsedUrl parsed = ParseUrl(origin);
  const bool is_proxy = StringField(challenge, "source") == "Proxy";
  auto record = std::make_shared<AnswerRecord>();
  std::weak_ptr<PageCore> weak = shared_from_this();
  record->SetOnAnswer([weak, request_id](const Answer& answer) {
    auto self = weak.lock();
    if (!self || self->closed_)
      return;
    Json response = {{"response", "CancelAuth"}};
    if (answer.state == Answer::State::kContinued)
      response = {{"response", "ProvideCredentials"}, {"username", answer.text}, {"password", answer.password}};
    self->Command("Fetch.continueWithAuth", {{"requestId", request_id}, {"authChallengeResponse", response}});
  });
  CefRefPtr<CefAuthCallback> callback = NewAuthCallback(record);
  CefRefPtr<CefClient> client = observer_->Client();
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  const bool handled =
      handler && handler->GetAuthCredentials(browser_, observer_->MainFrame(), is_proxy, parsed.host,
                                             UrlPort(origin, parsed.secure), StringField(challenge, "realm"),
                                             StringField(challenge, "scheme"), callback);
  // Not taken: the request goes on without credentials (an answer already
  // given counts, this one changes nothing).
  if (!handled)
    callback->Cancel();
}

void PageCore::OfferPopup(const std::string& url, const std::string& name, bool user_gesture) {
  // The client decides on the IO thread, as for any popup; the window the
  // page opened itself is already closed.
  CefRefPtr<CefBrowser> browser;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    browser = io_browser_;
  }
  if (!browser)
    return;
  // Chromium names the blank page when the page gave no URL: the client
  // hears an empty one, and the popup shows the blank page all the same.
  const std::string target_url = url == "about:blank" ? std::string() : url;
  threads::PostClosure(TID_IO, [browser, url, target_url, name, user_gesture]() {
    CefRefPtr<CefClient> opener = browser->GetHost()->GetClient();
    CefRefPtr<CefLifeSpanHandler> handler = opener ? opener->GetLifeSpanHandler() : nullptr;
    if (!handler)
      return;
    CefPopupFeatures features;
    CefWindowInfo window_info;
    CefBrowserSettings settings;
    CefRefPtr<CefClient> client = opener;
    bool no_javascript_access = false;
    const bool cancelled = handler->OnBeforePopup(browser, browser->GetMainFrame(), target_url, name, WOD_NEW_POPUP,
                                                  user_gesture, features, window_info, client, settings,
                                                  &no_javascript_access);
    if (!cancelled)
      CreatePopupBrowser(browser, window_info, client, url, settings);
  });
}

void PageCore::ServeFromFactory(const std::string& request_id, const Json& request, const std::string& type,
                                const std::string& session) {
  CefRefPtr<CefBrowser> browser;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    browser = io_browser_;
  }
  if (!browser) {
    conn_.Send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session);
    return;
  }
  ServeLocalRequest(process_, session, browser, request_id, request, type);
}

void ServeLocalRequest(std::shared_ptr<ChromiumProcess> process, const std::string& session,
                       CefRefPtr<CefBrowser> browser, const std::string& request_id, const Json& request,
                       const std::string& type) {
  ResourceLoadRequest load;
  load.url = StripFragment(StringField(request, "url"));
  load.method = StringField(request, "method");
  if (load.method.empty())
    load.method = "GET";
  load.resource_type = type == "Document" ? RT_MAIN_FRAME
                       : type == "Stylesheet" ? RT_STYLESHEET
                       : type == "Script" ? RT_SCRIPT
                       : type == "Image" ? RT_IMAGE
                       : type == "XHR" ? RT_XHR
                       : type == "Fetch" ? RT_XHR
                       : RT_SUB_RESOURCE;
  CefRefPtr<CefRequest> cef_request = NewPageRequest(load.url, load.method, load.resource_type, TT_LINK, false);
  CefRequest::HeaderMap headers;
  const Json& h = request.value("headers", Json::object());
  if (h.is_object())
    for (auto it = h.begin(); it != h.end(); ++it)
      if (it.value().is_string())
        headers.insert(std::make_pair(CefString(it.key()), CefString(it.value().get<std::string>())));
  CefRefPtr<CefPostData> post;
  const std::string body = StringField(request, "postData");
  if (!body.empty()) {
    post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    post->AddElement(element);
  }
  cef_request->Set(load.url, load.method, post, headers);
  load.request = cef_request;
  // The connection belongs to the process, which the closure keeps alive.
  DevToolsConnection* conn = &process->connection();
  threads::PostClosure(TID_IO, [browser, load, request_id, conn, session, process]() {
    LoadResource(browser, browser ? browser->GetMainFrame() : nullptr, load,
                 [conn, session, request_id, process](const ResourceLoadResult& result) {
                   if (!result.handled || result.error != ERR_NONE) {
                     const char* reason = !result.handled              ? "NameNotResolved"
                                          : result.error == ERR_ABORTED ? "Aborted"
                                                                        : "Failed";
                     conn->Send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}}, session);
                     return;
                   }
                   Json headers = Json::array();
                   bool has_type = false;
                   if (result.response) {
                     CefResponse::HeaderMap map;
                     result.response->GetHeaderMap(map);
                     for (const auto& entry : map) {
                       std::string name = entry.first.ToString();
                       if (ToLowerAscii(name) == "content-type")
                         has_type = true;
                       headers.push_back({{"name", name}, {"value", entry.second.ToString()}});
                     }
                   }
                   if (!has_type && !result.mime_type.empty())
                     headers.push_back({{"name", "Content-Type"}, {"value", result.mime_type}});
                   const int status = result.status > 0 ? result.status : 200;
                   conn->Send("Fetch.fulfillRequest",
                              {{"requestId", request_id},
                               {"responseCode", status},
                               {"responseHeaders", headers},
                               {"body", Base64Encode(result.body.data(), result.body.size())}},
                              session);
                 });
  });
}

// ---- The Page the engine holds ----

namespace {

class ChromiumPage : public Page {
 public:
  explicit ChromiumPage(std::shared_ptr<PageCore> core) : core_(std::move(core)) {}
  ~ChromiumPage() override { core_->Close(); }

  void Start() override { core_->Start(); }
  void Navigate(const std::string& url, CefRefPtr<CefRequest>, cef_transition_type_t transition) override {
    if (url.empty())
      return;
    core_->Navigate(url, transition);
  }
  void LoadString(const std::string& html, const std::string& url) override { core_->LoadString(html, url); }
  void Stop() override { core_->Stop(); }
  void Reload(bool ignore_cache) override { core_->Reload(ignore_cache); }
  void GoBack() override { core_->MoveInHistory(-1); }
  void GoForward() override { core_->MoveInHistory(1); }
  void WasResized() override { core_->Resize(); }
  void WasHidden(bool hidden) override { core_->SetHidden(hidden); }
  void ScreenInfoChanged() override { core_->Resize(); }
  void Invalidate(cef_paint_element_type_t type) override {
    if (type == PET_VIEW)
      core_->Repaint();
  }
  void SetZoomLevel(double level) override { core_->SetZoom(level); }
  void SendKeyEvent(const CefKeyEvent& event) override { core_->Key(event); }
  void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouse_up,
                           int click_count) override {
    core_->MouseClick(event, button, mouse_up, click_count);
  }
  void SendMouseMoveEvent(const CefMouseEvent& event, bool) override { core_->MouseMove(event); }
  void SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) override {
    core_->MouseWheel(event, delta_x, delta_y);
  }
  void SendFocusEvent(bool set_focus) override { core_->Focus(set_focus); }
  void SendCaptureLostEvent() override {}
  void SetFocus(bool focus) override { core_->Focus(focus); }
  void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) override {
    core_->Evaluate(code, script_url, start_line);
  }
  void RunEditCommand(EditCommand command) override { core_->Edit(command); }
  void GetSource(std::function<void(const std::string&)> done) override {
    core_->ReadDocument(
        "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
        "(document.documentElement ? document.documentElement.outerHTML : '')",
        std::move(done));
  }
  void GetText(std::function<void(const std::string&)> done) override {
    core_->ReadDocument("document.body ? document.body.innerText : ''", std::move(done));
  }
  void RequestClose(bool, std::function<void(bool)> done) override { done(true); }
  void Close() override { core_->Close(); }

 private:
  std::shared_ptr<PageCore> core_;
};

}  // namespace

// ---- The backend ----

std::unique_ptr<ChromiumPageBackend> ChromiumPageBackend::Start(const ChromiumOptions& options,
                                                                std::string* error) {
  auto process = std::make_shared<ChromiumProcess>(options);
  if (!process->Start(error)) {
    process->Stop();
    return nullptr;
  }
  return std::unique_ptr<ChromiumPageBackend>(new ChromiumPageBackend(options, process));
}

namespace {

// The engine's cookie stores work on the jar of |process|.
void UseCookieJarOf(std::shared_ptr<ChromiumProcess> process) {
  std::weak_ptr<ChromiumProcess> weak = process;
  SetCookieJar(NewChromiumCookieJar(
      [weak](const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done) {
        std::shared_ptr<ChromiumProcess> p = weak.lock();
        if (!p || p->stopping())
          return false;
        p->connection().Send(method, params, "", std::move(done));
        return true;
      }));
}

}  // namespace

ChromiumPageBackend::ChromiumPageBackend(const ChromiumOptions& options, std::shared_ptr<ChromiumProcess> process)
    : options_(options), process_(process) {
  UseCookieJarOf(process);
}

ChromiumPageBackend::~ChromiumPageBackend() { Shutdown(); }

std::shared_ptr<ChromiumProcess> ChromiumPageBackend::CurrentProcess() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_;
}

std::shared_ptr<ChromiumProcess> ChromiumPageBackend::LiveProcess() {
  std::shared_ptr<ChromiumProcess> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_ || !process_ || !process_->gone())
      return process_;
    old = process_;
  }
  // The pages of the old browser have heard that it went; it is reaped
  // (and its profile removed) before the new one starts.
  const int old_pid = old->connection().Pid();
  old->Stop();
  auto process = std::make_shared<ChromiumProcess>(options_);
  std::string error;
  if (!process->Start(&error)) {
    process->Stop();
    LOG(ERROR) << "Chromium (pid " << old_pid << ") is gone and a new one did not start: " << error;
    return old;  // its pages end at once; the next page tries again
  }
  LOG(WARNING) << "Chromium (pid " << old_pid << ") was gone; started a new one (pid " << process->connection().Pid()
               << ")";
  UseCookieJarOf(process);
  std::lock_guard<std::mutex> lock(mutex_);
  process_ = process;
  return process;
}

std::unique_ptr<Page> ChromiumPageBackend::CreatePage(const PageConfig& config, PageObserver* observer) {
  return std::unique_ptr<Page>(new ChromiumPage(std::make_shared<PageCore>(config, observer, LiveProcess())));
}

void ChromiumPageBackend::Shutdown() {
  std::shared_ptr<ChromiumProcess> process;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    process = process_;
  }
  if (!process)
    return;
  SetCookieJar(nullptr);
  process->Stop();
}

bool ChromiumPageBackend::FrameStats(int browser_id, bool keep_encoded, ChromiumFrameStats* stats) {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  std::shared_ptr<PageCore> page = process ? process->FindPage(browser_id) : nullptr;
  if (!page)
    return false;
  page->Stats(keep_encoded, stats);
  return true;
}

bool ChromiumPageBackend::Traffic(int browser_id, ToolsTraffic* traffic) {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  std::shared_ptr<PageCore> page = process ? process->FindPage(browser_id) : nullptr;
  return page && page->Traffic(traffic);
}

bool ChromiumPageBackend::Command(int browser_id, const std::string& method, const std::string& params,
                                  int timeout_ms, std::string* reply) {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  if (!process)
    return false;
  std::string session;
  if (browser_id != 0) {
    std::shared_ptr<PageCore> page = process->FindPage(browser_id);
    session = page ? page->session() : std::string();
    if (session.empty())
      return false;
  }
  Json parsed = Json::parse(params.empty() ? "{}" : params, nullptr, false);
  if (!parsed.is_object())
    return false;
  DevToolsReply answer = process->connection().SendAndWait(method, parsed, session, timeout_ms);
  *reply = answer.ok ? answer.result.dump() : answer.error;
  return answer.ok;
}

int ChromiumPageBackend::ProcessId() const {
  std::shared_ptr<ChromiumProcess> process = CurrentProcess();
  return process ? process->connection().Pid() : -1;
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
