// The engine's calendar.
#include "base/dates.h"

#include <strings.h>
#include <zr/zr.h>
#include <zr/zrmissing.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/exception.h"
#include "base/memory.h"
#include "base/thread_context.h"

namespace {

// Converts day and second counts to calendar parts and prints them as SQL literals. A date becomes
// a Julian yyyyddd number in zrfmtzjuldat, which zrfmtzymdjul splits into year, month and day; a
// datetime is first cut into a date and a time of day. The zrfmtz functions report bad input as a
// missing value, and the dates functions and literal writers turn that into a failed assertion.
// The one outside setting is the host's year cutoff, read when a Julian year is below 100.
const double kMissing = zr_missing_value(0);

bool is_missing(double value) {
  return zr_is_missing(value) != 0;
}

constexpr double kFirstDate = -138061;  // 1582-01-01
constexpr double kEndDate = 6589336;    // the day after 20000-12-31
// The bounds in seconds are the day bounds times 86400, and the upper one is likewise exclusive;
// the two pairs must change together.
constexpr double kFirstDateSeconds = -11928470400.0;
constexpr double kEndDateSeconds = 569318630400.0;
constexpr double kSecondsPerDay = 86400.0;
// Days from 0001-01-01 of the proleptic calendar to 1960-01-01.
constexpr int64_t kEpochShift = 715875;

constexpr int32_t kNoDate = 0;
constexpr int32_t kUnboundedDate = 2147483647;

constexpr int kSqlBufferSize = 64;

bool is_leap(int64_t year) {
  // The order matters: 4000 is also divisible by 400, so it has to be ruled out first. Thus 2000
  // is a leap year, while 1900 and 4000 are not.
  if (year % 4000 == 0) return false;
  if (year % 400 == 0) return true;
  if (year % 100 == 0) return false;
  return year % 4 == 0;
}

int month_length(int64_t year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kLengths[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

// Date (days since 1960-01-01) of the day before 1 January of year.
int64_t day_before_year(int64_t year) {
  int64_t p = year - 1;
  // For 1960 this gives 715400 + 489 - 19 + 4 - 0 - 715875 = -1, so 1 January 1960 is day 0.
  return year * 365 + p / 4 - p / 100 + p / 400 - p / 4000 - kEpochShift;
}

// First year of the window that two-digit years fall into; 1950 when the host has no setting.
int64_t year_cutoff() {
  static constexpr char16_t kName[] = u"ZR_NAME_YEARCUTOFF";
  constexpr int32_t kNameLength = static_cast<int32_t>(std::char_traits<char16_t>::length(kName));
  int64_t value = 1950;
  int64_t bytes = sizeof(value);
  ZRHandle* handle = zrGetHandle();
  if (handle->zrNameValueGet(handle, kName, kNameLength, ZR_NV_INT64, &value, &bytes) != ZR_OK) {
    // Sets the default again in case the failed call has written to value.
    value = 1950;
  }
  return value;
}

bool vendor_is(const char* vendor, const char* name) {
  // A null vendor matches no name, so the literal writers fall through to their last branch.
  return vendor != nullptr && strcasecmp(vendor, name) == 0;
}

struct Ymd {
  int year;
  int month;
  int day;
};

Ymd calendar_of(int32_t date) {
  double julDate = zrfmtzjuldat(date);
  // A date outside the calendar stops here, before its parts are used.
  base_assert(!is_missing(julDate), "!ZR_MISS(julDate)", __FILE__, __LINE__, nullptr);
  double year = 0;
  double month = 0;
  double day = 0;
  zrfmtzymdjul(&year, &month, &day, julDate);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// The remainder of t by a day (sign of t), for the clock parts.
double day_remainder(double t) {
  return std::fmod(t, kSecondsPerDay);
}

bool datetime_in_range(double t) {
  return t >= kFirstDateSeconds && t < kEndDateSeconds;
}

char* sql_buffer(char* buffer) {
  if (buffer != nullptr) return buffer;
  return static_cast<char*>(base_malloc(kSqlBufferSize, __FILE__, __LINE__, "64"));
}

}  // namespace

extern "C" {

double zrfmtzjuldat(double date) {
  if (is_missing(date)) return date;
  // Written as a negated range test so that a NaN is refused as well. A missing input has already
  // been returned unchanged, keeping its own code.
  if (!(date >= kFirstDate && date < kEndDate)) return kMissing;
  // Rounds down rather than towards zero, so that -0.5 belongs to day -1.
  int64_t day = static_cast<int64_t>(std::floor(date));
  int64_t n = day + kEpochShift;
  // Removes the leap days counted so far and divides by 365. Day 0 gives (715875 - 489 + 19 - 4 +
  // 0 - 1) / 365 = 1960, and day_of_year is then 0 - (-1) = 1.
  int64_t year = (n - n / 1461 + n / 36524 - n / 146096 + n / 1461000 - 1) / 365;
  int64_t day_of_year = day - day_before_year(year);
  // The estimate runs one year ahead on 31 December before a century that is not a leap
  // year, which would read as day 0 of the next year.
  if (day_of_year < 1) {
    // Date -21915 is such a case: the estimate is 1900 with day 0, and the step back gives 1899
    // with day 365.
    year -= 1;
    day_of_year = day - day_before_year(year);
  }
  return static_cast<double>(year * 1000 + day_of_year);
}

int zrfmtzymdjul(double* year, double* month, double* day, double julian) {
  *year = kMissing;
  *month = kMissing;
  *day = kMissing;
  // The outputs are already missing, so each early return leaves them that way. The upper bound
  // ends in 365 because 20000 is divisible by 4000 and so has no leap day.
  if (is_missing(julian) || !(julian > 0) || julian > 20000365) return 0;
  double whole = std::trunc(julian);
  if (whole < 1) return 0;
  int64_t k = static_cast<int64_t>(whole);
  int64_t y = k / 1000;
  int64_t day_of_year = k % 1000;
  // Such years are neither two-digit years nor inside the calendar.
  if (y >= 100 && y <= 1581) return 0;
  if (day_of_year > 366) return 0;
  if (y < 100) {
    int64_t cutoff = year_cutoff();
    int64_t cutoff_yy = cutoff % 100;
    // Places the year in the hundred years that start at the cutoff. With 1950, 50 stays 1950 and
    // 49 becomes 1950 - 1 + 100 = 2049.
    y = cutoff + (y - cutoff_yy) + (y < cutoff_yy ? 100 : 0);
  }
  // The leap test needs the full year, so it has to follow the window step.
  if (day_of_year > 365 + (is_leap(y) ? 1 : 0)) return 0;
  int m = 1;
  // Day 60 loses January's 31 and leaves 29: 29 February in 2020, but 1 March in 2021, where one
  // more month is taken off.
  while (m < 12 && day_of_year > month_length(y, m)) {
    day_of_year -= month_length(y, m);
    ++m;
  }
  *year = static_cast<double>(y);
  *month = static_cast<double>(m);
  *day = static_cast<double>(day_of_year);
  return 0;
}

double zrfmtzdatprt(double datetime) {
  if (is_missing(datetime)) return datetime;
  if (!datetime_in_range(datetime)) return kMissing;
  // Counting from the first valid day keeps the quotient non-negative. Datetime -1 gives 138060 -
  // 138061 = -1, the last day of 1959.
  return std::floor((datetime - kFirstDateSeconds) / kSecondsPerDay) + kFirstDate;
}

double zrfmtztimprt(double datetime) {
  if (is_missing(datetime) || !datetime_in_range(datetime)) return kMissing;
  // The shift is a whole number of days, so it makes the value non-negative without changing the
  // time of day: -1 becomes 86399, or 23:59:59.
  double t = datetime > 0 ? datetime : datetime - kFirstDateSeconds;
  return std::fmod(t, kSecondsPerDay);
}

double zrfmtzhour(double time) {
  if (is_missing(time) || !datetime_in_range(time)) return kMissing;
  double r = day_remainder(time);
  // A negative midnight such as -86400 leaves a zero remainder and stays hour 0. The subtraction
  // used for minutes and seconds would give 86400 here, and so hour 24.
  if (r < 0) r += kSecondsPerDay;
  return std::trunc(r / 3600.0);
}

double zrfmtzminute(double time) {
  if (is_missing(time) || !datetime_in_range(time)) return kMissing;
  double r = day_remainder(time);
  // For -1 this gives 86399, hence minute 59. A result of 86400 does no harm, as the remainder by
  // 3600 takes it back to 0.
  if (time < 0) r = kSecondsPerDay - std::fabs(r);
  return std::trunc(std::trunc(std::fmod(r, 3600.0)) / 60.0);
}

double zrfmtzsecond(double time) {
  if (is_missing(time) || !datetime_in_range(time)) return kMissing;
  double r = day_remainder(time);
  if (time < 0) r = kSecondsPerDay - std::fabs(r);
  // Keeps the fraction, unlike the hour and minute.
  return std::fmod(r, 60.0);
}

int32_t dates_get_year(int32_t date) {
  if (date == kUnboundedDate) return 9999;
  if (date == kNoDate) return 0;
  return calendar_of(date).year;
}

int32_t dates_get_month(int32_t date) {
  if (date == kUnboundedDate) return 99;
  if (date == kNoDate) return 0;
  return calendar_of(date).month;
}

int32_t dates_get_weekday(int32_t date) {
  // Day 0 (1960-01-01) was a Friday.
  static constexpr int32_t kWeekday[7] = {6, 7, 1, 2, 3, 4, 5};
  // The remainder of a negative date is negative, so 7 is added before the second one: -1 gives
  // index 6, a Thursday. Day 0 is an ordinary Friday here, not the absence of a date.
  return kWeekday[((date % 7) + 7) % 7];
}

char* dates_sql_date_for_vendor(int32_t date, char* buffer, const char* vendor) {
  // No date prints as 0000-00-00 and an unbounded one as 9999-99-99; neither goes through the
  // calendar.
  Ymd ymd{0, 0, 0};
  if (date == kUnboundedDate) {
    ymd = {9999, 99, 99};
  } else if (date != kNoDate) {
    ymd = calendar_of(date);
  }
  // Taken after the conversion, so a failed assertion there leaves no new block behind.
  char* out = sql_buffer(buffer);
  if (vendor_is(vendor, "oracle")) {
    std::snprintf(out, kSqlBufferSize, "TIMESTAMP '%04d-%02d-%02d 00:00:00'", ymd.year, ymd.month,
                  ymd.day);
  } else if (vendor_is(vendor, "odbc")) {
    std::snprintf(out, kSqlBufferSize, "'%04d-%02d-%02d'", ymd.year, ymd.month, ymd.day);
  } else {
    std::snprintf(out, kSqlBufferSize, "DATE '%04d-%02d-%02d'", ymd.year, ymd.month, ymd.day);
  }
  return out;
}

char* dates_sql_datetime_for_vendor(double datetime, char* buffer, const char* vendor) {
  double qdxdt = zrfmtzdatprt(datetime);
  double qdxtm = zrfmtztimprt(datetime);
  // Both parts come back missing for a datetime out of range, so the literal is never built from
  // one.
  base_assert(!is_missing(qdxdt), "!ZR_MISS(qdxdt)", __FILE__, __LINE__, nullptr);
  base_assert(!is_missing(qdxtm), "!ZR_MISS(qdxtm)", __FILE__, __LINE__, nullptr);
  double year = 0;
  double month = 0;
  double day = 0;
  zrfmtzymdjul(&year, &month, &day, zrfmtzjuldat(qdxdt));
  int hour = static_cast<int>(zrfmtzhour(qdxtm));
  int minute = static_cast<int>(zrfmtzminute(qdxtm));
  double second = zrfmtzsecond(qdxtm);
  char* out = sql_buffer(buffer);
  if (vendor_is(vendor, "odbc")) {
    std::snprintf(out, kSqlBufferSize, "'%04d-%02d-%02dT%02d:%02d:%g'", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), hour, minute, second);
  } else {
    std::snprintf(out, kSqlBufferSize, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%g'",
                  static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), hour,
                  minute, second);
  }
  return out;
}
}
