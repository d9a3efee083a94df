// Date and time arithmetic. Everything goes through whole milliseconds on a continuous scale
// (qx::internal::DateTimeToMs), where the negative-date convention of TDateTime no longer matters:
// a day is always [k·MSecsPerDay, (k+1)·MSecsPerDay).
#include "Platform/DateUtils.h"

#include "Platform/Format.h"
#include "Platform/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <ctime>


namespace qx {

namespace internal {
namespace {
// Every reader below gets its day number from DateTimeToMs, which clamps to these two days, so a
// decoded year stays within 1..9999.
constexpr std::int64_t kMinDay = -693593;  // 0001-01-01
constexpr std::int64_t kMaxDay = 2958465;  // 9999-12-31
constexpr std::int64_t kMinMs = kMinDay * MSecsPerDay;
// The day after the last, less one millisecond: 9999-12-31 23:59:59.999 is still in range.
constexpr std::int64_t kMaxMs = (kMaxDay + 1) * MSecsPerDay - 1;

// Division that rounds down, where C++ rounds toward zero. FloorDiv(-1, MSecsPerDay) is -1, not 0,
// so the millisecond before day 0 belongs to day -1. b must not be zero.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

// In a TDateTime the sign covers the date part, while the fraction still runs forward from
// midnight. -1.25 is therefore day -1 at 06:00: the product is -108000000, which splits into day
// -1 and time 21600000, and the result is -64800000. Values outside the calendar saturate at its
// ends instead of failing.
std::int64_t DateTimeToMs(TDateTime value) noexcept {
  // NaN would pass both clamps, as its comparisons are false, and then reach an integer cast with
  // no defined result. It reads as day 0 instead.
  if (std::isnan(value)) return 0;
  // Clamp first so the product stays far inside the 64-bit range.
  if (value > kMaxDay + 1) value = kMaxDay + 1;
  // The lower bound leaves one extra day because kMinDay - 0.75 is still a valid value, 0001-01-01
  // 18:00. Clamping at kMinDay itself would lose that time.
  if (value < kMinDay - 1) value = kMinDay - 1;
  // A time such as 08:00 is a third of a day, which no double holds exactly. Rounding to the
  // nearest millisecond absorbs the error, where a plain cast could land one millisecond early.
  std::int64_t ms =
      static_cast<std::int64_t>(std::nearbyint(value * static_cast<double>(MSecsPerDay)));
  std::int64_t day = ms / MSecsPerDay;  // toward zero: the sign belongs to the date part only
  std::int64_t time = ms % MSecsPerDay;
  if (time < 0) time = -time;
  ms = day * MSecsPerDay + time;
  // The first clamp still lets through midnight after the last day and the day before the first
  // one; this brings them into range.
  return ms < kMinMs ? kMinMs : (ms > kMaxMs ? kMaxMs : ms);
}

// The inverse of DateTimeToMs, but without its clamp: a count outside the calendar is converted as
// it stands.
TDateTime MsToDateTime(std::int64_t ms) noexcept {
  std::int64_t day = FloorDiv(ms, MSecsPerDay);
  // From day 0 on, the continuous scale and TDateTime agree, so a division is enough.
  if (day >= 0) return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  std::int64_t time = ms - day * MSecsPerDay;
  // Before day 0 the time is added to the size of the day number and the sum is then negated.
  // -64800000 is day -1 with time 21600000, giving -(86400000 + 21600000) / 86400000 = -1.25.
  return -static_cast<double>(-day * MSecsPerDay + time) / static_cast<double>(MSecsPerDay);
}

// Civil-date conversions on the proleptic Gregorian calendar, by 400-year eras.
std::int64_t DayNumber(int year, int month, int day) noexcept {
  // Years are counted from March here, so that a leap day comes last in its year and shifts no
  // month after it. January and February count toward the year before.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = FloorDiv(y, 400);
  // FloorDiv keeps the year of the era in 0..399 even when y is negative.
  std::int64_t yoe = y - era * 400;
  // Days since 1 March. The fraction 153/5 reproduces the 31 and 30 day pattern: April is month 1
  // and gets 155 / 5 = 31 days before it, May gets 308 / 5 = 61. The arguments are not checked
  // here, so callers must pass a real month.
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the origin to 1970-01-01. For that date y is 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is exactly 719468, which leaves
  // UnixDateDelta.
  return era * 146097 + doe - 719468 + UnixDateDelta;
}

// Undoes DayNumber step by step, so the constants and the March-based year must stay the same in
// both.
void CivilFromDayNumber(std::int64_t dayNumber, int& year, int& month, int& day) noexcept {
  std::int64_t z = dayNumber - UnixDateDelta + 719468;
  std::int64_t era = FloorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365: one for each 1460 days, with centuries given
  // back. The last term matters on the final day of an era, doe 146096, which would otherwise
  // yield year 400 instead of 399.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the month formula in DayNumber: doy 30 gives 152 / 153 = 0, March, and doy 31
  // gives 157 / 153 = 1, April.
  std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}
}  // namespace internal

using qx::internal::CivilFromDayNumber;
using qx::internal::DateTimeToMs;
using qx::internal::DayNumber;
using qx::internal::MsToDateTime;

namespace {

constexpr std::int64_t kMsPerHour = 3600000;
constexpr std::int64_t kMsPerMinute = 60000;

// A value split into its parts.
struct TParts {
  std::int64_t Ms;    // on the continuous scale
  std::int64_t Day;   // day number
  std::int64_t Time;  // ms since midnight
  // Split fills these from a clamped value, so casting them to Word loses nothing.
  int Year, Month, DayOfMonth;
};

// Most queries below start here, so they share one rounding and one clamp. FloorDiv keeps Time in
// 0..MSecsPerDay - 1 for dates before day 0 as well.
TParts Split(TDateTime value) noexcept {
  TParts p;
  p.Ms = DateTimeToMs(value);
  p.Day = qx::internal::FloorDiv(p.Ms, MSecsPerDay);
  p.Time = p.Ms - p.Day * MSecsPerDay;
  CivilFromDayNumber(p.Day, p.Year, p.Month, p.DayOfMonth);
  return p;
}

// 1 = Monday … 7 = Sunday; day 0 (1899-12-30) was a Saturday.
int IsoDayOfWeek(std::int64_t day) noexcept {
  // The second % 7 is for negative days, where C++ gives a negative remainder. Day -6 yields -1,
  // then 6, then 7, a Sunday; day 0 yields 5 + 1 = 6, a Saturday.
  return static_cast<int>(((day + 5) % 7 + 7) % 7) + 1;
}

// The Monday on or before the day. Day 0 is a Saturday, so its week starts at day -5.
std::int64_t StartOfWeekDay(std::int64_t day) noexcept { return day - (IsoDayOfWeek(day) - 1); }

[[noreturn]] void RaiseDateEncode() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void RaiseTimeEncode() { throw EConvertError("Invalid argument to time encode"); }

// The rejected fields go into the message unchanged, joined with the separators of the global
// FormatSettings.
[[noreturn]] void RaiseInvalidDateTime(Word y, Word m, Word d, Word h, Word n, Word s, Word ms) {
  const TFormatSettings& fs = FormatSettings;
  std::string text = Format("%.4d%s%.2d%s%.2d %.2d%s%.2d%s%.2d%s%.3d",
                            {y, fs.DateSeparator, m, fs.DateSeparator, d, h, fs.TimeSeparator, n,
                             fs.TimeSeparator, s, fs.DecimalSeparator, ms});
  throw EConvertError("'" + text + "' is not a valid date and time");
}

// Does no range check; the encoders validate first. 23:59:59.999 gives 86399999, the last
// millisecond of a day.
std::int64_t TimeMs(Word h, Word n, Word s, Word ms) noexcept {
  return h * kMsPerHour + n * kMsPerMinute + s * MSecsPerSec + ms;
}

// Date and time must be joined on the continuous scale. Adding 0.25 to day -1 would give -0.75,
// which is 18:00 on day 0, while this gives -1.25, 06:00 on day -1.
TDateTime FromParts(std::int64_t day, std::int64_t time) noexcept {
  return MsToDateTime(day * MSecsPerDay + time);
}

}  // namespace

// ---- clock ---------------------------------------------------------------------------------

TDateTime Now() {
  // Local wall-clock time. localtime_r fills the caller's own tm, so concurrent calls do not share
  // a buffer.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  int sec = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second reads as :59
  // tm counts years from 1900 and months from 0. Nanoseconds are cut, not rounded, so the
  // millisecond part stays at 999 or below.
  return FromParts(
      DayNumber(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
      (t.tm_hour * 60 + t.tm_min) * kMsPerMinute + sec * MSecsPerSec + ts.tv_nsec / 1000000);
}

// Date and Time each read the clock anew. A caller that needs both from the same moment should
// take one Now() and split it with DateOf and TimeOf.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

// ---- encode / decode -----------------------------------------------------------------------

bool IsLeapYear(Word year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

Word DaysInAYear(Word year) noexcept { return IsLeapYear(year) ? 366 : 365; }

// A month outside 1..12 gives 0 rather than an error; EndOfAMonth relies on that.
Word DaysInAMonth(Word year, Word month) noexcept {
  static constexpr Word kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The year range matches kMinDay..kMaxDay, so an accepted date is not clamped when it is read
// back.
bool IsValidDate(Word year, Word month, Word day) noexcept {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInAMonth(year, month);
}

// Second 60 is refused, which is why Now folds a leap second into :59.
bool IsValidTime(Word hour, Word minute, Word second, Word milliSecond) noexcept {
  return hour < 24 && minute < 60 && second < 60 && milliSecond < 1000;
}

bool IsValidDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second,
                     Word milliSecond) noexcept {
  return IsValidDate(year, month, day) && IsValidTime(hour, minute, second, milliSecond);
}

// On failure value is left untouched. A whole day number converts to double exactly and needs no
// special sign treatment before day 0.
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& value) noexcept {
  if (!IsValidDate(year, month, day)) return false;
  value = static_cast<double>(DayNumber(year, month, day));
  return true;
}

bool TryEncodeTime(Word hour, Word minute, Word second, Word milliSecond,
                   TDateTime& value) noexcept {
  if (!IsValidTime(hour, minute, second, milliSecond)) return false;
  value = MsToDateTime(TimeMs(hour, minute, second, milliSecond));
  return true;
}

bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second,
                       Word milliSecond, TDateTime& value) noexcept {
  if (!IsValidDateTime(year, month, day, hour, minute, second, milliSecond)) return false;
  value = FromParts(DayNumber(year, month, day), TimeMs(hour, minute, second, milliSecond));
  return true;
}

// RaiseDateEncode does not return, so v has been set by the time it is returned. The other two
// encoders work the same way.
TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v)) RaiseDateEncode();
  return v;
}

