// Calendar of table values: dates are days since 1960-01-01, datetimes seconds since
// 1960-01-01 00:00:00, both in the proleptic Gregorian calendar.
#ifndef ZR_ZREDCM_CALENDAR_H
#define ZR_ZREDCM_CALENDAR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zr::zredcm {

// The engine's marker for a date with no end: written as 9999-99-99.
constexpr int64_t kOpenEndDate = 2147483647;

int64_t days_from_civil(int64_t year, int month, int day);
void civil_from_days(int64_t days, int64_t* year, int* month, int* day);
bool valid_civil(int64_t year, int month, int day);

// Table files and CSV: "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS" (seconds may carry a fraction).
std::optional<double> parse_date(std::string_view text);
std::optional<double> parse_datetime(std::string_view text);
// Empty when the value has no such form (not whole, or outside years 1 to 9999).
std::optional<std::string> format_date(double days);
std::optional<std::string> format_datetime(double seconds);

// SQL literals: DATE 'YYYY-MM-DD' (also 0000-00-00 for 0 and 9999-99-99 for the open end) and
// TIMESTAMP 'YYYY-MM-DD H:M:S' with unpadded fields and a seconds value in general form.
std::optional<double> sql_date_value(std::string_view text);
std::optional<double> sql_timestamp_value(std::string_view text);

}  // namespace zr::zredcm

#endif
