/*
 * Checks date and time arithmetic on a TDateTime, a floating-point day count whose day zero is 30
 * December 1899. Most tests build a moment from calendar fields, run one function and decode the
 * result back into fields, so that comparisons are exact to the millisecond and failures print
 * readable dates. Many cases sit where the arithmetic is fragile: negative values, leap days, week
 * years and spans beyond 32 bits. The tests at the end change the process-wide TZ variable, and
 * their fixture puts it back.
 */
#include "Platform/DateUtils.h"

#include "Platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

using namespace qx;

namespace {

// Fields left out at the end are zero, so {2024, 1, 1} means midnight. Equality covers all seven
// fields, and the stream operator lets a failed expectation print the moment.
struct Fields {
  int Y, M, D, H = 0, N = 0, S = 0, Ms = 0;
  friend bool operator==(const Fields&, const Fields&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.Y << '-' << f.M << '-' << f.D << ' ' << f.H << ':' << f.N << ':' << f.S << '.'
              << f.Ms;
  }
};

Fields Decode(TDateTime v) {
  Word y, m, d, h, n, s, ms;
  DecodeDateTime(v, y, m, d, h, n, s, ms);
  return {y, m, d, h, n, s, ms};
}

// Fields that form no valid date or time make the encoder throw EConvertError, so this helper is
// only for valid moments.
TDateTime At(const Fields& f) {
  return EncodeDateTime(static_cast<Word>(f.Y), static_cast<Word>(f.M), static_cast<Word>(f.D),
                        static_cast<Word>(f.H), static_cast<Word>(f.N), static_cast<Word>(f.S),
                        static_cast<Word>(f.Ms));
}

// Runs the call and returns the text of its EConvertError. Other exception types pass through and
// fail the test, and the text for a call that did not throw differs from each message expected
// here.
std::string ConvertErrorOf(auto&& call) {
  try {
    call();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(DateTime, KnownValuesEncodeAndDecode) {
  struct Row {
    Fields F;
    TDateTime Value;
  };
  // The whole part selects the day and the size of the fraction selects the time, also below zero.
  // For -2.75 the day is -2, which is 28 December, and 0.75 of a day is 18:00; reading it as a
  // plain number line would give 06:00 on 27 December.
  const Row rows[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1, 18}, 2.75},
      {{1996, 1, 1}, 35065.0},
      {{2024, 2, 29, 12}, 45351.5},
      {{1899, 12, 29, 6}, -1.25},  // the fraction counts forward from that day's midnight
      {{1899, 12, 28, 18}, -2.75},
      {{1, 1, 1}, -693593.0},
      {{9999, 12, 31}, 2958465.0},
  };
  // Each row runs in both directions, since an encoder and a decoder with the same sign error
  // would still agree with each other.
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(At(r.F), r.Value) << r.F;
    EXPECT_EQ(Decode(r.Value), r.F) << r.Value;
  }
  // Values between -1 and 0 read as their absolute value.
  EXPECT_EQ(Decode(-0.25), (Fields{1899, 12, 30, 6}));
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 3, 15) + EncodeTime(13, 45, 30, 250),
                   At({2024, 3, 15, 13, 45, 30, 250}));
  Word y, m, d, dow;
  EXPECT_TRUE(DecodeDateFully(EncodeDate(2024, 3, 17), y, m, d, dow));
  EXPECT_EQ(dow, 1);  // a Sunday
}

TEST(DateTime, DecodingRoundsToTheNearestMillisecond) {
  const TDateTime lastMs = At({2023, 12, 31, 23, 59, 59, 999});
  EXPECT_EQ(Decode(lastMs), (Fields{2023, 12, 31, 23, 59, 59, 999}));
  // The sum is 23:59:59.9996, which is 0.4 ms before midnight. The nearest millisecond belongs to
  // the next day, so the carry runs through to the year.
  const TDateTime almostMidnight = EncodeDate(2023, 12, 31) + 0.9996 / 86400.0 + 86399.0 / 86400.0;
  EXPECT_EQ(Decode(almostMidnight), (Fields{2024, 1, 1}));
  // Every millisecond of a day survives the round trip.
  const TDateTime day = EncodeDate(2024, 6, 1);
  // A step of 999983 ms takes 87 samples and lands on uneven times such as 999983 and 1999966, not
  // on whole seconds.
  for (std::int64_t ms = 0; ms < MSecsPerDay; ms += 999983) {
    TDateTime v = IncMilliSecond(day, ms);
    EXPECT_EQ(MilliSecondOfTheDay(v), ms);
  }
}