TDateTime EncodeTime(Word hour, Word minute, Word second, Word milliSecond) {
  TDateTime v;
  if (!TryEncodeTime(hour, minute, second, milliSecond, v)) RaiseTimeEncode();
  return v;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second,
                         Word milliSecond) {
  TDateTime v;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, milliSecond, v))
    RaiseInvalidDateTime(year, month, day, hour, minute, second, milliSecond);
  return v;
}

void DecodeDate(TDateTime value, Word& year, Word& month, Word& day) noexcept {
  TParts p = Split(value);
  year = static_cast<Word>(p.Year);
  month = static_cast<Word>(p.Month);
  day = static_cast<Word>(p.DayOfMonth);
}

// The fields are cut from a single count of milliseconds already rounded by Split, so no field can
// round up to 60 or 1000.
void DecodeTime(TDateTime value, Word& hour, Word& minute, Word& second,
                Word& milliSecond) noexcept {
  std::int64_t t = Split(value).Time;
  hour = static_cast<Word>(t / kMsPerHour);
  minute = static_cast<Word>(t / kMsPerMinute % 60);
  second = static_cast<Word>(t / MSecsPerSec % 60);
  milliSecond = static_cast<Word>(t % MSecsPerSec);
}

void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& minute,
                    Word& second, Word& milliSecond) noexcept {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, milliSecond);
}

