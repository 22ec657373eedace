// Page events to the host: change events with their JSON texts, console lines.
#include <cstdio>
#include <string>

#include "API.h"
#include "BrowserInstance.h"
#include "include/cef_parser.h"
#include "include/cef_values.h"

namespace {

// Change-event texts: compact JSON, members in ascending key order, UTF-8.
std::string writeJson(CefRefPtr<CefDictionaryValue> dict) {
    // CefWriteJSON accepts a CefValue, not a dictionary, hence the wrapping.
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(dict);
    return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

// The certificate's expiry as year-MM-DD.
std::string dateText(const CefTime& t) {
    // Three ints of at most 11 characters, two dashes and the end mark need 36 bytes, so the
    // buffer holds even nonsense dates. Year 2031, month 4, day 7 gives "2031-04-07".
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", t.year, t.month, t.day_of_month);
    return buf;
}

}  // namespace

// Gives the name that stands in the "error" member of load and certificate events. The results are
// string literals, so callers may keep the pointer and need not free it. Hosts see these texts, so
// changing one changes what they receive.
const char* mapError(int code) {
    switch (code) {
        case 0: return "ERR_NONE";
        case -2: return "ERR_FAILED";
        case -3: return "ERR_ABORTED";
        case -4: return "ERR_INVALID_ARGUMENT";
        case -5: return "ERR_INVALID_HANDLE";
        case -6: return "ERR_FILE_NOT_FOUND";
        case -7: return "ERR_TIMED_OUT";
        case -8: return "ERR_FILE_TOO_BIG";
        case -9: return "ERR_UNEXPECTED";
        case -10: return "ERR_ACCESS_DENIED";
        case -11: return "ERR_NOT_IMPLEMENTED";
        case -100: return "ERR_CONNECTION_CLOSED";
        case -101: return "ERR_CONNECTION_RESET";
        case -102: return "ERR_CONNECTION_REFUSED";
        case -103: return "ERR_CONNECTION_ABORTED";
        case -104: return "ERR_CONNECTION_FAILED";
        case -105: return "ERR_NAME_NOT_RESOLVED";
        case -106: return "ERR_INTERNET_DISCONNECTED";
        case -107: return "ERR_SSL_PROTOCOL_ERROR";
        case -108: return "ERR_ADDRESS_INVALID";
        case -109: return "ERR_ADDRESS_UNREACHABLE";
        case -110: return "ERR_SSL_CLIENT_AUTH_CERT_NEEDED";
        case -111: return "ERR_TUNNEL_CONNECTION_FAILED";
        case -112: return "ERR_NO_SSL_VERSIONS_ENABLED";
        case -113: return "ERR_SSL_VERSION_OR_CIPHER_MISMATCH";
        case -114: return "ERR_SSL_RENEGOTIATION_REQUESTED";
        case -200: return "ERR_CERT_COMMON_NAME_INVALID";
        case -201: return "ERR_CERT_DATE_INVALID";
        case -202: return "ERR_CERT_AUTHORITY_INVALID";
        case -203: return "ERR_CERT_CONTAINS_ERRORS";
        case -204: return "ERR_CERT_NO_REVOCATION_MECHANISM";
        case -205: return "ERR_CERT_UNABLE_TO_CHECK_REVOCATION";
        case -206: return "ERR_CERT_REVOKED";
        case -207: return "ERR_CERT_INVALID";
        case -208: return "ERR_CERT_END";
        case -300: return "ERR_INVALID_URL";
        case -301: return "ERR_DISALLOWED_URL_SCHEME";
        case -302: return "ERR_UNKNOWN_URL_SCHEME";
        case -310: return "ERR_TOO_MANY_REDIRECTS";
        case -311: return "ERR_UNSAFE_REDIRECT";
        case -312: return "ERR_UNSAFE_PORT";
        case -320: return "ERR_INVALID_RESPONSE";
        case -321: return "ERR_INVALID_CHUNKED_ENCODING";
        case -322: return "ERR_METHOD_NOT_SUPPORTED";
        case -323: return "ERR_UNEXPECTED_PROXY_AUTH";
        case -324: return "ERR_EMPTY_RESPONSE";
        case -325: return "ERR_RESPONSE_HEADERS_TOO_BIG";
        case -400: return "ERR_CACHE_MISS";
        case -501: return "ERR_INSECURE_RESPONSE";
    }
    // Codes without a case end here, for example -12. The events carry the name and not the
    // number, so the host can't tell such codes apart.
    return "ERR_UNKNOWN";
}

// The common way out for change events. The callback is loaded once into a local, so the pointer
// tested is the pointer called, even if the host replaces it on another thread meanwhile. The text
// may be null, and it is handed on without a copy.
void BrowserInstance::pushEvent(ChangeType type, const char* text) {
    ChangeFunc callback = changeCallback.load();
    if (!callback || !callbacksOn()) return;
    callback(id, type, text);
}

void BrowserInstance::OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, int httpStatusCode) {
    // Subframes finish loading on their own, and their events would look to the host like the end
    // of the page itself.
    if (!frame || !frame->IsMain()) return;
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetInt("status", httpStatusCode);
    dict->SetString("url", frame->GetURL());
    // The temporary string lives until the end of this statement, so its c_str() stays valid
    // throughout the host's callback, but not after it.
    pushEvent(CHANGE_LOAD_END, writeJson(dict).c_str());
}

