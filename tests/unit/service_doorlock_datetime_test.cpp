// Day-count date-times: calendar checks, the request format, minute arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "doorlock/DateTime.h"

namespace vexa {
namespace {

std::string Fmt(DateTime t) {
  return formatDateTime(t).value_or("<none>");
}

TEST(DoorlockDateTime, DayCountsFollowTheDelphiEpoch) {
  struct Case {
    LocalTime t;
    double days;
  } cases[] = {
      {{1900, 1, 1}, 2},           {{1900, 3, 1}, 61},  // 1900 is no leap year
      {{2000, 1, 1}, 36526},       {{2010, 3, 5, 12}, 40242.5},
      {{2010, 3, 5, 6}, 40242.25}, {{9999, 12, 31}, 2958465},
  };
  for (const auto &c : cases) {
    auto v = encodeDateTime(c.t);
    ASSERT_TRUE(v) << c.t.year << "-" << c.t.month << "-" << c.t.day;
    EXPECT_DOUBLE_EQ(*v, c.days);
    auto back = decodeDateTime(*v);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.t);
  }
}

TEST(DoorlockDateTime, RequestFormatIsReadStrictly) {
  struct Case {
    const char *text;
    const char *expect;  // formatted result, nullptr when unreadable
  } cases[] = {
      {"2010-03-05 14:00:00", "2010-03-05 14:00:00"},
      {"2010-03-05 14:00", "2010-03-05 14:00:00"},
      {"2010-3-5 9:05:07", "2010-03-05 09:05:07"},
      {"  2010-03-05   23:59:59 ", "2010-03-05 23:59:59"},
      {"2000-02-29 10:00", "2000-02-29 10:00:00"},
      {"2010-02-29 10:00", nullptr},  // not a leap year: not rolled over to March
      {"1900-02-29 10:00", nullptr},
      {"2010-02-30 10:00", nullptr},
      {"2010-04-31 10:00", nullptr},
      {"2010-13-01 10:00", nullptr},
      {"2010-00-01 10:00", nullptr},
      {"2010-03-00 10:00", nullptr},
      {"2010-03-05 24:00", nullptr},
      {"2010-03-05 12:60", nullptr},
      {"2010-03-05 12:00:60", nullptr},
      {"2010-03-05 12:5", "2010-03-05 12:05:00"},  // every field may have one digit
      {"2010-3-5 9:5", "2010-03-05 09:05:00"},
      {"2010-3-5 9:5:7", "2010-03-05 09:05:07"},
      {"2010-03-05 12:00:5", "2010-03-05 12:00:05"},
      {"2010-03-05 12:005", nullptr},
      {"2010-03-05 12:00:00.500", nullptr},
      {"2010-03-05", nullptr},
      {"2010-03-05T12:00", nullptr},
      {"2010-03-0512:00", nullptr},
      {"10-03-05 12:00", nullptr},
      {"02010-03-05 12:00", nullptr},
      {"2010/03/05 12:00", nullptr},
      {"2010-03-05 12:00 x", nullptr},
      {"2010-03-05 012:00", nullptr},
      {"1899-12-31 12:00", nullptr},
      {"", nullptr},
      {" ", nullptr},
  };
  for (const auto &c : cases) {
    auto v = parseDateTime(c.text);
    if (c.expect) {
      ASSERT_TRUE(v) << '"' << c.text << '"';
      EXPECT_EQ(Fmt(*v), c.expect) << c.text;
    } else {
      EXPECT_FALSE(v) << '"' << c.text << "\" read as " << Fmt(*v);
    }
  }
}

TEST(DoorlockDateTime, AddMinutesMovesByWholeMinutes) {
  const DateTime checkin = *parseDateTime("2010-03-05 14:00:00");
  const DateTime checkout = *parseDateTime("2010-03-07 12:00:00");
  EXPECT_EQ(Fmt(addMinutes(checkin, -30)), "2010-03-05 13:30:00");
  EXPECT_EQ(Fmt(addMinutes(checkout, 60)), "2010-03-07 13:00:00");
  EXPECT_EQ(Fmt(addMinutes(*parseDateTime("2010-03-01 00:10"), -30)), "2010-02-28 23:40:00");
  EXPECT_EQ(Fmt(addMinutes(*parseDateTime("2012-12-31 23:59"), 1)), "2013-01-01 00:00:00");
  EXPECT_EQ(Fmt(addMinutes(checkin, 0)), "2010-03-05 14:00:00");

  // Floating-point sums must never show as hh:mm-1:59 on any minute of a day.
  const DateTime midnight = *parseDateTime("2010-03-05 00:00");
  for (int m = 0; m < 1440; ++m) {
    const DateTime t = addMinutes(addMinutes(midnight, m), -30);
    const int want = m - 30;
    char expect[32];
    if (want < 0)
      std::snprintf(expect, sizeof expect, "2010-03-04 %02d:%02d:00", (want + 1440) / 60, (want + 1440) % 60);
    else
      std::snprintf(expect, sizeof expect, "2010-03-05 %02d:%02d:00", want / 60, want % 60);
    ASSERT_EQ(Fmt(t), expect) << "minute " << m;
  }
}

TEST(DoorlockDateTime, StoredFormatKeepsMilliseconds) {
  const DateTime t = *encodeDateTime({2026, 12, 15, 5, 7, 9, 42});
  EXPECT_EQ(formatStoredDateTime(t), "2026-12-15 05:07:09.042");
  auto back = parseStoredDateTime("2026-12-15 05:07:09.042");
  ASSERT_TRUE(back);
  EXPECT_EQ(formatStoredDateTime(*back), "2026-12-15 05:07:09.042");
  EXPECT_TRUE(parseStoredDateTime("2026-12-15 05:07:09"));
  EXPECT_FALSE(parseStoredDateTime("2026-12-15 5:07:09"));
  EXPECT_FALSE(parseStoredDateTime("2026-12-15 05:07:09.4"));
  EXPECT_FALSE(parseStoredDateTime("40242.5"));
}

TEST(DoorlockDateTime, ValuesOutsideTheCalendarDoNotDecode) {
  for (double v : {0.0, -1.0, 1.0, 2958466.0, 1e300, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(decodeDateTime(v)) << v;
    EXPECT_FALSE(formatStoredDateTime(v)) << v;
  }
  // An absurd delay pushes a valid time out of range instead of wrapping.
  EXPECT_FALSE(formatDateTime(addMinutes(*parseDateTime("2010-03-05 14:00"), -2147483647LL)));
}

}  // namespace
}  // namespace vexa