// The return value tells whether the year is a leap year, not whether decoding worked. dayOfWeek
// counts from Sunday = 1, as DayOfWeek does.
bool DecodeDateFully(TDateTime value, Word& year, Word& month, Word& day,
                     Word& dayOfWeek) noexcept {
  DecodeDate(value, year, month, day);
  dayOfWeek = DayOfWeek(value);
  return IsLeapYear(year);
}

// ---- recode --------------------------------------------------------------------------------

namespace {
// Replaces each field that holds RecodeLeaveFieldAsIs with the matching field of value, in place.
// The callers take their fields by value, so their own callers see no change.
void ResolveFields(TDateTime value, Word& y, Word& m, Word& d, Word& h, Word& n, Word& s,
                   Word& ms) noexcept {
  Word y0, m0, d0, h0, n0, s0, ms0;
  DecodeDateTime(value, y0, m0, d0, h0, n0, s0, ms0);
  auto keep = [](Word& f, Word old) {
    if (f == RecodeLeaveFieldAsIs) f = old;
  };
  keep(y, y0), keep(m, m0), keep(d, d0), keep(h, h0), keep(n, n0), keep(s, s0), keep(ms, ms0);
}
}  // namespace

// The fields are checked together after the merge. Setting month 2 on a 31 January returns false
// and leaves result alone; the day is not shortened as it is in IncMonth.
bool TryRecodeDateTime(TDateTime value, Word year, Word month, Word day, Word hour, Word minute,
                       Word second, Word milliSecond, TDateTime& result) noexcept {
  ResolveFields(value, year, month, day, hour, minute, second, milliSecond);
  return TryEncodeDateTime(year, month, day, hour, minute, second, milliSecond, result);
}

