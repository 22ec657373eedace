#pragma once
// Cookies of a browser's request context: listing to a host callback, setting and deleting one
// cookie from a host record, deleting all; and the record's text conversions.

#include "include/cef_browser.h"
#include "include/cef_cookie.h"
#include "kqb/kqb_types.h"

// A new[] array holding the string as NUL-terminated UTF-8.
char* cefStrDup(const cef_string_t& text);
// A new[] array holding the date text "YYYY-MM-DD hh:mm:ss.mmm" of the time's fields.
char* cefTimeDup(const cef_time_t& time);
// Reads a date text into time; a null text or one not of exactly that form leaves time untouched.
void cefTimeSet(const char* text, cef_time_t& time);

// Lists every cookie to the host's callback; the end of the list is a call with null, made when
// the last reference goes.
class CookieGrabber : public CefCookieVisitor {
public:
    explicit CookieGrabber(CookieFunc callback) : callback(callback) {}
    ~CookieGrabber() override;
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    CookieFunc callback;
    IMPLEMENT_REFCOUNTING(CookieGrabber);
};

// Deletes every cookie it visits.
class CookieEater : public CefCookieVisitor {
public:
    CookieEater() = default;
    ~CookieEater() override = default;
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    IMPLEMENT_REFCOUNTING(CookieEater);
};

class CookieUtil {
public:
    // Starts listing all cookies to callback and returns; they arrive on the engine's IO thread.
    static void listAll(CefRefPtr<CefBrowser> browser, CookieFunc callback);
    // Sets (COOKIE_SET) or deletes (COOKIE_DELETE) the cookie the record names; the record stays
    // the host's.
    static void editCookie(CefRefPtr<CefBrowser> browser, BrowserCookie* cookie, int action);
    // Starts deleting every cookie.
    static void clearAll(CefRefPtr<CefBrowser> browser);
};
