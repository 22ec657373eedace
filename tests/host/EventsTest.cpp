// Change events and console lines, raised in a browser as its page would raise them.
#include <thread>

#include "EventsTestSupport.h"

using namespace eventstest;

namespace {

// Raises engine events on the fixture's browser through the kqengine::testing helpers and compares
// what the host's callbacks recorded, mostly as exact JSON text. The fixture's seenChanges
// position ties the steps of a test together: newChanges() skips whatever has arrived so far, and
// onlyChange() then demands exactly one fresh event of the given type. A change left unread by one
// step therefore fails the next onlyChange(), so tests drain first and read after each raise.
// Cursor changes do not count, since pageChanges() filters them out. Console lines and debug texts
// are recorded apart from changes and are checked directly.
class Events : public PageTest {};

TEST_P(Events, LoadEndOfTheMainFrame) {
    // RaiseLoadEnd is given no URL, so the one in the JSON has to come from the main frame, which
    // needs a document first. The load itself also ends with a CHANGE_LOAD_END, which newChanges()
    // must discard before the raised one can be counted.
    loadPage("kqtest://page/a?q=\"x\"");
    newChanges();
    et::RaiseLoadEnd(browser, true, 200);
    const std::string json = onlyChange(CHANGE_LOAD_END);
    EXPECT_EQ(json, "{\"status\":200,\"url\":\"kqtest://page/a?q=\\\"x\\\"\"}");
    expectValidJson(json);
}

struct ErrorCase {
    int code;
    const char* name;
};

// Each row pairs an engine error code with the exact name the JSON must carry. A new row with a
// name of its own also raises the count of 49 checked by LoadErrorCarriesTheErrorNameAndFailedUrl;
// rows expecting ERR_UNKNOWN do not count.
const ErrorCase kErrorNames[] = {
    {0, "ERR_NONE"},
    {-2, "ERR_FAILED"},
    {-3, "ERR_ABORTED"},
    {-4, "ERR_INVALID_ARGUMENT"},
    {-5, "ERR_INVALID_HANDLE"},
    {-6, "ERR_FILE_NOT_FOUND"},
    {-7, "ERR_TIMED_OUT"},
    {-8, "ERR_FILE_TOO_BIG"},
    {-9, "ERR_UNEXPECTED"},
    {-10, "ERR_ACCESS_DENIED"},
    {-11, "ERR_NOT_IMPLEMENTED"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-103, "ERR_CONNECTION_ABORTED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"},
    {-108, "ERR_ADDRESS_INVALID"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
    {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
    {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-206, "ERR_CERT_REVOKED"},
    {-207, "ERR_CERT_INVALID"},
    {-208, "ERR_CERT_END"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-400, "ERR_CACHE_MISS"},
    {-501, "ERR_INSECURE_RESPONSE"},
    // Codes outside the list, including neighbours of listed ones and the ends of what the
    // engine's error type can hold.
    {-1, "ERR_UNKNOWN"},
    {-512, "ERR_UNKNOWN"},
    {511, "ERR_UNKNOWN"},
    {1, "ERR_UNKNOWN"},
    {-12, "ERR_UNKNOWN"},
    {-115, "ERR_UNKNOWN"},
    {-209, "ERR_UNKNOWN"},
    {-326, "ERR_UNKNOWN"},
    {-502, "ERR_UNKNOWN"},
};

TEST_P(Events, LoadErrorCarriesTheErrorNameAndFailedUrl) {
    newChanges();
    int listed = 0;
    for (const ErrorCase& c : kErrorNames) {
        SCOPED_TRACE(c.code);
        // The engine's own text is passed in but is absent from the expected JSON: the report
        // carries the name looked up from the code instead.
        et::RaiseLoadError(browser, true, c.code, "the engine's own text", "http://failed.example/x");
        EXPECT_EQ(onlyChange(CHANGE_LOAD_ERROR),
                  std::string("{\"error\":\"") + c.name + "\",\"url\":\"http://failed.example/x\"}");
        // Adds one for each row with a real name, so a row lost from the table fails the final
        // count even though the remaining rows still pass.
        listed += std::string(c.name) != "ERR_UNKNOWN";
    }
    EXPECT_EQ(listed, 49);
}

TEST_P(Events, SubFrameEventsAreIgnored) {
    loadPage("kqtest://page/");
    newChanges();
    et::RaiseLoadEnd(browser, false, 200);
    et::RaiseLoadError(browser, false, -105, "", "http://sub.example/");
    et::RaiseResourceLoadComplete(browser, false, et::kSubFrameUrl, 200);
    EXPECT_EQ(newChanges(), 0u);
    // The same events of the main frame do arrive.
    et::RaiseLoadError(browser, true, -105, "", "http://main.example/");
    EXPECT_EQ(onlyChange(CHANGE_LOAD_ERROR),
              "{\"error\":\"ERR_NAME_NOT_RESOLVED\",\"url\":\"http://main.example/\"}");
}

TEST_P(Events, MainResponseOnlyForTheMainDocument) {
    loadPage("kqtest://page/doc");
    newChanges();
    // The resource's URL equals the frame's URL, so this counts as the document's response, and a
    // 404 is reported like any other status. The image below is also raised for the main frame,
    // but its URL differs and it must stay silent.
    et::RaiseResourceLoadComplete(browser, true, "kqtest://page/doc", 404);
    EXPECT_EQ(onlyChange(CHANGE_MAIN_RESPONSE), "{\"status\":404,\"url\":\"kqtest://page/doc\"}");
    et::RaiseResourceLoadComplete(browser, true, "kqtest://page/image.png", 200);
    EXPECT_EQ(newChanges(), 0u);
}

TEST_P(Events, MainResponseWhileTheFrameHasNoUrl) {
    // A new browser's main frame has no URL yet: every resource counts, with an empty url.
    newChanges();
    // The resource has a URL here, yet the JSON shows an empty one: the url reported is the
    // frame's, not the resource's.
    et::RaiseResourceLoadComplete(browser, true, "http://a.example/", 200);
    EXPECT_EQ(onlyChange(CHANGE_MAIN_RESPONSE), "{\"status\":200,\"url\":\"\"}");
    et::RaiseResourceLoadComplete(browser, true, "http://b.example/script.js", 301);
    EXPECT_EQ(onlyChange(CHANGE_MAIN_RESPONSE), "{\"status\":301,\"url\":\"\"}");
}

// The time is a minute before midnight, so a conversion that moved it to a later time zone would
// show: 2021-03-05 23:59 plus one hour would be reported as 2021-03-06.
CefTime day(int year, int month, int dayOfMonth) {
    CefTime t;
    t.year = year;
    t.month = month;
    t.day_of_month = dayOfMonth;
    t.hour = 23;
    t.minute = 59;
    return t;
}

struct CertCase {
    int code;
    int year, month, dayOfMonth;
    const char* commonName;
    const char* expected;
};

TEST_P(Events, CertificateErrorIsReportedAndTheRequestCancelled) {
    // The second row needs both the quote and the backslash escaped in the common name. The third
    // shows that month and day are padded to two digits but the year is not, giving 999-01-01, and
    // that a code outside the list still produces a full report.
    const CertCase cases[] = {
        {-201, 2021, 3, 5, "example.org",
         "{\"cert\":{\"commonName\":\"example.org\",\"expires\":\"2021-03-05\"},"
         "\"error\":\"ERR_CERT_DATE_INVALID\",\"url\":\"https://example.org/\"}"},
        {-202, 2030, 12, 31, "*.b\"ad\\.example",
         "{\"cert\":{\"commonName\":\"*.b\\\"ad\\\\.example\",\"expires\":\"2030-12-31\"},"
         "\"error\":\"ERR_CERT_AUTHORITY_INVALID\",\"url\":\"https://example.org/\"}"},
        {-512, 999, 1, 1, "",
         "{\"cert\":{\"commonName\":\"\",\"expires\":\"999-01-01\"},"
         "\"error\":\"ERR_UNKNOWN\",\"url\":\"https://example.org/\"}"},
    };
    newChanges();
    for (const CertCase& c : cases) {
        SCOPED_TRACE(c.expected);
        et::CertificateData cert;
        cert.subject_common_name = c.commonName;
        // The issuer has a different name from the subject, so a report that took the wrong one
        // would not match.
        cert.issuer_common_name = "issuer";
        cert.valid_expiry = day(c.year, c.month, c.dayOfMonth);
        et::Raised r = et::RaiseCertificateError(browser, c.code, "https://example.org/", &cert);
        // In CEF, returning false from the certificate error handler cancels the request at once.
        EXPECT_FALSE(r.handled);
        // The offered callback is let go unanswered: the certificate is never accepted.
        EXPECT_EQ(r.answer->Get().state, State::kReleased);
        const std::string json = onlyChange(CHANGE_CERT_ERROR);
        EXPECT_EQ(json, c.expected);
        expectValidJson(json);
    }
}

TEST_P(Events, CertificateErrorWithoutCertificateHasEmptyTexts) {
    newChanges();
    // With a null certificate the cert object and both its members stay in the JSON as empty
    // strings, so a host can read them without testing for their presence.
    et::Raised r = et::RaiseCertificateError(browser, -200, "https://nocert.example/", nullptr);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(onlyChange(CHANGE_CERT_ERROR),
              "{\"cert\":{\"commonName\":\"\",\"expires\":\"\"},"
              "\"error\":\"ERR_CERT_COMMON_NAME_INVALID\",\"url\":\"https://nocert.example/\"}");
}

TEST_P(Events, RendererTerminationHasNoTextAndTellsTheDebugCallbackWhy) {
    newChanges();
    const struct {
        cef_termination_status_t status;
        const char* how;
    } cases[] = {
        {TS_PROCESS_CRASHED, " crashed"},
        {TS_ABNORMAL_TERMINATION, " ended abnormally"},
        {TS_PROCESS_WAS_KILLED, " was killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Earlier debug texts may already be recorded, so the check is for exactly one more than
        // before. The change event has a null text, which onlyChange() returns as "<null>"; the
        // reason for the end appears only in the debug text.
        const size_t before = recorder().debug().size();
        et::RaiseRenderProcessTerminated(browser, c.status);
        EXPECT_EQ(onlyChange(CHANGE_RENDERER_TERMINATED), "<null>");
        const std::vector<DebugCall> debug = recorder().debug();
        ASSERT_EQ(debug.size(), before + 1);
        EXPECT_EQ(debug.back().text, "Renderer of browser " + std::to_string(id) + c.how);
    }
}

TEST_P(Events, ConsoleLinesReachTheHost) {
    // True means the host took the line. The message arrives as the same UTF-8 bytes with its
    // quotes unescaped, because console texts are passed on directly rather than wrapped in JSON.
    EXPECT_TRUE(et::RaiseConsoleMessage(browser, "hello \xc3\xa9 \"x\"", "kqtest://page/app.js", 42));
    std::vector<ConsoleCall> lines = recorder().console();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, id);
    EXPECT_TRUE(lines[0].message == "hello \xc3\xa9 \"x\"");
    EXPECT_TRUE(lines[0].source == "kqtest://page/app.js");
    EXPECT_EQ(lines[0].line, 42);
}

TEST_P(Events, ConsoleGoesToTheEngineWhenNobodyListens) {
    // Two separate conditions are tried: first the gate is closed with a callback registered, then
    // it is open with the callback removed. Reopening it in between makes the second result depend
    // on the missing callback alone.
    kqb_setCallbacksEnabled(false);
    EXPECT_FALSE(et::RaiseConsoleMessage(browser, "gated", "s", 1));
    kqb_setCallbacksEnabled(true);
    kqb_registerConsoleCallback(id, nullptr);
    EXPECT_FALSE(et::RaiseConsoleMessage(browser, "unregistered", "s", 2));
    EXPECT_TRUE(recorder().console().empty());
}

TEST_P(Events, ClosedGateDropsEventsAndOpeningItPassesOnlyLaterOnes) {
    newChanges();
    kqb_setCallbacksEnabled(false);
    et::RaiseLoadEnd(browser, true, 200);
    et::RaiseLoadError(browser, true, -3, "", "http://x/");
    et::RaiseRenderProcessTerminated(browser, TS_PROCESS_WAS_KILLED);
    et::RaiseResourceLoadComplete(browser, true, "http://x/", 200);
    EXPECT_EQ(newChanges(), 0u);
    // The four events raised while the gate was closed must be dropped, not queued. Had one been
    // kept and delivered now, onlyChange() would find more than one fresh event and fail.
    kqb_setCallbacksEnabled(true);
    et::RaiseLoadError(browser, true, -3, "", "http://x/");
    EXPECT_EQ(onlyChange(CHANGE_LOAD_ERROR), "{\"error\":\"ERR_ABORTED\",\"url\":\"http://x/\"}");
    // No change callback: nothing, and nothing breaks.
    kqb_registerChangeCallback(id, nullptr);
    et::RaiseLoadEnd(browser, true, 200);
    EXPECT_EQ(newChanges(), 0u);
}

TEST_P(Events, TextsWithControlAndNonAsciiCharactersAreValidJson) {
    // The bytes e2 82 ac are U+20AC, and f0 9f 98 80 are U+1F600, which JSON escapes as the
    // surrogate pair d83d de00. The control characters may not stand raw inside a JSON string.
    const std::string url = std::string("http://x/\xe2\x82\xac?a=\x01&b=\t\n<\\>") + "\xf0\x9f\x98\x80";
    newChanges();
    et::RaiseLoadError(browser, true, -6, "", url);
    const std::string json = onlyChange(CHANGE_LOAD_ERROR);
    // Comparing the canonical form leaves the library free to write a character raw or escaped, as
    // long as it decodes to the same text.
    jsonreader::Result r = jsonreader::Canonical(json);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.canonical,
              "{\"error\":\"ERR_FILE_NOT_FOUND\",\"url\":\"http://x/\\u20ac?a=\\u0001&b=\\t\\n<\\\\>"
              "\\ud83d\\ude00\"}");
}

TEST_P(Events, NavigationThatFailsReportsItsLoadError) {
    newChanges();
    kqb_goToURL(id, "http://unresolvable.invalid/page", false);
    // This is a real navigation, so the error arrives later and other changes may come with it.
    // The test therefore waits for a load error and picks it out by type, where onlyChange() would
    // fail on the extra events.
    ASSERT_TRUE(pumpUntil([&] { return recorder().changeCount(id, CHANGE_LOAD_ERROR) > 0; }));
    std::string json;
    std::thread::id thread;
    for (const ChangeCall& c : pageChanges())
        if (c.type == CHANGE_LOAD_ERROR) {
            json = c.json.value;
            thread = c.thread;
        }
    EXPECT_EQ(json, "{\"error\":\"ERR_NAME_NOT_RESOLVED\",\"url\":\"http://unresolvable.invalid/page\"}");
    // Inside kqb_tick on the host's thread, or on the engine's own UI thread.
    if (multiThreaded()) EXPECT_NE(thread, std::this_thread::get_id());
    else EXPECT_EQ(thread, std::this_thread::get_id());
}

// The TEST_P bodies run only through this line, once for each mode in kBothLoopModes.
INSTANTIATE_TEST_SUITE_P(Loop, Events, kBothLoopModes, loopModeName);

}  // namespace