TDateTime RecodeDateTime(TDateTime value, Word year, Word month, Word day, Word hour, Word minute,
                         Word second, Word milliSecond) {
  ResolveFields(value, year, month, day, hour, minute, second, milliSecond);
  return EncodeDateTime(year, month, day, hour, minute, second, milliSecond);
}

constexpr Word kAsIs = RecodeLeaveFieldAsIs;
// The single-field forms raise EConvertError when the kept fields do not fit the new one, such as
// 29 February moved to 2023.
TDateTime RecodeYear(TDateTime v, Word year) {
  return RecodeDateTime(v, year, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs);
}
TDateTime RecodeMonth(TDateTime v, Word month) {
  return RecodeDateTime(v, kAsIs, month, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs);
}
TDateTime RecodeDay(TDateTime v, Word day) {
  return RecodeDateTime(v, kAsIs, kAsIs, day, kAsIs, kAsIs, kAsIs, kAsIs);
}
TDateTime RecodeHour(TDateTime v, Word hour) {
  return RecodeDateTime(v, kAsIs, kAsIs, kAsIs, hour, kAsIs, kAsIs, kAsIs);
}
TDateTime RecodeMinute(TDateTime v, Word minute) {
  return RecodeDateTime(v, kAsIs, kAsIs, kAsIs, kAsIs, minute, kAsIs, kAsIs);
}
TDateTime RecodeSecond(TDateTime v, Word second) {
  return RecodeDateTime(v, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs, second, kAsIs);
}
TDateTime RecodeMilliSecond(TDateTime v, Word milliSecond) {
  return RecodeDateTime(v, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs, milliSecond);
}
// Replaces the whole date and keeps the time; RecodeTime does the reverse.
TDateTime RecodeDate(TDateTime v, Word year, Word month, Word day) {
  return RecodeDateTime(v, year, month, day, kAsIs, kAsIs, kAsIs, kAsIs);
}
TDateTime RecodeTime(TDateTime v, Word hour, Word minute, Word second, Word milliSecond) {
  return RecodeDateTime(v, kAsIs, kAsIs, kAsIs, hour, minute, second, milliSecond);
}

// ---- parts and calendar queries ------------------------------------------------------------

TDateTime DateOf(TDateTime value) noexcept { return FromParts(Split(value).Day, 0); }
// The result lies in [0, 1) for dates before day 0 too: -1.25 gives 0.25.
TDateTime TimeOf(TDateTime value) noexcept {
  return static_cast<double>(Split(value).Time) / static_cast<double>(MSecsPerDay);
}