TEST(DateTime, EncodeErrors) {
  struct Row {
    int Y, M, D;
  };
  // Years outside 1 to 9999 are refused, as are month 0, day 0 and days past the end of the month;
  // 29 February fails because 2023 is no leap year.
  for (const Row& r : {Row{2023, 2, 29}, Row{0, 1, 1}, Row{10000, 1, 1}, Row{2023, 13, 1},
                       Row{2023, 4, 31}, Row{2023, 1, 0}, Row{2023, 0, 1}}) {
    // The value 123 is a marker: a failed attempt must leave the output variable as it was.
    TDateTime v = 123;
    EXPECT_FALSE(
        TryEncodeDate(static_cast<Word>(r.Y), static_cast<Word>(r.M), static_cast<Word>(r.D), v));
    EXPECT_EQ(v, 123);
    EXPECT_EQ(ConvertErrorOf([&] {
                EncodeDate(static_cast<Word>(r.Y), static_cast<Word>(r.M), static_cast<Word>(r.D));
              }),
              "Invalid argument to date encode")
        << r.Y << '-' << r.M << '-' << r.D;
  }
  struct TimeRow {
    int H, N, S, Ms;
  };
  for (const TimeRow& r :
       {TimeRow{24, 0, 0, 0}, TimeRow{0, 60, 0, 0}, TimeRow{0, 0, 60, 0}, TimeRow{0, 0, 0, 1000}}) {
    EXPECT_EQ(ConvertErrorOf([&] {
                EncodeTime(static_cast<Word>(r.H), static_cast<Word>(r.N), static_cast<Word>(r.S),
                           static_cast<Word>(r.Ms));
              }),
              "Invalid argument to time encode");
  }
  // The combined encoder reports the whole moment in a fixed, zero-padded layout, whichever field
  // is at fault. The separate date and time encoders give only a general message.
  EXPECT_EQ(ConvertErrorOf([] { EncodeDateTime(2023, 2, 30, 10, 0, 0, 0); }),
            "'2023/02/30 10:00:00.000' is not a valid date and time");
  EXPECT_EQ(ConvertErrorOf([] { EncodeDateTime(2023, 1, 1, 7, 5, 60, 9); }),
            "'2023/01/01 07:05:60.009' is not a valid date and time");
  TDateTime v;
  EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 24, 0, 0, 0, v));
  EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 59, 999, v));
}

TEST(DateTime, Recode) {
  const TDateTime v = At({2024, 4, 15, 13, 45, 30, 250});
  // A field passed as this value is kept from the original moment, while 0 is a real value: zeros
  // in the four time fields give midnight.
  constexpr Word kAsIs = RecodeLeaveFieldAsIs;
  EXPECT_EQ(Decode(RecodeDateTime(v, kAsIs, kAsIs, kAsIs, 0, 0, 0, 0)), (Fields{2024, 4, 15}));
  EXPECT_EQ(Decode(RecodeDateTime(v, 2020, kAsIs, 1, kAsIs, kAsIs, kAsIs, kAsIs)),
            (Fields{2020, 4, 1, 13, 45, 30, 250}));
  EXPECT_EQ(Decode(RecodeMilliSecond(v, 0)), (Fields{2024, 4, 15, 13, 45, 30, 0}));
  EXPECT_EQ(Decode(RecodeTime(v, 1, 2, 3, 4)), (Fields{2024, 4, 15, 1, 2, 3, 4}));
  EXPECT_EQ(Decode(RecodeDate(v, 1999, 12, 31)), (Fields{1999, 12, 31, 13, 45, 30, 250}));
  // The message shows the fields after merging: April and the time come from v, and only the 31 is
  // new.
  EXPECT_EQ(ConvertErrorOf([&] { RecodeDay(v, 31); }),
            "'2024/04/31 13:45:30.250' is not a valid date and time");
  TDateTime out = 7;
  // The merged date would be 30 February 2024, so the call fails and the marker 7 stays in place.
  EXPECT_FALSE(TryRecodeDateTime(v, kAsIs, 2, 30, kAsIs, kAsIs, kAsIs, kAsIs, out));
  EXPECT_EQ(out, 7);
}

