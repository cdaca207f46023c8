// Tests of base/dates.h: the engine's calendar.
#include "base/dates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zr/host.h>

#include <bit>
#include <cstdint>
#include <string>

#include "base/memory.h"
#include "service/io/adapter_params.h"
#include "support/base_fixture.h"

namespace {

using ::testing::HasSubstr;

// This pattern is a NaN, which compares unequal even to itself, so the tests compare bits and not
// doubles.
constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;

// Looks at the top 16 bits only, so it accepts other missing values too, such as
// 0xFFFF2E0000000000. Tests that need the exact kind compare with kMissingBits.
bool is_missing(double value) {
  return (std::bit_cast<uint64_t>(value) >> 48) == 0xFFFF;
}

// The reference calendar of these tests, written apart from the code under test.
bool leap(int year) {
  // Years divisible by 4000 are common years although they divide by 400: 2000 has 366 days, 4000
  // and 20000 have 365. This must come before the 400 rule.
  if (year % 4000 == 0) return false;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

class DatesTest : public belu_test::Base_Test {
 protected:
  void TearDown() override {
    // Cleared here so that a cutoff set by one test does not reach the next, even when that test
    // stops early.
    zr::host::clear_setting("ZR_NAME_YEARCUTOFF");
    Base_Test::TearDown();
  }
  void expect_assertion(const std::function<void()>& fn, const std::string& text) {
    // Emptied first, so that the text found below can only come from this call.
    journal().clear();
    EXPECT_FALSE(guarded(fn));
    EXPECT_THAT(journal().text(), HasSubstr(text));
  }
  struct Ymd {
    double year, month, day;
  };
  static Ymd ymd(double julian) {
    Ymd r{};
    // The call returns 0 for invalid dates as well; those show only as missing values in all three
    // parts.
    EXPECT_EQ(zrfmtzymdjul(&r.year, &r.month, &r.day, julian), 0);
    return r;
  }
};

// Walks every day of the valid range with a day-by-day calendar: Julian form, calendar form,
// weekday, year and month must all agree with it.
TEST_F(DatesTest, EveryDayOfTheRangeRoundTrips) {
  // At the top of each pass these counters hold the calendar date of day d, starting with
  // 1582-01-01 for -138061. They advance without any code under test.
  int year = 1582, month = 1, day = 1, day_of_year = 1;
  int weekday = 6;  // 1582-01-01 was a Friday (proleptic Gregorian)
  int64_t mismatches = 0;
  std::string first_mismatch;
  for (int32_t d = -138061; d <= 6589335; ++d) {
    double julian = zrfmtzjuldat(d);
    double y = 0, m = 0, dd = 0;
    zrfmtzymdjul(&y, &m, &dd, julian);
    bool ok = julian == static_cast<double>(year) * 1000 + day_of_year && y == year && m == month &&
              dd == day && dates_get_weekday(d) == weekday;
    // Day 0 is left out because dates_get_year and dates_get_month return 0 for it, not 1960 and
    // 1.
    if (d != 0) ok = ok && dates_get_year(d) == year && dates_get_month(d) == month;
    // The increment runs only for a failed day, and its old value picks out the first one. The
    // loop covers 6727397 days, so one report at the end replaces one per day.
    if (!ok && mismatches++ == 0) {
      first_mismatch = "day " + std::to_string(d) + " expected " + std::to_string(year) + "-" +
                       std::to_string(month) + "-" + std::to_string(day) + " julian " +
                       std::to_string(julian);
    }
    weekday = weekday % 7 + 1;
    ++day_of_year;
    // day_of_year goes back to 1 only with a new year, while day does so with each new month.
    if (++day > days_in_month(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
        day_of_year = 1;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << first_mismatch;
  // The range ends on 20000-12-31.
  EXPECT_EQ(year, 20001);
  // The counters have moved one day past the last date checked, to 20001-01-01.
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
}

TEST_F(DatesTest, JulianDates) {
  // Fractions round down, not toward zero: 0.75 is still day 0, but -0.25 belongs to day -1, which
  // is 1959365.
  const std::pair<double, double> cases[] = {
      {0, 1960001},       {-1, 1959365},       {365, 1960366},    {366, 1961001},
      {-138061, 1582001}, {6589335, 20000365}, {0.75, 1960001},   {-0.25, 1959365},
      {51134, 2099365},   {-21915, 1899365},   {-94963, 1699365}, {23435, 2024060},
  };
  for (auto [date, julian] : cases) EXPECT_EQ(zrfmtzjuldat(date), julian) << date;

  // -138061.5 rounds down to -138062, one day before the range, and so is missing.
  for (double date : {6589336.0, -138062.0, -138061.5, 1e300}) {
    EXPECT_EQ(std::bit_cast<uint64_t>(zrfmtzjuldat(date)), kMissingBits) << date;
  }
  // A missing date comes back as it was.
  double special = std::bit_cast<double>(0xFFFF2E0000000000ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(zrfmtzjuldat(special)), 0xFFFF2E0000000000ull);
}

TEST_F(DatesTest, CalendarOfJulianDates) {
  struct Case {
    double julian;
    double year, month, day;
  };
  // Day 60 is 29 February in 2000 but 1 March in 1900 and 4000, which are common years. Two-digit
  // years fall in 1950 to 2049 by default, so 49 is 2049 and 50 is 1950. Day 0 of a year is
  // accepted and gives day 0 of January.
  const Case cases[] = {
      {2000060, 2000, 2, 29},  {1900060, 1900, 3, 1},    {4000060, 4000, 3, 1},
      {2000366, 2000, 12, 31}, {1582001, 1582, 1, 1},    {20000365, 20000, 12, 31},
      {49001, 2049, 1, 1},     {50001, 1950, 1, 1},      {99365, 1999, 12, 31},
      {1, 2000, 1, 1},         {2024060.9, 2024, 2, 29}, {2000000, 2000, 1, 0},
  };
  for (const Case& c : cases) {
    Ymd r = ymd(c.julian);
    EXPECT_EQ(r.year, c.year) << c.julian;
    EXPECT_EQ(r.month, c.month) << c.julian;
    EXPECT_EQ(r.day, c.day) << c.julian;
  }
  // Day 366 is refused in common years, 4000 and 20000 among them. Year 100 is neither a two-digit
  // year nor within the range. A plain 0 is missing, although 2000000, day 0 of the same year
  // written in full, is not.
  const double missing_cases[] = {1999366,
                                  1500001,
                                  100001,
                                  1581365,
                                  2000367,
                                  4000366,
                                  20000366,
                                  0,
                                  -5,
                                  0.5,
                                  std::bit_cast<double>(kMissingBits)};
  for (double j : missing_cases) {
    Ymd r = ymd(j);
    EXPECT_EQ(std::bit_cast<uint64_t>(r.year), kMissingBits) << j;
    EXPECT_EQ(std::bit_cast<uint64_t>(r.month), kMissingBits) << j;
    EXPECT_EQ(std::bit_cast<uint64_t>(r.day), kMissingBits) << j;
  }
}

TEST_F(DatesTest, TwoDigitYearsFollowTheCutoffSetting) {
  struct Case {
    int64_t cutoff;
    double julian;
    double year;
  };
  // The cutoff is the first year of a window of 100 years: with 1975, year 75 stays 1975 while 74
  // becomes 2074.
  const Case cases[] = {{1900, 49001, 1949}, {1900, 0001, 1900},  {1975, 74001, 2074},
                        {1975, 75001, 1975}, {1975, 99001, 1999}, {2000, 99001, 2099}};
  for (const Case& c : cases) {
    zr::host::set_setting_int("ZR_NAME_YEARCUTOFF", c.cutoff);
    EXPECT_EQ(ymd(c.julian).year, c.year) << c.cutoff << " " << c.julian;
  }
  zr::host::clear_setting("ZR_NAME_YEARCUTOFF");
  EXPECT_EQ(ymd(49001).year, 2049);
  // The leap rule applies to the resolved year: 00 is 2000 by default.
  EXPECT_EQ(ymd(366).day, 31);
}

TEST_F(DatesTest, DatetimeParts) {
  // The date part is the seconds divided by 86400 and rounded down, and the time part is what
  // remains, never negative: -0.5 splits into day -1 and 86399.5.
  EXPECT_EQ(zrfmtzdatprt(86399.5), 0);
  EXPECT_EQ(zrfmtzdatprt(-0.5), -1);
  EXPECT_EQ(zrfmtzdatprt(86400), 1);
  EXPECT_EQ(zrfmtzdatprt(-11928470400.0), -138061);
  EXPECT_EQ(zrfmtzdatprt(569318630399.5), 6589335);
  EXPECT_EQ(zrfmtztimprt(-0.5), 86399.5);
  EXPECT_EQ(zrfmtztimprt(45005.5), 45005.5);
  EXPECT_EQ(zrfmtztimprt(86400 * 3 + 10), 10);
  EXPECT_EQ(zrfmtztimprt(-86400), 0);
  // These are half a second before the first valid day and the first second after the last one,
  // 6589336 * 86400.
  for (double t : {-11928470400.5, 569318630400.0}) {
    EXPECT_TRUE(is_missing(zrfmtzdatprt(t))) << t;
    EXPECT_TRUE(is_missing(zrfmtztimprt(t))) << t;
    EXPECT_TRUE(is_missing(zrfmtzhour(t))) << t;
    EXPECT_TRUE(is_missing(zrfmtzminute(t))) << t;
    EXPECT_TRUE(is_missing(zrfmtzsecond(t))) << t;
  }
  double missing = std::bit_cast<double>(kMissingBits);
  EXPECT_TRUE(is_missing(zrfmtzdatprt(missing)));
  EXPECT_TRUE(is_missing(zrfmtztimprt(missing)));
  EXPECT_TRUE(is_missing(zrfmtzhour(missing)));
}

TEST_F(DatesTest, ClockParts) {
  struct Case {
    double t;
    double hour, minute, second;
  };
  // Only the second keeps a fraction. Negative times count back from midnight: -61 is 86339
  // seconds into the day before, which is 23:58:59.
  const Case cases[] = {
      {3661.25, 1, 1, 1.25}, {3600 * 23 + 59 * 60 + 59.5, 23, 59, 59.5}, {-3600, 23, 0, 0},
      {-61, 23, 58, 59},     {86400 * 2 + 45005.5, 12, 30, 5.5},         {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrfmtzhour(c.t), c.hour) << c.t;
    EXPECT_EQ(zrfmtzminute(c.t), c.minute) << c.t;
    EXPECT_EQ(zrfmtzsecond(c.t), c.second) << c.t;
  }
}

TEST_F(DatesTest, Weekdays) {
  // 1 = Sunday ... 7 = Saturday; 1960-01-01 was a Friday.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 6},  {1, 7},  {2, 1},      {9, 1},     {-1, 5},   {-5, 1},
      {-6, 7}, {-7, 6}, {-21915, 1}, {51134, 5}, {3488, 1}, {-138061, 6},
  };
  // The negative dates check that the week wraps correctly below zero: -6 is a Saturday (7) and -5
  // a Sunday (1).
  for (auto [date, weekday] : cases) EXPECT_EQ(dates_get_weekday(date), weekday) << date;
}

TEST_F(DatesTest, YearAndMonthOfReservedDates) {
  // Day 0 and the largest 32-bit integer are reserved values here, matching the literals
  // 0000-00-00 and 9999-99-99 in the SQL tests. Other dates outside the range fail an assertion.
  EXPECT_EQ(dates_get_year(0), 0);
  EXPECT_EQ(dates_get_month(0), 0);
  EXPECT_EQ(dates_get_year(2147483647), 9999);
  EXPECT_EQ(dates_get_month(2147483647), 99);
  // 31 December before a century that is not a leap year stays in its own year.
  EXPECT_EQ(dates_get_year(51134), 2099);
  EXPECT_EQ(dates_get_month(51134), 12);
  EXPECT_EQ(dates_get_year(-21915), 1899);
  expect_assertion([] { dates_get_year(-138062); }, "Assertion failed: !ZR_MISS(julDate)");
  expect_assertion([] { dates_get_month(6589336); }, "Assertion failed: !ZR_MISS(julDate)");
}

TEST_F(DatesTest, SqlDateLiterals) {
  struct Case {
    int32_t date;
    const char* vendor;
    const char* expected;
  };
  // The vendor name is matched without regard to case. odbc gets a bare quoted date and oracle a
  // timestamp at midnight; the other names here, null and the empty string get the DATE form.
  const Case cases[] = {
      {0, "odbc", "'0000-00-00'"},           {2147483647, nullptr, "DATE '9999-99-99'"},
      {2147483647, "", "DATE '9999-99-99'"}, {23435, "ORACLE", "TIMESTAMP '2024-02-29 00:00:00'"},
      {23435, "Odbc", "'2024-02-29'"},       {-21915, "QDX", "DATE '1899-12-31'"},
      {51134, "db2", "DATE '2099-12-31'"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    EXPECT_EQ(dates_sql_date_for_vendor(c.date, buffer, c.vendor), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.date;
  }
  // The thread's own dialect: native table files.
  char buffer[64];
  EXPECT_STREQ(dates_sql_date(3488, buffer), "DATE '1969-07-20'");

  // With a null buffer the function allocates 64 bytes, which the caller owns and must free with
  // that same size.
  double before = base_memory_total_bytes();
  char* made = dates_sql_date(1, nullptr);
  EXPECT_STREQ(made, "DATE '1960-01-02'");
  EXPECT_EQ(base_memory_total_bytes() - before, 64.0);
  base_free(made, 64, __FILE__, __LINE__);

  expect_assertion([] { dates_sql_date(-200000, nullptr); }, "Assertion failed: !ZR_MISS(julDate)");
}

TEST_F(DatesTest, SqlDatetimeLiterals) {
  struct Case {
    double t;
    const char* vendor;
    const char* expected;
  };
  // Hours and minutes are padded to two digits but seconds are not: 45005.5 is 12 * 3600 + 30 * 60
  // + 5.5 and prints as 12:30:5.5. The odbc form joins date and time with a T.
  const Case cases[] = {
      {45005.5, "odbc", "'1960-01-01T12:30:5.5'"},
      {45005.5, "oracle", "TIMESTAMP '1960-01-01 12:30:5.5'"},
      {45005.5, nullptr, "TIMESTAMP '1960-01-01 12:30:5.5'"},
      {-0.5, "odbc", "'1959-12-31T23:59:59.5'"},
      {51134.0 * 86400 + 3600 * 23 + 60 * 59 + 59, "ODBC", "'2099-12-31T23:59:59'"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    EXPECT_STREQ(dates_sql_datetime_for_vendor(c.t, buffer, c.vendor), c.expected) << c.t;
  }
  char buffer[64];
  EXPECT_STREQ(dates_sql_datetime(86400, buffer), "TIMESTAMP '1960-01-02 00:00:0'");

  // 6e11 seconds lies past the last valid datetime, 569318630399.5, so the call fails its check
  // and returns no literal.
  expect_assertion([] { dates_sql_datetime(6e11, nullptr); }, "Assertion failed: !ZR_MISS(qdxdt)");
}

}  // namespace
