// Date and time of the run-time library: TDateTime values, encoding and decoding, the calendar
// queries (…Of, …OfThe…), starts and ends of periods, increments, spans, and FormatDateTime.
//
// A TDateTime is a double: the whole part counts days since 30 December 1899, the fraction is the
// time of day (0.5 is noon), in local civil time. Before that day the whole part is negative and
// the fraction still counts forward from that day's midnight: -1.25 is 29 December 1899 06:00,
// not 18:00; values between -1 and 0 read as their absolute value.
//
// Every routine works on whole milliseconds: a value is first rounded to the nearest millisecond
// (halves to even), so 23:59:59.9996 reads as the next midnight and encode/decode round trips are
// exact. Years run from 1 to 9999; a value outside 0001-01-01 .. 9999-12-31 23:59:59.999 reads as
// the nearest end of that range and NaN as 0. Weeks start on Monday (ISO 8601) except in
// DayOfWeek. Invalid fields raise EConvertError ("Invalid argument to date encode", "Invalid
// argument to time encode", or "'2023/02/30 10:00:00.000' is not a valid date and time" from the
// date-time routines). Everything may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

struct TFormatSettings;

using TDateTime = double;
using TDate = TDateTime;
using TTime = TDateTime;
using Word = std::uint16_t;

// A field argument of RecodeDateTime that keeps the value's own field.
inline constexpr Word RecodeLeaveFieldAsIs = 65535;

inline constexpr Word MonthsPerYear = 12;
inline constexpr Word DaysPerWeek = 7;
inline constexpr std::int64_t MSecsPerSec = 1000;
inline constexpr std::int64_t MSecsPerDay = 86400000;

// The 1899-12-30 based day number of 1970-01-01.
inline constexpr std::int64_t UnixDateDelta = 25569;

// The current local date and time (from the real-time clock, in the zone of TZ as the C library
// last read it: a change of TZ at run time takes effect after tzset()), today at midnight, and
// the time of day alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Encoding. The Try forms return false for invalid fields and leave `value` alone.
TDateTime EncodeDate(Word year, Word month, Word day);
TDateTime EncodeTime(Word hour, Word minute, Word second, Word milliSecond);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second,
                         Word milliSecond);
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& value) noexcept;
bool TryEncodeTime(Word hour, Word minute, Word second, Word milliSecond,
                   TDateTime& value) noexcept;
bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second,
                       Word milliSecond, TDateTime& value) noexcept;

// Decoding.
void DecodeDate(TDateTime value, Word& year, Word& month, Word& day) noexcept;
void DecodeTime(TDateTime value, Word& hour, Word& minute, Word& second,
                Word& milliSecond) noexcept;
void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& minute,
                    Word& second, Word& milliSecond) noexcept;
// DecodeDate plus the day of the week (1 = Sunday); returns whether the year is a leap year.
bool DecodeDateFully(TDateTime value, Word& year, Word& month, Word& day, Word& dayOfWeek) noexcept;

// The value with some fields replaced; RecodeLeaveFieldAsIs keeps a field. An invalid result
// raises EConvertError (the Try form returns false).
TDateTime RecodeDateTime(TDateTime value, Word year, Word month, Word day, Word hour, Word minute,
                         Word second, Word milliSecond);
bool TryRecodeDateTime(TDateTime value, Word year, Word month, Word day, Word hour, Word minute,
                       Word second, Word milliSecond, TDateTime& result) noexcept;
TDateTime RecodeYear(TDateTime value, Word year);
TDateTime RecodeMonth(TDateTime value, Word month);
TDateTime RecodeDay(TDateTime value, Word day);
TDateTime RecodeHour(TDateTime value, Word hour);
TDateTime RecodeMinute(TDateTime value, Word minute);
TDateTime RecodeSecond(TDateTime value, Word second);
TDateTime RecodeMilliSecond(TDateTime value, Word milliSecond);
TDateTime RecodeDate(TDateTime value, Word year, Word month, Word day);
TDateTime RecodeTime(TDateTime value, Word hour, Word minute, Word second, Word milliSecond);

// The date part (midnight) and the time part (a fraction 0 <= t < 1) of a value.
TDateTime DateOf(TDateTime value) noexcept;
TDateTime TimeOf(TDateTime value) noexcept;

