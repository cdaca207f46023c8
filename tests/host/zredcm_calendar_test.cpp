// Day numbers from 1960-01-01 and their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../host/ext/zredcm/calendar.h"

namespace {

using namespace zr::zredcm;

TEST(zredcmCalendar, DayNumbersOfKnownDates) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t days;
  };
  // 1960 is a leap year (366 days); 1582-01-01 is day -138,061 in the host's calendar;
  // 2000-02-29 is 40 years with 10 leap days and 59 days after 1960-01-01; 1900-03-01 is 306
  // days and 59 years with 14 leap days before it.
  const std::vector<Case> cases = {
      {1960, 1, 1, 0},       {1959, 12, 31, -1},  {1960, 12, 31, 365},  {1961, 1, 1, 366},
      {1582, 1, 1, -138061}, {2020, 1, 5, 21919}, {2000, 2, 29, 14669}, {1900, 3, 1, -21855},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days);
    int64_t y;
    int m, d;
    civil_from_days(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
  // Consecutive days over four centuries go forward by one day each.
  int64_t y0;
  int m0, d0;
  civil_from_days(-150000, &y0, &m0, &d0);
  for (int64_t n = -149999; n < 150000; ++n) {
    int64_t y;
    int m, d;
    civil_from_days(n, &y, &m, &d);
    ASSERT_TRUE(valid_civil(y, m, d)) << n;
    ASSERT_EQ(days_from_civil(y, m, d), n);
    ASSERT_TRUE((y == y0 && m == m0 && d == d0 + 1) || (y == y0 && m == m0 + 1 && d == 1) ||
                (y == y0 + 1 && m == 1 && d == 1 && m0 == 12 && d0 == 31))
        << n;
    y0 = y, m0 = m, d0 = d;
  }
}

TEST(zredcmCalendar, TextsOfDatesAndDatetimes) {
  EXPECT_EQ(parse_date("2020-01-05"), 21919.0);
  EXPECT_EQ(parse_date("9999-99-99"), 2147483647.0);
  EXPECT_EQ(format_date(21919), "2020-01-05");
  EXPECT_EQ(format_date(2147483647.0), "9999-99-99");
  EXPECT_EQ(format_date(-1), "1959-12-31");
  EXPECT_FALSE(format_date(1.5));
  // 12:30:05 is 45,005 seconds.
  EXPECT_EQ(parse_datetime("1960-01-02 12:30:05"), 86400.0 + 45005);
  EXPECT_EQ(parse_datetime("1960-01-01 00:00:00.25"), 0.25);
  EXPECT_EQ(format_datetime(86400.0 + 45005), "1960-01-02 12:30:05");
  EXPECT_EQ(format_datetime(45005.5), "1960-01-01 12:30:05.5");
  EXPECT_EQ(format_datetime(-1), "1959-12-31 23:59:59");
  for (const char* bad : {"2021-02-29", "2020-13-01", "2020-1-5", "2020-01-05x", "", "20-01-05",
                          "2020-00-10", "0000-01-01"}) {
    EXPECT_FALSE(parse_date(bad)) << bad;
  }
  for (const char* bad : {"2020-01-05", "2020-01-05 24:00:00", "2020-01-05 12:60:00",
                          "2020-01-05 1:00:00", "2020-01-05 12:00:00.", "2020-01-05T12:00:00"}) {
    EXPECT_FALSE(parse_datetime(bad)) << bad;
  }
  // The engine's SQL literals: unpadded time fields, seconds in general form, the sentinels.
  EXPECT_EQ(sql_date_value("0000-00-00"), 0.0);
  EXPECT_EQ(sql_date_value("9999-99-99"), 2147483647.0);
  EXPECT_EQ(sql_timestamp_value("1960-01-01 12:30:5.5"), 45005.5);
  EXPECT_EQ(sql_timestamp_value("1960-01-01 0:0:1e-05"), 1e-05);
  EXPECT_FALSE(sql_timestamp_value("1960-01-01 12:30:60"));
}

}  // namespace
