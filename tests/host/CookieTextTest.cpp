// The cookie record's conversions on their own: date texts both ways and filling a record from an
// engine cookie. The library's sources are compiled in; debug and the globals come from the library.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Cookies.h"

namespace {

cef_time_t timeOf(int year, int month, int day, int hour, int minute, int second, int ms) {
    cef_time_t t = {};
    t.year = year; t.month = month; t.day_of_month = day;
    t.hour = hour; t.minute = minute; t.second = second; t.millisecond = ms;
    return t;
}

std::string dup(const cef_time_t& t) {
    char* text = cefTimeDup(t);
    std::string copy(text);
    delete[] text;
    return copy;
}

TEST(CookieText, DatesArePaddedToTheirWidthsAndWiderValuesWrittenInFull) {
    struct Case { cef_time_t time; const char* text; } cases[] = {
        {timeOf(0, 0, 0, 0, 0, 0, 0), "0000-00-00 00:00:00.000"},
        {timeOf(7, 1, 2, 3, 4, 5, 6), "0007-01-02 03:04:05.006"},
        {timeOf(2020, 12, 31, 23, 59, 58, 999), "2020-12-31 23:59:58.999"},
        {timeOf(123456, 123, 456, 789, 1000, 99999, 123456), "123456-123-456 789:1000:99999.123456"},
        {timeOf(2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647),
         "2147483647-2147483647-2147483647 2147483647:2147483647:2147483647.2147483647"},
    };
    for (const auto& c : cases) EXPECT_EQ(dup(c.time), c.text);
}

TEST(CookieText, WellFormedTextsReadBackAndOthersLeaveTheTimeAlone) {
    const cef_time_t written = timeOf(2021, 2, 3, 4, 5, 6, 7);
    cef_time_t read = timeOf(1, 1, 1, 1, 1, 1, 1);
    read.day_of_week = 4;
    cefTimeSet(dup(written).c_str(), read);
    EXPECT_EQ(dup(read), "2021-02-03 04:05:06.007");
    EXPECT_EQ(read.day_of_week, 4);  // never read

    const char* malformed[] = {
        "2021-02-03 04:05:06",        // no milliseconds
        "2021-02-03 04:05:06,007",    // another character before them
        "2021-02-03 04:05:06.0070",   // a digit too many
        "2021-02-03T04:05:06.007",    // another separator
        " 2021-02-03 04:05:06.007",   // not the whole text
        "2021-02-03 04:05:06.007\n",
        "2021-02-03 04:05:0\xd9\xa1.007",  // a digit that is not ASCII
        "",
    };
    for (const char* text : malformed) {
        cef_time_t untouched = timeOf(9, 9, 9, 9, 9, 9, 9);
        cefTimeSet(text, untouched);
        EXPECT_EQ(dup(untouched), "0009-09-09 09:09:09.009") << text;
    }
    cef_time_t untouched = timeOf(9, 9, 9, 9, 9, 9, 9);
    cefTimeSet(nullptr, untouched);
    EXPECT_EQ(dup(untouched), "0009-09-09 09:09:09.009");
}

TEST(CookieText, RecordTakesTheLowBytesOfTheFlagsAndOwnsItsTexts) {
    CefCookie cookie;
    CefString(&cookie.name) = std::string("n\xc3\xa4me");
    CefString(&cookie.domain) = std::string(".example.com");
    cookie.creation = timeOf(2020, 1, 2, 3, 4, 5, 6);
    cookie.secure = 0x101;
    cookie.httponly = 0x100;
    cookie.has_expires = 1;
    BrowserCookie record;
    record = cookie;
    EXPECT_STREQ(record.name, "n\xc3\xa4me");
    EXPECT_STREQ(record.value, "");  // an empty engine string is an empty text, never null
    EXPECT_STREQ(record.path, "");
    EXPECT_STREQ(record.creation, "2020-01-02 03:04:05.006");
    EXPECT_STREQ(record.lastAccess, "0000-00-00 00:00:00.000");
    EXPECT_STREQ(record.expires, "0000-00-00 00:00:00.000");
    EXPECT_TRUE(record.secure);
    EXPECT_FALSE(record.httpOnly);

    cookie.has_expires = 0;
    record = cookie;  // the first texts are released (the leak check sees it)
    EXPECT_EQ(record.expires, nullptr);

    CefCookie back;
    record.copyTo(back);
    EXPECT_EQ(CefString(&back.name).ToString(), "n\xc3\xa4me");
    EXPECT_EQ(back.has_expires, 0);
    EXPECT_EQ(back.secure, 1);
    EXPECT_EQ(back.httponly, 0);
    EXPECT_EQ(dup(back.creation), "2020-01-02 03:04:05.006");
}

}  // namespace
