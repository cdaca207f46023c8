// Calendar of table values: dates are days since 1960-01-01, datetimes seconds since 1960-01-01
// 00:00:00, both in the proleptic Gregorian calendar.
#include "calendar.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zr::zredcm {
namespace {

// Days from 0000-03-01 to 1960-01-01, so that day 0 of the table calendar is 1960-01-01.
constexpr int64_t kEpochShift = 715815;

// Rounds the quotient down where C++ division rounds toward zero, so the remainder the callers
// compute stays non-negative for early dates. With a = -1 and b = 400 the plain quotient is 0, the
// correction makes it -1, and the year within the era is -1 + 400 = 399.
int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Reads exactly `width` digits (or 1 to `width` when width_min is 1) at text[*pos].
bool read_digits(std::string_view text, size_t* pos, size_t width_min, size_t width_max,
                 int64_t* value) {
  size_t start = *pos;
  int64_t v = 0;
  // Stops after width_max digits even when more follow, so the caller's next expect or end-of-text
  // test has to reject the surplus: "20201" read with width 4 gives 2020 and leaves pos on the
  // last 1. On failure pos may already have moved.
  while (*pos < text.size() && *pos - start < width_max && text[*pos] >= '0' && text[*pos] <= '9') {
    v = v * 10 + (text[*pos] - '0');
    ++*pos;
  }
  if (*pos - start < width_min) return false;
  *value = v;
  return true;
}

bool expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Seconds in general form ("5", "5.5", "1e-05"), 0 <= s < 60.
bool read_seconds(std::string_view text, size_t* pos, double* seconds) {
  const char* first = text.data() + *pos;
  const char* last = text.data() + text.size();
  // from_chars would also take a minus sign, "inf", "nan" or a leading point, so the first
  // character must be a digit.
  if (first == last || !(*first >= '0' && *first <= '9')) return false;
  double s = 0;
  auto [end, ec] = std::from_chars(first, last, s, std::chars_format::general);
  if (ec != std::errc() || !(s >= 0 && s < 60)) return false;
  *pos += end - first;
  *seconds = s;
  return true;
}

}  // namespace

// Counts years from 1 March, which puts the leap day at the end of the year, and groups them in
// eras of 400 years or 146097 days. For 1960-01-01 the year becomes 1959, era 4, yoe 359, mp 10
// and doy 306; doe is 131427, and 584388 + 131427 - 715815 = 0.
int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t mp = (month + 9) % 12;
  // The fraction gives the days before month mp, with March as 0: 0, 31, 61, 92 and so on.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kEpochShift;
}

// Inverse of days_from_civil. Day 59 gives era 4, doe 131486, yoe 359, doy 365 and mp 11, which is
// 1960-02-29.
void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
  const int64_t z = days + kEpochShift;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; without this the last days of a four-year
  // cycle would spill into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2);
}

bool valid_civil(int64_t year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was checked above, so the index is in range; the bool adds one day to a leap
  // February.
  return day <= kDays[month - 1] + (month == 2 && leap);
}

std::optional<double> parse_date(std::string_view text) {
  // Must come before the field checks, since month 99 would fail valid_civil.
  if (text == "9999-99-99") return static_cast<double>(kOpenEndDate);
  size_t pos = 0;
  int64_t y = 0, m = 0, d = 0;
  if (!read_digits(text, &pos, 4, 4, &y) || !expect(text, &pos, '-') ||
      !read_digits(text, &pos, 2, 2, &m) || !expect(text, &pos, '-') ||
      !read_digits(text, &pos, 2, 2, &d) || pos != text.size() ||
      !valid_civil(y, static_cast<int>(m), static_cast<int>(d))) {
    return std::nullopt;
  }
  return static_cast<double>(days_from_civil(y, static_cast<int>(m), static_cast<int>(d)));
}

