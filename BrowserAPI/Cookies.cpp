// GCC 12 reports std::regex's own std::function members as maybe uninitialized when building
// with the address sanitizer; the warning is about the library's code, not this file's.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "Cookies.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "API.h"
#include "include/cef_request_context.h"

namespace {

// Carries cookies between a browser's request context and the host's string records. Listing and
// clearing hand a visitor to the cookie manager, while setting and deleting act on a URL built
// from the record. A record filled from an engine cookie owns new[] copies of its strings, and
// copyTo converts a record back. A null browser or a missing context yields no manager, and then
// no cookie is touched.
CefRefPtr<CefCookieManager> cookieManager(CefRefPtr<CefBrowser> browser) {
    if (!browser) return nullptr;
    CefRefPtr<CefRequestContext> context = browser->GetHost()->GetRequestContext();
    return context ? context->GetDefaultCookieManager(nullptr) : nullptr;
}

// With length 0 the bytes may be null, and the result is an empty string rather than null.
char* dupBytes(const char* bytes, size_t length) {
    char* copy = new char[length + 1];
    if (length) memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

void setCefString(const char* text, cef_string_t& target) {
    // strlen must not get null, so a null text is stored as an empty string.
    const char* utf8 = text ? text : "";
    cef_string_utf8_to_utf16(utf8, strlen(utf8), &target);
}

}  // namespace

char* cefStrDup(const cef_string_t& text) {
    cef_string_utf8_t utf8 = {};
    cef_string_utf16_to_utf8(text.str, text.length, &utf8);
    // The library's buffer has to be released by its own clear function, so the text moves to a
    // new[] array that deleteStrings can free with delete[].
    char* copy = dupBytes(utf8.str, utf8.str ? utf8.length : 0);
    cef_string_utf8_clear(&utf8);
    return copy;
}

char* cefTimeDup(const cef_time_t& time) {
    // Large enough for any field values: seven ints of up to 11 characters, 6 separators and the
    // NUL take 84 bytes.
    char text[96];
    const int length = snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year,
                                time.month, time.day_of_month, time.hour, time.minute, time.second,
                                time.millisecond);
    return dupBytes(text, length > 0 ? static_cast<size_t>(length) : 0);
}

void cefTimeSet(const char* text, cef_time_t& time) {
    if (!text) return;
    const std::regex form("([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})",
                          std::regex::ECMAScript);
    std::cmatch parts;
    // The whole text must match, so "2024-1-5 07:08:09.010" is rejected. The fixed digit counts
    // also keep stoi from throwing or overflowing.
    if (!std::regex_match(text, parts, form)) return;
    auto field = [&parts](int i) { return std::stoi(parts[i].str()); };
    time.year = field(1);
    time.month = field(2);
    time.day_of_month = field(3);
    time.hour = field(4);
    time.minute = field(5);
    time.second = field(6);
    time.millisecond = field(7);
}

BrowserCookie::BrowserCookie()
    : name(nullptr), value(nullptr), domain(nullptr), path(nullptr), creation(nullptr),
      lastAccess(nullptr), expires(nullptr), secure(false), httpOnly(false) {}

BrowserCookie::~BrowserCookie() { deleteStrings(); }

void BrowserCookie::deleteStrings() {
    // Nulling each pointer makes a repeated call harmless; Visit frees the strings and the
    // destructor then runs this again.
    for (char** text : {&name, &value, &domain, &path, &creation, &lastAccess, &expires}) {
        delete[] *text;
        *text = nullptr;
    }
}

BrowserCookie& BrowserCookie::operator=(const cef_cookie_t& cookie) {
    // Frees what an earlier assignment left, so the strings must be null or new[] arrays here.
    deleteStrings();
    name = cefStrDup(cookie.name);
    value = cefStrDup(cookie.value);
    domain = cefStrDup(cookie.domain);
    path = cefStrDup(cookie.path);
    creation = cefTimeDup(cookie.creation);
    lastAccess = cefTimeDup(cookie.last_access);
    // Null marks a cookie without an expiry date, and copyTo turns it back into has_expires 0.
    expires = cookie.has_expires ? cefTimeDup(cookie.expires) : nullptr;
    secure = static_cast<unsigned char>(cookie.secure & 0xff);
    httpOnly = static_cast<unsigned char>(cookie.httponly & 0xff);
    return *this;
}