// The calendar.
bool IsLeapYear(Word year) noexcept;
bool IsInLeapYear(TDateTime value) noexcept;
bool IsPM(TDateTime value) noexcept;
Word DaysInAYear(Word year) noexcept;
// 0 for a month outside 1..12.
Word DaysInAMonth(Word year, Word month) noexcept;
Word DaysInYear(TDateTime value) noexcept;
Word DaysInMonth(TDateTime value) noexcept;
// ISO weeks in the year: 52 or 53.
Word WeeksInAYear(Word year) noexcept;
bool IsValidDate(Word year, Word month, Word day) noexcept;
bool IsValidTime(Word hour, Word minute, Word second, Word milliSecond) noexcept;
bool IsValidDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second,
                     Word milliSecond) noexcept;

// Day of the week: DayOfTheWeek 1 = Monday … 7 = Sunday; DayOfWeek 1 = Sunday … 7 = Saturday.
Word DayOfTheWeek(TDateTime value) noexcept;
Word DayOfWeek(TDateTime value) noexcept;

// Fields of a value.
Word YearOf(TDateTime value) noexcept;
Word MonthOf(TDateTime value) noexcept;
Word DayOf(TDateTime value) noexcept;
Word HourOf(TDateTime value) noexcept;
Word MinuteOf(TDateTime value) noexcept;
Word SecondOf(TDateTime value) noexcept;
Word MilliSecondOf(TDateTime value) noexcept;
// The ISO 8601 week number (1..53; the week holding the year's first Thursday is week 1), and
// the year that week belongs to (which differs from YearOf around New Year).
Word WeekOf(TDateTime value) noexcept;
Word WeekOfTheYear(TDateTime value) noexcept;
Word WeekOfTheYear(TDateTime value, Word& year) noexcept;

// Positions within a period: the count of whole units since the period's start (a week starts
// on Monday 00:00:00.000), all zero-based except the day, week and month counts, which start at 1.
Word MonthOfTheYear(TDateTime value) noexcept;
Word DayOfTheYear(TDateTime value) noexcept;
std::uint32_t HourOfTheYear(TDateTime value) noexcept;
std::uint32_t MinuteOfTheYear(TDateTime value) noexcept;
std::uint32_t SecondOfTheYear(TDateTime value) noexcept;
// A year holds more milliseconds than 32 bits count.
std::int64_t MilliSecondOfTheYear(TDateTime value) noexcept;

// The week of the month (1..6) in the ISO manner: the week holding the month's first Thursday
// is week 1; days before it belong to the previous month's last week, whose year and month the
// second form reports.
Word WeekOfTheMonth(TDateTime value) noexcept;
Word WeekOfTheMonth(TDateTime value, Word& year, Word& month) noexcept;
Word DayOfTheMonth(TDateTime value) noexcept;
std::uint32_t HourOfTheMonth(TDateTime value) noexcept;
std::uint32_t MinuteOfTheMonth(TDateTime value) noexcept;
std::uint32_t SecondOfTheMonth(TDateTime value) noexcept;
std::uint32_t MilliSecondOfTheMonth(TDateTime value) noexcept;

std::uint32_t HourOfTheWeek(TDateTime value) noexcept;
std::uint32_t MinuteOfTheWeek(TDateTime value) noexcept;
std::uint32_t SecondOfTheWeek(TDateTime value) noexcept;
std::uint32_t MilliSecondOfTheWeek(TDateTime value) noexcept;

Word HourOfTheDay(TDateTime value) noexcept;
Word MinuteOfTheDay(TDateTime value) noexcept;
std::uint32_t SecondOfTheDay(TDateTime value) noexcept;
std::uint32_t MilliSecondOfTheDay(TDateTime value) noexcept;

Word MinuteOfTheHour(TDateTime value) noexcept;
Word SecondOfTheHour(TDateTime value) noexcept;
std::uint32_t MilliSecondOfTheHour(TDateTime value) noexcept;

Word SecondOfTheMinute(TDateTime value) noexcept;
std::uint32_t MilliSecondOfTheMinute(TDateTime value) noexcept;

Word MilliSecondOfTheSecond(TDateTime value) noexcept;