bool IsInLeapYear(TDateTime value) noexcept { return IsLeapYear(YearOf(value)); }
bool IsPM(TDateTime value) noexcept { return Split(value).Time >= 12 * kMsPerHour; }
Word DaysInYear(TDateTime value) noexcept { return DaysInAYear(YearOf(value)); }
Word DaysInMonth(TDateTime value) noexcept {
  TParts p = Split(value);
  return DaysInAMonth(static_cast<Word>(p.Year), static_cast<Word>(p.Month));
}

// 2020 is a leap year that starts on a Wednesday and has 53 weeks; 2021 starts on a Friday and has
// 52.
Word WeeksInAYear(Word year) noexcept {
  // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year.
  int dow = IsoDayOfWeek(DayNumber(year, 1, 1));
  return dow == 4 || (dow == 3 && IsLeapYear(year)) ? 53 : 52;
}

Word DayOfTheWeek(TDateTime value) noexcept {
  return static_cast<Word>(IsoDayOfWeek(Split(value).Day));
}
// Numbers from Sunday = 1 to Saturday = 7, unlike the ISO DayOfTheWeek: Monday is 1 % 7 + 1 = 2
// and Sunday 7 % 7 + 1 = 1.
Word DayOfWeek(TDateTime value) noexcept { return static_cast<Word>(DayOfTheWeek(value) % 7 + 1); }

Word YearOf(TDateTime value) noexcept { return static_cast<Word>(Split(value).Year); }
Word MonthOf(TDateTime value) noexcept { return static_cast<Word>(Split(value).Month); }
Word DayOf(TDateTime value) noexcept { return static_cast<Word>(Split(value).DayOfMonth); }
Word HourOf(TDateTime value) noexcept { return static_cast<Word>(Split(value).Time / kMsPerHour); }
Word MinuteOf(TDateTime value) noexcept {
  return static_cast<Word>(Split(value).Time / kMsPerMinute % 60);
}
Word SecondOf(TDateTime value) noexcept {
  return static_cast<Word>(Split(value).Time / MSecsPerSec % 60);
}
Word MilliSecondOf(TDateTime value) noexcept {
  return static_cast<Word>(Split(value).Time % MSecsPerSec);
}

// year can differ from the calendar year of value. 2021-01-01 is a Friday whose Thursday is
// 2020-12-31, so year is 2020 and the week is 365 / 7 + 1 = 53.
Word WeekOfTheYear(TDateTime value, Word& year) noexcept {
  // The ISO week belongs to the year of its Thursday.
  std::int64_t thursday = StartOfWeekDay(Split(value).Day) + 3;
  int y, m, d;
  CivilFromDayNumber(thursday, y, m, d);
  year = static_cast<Word>(y);
  return static_cast<Word>((thursday - DayNumber(y, 1, 1)) / 7 + 1);
}
Word WeekOfTheYear(TDateTime value) noexcept {
  Word year;
  return WeekOfTheYear(value, year);
}
Word WeekOf(TDateTime value) noexcept { return WeekOfTheYear(value); }

// Applies the Thursday rule to months: a week belongs to the month its Thursday falls in.
// 2021-01-01 yields December 2020, week 30 / 7 + 1 = 5.
Word WeekOfTheMonth(TDateTime value, Word& year, Word& month) noexcept {
  std::int64_t thursday = StartOfWeekDay(Split(value).Day) + 3;
  int y, m, d;
  CivilFromDayNumber(thursday, y, m, d);
  year = static_cast<Word>(y);
  month = static_cast<Word>(m);
  return static_cast<Word>((d - 1) / 7 + 1);
}
Word WeekOfTheMonth(TDateTime value) noexcept {
  Word y, m;
  return WeekOfTheMonth(value, y, m);
}

namespace {
// Elapsed time since 1 January 00:00. The functions that divide it count completed units from 0,
// while DayOfTheYear adds 1.
std::int64_t MsIntoYear(TDateTime value) noexcept {
  TParts p = Split(value);
  return p.Ms - DayNumber(p.Year, 1, 1) * MSecsPerDay;
}
std::int64_t MsIntoMonth(TDateTime value) noexcept {
  TParts p = Split(value);
  return p.Ms - DayNumber(p.Year, p.Month, 1) * MSecsPerDay;
}
// Weeks run from Monday 00:00, so this agrees with DayOfTheWeek and StartOfTheWeek.
std::int64_t MsIntoWeek(TDateTime value) noexcept {
  TParts p = Split(value);
  return p.Ms - StartOfWeekDay(p.Day) * MSecsPerDay;
}
std::int64_t MsIntoDay(TDateTime value) noexcept { return Split(value).Time; }
}  // namespace

