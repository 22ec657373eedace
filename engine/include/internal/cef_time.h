#ifndef CEF_INCLUDE_INTERNAL_CEF_TIME_H_
#define CEF_INCLUDE_INTERNAL_CEF_TIME_H_

#include <time.h>

#include "include/internal/cef_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// A calendar time, always in UTC.
typedef struct _cef_time_t {
  int year;          // four digits
  int month;         // 1-12
  int day_of_week;   // 0-6, Sunday first
  int day_of_month;  // 1-31
  int hour;          // 0-23
  int minute;        // 0-59
  int second;        // 0-59 (60 for a leap second)
  int millisecond;   // 0-999
} cef_time_t;

// Conversions return 1 on success.
CEF_EXPORT int cef_time_to_timet(const cef_time_t* cef_time, time_t* time);
CEF_EXPORT int cef_time_from_timet(time_t time, cef_time_t* cef_time);
CEF_EXPORT int cef_time_to_doublet(const cef_time_t* cef_time, double* time);
CEF_EXPORT int cef_time_from_doublet(double time, cef_time_t* cef_time);
CEF_EXPORT int cef_time_now(cef_time_t* cef_time);
// Milliseconds from |cef_time1| to |cef_time2|.
CEF_EXPORT int cef_time_delta(const cef_time_t* cef_time1, const cef_time_t* cef_time2, long long* delta);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_INTERNAL_CEF_TIME_H_