// Reports a failed main-frame load with the name from mapError; the engine's own error text is not
// used. The address is the one that failed, which need not be the one the frame still shows.
void BrowserInstance::OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                                  const CefString& /*errorText*/, const CefString& failedUrl) {
    if (!frame || !frame->IsMain()) return;
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetString("error", mapError(errorCode));
    dict->SetString("url", failedUrl);
    pushEvent(CHANGE_LOAD_ERROR, writeJson(dict).c_str());
}

void BrowserInstance::OnResourceLoadComplete(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                             URLRequestStatus /*status*/, int64 /*receivedContentLength*/) {
    // Frame, request and response are all read below, so a completion that lacks one of them is
    // dropped without an event.
    if (!frame || !frame->IsMain() || !request || !response) return;
    // Fetched once, so the comparison and the reported "url" use the same value. While the frame
    // has no address yet there is nothing to compare with, and the response is reported with an
    // empty "url".
    const CefString frameUrl = frame->GetURL();
    // Only the main document counts, not the page's images and scripts.
    if (!frameUrl.empty() && request->GetURL() != frameUrl) return;
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetInt("status", response->GetStatus());
    dict->SetString("url", frameUrl);
    pushEvent(CHANGE_MAIN_RESPONSE, writeJson(dict).c_str());
}

// Tells the host why a certificate was refused. The engine's callback is left unused because the
// decision is made here at once: the host is informed, not asked.
bool BrowserInstance::OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, cef_errorcode_t certError,
                                         const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                                         CefRefPtr<CefRequestCallback> /*callback*/) {
    // Without a certificate the event still carries its members, with empty texts.
    std::string expires, commonName;
    // Either step can yield null: no SSL info, or info without a certificate. The subject is
    // checked separately below, so an expiry date can be reported with an empty name.
    CefRefPtr<CefX509Certificate> cert = sslInfo ? sslInfo->GetX509Certificate() : nullptr;
    if (cert) {
        expires = dateText(cert->GetValidExpiry());
        CefRefPtr<CefX509CertPrincipal> subject = cert->GetSubject();
        if (subject) commonName = subject->GetCommonName().ToString();
    }
    CefRefPtr<CefDictionaryValue> certDict = CefDictionaryValue::Create();
    certDict->SetString("expires", expires);
    certDict->SetString("commonName", commonName);
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetString("error", mapError(certError));
    dict->SetString("url", requestUrl);
    // The certificate goes in as a nested object. For code -201 without a certificate, "cert"
    // holds empty "commonName" and "expires" texts, and "error" is ERR_CERT_DATE_INVALID.
    dict->SetDictionary("cert", certDict);
    pushEvent(CHANGE_CERT_ERROR, writeJson(dict).c_str());
    // The request is cancelled; a certificate is never accepted later.
    return false;
}

// A status other than crashed or killed is worded as an abnormal end, so a new status value still
// produces a sensible line.
void BrowserInstance::OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/, TerminationStatus status) {
    // The event carries no text: the host's debug text says why.
    const char* how = status == TS_PROCESS_CRASHED      ? "crashed"
                      : status == TS_PROCESS_WAS_KILLED ? "was killed"
                                                        : "ended abnormally";
    debug(("Renderer of browser " + std::to_string(id) + " " + how).c_str());
    // The debug line goes out first, so the reason has already been given when the host handles
    // the event. Handlers must accept a null text for this type.
    pushEvent(CHANGE_RENDERER_TERMINATED, nullptr);
}

// Hands a console line to the host. True means the host has taken it and the engine need not log
// it; with no callback set, or with callbacks off, false leaves it to the engine.
bool BrowserInstance::OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/, const CefString& message,
                                       const CefString& source, int line) {
    ConsoleFunc callback = consoleCallback.load();
    if (!callback || !callbacksOn()) return false;
    // Both strings are locals that keep the converted bytes alive during the call, so the host
    // must copy what it wants to keep.
    const std::string text = message.ToString();
    const std::string from = source.ToString();
    callback(id, text.c_str(), from.c_str(), line);
    return true;
}