Word MonthOfTheYear(TDateTime value) noexcept { return MonthOf(value); }
// 1 January is 1; 1 February has 31 whole days before it and gives 32.
Word DayOfTheYear(TDateTime value) noexcept {
  return static_cast<Word>(MsIntoYear(value) / MSecsPerDay + 1);
}
std::uint32_t HourOfTheYear(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoYear(v) / kMsPerHour);
}
std::uint32_t MinuteOfTheYear(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoYear(v) / kMsPerMinute);
}
std::uint32_t SecondOfTheYear(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoYear(v) / MSecsPerSec);
}
// Needs 64 bits: a year has over 31 billion milliseconds.
std::int64_t MilliSecondOfTheYear(TDateTime v) noexcept { return MsIntoYear(v); }

Word DayOfTheMonth(TDateTime value) noexcept { return DayOf(value); }
std::uint32_t HourOfTheMonth(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoMonth(v) / kMsPerHour);
}
std::uint32_t MinuteOfTheMonth(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoMonth(v) / kMsPerMinute);
}
std::uint32_t SecondOfTheMonth(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoMonth(v) / MSecsPerSec);
}
// 31 days are at most 2678399999 ms, which fits an unsigned 32-bit number but not a signed one.
std::uint32_t MilliSecondOfTheMonth(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoMonth(v));
}

std::uint32_t HourOfTheWeek(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoWeek(v) / kMsPerHour);
}
std::uint32_t MinuteOfTheWeek(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoWeek(v) / kMsPerMinute);
}
std::uint32_t SecondOfTheWeek(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoWeek(v) / MSecsPerSec);
}
std::uint32_t MilliSecondOfTheWeek(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoWeek(v));
}

Word HourOfTheDay(TDateTime v) noexcept { return HourOf(v); }
Word MinuteOfTheDay(TDateTime v) noexcept { return static_cast<Word>(MsIntoDay(v) / kMsPerMinute); }
// Reaches 86399, hence the wider type; MinuteOfTheDay stops at 1439.
std::uint32_t SecondOfTheDay(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoDay(v) / MSecsPerSec);
}
std::uint32_t MilliSecondOfTheDay(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoDay(v));
}

Word MinuteOfTheHour(TDateTime v) noexcept { return MinuteOf(v); }
// Counts through the whole hour, 0..3599, where SecondOf restarts each minute: 10:02:05 gives 125.
Word SecondOfTheHour(TDateTime v) noexcept {
  return static_cast<Word>(MsIntoDay(v) % kMsPerHour / MSecsPerSec);
}
std::uint32_t MilliSecondOfTheHour(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoDay(v) % kMsPerHour);
}

Word SecondOfTheMinute(TDateTime v) noexcept { return SecondOf(v); }
std::uint32_t MilliSecondOfTheMinute(TDateTime v) noexcept {
  return static_cast<std::uint32_t>(MsIntoDay(v) % kMsPerMinute);
}

Word MilliSecondOfTheSecond(TDateTime v) noexcept { return MilliSecondOf(v); }

// ---- starts and ends -----------------------------------------------------------------------