TEST(DateTime, Calendar) {
  struct Row {
    int Year;
    bool Leap;
    int Feb;
    int Weeks;
  };
  // A year has 53 weeks when 1 January is a Thursday, as in 2026 and 2032, or when a leap year
  // begins on a Wednesday, as in 2020. The years 1900 and 2100 are no leap years because they
  // divide by 100 but not by 400.
  for (const Row& r : {Row{1900, false, 28, 52}, Row{2000, true, 29, 52}, Row{2020, true, 29, 53},
                       Row{2023, false, 28, 52}, Row{2024, true, 29, 52}, Row{2026, false, 28, 53},
                       Row{2032, true, 29, 53}, Row{2100, false, 28, 52}}) {
    const Word y = static_cast<Word>(r.Year);
    EXPECT_EQ(IsLeapYear(y), r.Leap) << r.Year;
    EXPECT_EQ(DaysInAMonth(y, 2), r.Feb) << r.Year;
    EXPECT_EQ(DaysInAYear(y), r.Leap ? 366 : 365) << r.Year;
    EXPECT_EQ(WeeksInAYear(y), r.Weeks) << r.Year;
  }
  EXPECT_EQ(DaysInAMonth(2023, 4), 30);
  EXPECT_EQ(DaysInAMonth(2023, 12), 31);
  // A month outside 1 to 12 gives 0 days here and does not raise.
  EXPECT_EQ(DaysInAMonth(2023, 13), 0);
  EXPECT_EQ(DaysInMonth(EncodeDate(2024, 2, 10)), 29);
  EXPECT_TRUE(IsInLeapYear(EncodeDate(2024, 7, 1)));
  EXPECT_TRUE(IsPM(At({2024, 1, 1, 12})));
  EXPECT_FALSE(IsPM(At({2024, 1, 1, 11, 59, 59, 999})));
}

TEST(DateTime, WeeksStartOnMonday) {
  struct Row {
    Fields F;
    int IsoDay;  // DayOfTheWeek
    int Week;    // WeekOfTheYear
    int WeekYear;
    Fields WeekStart;
  };
  // A week belongs to the year that holds its Thursday. For 3 January 2021 that Thursday is 31
  // December 2020, so the day falls in week 53 of 2020. For 30 December 2024 it is 2 January 2025,
  // which makes it week 1 of 2025.
  const Row rows[] = {
      {{2024, 1, 1, 8}, 1, 1, 2024, {2024, 1, 1}},       // Monday
      {{2024, 1, 7, 22, 30}, 7, 1, 2024, {2024, 1, 1}},  // Sunday evening: still that week
      {{2024, 1, 8}, 1, 2, 2024, {2024, 1, 8}},
      {{2021, 1, 3, 12}, 7, 53, 2020, {2020, 12, 28}},  // belongs to the last week of 2020
      {{2024, 12, 30}, 1, 1, 2025, {2024, 12, 30}},
      {{2026, 12, 31}, 4, 53, 2026, {2026, 12, 28}},
      {{1899, 12, 30}, 6, 52, 1899, {1899, 12, 25}},
      {{1899, 12, 24, 23, 59}, 7, 51, 1899, {1899, 12, 18}},  // negative TDateTime
  };
  for (const Row& r : rows) {
    const TDateTime v = At(r.F);
    EXPECT_EQ(DayOfTheWeek(v), r.IsoDay) << r.F;
    // DayOfWeek counts from Sunday as 1, while DayOfTheWeek counts from Monday as 1. The formula
    // maps Sunday 7 to 7 % 7 + 1 = 1 and Monday 1 to 2.
    EXPECT_EQ(DayOfWeek(v), r.IsoDay % 7 + 1) << r.F;
    Word year = 0;
    EXPECT_EQ(WeekOfTheYear(v, year), r.Week) << r.F;
    EXPECT_EQ(year, r.WeekYear) << r.F;
    EXPECT_EQ(Decode(StartOfTheWeek(v)), r.WeekStart) << r.F;
    // The week ends one millisecond before the next Monday. Decoding both sides avoids comparing
    // doubles that may differ in their last bits.
    EXPECT_EQ(Decode(EndOfTheWeek(v)), Decode(IncMilliSecond(IncDay(At(r.WeekStart), 7), -1)))
        << r.F;
    EXPECT_EQ(MilliSecondOfTheWeek(v), MilliSecondsBetween(v, At(r.WeekStart))) << r.F;
  }
  const TDateTime sundayEvening = At({2024, 1, 7, 22, 30});
  // Six whole days, Monday to Saturday, come before this Sunday.
  EXPECT_EQ(MilliSecondOfTheWeek(sundayEvening), 6 * MSecsPerDay + 22 * 3600000 + 30 * 60000);
  EXPECT_EQ(HourOfTheWeek(sundayEvening), 6u * 24 + 22);
  Word wy, wm;
  // The Thursday rule applies to months too. The week of Friday 1 March 2024 has its Thursday on
  // 29 February, so it counts as week 5 of February, and the month comes back through the last
  // argument.
  EXPECT_EQ(WeekOfTheMonth(EncodeDate(2024, 3, 1), wy, wm), 5);  // a Friday: February's last week
  EXPECT_EQ(wm, 2);
  EXPECT_EQ(WeekOfTheMonth(EncodeDate(2024, 3, 4)), 1);
}