// Starts (00:00:00.000) and ends (23:59:59.999) of periods.
TDateTime StartOfTheDay(TDateTime value) noexcept;
TDateTime EndOfTheDay(TDateTime value) noexcept;
TDateTime StartOfTheWeek(TDateTime value) noexcept;  // Monday
TDateTime EndOfTheWeek(TDateTime value) noexcept;    // Sunday
TDateTime StartOfTheMonth(TDateTime value) noexcept;
TDateTime EndOfTheMonth(TDateTime value) noexcept;
TDateTime StartOfTheYear(TDateTime value) noexcept;
TDateTime EndOfTheYear(TDateTime value) noexcept;
TDateTime StartOfAMonth(Word year, Word month);
TDateTime EndOfAMonth(Word year, Word month);
TDateTime StartOfAYear(Word year);
TDateTime EndOfAYear(Word year);

// Increments by fixed spans, in exact millisecond arithmetic (n may be negative).
TDateTime IncMilliSecond(TDateTime value, std::int64_t n = 1) noexcept;
TDateTime IncSecond(TDateTime value, std::int64_t n = 1) noexcept;
TDateTime IncMinute(TDateTime value, std::int64_t n = 1) noexcept;
TDateTime IncHour(TDateTime value, std::int64_t n = 1) noexcept;
TDateTime IncDay(TDateTime value, std::int64_t n = 1) noexcept;
TDateTime IncWeek(TDateTime value, std::int64_t n = 1) noexcept;
// Calendar months and years: the day is clamped to the target month's length (31 January + 1
// month is 28 or 29 February; 29 February + 1 year is 28 February) and the time of day kept.
// A result outside years 1..9999 raises EConvertError.
TDateTime IncMonth(TDateTime value, int n = 1);
TDateTime IncYear(TDateTime value, int n = 1);

// Whole units between two values, whichever is later (never negative). Months and years use the
// average lengths 30.4375 and 365.25 days.
std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t SecondsBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t MinutesBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t HoursBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t DaysBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t WeeksBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t MonthsBetween(TDateTime a, TDateTime b) noexcept;
std::int64_t YearsBetween(TDateTime a, TDateTime b) noexcept;

// Order at millisecond resolution: -1, 0 or 1. The Date and Time forms compare one part only.
int CompareDateTime(TDateTime a, TDateTime b) noexcept;
int CompareDate(TDateTime a, TDateTime b) noexcept;
int CompareTime(TDateTime a, TDateTime b) noexcept;
bool SameDateTime(TDateTime a, TDateTime b) noexcept;
bool SameDate(TDateTime a, TDateTime b) noexcept;
bool SameTime(TDateTime a, TDateTime b) noexcept;

// Unix time (seconds since 1970-01-01 00:00:00 UTC). With inputIsUTC / returnUTC false, the
// TDateTime is local civil time and is converted through the time zone (a local time that a
// daylight-saving change skips or repeats resolves as mktime does).
std::int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC = true);
TDateTime UnixToDateTime(std::int64_t unixTime, bool returnUTC = true);

// Text of a date-time by a pattern; letters are case-insensitive except in am/pm and a/p:
//   d dd          day 1..31 / 01..31        ddd dddd    short / long day name
//   ddddd dddddd  ShortDateFormat / LongDateFormat
//   m mm          month 1..12 / 01..12, but minutes right after an h or hh (separators between
//                 do not count)            mmm mmmm    short / long month name
//   yy yyyy       two- / four-digit year
//   h hh  n nn  s ss   hour, minute, second without / with a leading zero
//   z zzz         millisecond without padding / three digits
//   t tt          ShortTimeFormat / LongTimeFormat
//   c             ShortDateFormat, then " " and LongTimeFormat unless the time is midnight
//   am/pm a/p     12-hour clock, writing the pattern's own letters (AM/PM → "PM", a/p → "p");
//   ampm          12-hour clock, writing TimeAMString / TimePMString
//   /  :          DateSeparator / TimeSeparator
//   '…' "…"       literal text; any other character is copied
// An empty pattern is "c".
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings);
// FormatDateTime with "c", "ddddd" and "tt".
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

namespace internal {
// A value as milliseconds on a continuous scale (0 = 1899-12-30 00:00:00.000), rounded and
// clamped as above, and back. Arithmetic on these is exact; MsToDateTime never yields a value
// between -1 and 0.
std::int64_t DateTimeToMs(TDateTime value) noexcept;
TDateTime MsToDateTime(std::int64_t ms) noexcept;
// Day number (1899-12-30 = 0) of a civil date, and back; the date must be valid.
std::int64_t DayNumber(int year, int month, int day) noexcept;
void CivilFromDayNumber(std::int64_t dayNumber, int& year, int& month, int& day) noexcept;
}  // namespace internal

}  // namespace qx