TDateTime StartOfTheDay(TDateTime v) noexcept { return FromParts(Split(v).Day, 0); }
// The ends are the last millisecond inside the period, so a range built from them includes both
// bounds.
TDateTime EndOfTheDay(TDateTime v) noexcept { return FromParts(Split(v).Day, MSecsPerDay - 1); }
TDateTime StartOfTheWeek(TDateTime v) noexcept {
  return FromParts(StartOfWeekDay(Split(v).Day), 0);
}
TDateTime EndOfTheWeek(TDateTime v) noexcept {
  // Monday plus six days is the Sunday of the same week.
  return FromParts(StartOfWeekDay(Split(v).Day) + 6, MSecsPerDay - 1);
}
TDateTime StartOfTheMonth(TDateTime v) noexcept {
  TParts p = Split(v);
  return FromParts(DayNumber(p.Year, p.Month, 1), 0);
}
TDateTime EndOfTheMonth(TDateTime v) noexcept {
  TParts p = Split(v);
  Word days = DaysInAMonth(static_cast<Word>(p.Year), static_cast<Word>(p.Month));
  return FromParts(DayNumber(p.Year, p.Month, days), MSecsPerDay - 1);
}
TDateTime StartOfTheYear(TDateTime v) noexcept {
  return FromParts(DayNumber(Split(v).Year, 1, 1), 0);
}
TDateTime EndOfTheYear(TDateTime v) noexcept {
  return FromParts(DayNumber(Split(v).Year, 12, 31), MSecsPerDay - 1);
}
// The forms that take a year and month raise EConvertError on bad numbers, while those that take a
// TDateTime clamp and do not throw.
TDateTime StartOfAMonth(Word year, Word month) { return EncodeDate(year, month, 1); }
TDateTime EndOfAMonth(Word year, Word month) {
  // For a bad month the day count is 0 and day 1 stands in for it; EncodeDate then raises because
  // of the month.
  return EndOfTheDay(
      EncodeDate(year, month, DaysInAMonth(year, month) ? DaysInAMonth(year, month) : 1));
}
TDateTime StartOfAYear(Word year) { return EncodeDate(year, 1, 1); }
TDateTime EndOfAYear(Word year) { return EndOfTheDay(EncodeDate(year, 12, 31)); }

// ---- increments ----------------------------------------------------------------------------

TDateTime IncMilliSecond(TDateTime v, std::int64_t n) noexcept {
  // Adding on the continuous scale makes steps across day 0 come out right: -1.25 plus 18 hours is
  // -64800000 + 64800000 = 0, midnight of day 0. The sum is not clamped here, but the next
  // function that reads the value clamps it.
  return MsToDateTime(DateTimeToMs(v) + n);
}
TDateTime IncSecond(TDateTime v, std::int64_t n) noexcept {
  return IncMilliSecond(v, n * MSecsPerSec);
}
TDateTime IncMinute(TDateTime v, std::int64_t n) noexcept {
  return IncMilliSecond(v, n * kMsPerMinute);
}
TDateTime IncHour(TDateTime v, std::int64_t n) noexcept {
  return IncMilliSecond(v, n * kMsPerHour);
}
TDateTime IncDay(TDateTime v, std::int64_t n) noexcept {
  return IncMilliSecond(v, n * MSecsPerDay);
}
TDateTime IncWeek(TDateTime v, std::int64_t n) noexcept {
  return IncMilliSecond(v, n * 7 * MSecsPerDay);
}

// Works on a running count of months, then shortens the day to fit the target month. 2024-01-31
// plus 1 is 24289 months, giving year 2024, remainder 1, February, and day 29. Going back one
// month gives 29 January, so the step cannot always be undone.
TDateTime IncMonth(TDateTime v, int n) {
  TParts p = Split(v);
  std::int64_t months = static_cast<std::int64_t>(p.Year) * 12 + (p.Month - 1) + n;
  // A negative count is sent straight to year -1, which the next line rejects, so the % below sees
  // no negative number.
  std::int64_t year = months >= 0 ? months / 12 : -1;
  if (year < 1 || year > 9999) RaiseDateEncode();
  int month = static_cast<int>(months % 12) + 1;
  int days = DaysInAMonth(static_cast<Word>(year), static_cast<Word>(month));
  int day = p.DayOfMonth > days ? days : p.DayOfMonth;
  return FromParts(DayNumber(static_cast<int>(year), month, day), p.Time);
}

// Inherits the day rule of IncMonth: 2024-02-29 plus one year is 2025-02-28.
TDateTime IncYear(TDateTime v, int n) {
  // Beyond ±200 000 years every result is out of range anyway; the clamp keeps n·12 in an int.
  return IncMonth(v, std::clamp(n, -200000, 200000) * 12);
}

// ---- spans and comparison ------------------------------------------------------------------