std::optional<double> parse_datetime(std::string_view text) {
  // The length test comes first so that text[10] exists.
  if (text.size() < 19 || text[10] != ' ') return std::nullopt;
  auto date = parse_date(text.substr(0, 10));
  if (!date || *date == kOpenEndDate) return std::nullopt;
  size_t pos = 11;
  int64_t h = 0, mi = 0, s = 0;
  if (!read_digits(text, &pos, 2, 2, &h) || !expect(text, &pos, ':') ||
      !read_digits(text, &pos, 2, 2, &mi) || !expect(text, &pos, ':') ||
      !read_digits(text, &pos, 2, 2, &s) || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  double fraction = 0;
  if (pos < text.size()) {
    // A fraction of a second: ".d...", read as one decimal number so it rounds once.
    if (text[pos] != '.' || pos + 1 == text.size()) return std::nullopt;
    // Keeps out an exponent, which from_chars below would accept: ".5e3" would be read as 500.
    for (size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    std::string digits = "0" + std::string(text.substr(pos));
    std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
  }
  return *date * 86400.0 + static_cast<double>(h * 3600 + mi * 60 + s) + fraction;
}

std::optional<std::string> format_date(double days) {
  if (days == kOpenEndDate) return std::string("9999-99-99");
  // The open-end marker is larger than 1e8, so it has to be handled before this test. The bound
  // also keeps the cast to int64_t in range.
  if (!std::isfinite(days) || days != std::floor(days) || std::fabs(days) > 1e8) {
    return std::nullopt;
  }
  int64_t y = 0;
  int m = 0, d = 0;
  civil_from_days(static_cast<int64_t>(days), &y, &m, &d);
  if (y < 1 || y > 9999) return std::nullopt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", static_cast<int>(y), m, d);
  return std::string(buffer);
}

std::optional<std::string> format_datetime(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) return std::nullopt;
  // Floor, not truncation, so times before 1960 fall on the earlier day: -1 second gives day -1
  // and rest 86399, written 1959-12-31 23:59:59.
  const double day = std::floor(seconds / 86400.0);
  double rest = seconds - day * 86400.0;
  auto date = format_date(day);
  if (!date || day == kOpenEndDate) return std::nullopt;
  const int whole = static_cast<int>(std::floor(rest));
  const int h = whole / 3600, mi = whole / 60 % 60;
  const double s = rest - (h * 3600 + mi * 60);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %02d:%02d:%02d", date->c_str(), h, mi,
                static_cast<int>(std::floor(s)));
  std::string out(buffer);
  const double fraction = s - std::floor(s);
  if (fraction != 0) {
    // The shortest text that reads back as the same seconds value, from its decimal point on.
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, s, std::chars_format::fixed);
    std::string_view text(digits, result.ptr - digits);
    out += text.substr(text.find('.'));
  }
  return out;
}

std::optional<double> sql_date_value(std::string_view text) {
  // Shares the value 0 with 1960-01-01, so format_date does not give this spelling back.
  if (text == "0000-00-00") return 0.0;
  return parse_date(text);
}

std::optional<double> sql_timestamp_value(std::string_view text) {
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto date = parse_date(text.substr(0, space));
  if (!date || *date == kOpenEndDate) return std::nullopt;
  size_t pos = space + 1;
  int64_t h = 0, mi = 0;
  double s = 0;
  // Hours and minutes may have one digit, unlike in parse_datetime: "1960-01-02 1:2:3.5" gives
  // 86400 + 3600 + 120 + 3.5 = 90123.5.
  if (!read_digits(text, &pos, 1, 2, &h) || !expect(text, &pos, ':') ||
      !read_digits(text, &pos, 1, 2, &mi) || !expect(text, &pos, ':') ||
      !read_seconds(text, &pos, &s) || pos != text.size() || h > 23 || mi > 59) {
    return std::nullopt;
  }
  return *date * 86400.0 + static_cast<double>(h * 3600 + mi * 60) + s;
}

}  // namespace zr::zredcm