void BrowserCookie::copyTo(cef_cookie_t& cookie) const {
    setCefString(name, cookie.name);
    setCefString(value, cookie.value);
    setCefString(domain, cookie.domain);
    setCefString(path, cookie.path);
    cefTimeSet(creation, cookie.creation);
    cefTimeSet(lastAccess, cookie.last_access);
    cookie.has_expires = expires ? 1 : 0;
    if (expires) cefTimeSet(expires, cookie.expires);
    // The host's flag bytes count by their lowest bit, like every bool it hands in.
    cookie.secure = lowBit(secure) ? 1 : 0;
    cookie.httponly = lowBit(httpOnly) ? 1 : 0;
}

CookieGrabber::~CookieGrabber() {
    // For an empty cookie list this is the only call the host gets.
    if (callback) callback(nullptr);
}

bool CookieGrabber::Visit(const CefCookie& cookie, int /*count*/, int /*total*/,
                          bool& /*deleteCookie*/) {
    BrowserCookie record;
    record = cookie;
    // The strings are freed as soon as the callback returns, so the host must copy what it wants
    // to keep.
    if (callback) callback(&record);
    record.deleteStrings();
    return true;
}

bool CookieEater::Visit(const CefCookie& /*cookie*/, int /*count*/, int /*total*/,
                        bool& deleteCookie) {
    // The engine removes the cookie just visited when this is set; returning true moves on to the
    // next.
    deleteCookie = true;
    return true;
}

void CookieUtil::listAll(CefRefPtr<CefBrowser> browser, CookieFunc callback) {
    if (!callback) return;
    CefRefPtr<CefCookieManager> manager = cookieManager(browser);
    CefRefPtr<CookieGrabber> grabber = new CookieGrabber(callback);
    // Without a manager the grabber goes at once, and its end-of-list call still comes.
    if (manager) manager->VisitAllCookies(grabber.get());
}

void CookieUtil::editCookie(CefRefPtr<CefBrowser> browser, BrowserCookie* cookie, int action) {
    CefRefPtr<CefCookieManager> manager = cookieManager(browser);
    const char* failure = nullptr;
    if (!cookie) failure = "Null cookie";
    else if (!cookie->value) failure = "Cookie with null value";
    else if (!cookie->domain) failure = "Cookie with null domain";
    else if (!cookie->name) failure = "Cookie with null name";
    else if (!cookie->path) failure = "Cookie with null path";
    // The record is checked before the manager, so a bad record is reported even when there is no
    // browser.
    if (failure) {
        debug(failure);
        return;
    }
    if (!manager) return;

    // The path joins the domain with one "/": a path that starts with "/" does not get a second
    // one, or the URL's path ("//x") would not match the cookie's path ("/x") and a delete would
    // miss the cookie.
    std::string url = lowBit(cookie->secure) ? "https://" : "http://";
    url += cookie->domain;
    if (cookie->path[0] != '/') url += "/";
    url += cookie->path;

    if (action == COOKIE_SET) {
        CefCookie cefCookie;
        cookie->copyTo(cefCookie);
        // A false return means the request was not accepted. With no completion callback, a later
        // failure is not reported here.
        if (!manager->SetCookie(url, cefCookie, nullptr)) debug("Warning: Set cookie failed");
    } else if (action == COOKIE_DELETE) {
        manager->DeleteCookies(url, cookie->name, nullptr);
    }
}

void CookieUtil::clearAll(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefCookieManager> manager = cookieManager(browser);
    if (!manager) return;
    CefRefPtr<CookieEater> eater = new CookieEater();
    // The manager holds its own reference, so the eater outlives this function while cookies are
    // still being visited.
    manager->VisitAllCookies(eater.get());
}
