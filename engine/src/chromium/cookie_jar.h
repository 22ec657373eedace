// Chromium's cookie jar as the engine's cookie stores see it: read and
// changed through the browser session's Storage domain, one cookie per entry,
// so a change leaves every cookie it does not name as Chromium keeps it.
#ifndef KQ_ENGINE_SRC_CHROMIUM_COOKIE_JAR_H_
#define KQ_ENGINE_SRC_CHROMIUM_COOKIE_JAR_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/bridge/cookies.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

// Sends a command on the browser's own session; false when it cannot (the
// browser is stopping), and |done| then never runs.
using BrowserCommand =
    std::function<bool(const std::string& method, const Json& params, DevToolsConnection::ReplyCallback done)>;

std::shared_ptr<CookieJar> NewChromiumCookieJar(BrowserCommand send);

// One cookie of Storage.getCookies in the store's form.
StoredCookie CookieFromProtocol(const Json& cookie);
// The Storage.setCookies entries that remove |remove| (an expiry in the past
// drops the cookie of the same name, domain, path and partition) and then
// set |set|.
Json CookieChangeEntries(const std::vector<StoredCookie>& remove, const std::vector<StoredCookie>& set);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_COOKIE_JAR_H_