std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b) noexcept {
  // The order of the arguments does not matter. The larger units divide this distance and drop the
  // rest, so they count elapsed units, not calendar boundaries: 23:00 to 01:00 is 0 days.
  std::int64_t d = DateTimeToMs(a) - DateTimeToMs(b);
  return d < 0 ? -d : d;
}
std::int64_t SecondsBetween(TDateTime a, TDateTime b) noexcept {
  return MilliSecondsBetween(a, b) / MSecsPerSec;
}
std::int64_t MinutesBetween(TDateTime a, TDateTime b) noexcept {
  return MilliSecondsBetween(a, b) / kMsPerMinute;
}
std::int64_t HoursBetween(TDateTime a, TDateTime b) noexcept {
  return MilliSecondsBetween(a, b) / kMsPerHour;
}
std::int64_t DaysBetween(TDateTime a, TDateTime b) noexcept {
  return MilliSecondsBetween(a, b) / MSecsPerDay;
}
std::int64_t WeeksBetween(TDateTime a, TDateTime b) noexcept { return DaysBetween(a, b) / 7; }
// Uses an average month, not the calendar: 1 February to 1 March 2023 is 28 days and gives 0.
std::int64_t MonthsBetween(TDateTime a, TDateTime b) noexcept {
  // 30.4375 days = 2 629 800 000 ms.
  return MilliSecondsBetween(a, b) / 2629800000LL;
}
// A plain year of 365 days is shorter than the average, so 2023-01-01 to 2024-01-01 gives 0.
std::int64_t YearsBetween(TDateTime a, TDateTime b) noexcept {
  // 365.25 days = 31 557 600 000 ms.
  return MilliSecondsBetween(a, b) / 31557600000LL;
}

namespace {
// Reduces the 64-bit difference to -1, 0 or 1 before it becomes an int, so a large distance cannot
// be cut to a wrong sign.
int Sign(std::int64_t d) noexcept { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
}  // namespace

// Values that round to the same millisecond are equal. Comparing the doubles directly would also
// misorder dates before day 0, where -1.25 is later than -1.0.
int CompareDateTime(TDateTime a, TDateTime b) noexcept {
  return Sign(DateTimeToMs(a) - DateTimeToMs(b));
}
int CompareDate(TDateTime a, TDateTime b) noexcept { return Sign(Split(a).Day - Split(b).Day); }
// Ignores the date, so 08:00 on two different days is equal.
int CompareTime(TDateTime a, TDateTime b) noexcept { return Sign(Split(a).Time - Split(b).Time); }
bool SameDateTime(TDateTime a, TDateTime b) noexcept { return CompareDateTime(a, b) == 0; }
bool SameDate(TDateTime a, TDateTime b) noexcept { return CompareDate(a, b) == 0; }
bool SameTime(TDateTime a, TDateTime b) noexcept { return CompareTime(a, b) == 0; }

// ---- Unix time -----------------------------------------------------------------------------

std::int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC) {
  TParts p = Split(value);
  // Rounds down to the whole second before day 0 too. UnixDateDelta * 86400 is the distance in
  // seconds between day 0 and the Unix epoch.
  if (inputIsUTC) return qx::internal::FloorDiv(p.Ms, MSecsPerSec) - UnixDateDelta * 86400;
  tm t{};
  t.tm_year = p.Year - 1900;
  t.tm_mon = p.Month - 1;
  t.tm_mday = p.DayOfMonth;
  t.tm_hour = static_cast<int>(p.Time / kMsPerHour);
  t.tm_min = static_cast<int>(p.Time / kMsPerMinute % 60);
  t.tm_sec = static_cast<int>(p.Time / MSecsPerSec % 60);
  // A negative tm_isdst makes mktime decide for itself whether daylight saving applies to this
  // local time.
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&t));
}

TDateTime UnixToDateTime(std::int64_t unixTime, bool returnUTC) {
  // The UTC path is arithmetic alone, with no time zone lookup. The local path below lets
  // localtime_r apply the zone and folds a leap second as Now does.
  if (returnUTC) return MsToDateTime((unixTime + UnixDateDelta * 86400) * MSecsPerSec);
  time_t secs = static_cast<time_t>(unixTime);
  tm t{};
  localtime_r(&secs, &t);
  return FromParts(
      DayNumber(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
      (t.tm_hour * 60 + t.tm_min) * kMsPerMinute + (t.tm_sec > 59 ? 59 : t.tm_sec) * MSecsPerSec);
}

}  // namespace qx
