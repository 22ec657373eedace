// The cef_time_t conversions. Times are UTC; an invalid record converts to
// nothing and reports 0.
#include "include/internal/cef_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace {

// Checks each field by its own range and leaves day_of_week out, since the conversion does not use
// it. Second 60 is let through for leap seconds; timegm carries it, so 12:00:60 becomes 12:01:00.
bool IsValid(const cef_time_t& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 &&
         t.day_of_month >= 1 && t.day_of_month <= 31 && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 60 && t.millisecond >= 0 && t.millisecond <= 999;
}

bool ToTimeT(const cef_time_t& t, time_t& out) {
  if (!IsValid(t))
    return false;
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day_of_month;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  out = timegm(&tm);
  return true;
}

bool FromTimeT(time_t time, int millisecond, cef_time_t& out) {
  struct tm tm = {};
  // Fails when the year does not fit in struct tm; out is then left untouched.
  if (!gmtime_r(&time, &tm))
    return false;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day_of_week = tm.tm_wday;
  out.day_of_month = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.millisecond = millisecond;
  return true;
}

}  // namespace

extern "C" {

int cef_time_to_timet(const cef_time_t* cef_time, time_t* time) {
  if (!cef_time || !time)
    return 0;
  // time_t has whole seconds, so the record's milliseconds are lost here.
  return ToTimeT(*cef_time, *time) ? 1 : 0;
}

int cef_time_from_timet(time_t time, cef_time_t* cef_time) {
  if (!cef_time)
    return 0;
  return FromTimeT(time, 0, *cef_time) ? 1 : 0;
}

int cef_time_to_doublet(const cef_time_t* cef_time, double* time) {
  time_t seconds = 0;
  if (!cef_time || !time || !ToTimeT(*cef_time, seconds))
    return 0;
  *time = static_cast<double>(seconds) + cef_time->millisecond / 1000.0;
  return 1;
}

int cef_time_from_doublet(double time, cef_time_t* cef_time) {
  if (!cef_time || !std::isfinite(time))
    return 0;
  // Rounds down, not toward zero, so the fraction is never negative: -0.25 becomes second -1 plus
  // 750 ms.
  const double seconds = std::floor(time);
  // Far beyond any calendar year; casting it to time_t would be undefined.
  if (std::fabs(seconds) > 1e15)
    return 0;
  int ms = static_cast<int>(std::lround((time - seconds) * 1000.0));
  time_t whole = static_cast<time_t>(seconds);
  // Rounding can reach a full second: 5.9996 leaves 999.6 ms, which rounds to 1000 and becomes
  // second 6 with 0 ms.
  if (ms >= 1000) {
    ms -= 1000;
    ++whole;
  }
  return FromTimeT(whole, ms, *cef_time) ? 1 : 0;
}

int cef_time_now(cef_time_t* cef_time) {
  if (!cef_time)
    return 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A count of 12345 ms splits into 12 seconds and 345 ms.
  return FromTimeT(static_cast<time_t>(ms / 1000), static_cast<int>(ms % 1000),
                   *cef_time)
             ? 1
             : 0;
}

// The result is the second time minus the first, in milliseconds, and negative when the second is
// earlier. From 10.900 s to 12.100 s it is 2 * 1000 + (100 - 900) = 1200.
int cef_time_delta(const cef_time_t* cef_time1,
                   const cef_time_t* cef_time2,
                   long long* delta) {
  time_t t1 = 0, t2 = 0;
  if (!cef_time1 || !cef_time2 || !delta || !ToTimeT(*cef_time1, t1) ||
      !ToTimeT(*cef_time2, t2))
    return 0;
  *delta = (static_cast<long long>(t2) - t1) * 1000 +
           (cef_time2->millisecond - cef_time1->millisecond);
  return 1;
}

}  // extern "C"