TEST(DateTime, PositionsWithinPeriods) {
  // Friday 15 March 2024, 13:45:30.250; 74 days of the year lie before it.
  const TDateTime v = At({2024, 3, 15, 13, 45, 30, 250});
  // This is 49530250 ms since midnight. The larger periods below add whole days to it: 4 for the
  // week, 14 for the month and 74 (31 + 29 + 14) for the year.
  const std::int64_t ofDay = ((13 * 60 + 45) * 60 + 30) * 1000 + 250;
  EXPECT_EQ(MilliSecondOf(v), 250);
  EXPECT_EQ(MilliSecondOfTheSecond(v), 250);
  EXPECT_EQ(MilliSecondOfTheMinute(v), 30250u);
  EXPECT_EQ(MilliSecondOfTheHour(v), (45 * 60 + 30) * 1000u + 250);
  EXPECT_EQ(MilliSecondOfTheDay(v), ofDay);
  EXPECT_EQ(MilliSecondOfTheWeek(v), 4 * MSecsPerDay + ofDay);
  EXPECT_EQ(MilliSecondOfTheMonth(v), 14 * MSecsPerDay + ofDay);
  EXPECT_EQ(MilliSecondOfTheYear(v), 74 * MSecsPerDay + ofDay);
  // The position is 6443130250 ms, so a 32-bit result would wrap; that happens after about 49.7
  // days.
  EXPECT_GT(MilliSecondOfTheYear(v), INT64_C(0xFFFFFFFF));
  EXPECT_EQ(SecondOfTheMinute(v), 30);
  EXPECT_EQ(SecondOfTheHour(v), 45 * 60 + 30);
  EXPECT_EQ(SecondOfTheDay(v), ofDay / 1000);
  EXPECT_EQ(SecondOfTheYear(v), (74 * MSecsPerDay + ofDay) / 1000);
  EXPECT_EQ(MinuteOfTheHour(v), 45);
  EXPECT_EQ(MinuteOfTheDay(v), 13 * 60 + 45);
  EXPECT_EQ(MinuteOfTheWeek(v), (4 * 24 + 13) * 60u + 45);
  EXPECT_EQ(MinuteOfTheMonth(v), (14 * 24 + 13) * 60u + 45);
  EXPECT_EQ(MinuteOfTheYear(v), (74 * 24 + 13) * 60u + 45);
  EXPECT_EQ(HourOfTheDay(v), 13);
  EXPECT_EQ(HourOfTheMonth(v), 14 * 24u + 13);
  EXPECT_EQ(HourOfTheYear(v), 74 * 24u + 13);
  EXPECT_EQ(DayOfTheMonth(v), 15);
  EXPECT_EQ(DayOfTheYear(v), 75);
  EXPECT_EQ(MonthOfTheYear(v), 3);
  EXPECT_EQ((Fields{YearOf(v), MonthOf(v), DayOf(v), HourOf(v), MinuteOf(v), SecondOf(v),
                    MilliSecondOf(v)}),
            Decode(v));
  // The last millisecond of a year, above 32 bits and exact.
  for (int year : {2023, 2024}) {
    const TDateTime last = At({year, 12, 31, 23, 59, 59, 999});
    // For 2023 the expected value is 365 * 86400000 - 1 = 31535999999, which a double day count
    // must reproduce to the last millisecond.
    EXPECT_EQ(MilliSecondOfTheYear(last), DaysInAYear(static_cast<Word>(year)) * MSecsPerDay - 1)
        << year;
    EXPECT_EQ(MilliSecondOfTheYear(StartOfTheYear(last)), 0) << year;
  }
}

