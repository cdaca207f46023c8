// The engine's calendar. Dates count days since 1960-01-01 (day 0), datetimes seconds since
// 1960-01-01 00:00:00. The calendar is the Gregorian one extended backwards, with years
// divisible by 4000 not leap years; valid dates run from 1582-01-01 to 20000-12-31.
//
// The zrfmtz* functions follow the host's conventions: doubles in and out, the missing value
// (bit pattern 0xFFFFD10000000000) for invalid input, never a failure. The dates_* functions
// take 32-bit dates in which 0 means no date and 2147483647 an unbounded one.
#ifndef BELU_BASE_DATES_H
#define BELU_BASE_DATES_H

#include <cstdint>

extern "C" {

// Julian date yyyyddd of a date.
double zrfmtzjuldat(double date);
// Year, month 1-12 and day of a Julian date (yyddd: a two-digit year); returns 0.
int zrfmtzymdjul(double* year, double* month, double* day, double julian);
// The date, and the time of day in seconds, of a datetime.
double zrfmtzdatprt(double datetime);
double zrfmtztimprt(double datetime);
// Parts of a time or datetime.
double zrfmtzhour(double time);
double zrfmtzminute(double time);
double zrfmtzsecond(double time);

int32_t dates_get_year(int32_t date);
int32_t dates_get_month(int32_t date);
// 1 = Sunday to 7 = Saturday.
int32_t dates_get_weekday(int32_t date);
// The SQL literal of a date or datetime for a database vendor text (compared without regard to
// case), written into buffer (64 bytes at least) or, when it is NULL, into a new 64-byte block
// that the caller frees with base_free. The thread's own dialect: dates_sql_date in
// service/io/adapter_params.h.
char* dates_sql_date_for_vendor(int32_t date, char* buffer, const char* vendor);
char* dates_sql_datetime_for_vendor(double datetime, char* buffer, const char* vendor);
}

#endif