TEST(DateTime, StartsAndEnds) {
  const TDateTime v = At({2024, 2, 10, 13, 45, 30, 250});
  EXPECT_EQ(Decode(StartOfTheDay(v)), (Fields{2024, 2, 10}));
  EXPECT_EQ(Decode(EndOfTheDay(v)), (Fields{2024, 2, 10, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(StartOfTheMonth(v)), (Fields{2024, 2, 1}));
  EXPECT_EQ(Decode(EndOfTheMonth(v)), (Fields{2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(StartOfTheYear(v)), (Fields{2024, 1, 1}));
  EXPECT_EQ(Decode(EndOfTheYear(v)), (Fields{2024, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(StartOfAMonth(2023, 2)), (Fields{2023, 2, 1}));
  EXPECT_EQ(Decode(EndOfAMonth(2023, 2)), (Fields{2023, 2, 28, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(EndOfAYear(1899)), (Fields{1899, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(StartOfTheDay(-1.25)), (Fields{1899, 12, 29}));
  // The date part keeps its sign and the time part is positive, so before day zero the two cannot
  // be joined by adding them: -1 + 0.25 is -0.75, not -1.25.
  EXPECT_DOUBLE_EQ(DateOf(-1.25), -1.0);
  EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
}

TEST(DateTime, IncrementsAreExactMilliseconds) {
  // Across the epoch, where the sign convention flips.
  EXPECT_EQ(Decode(IncMilliSecond(0.0, -1)), (Fields{1899, 12, 29, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(IncHour(-1.25, 24)), (Fields{1899, 12, 30, 6}));
  EXPECT_DOUBLE_EQ(IncDay(-1.25, -1), -2.25);
  // The moment is 06:00 on 29 December, and 18 hours later it is midnight of day zero. Simply
  // adding 0.75 would give -0.5, which reads as noon on day zero.
  EXPECT_DOUBLE_EQ(IncMinute(-1.25, 18 * 60), 0.0);
  // A leap year's worth of milliseconds is above 2^32.
  const std::int64_t yearMs = 366 * MSecsPerDay;
  const TDateTime start = StartOfAYear(2024);
  EXPECT_EQ(Decode(IncMilliSecond(start, yearMs)), (Fields{2025, 1, 1}));
  EXPECT_EQ(Decode(IncMilliSecond(start, yearMs - 1)), (Fields{2024, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(MilliSecondsBetween(start, IncMilliSecond(start, yearMs - 1)), yearMs - 1);
  EXPECT_EQ(Decode(IncSecond(start, -1)), (Fields{2023, 12, 31, 23, 59, 59}));
  EXPECT_EQ(Decode(IncWeek(start, 2)), (Fields{2024, 1, 15}));
  // Each step of the scheduler's cycles.
  const TDateTime t = At({2024, 1, 31, 23, 59, 59, 500});
  // One step carries through minute, hour, day and month at once, and the 500 ms must survive it.
  EXPECT_EQ(Decode(IncSecond(t)), (Fields{2024, 2, 1, 0, 0, 0, 500}));
  EXPECT_EQ(Decode(IncMinute(t)), (Fields{2024, 2, 1, 0, 0, 59, 500}));
  EXPECT_EQ(Decode(IncHour(t)), (Fields{2024, 2, 1, 0, 59, 59, 500}));
}

TEST(DateTime, IncMonthClampsTheDay) {
  struct Row {
    Fields From;
    int Months;
    Fields To;
  };
  // A day that the target month lacks becomes that month's last day, so 31 January gives 29
  // February in 2024 and 28 February in 2023. Going back 13 months from January 2024 crosses two
  // year boundaries and lands in December 2022. The last row crosses day zero and keeps its time
  // of 06:00.
  const Row rows[] = {
      {{2024, 1, 31, 10, 30}, 1, {2024, 2, 29, 10, 30}},
      {{2023, 1, 31}, 1, {2023, 2, 28}},
      {{2024, 3, 31}, -1, {2024, 2, 29}},
      {{2024, 1, 15}, 12, {2025, 1, 15}},
      {{2024, 11, 30}, 3, {2025, 2, 28}},
      {{2024, 1, 31}, -13, {2022, 12, 31}},
      {{2024, 5, 31}, 0, {2024, 5, 31}},
      {{1899, 12, 29, 6}, 1, {1900, 1, 29, 6}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Decode(IncMonth(At(r.From), r.Months)), r.To) << r.From << " + " << r.Months;
  // One year after a leap day is 28 February, while four years later the 29th exists again.
  EXPECT_EQ(Decode(IncYear(At({2024, 2, 29, 8}))), (Fields{2025, 2, 28, 8}));
  EXPECT_EQ(Decode(IncYear(At({2024, 2, 29}), 4)), (Fields{2028, 2, 29}));
  // Moving back 2023 years reaches year 1, the lowest year that can be encoded.
  EXPECT_EQ(Decode(IncYear(At({2024, 6, 1}), -2024 + 1)), (Fields{1, 6, 1}));
  EXPECT_EQ(ConvertErrorOf([] { IncMonth(EncodeDate(9999, 12, 1)); }),
            "Invalid argument to date encode");
  EXPECT_EQ(ConvertErrorOf([] { IncMonth(EncodeDate(1, 1, 1), -1); }),
            "Invalid argument to date encode");
  // This many years turned into months does not fit in 32 bits; the call must still raise and not
  // wrap round to a valid date.
  EXPECT_EQ(ConvertErrorOf([] { IncYear(EncodeDate(2000, 1, 1), INT32_MAX); }),
            "Invalid argument to date encode");
}

TEST(DateTime, SpansAndComparison) {
  const TDateTime a = At({2024, 1, 1, 0, 49});
  const TDateTime b = At({2024, 1, 1, 0, 50});
  // Neither 0:49 nor 0:50 is an exact binary fraction of a day, so cutting off the raw difference
  // could give 0 in place of 1.
  EXPECT_EQ(MinutesBetween(a, b), 1);
  EXPECT_EQ(MinutesBetween(b, a), 1);
  EXPECT_EQ(SecondsBetween(a, b), 60);
  EXPECT_EQ(MilliSecondsBetween(IncMilliSecond(a, 1), a), 1);
  EXPECT_EQ(HoursBetween(At({2024, 1, 1}), At({2024, 1, 1, 23, 59, 59, 999})), 23);
  // The two moments are 06:00 on neighbouring days, exactly one day apart, although the plain
  // numbers differ by 1.5.
  EXPECT_EQ(DaysBetween(-1.25, 0.25), 1);
  EXPECT_EQ(WeeksBetween(EncodeDate(2024, 1, 1), EncodeDate(2024, 1, 14)), 1);
  // Months are counted by average length, not by the calendar: 60 days are just short of two
  // average months, so the result is 1 where the calendar shows 2.
  EXPECT_EQ(MonthsBetween(EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 1)), 1);  // 60 days
  EXPECT_EQ(YearsBetween(EncodeDate(2020, 1, 1), EncodeDate(2024, 1, 1)), 4);
  EXPECT_EQ(CompareDateTime(a, b), -1);
  EXPECT_EQ(CompareDateTime(b, a), 1);
  EXPECT_TRUE(SameDateTime(a, a + 0.1 / MSecsPerDay));  // closer than half a millisecond
  EXPECT_TRUE(SameDate(a, b));
  // The time comparison ignores the date, so 9:00 in 2020 is later than 8:00 in 2024; the date
  // comparison below ignores the time and gives the opposite order.
  EXPECT_EQ(CompareTime(At({2020, 1, 1, 9}), At({2024, 1, 1, 8})), 1);
  EXPECT_EQ(CompareDate(At({2020, 1, 1, 9}), At({2024, 1, 1, 8})), -1);
}

// Sets TZ for one test and restores the previous zone afterwards.
class DateTimeZone : public ::testing::Test {
 protected:
  // The variable alone is not enough: tzset makes the C library read it again. Both act on the
  // whole process, so code running in another thread would see the change.
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) FSaved = tz;
  }
  void TearDown() override {
    // A variable that was not set before is removed again, because an empty TZ does not mean the
    // same as a missing one.
    if (FSaved)
      setenv("TZ", FSaved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set as the test began.
  std::optional<std::string> FSaved;
};

TEST_F(DateTimeZone, UnixTimeAndLocalTime) {
  struct Row {
    const char* Zone;
    std::int64_t Unix;
    Fields Utc;
    Fields Local;
  };
  // The two rows around 1711846800 are one second apart in UTC, but local time jumps from 01:59:59
  // to 03:00:00. The 1890 row has an offset of 53 minutes 28 seconds, so offsets cannot be assumed
  // to be whole hours or minutes.
  const Row rows[] = {
      {"UTC", 1719835200, {2024, 7, 1, 12}, {2024, 7, 1, 12}},
      {"Europe/Berlin", 1719835200, {2024, 7, 1, 12}, {2024, 7, 1, 14}},  // summer time
      {"Europe/Berlin", 1705320000, {2024, 1, 15, 12}, {2024, 1, 15, 13}},
      {"Europe/Berlin",
       1711846799,
       {2024, 3, 31, 0, 59, 59},
       {2024, 3, 31, 1, 59, 59}},                                             // before the change
      {"Europe/Berlin", 1711846800, {2024, 3, 31, 1}, {2024, 3, 31, 3}},      // after it
      {"Europe/Berlin", -2524521600, {1890, 1, 1}, {1890, 1, 1, 0, 53, 28}},  // local mean time
  };
  // Each row is converted both ways. No local time here lies in a skipped or repeated hour, so the
  // way back has a single answer.
  for (const Row& r : rows) {
    SetZone(r.Zone);
    EXPECT_EQ(Decode(UnixToDateTime(r.Unix)), r.Utc) << r.Zone << ' ' << r.Unix;
    EXPECT_EQ(Decode(UnixToDateTime(r.Unix, false)), r.Local) << r.Zone << ' ' << r.Unix;
    EXPECT_EQ(DateTimeToUnix(At(r.Utc)), r.Unix) << r.Zone;
    EXPECT_EQ(DateTimeToUnix(At(r.Local), false), r.Unix) << r.Zone;
  }
  // Half a second before the Unix epoch gives -1, the second it falls in; cutting toward zero
  // would give 0.
  EXPECT_EQ(DateTimeToUnix(At({1969, 12, 31, 23, 59, 59, 500})), -1);
}

TEST_F(DateTimeZone, NowIsLocalCivilTime) {
  // One zone lies ahead of UTC and one behind it, so an offset applied with the wrong sign shows
  // up.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
    SetZone(zone);
    // Bracketed by the clock Now reads: time() reads a coarser one that can lag a second behind.
    const auto realtimeSeconds = [] {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      return static_cast<std::int64_t>(ts.tv_sec);
    };
    // The readings before and after enclose the one inside Now, so a second that ticks over in
    // between does not fail the test.
    const std::int64_t before = realtimeSeconds();
    const TDateTime now = Now();
    const std::int64_t after = realtimeSeconds();
    const std::int64_t unix = DateTimeToUnix(now, false);
    EXPECT_GE(unix, before) << zone;
    EXPECT_LE(unix, after) << zone;
    // Date and Time split the same clock.
    EXPECT_LE(MilliSecondsBetween(Date() + Time(), Now()), 5000) << zone;
    // Date must fall exactly on midnight, or the sum with Time above would count part of the day
    // twice.
    EXPECT_EQ(TimeOf(Date()), 0.0) << zone;
  }
}

}  // namespace
