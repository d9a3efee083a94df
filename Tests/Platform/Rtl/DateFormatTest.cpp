/*
 * Checks how date patterns turn into text, mostly through tables of pattern and expected result
 * that run against one moment. The cases cover the context rule for m, the switch to a 12-hour
 * clock, quoted text, dates before day zero and rounding to the millisecond. Separators, names and
 * the composite patterns come from a settings object, which one test replaces with its own copy so
 * that the shared defaults stay unchanged.
 */
#include "Platform/DateUtils.h"

#include "Platform/Format.h"

#include <gtest/gtest.h>

#include <string>

using namespace qx;

namespace {

struct Row {
  const char* Pattern;
  const char* Expected;
};

void ExpectRows(TDateTime v, std::initializer_list<Row> rows,
                const TFormatSettings& fs = FormatSettings) {
  // The pattern is added to a failure because all rows share this one line.
  for (const Row& r : rows) EXPECT_EQ(FormatDateTime(r.Pattern, v, fs), r.Expected) << r.Pattern;
}

TEST(FormatDateTime, Patterns) {
  // Tuesday 2 January 2024, 09:05:03.007.
  ExpectRows(EncodeDateTime(2024, 1, 2, 9, 5, 3, 7),
             {
                 {"hh:nn:ss.zzz", "09:05:03.007"},
                 {"hh:mm:ss.zzz", "09:05:03.007"},  // m right after an hour means minutes
                 {"h:m:s.z", "9:5:3.7"},
                 {"ddd dd mmm", "Tue 02 Jan"},
                 {"dddd, mmmm d, yyyy", "Tuesday, January 2, 2024"},
                 {"d/m/yy", "2/1/24"},
                 {"yyyy-mm-dd", "2024-01-02"},
                 {"mm/dd hh:mm", "01/02 09:05"},
                 {"hh mm", "09 05"},
                 {"hh nn mm", "09 05 01"},  // a minute between resets the hour context
                 {"YYYY-MM-DD HH:NN", "2024-01-02 09:05"},
                 {"h am/pm", "9 am"},
                 {"h AM/PM", "9 AM"},
                 {"h a/p", "9 a"},
                 {"h ampm", "9 AM"},
                 {"c", "1/2/2024 9:05:03 AM"},
                 {"", "1/2/2024 9:05:03 AM"},
                 {"ddddd", "1/2/2024"},
                 {"dddddd", "January 2, 2024"},
                 {"t", "9:05 AM"},
                 {"tt", "9:05:03 AM"},
                 {"'hh' hh", "hh 09"},
                 {"\"d: \"d", "d: 2"},
                 {"'unclosed", "unclosed"},
                 {"x#, q", "x#, q"},
                 {"yyy", "2024"},
                 {"zz", "7"},
             });
}

TEST(FormatDateTime, TwelveHourClock) {
  struct TimeRow {
    int H, N;
    const char* Expected;
  };
  // Hour 0 and hour 12 both read as 12 and differ only in the marker, while 21 becomes 21 - 12 =
  // 9, padded by hh.
  for (const TimeRow& r : {TimeRow{0, 15, "12:15 AM"}, TimeRow{11, 59, "11:59 AM"},
                           TimeRow{12, 0, "12:00 PM"}, TimeRow{21, 30, "09:30 PM"}}) {
    const TDateTime v =
        EncodeDateTime(2024, 1, 2, static_cast<Word>(r.H), static_cast<Word>(r.N), 0, 0);
    EXPECT_EQ(FormatDateTime("hh:nn AM/PM", v), r.Expected);
  }
  const TDateTime evening = EncodeDateTime(2024, 1, 2, 21, 30, 0, 0);
  // A marker anywhere in the pattern switches the hours before it too: 21 gives 9 with am/pm, but
  // 21 without. The output copies the letter case of the marker, and a/p yields a single letter.
  ExpectRows(evening,
             {{"h:nn am/pm", "9:30 pm"}, {"hh:nn", "21:30"}, {"hA/P", "9P"}, {"Am/Pm", "Pm"}});
}

TEST(FormatDateTime, EdgeValues) {
  // The time is left out of c at exactly midnight.
  ExpectRows(EncodeDate(2024, 1, 2), {{"c", "1/2/2024"}});
  // The whole part, -1, picks 29 December and the fraction 0.25 counts forward from its midnight,
  // which gives 06:00.
  ExpectRows(-1.25, {{"yyyy-mm-dd hh:nn ddd", "1899-12-29 06:00 Fri"}});
  ExpectRows(EncodeDate(1, 1, 1), {{"yyyy yy", "0001 01"}});
  // Rounded to the millisecond before being split.
  const TDateTime almost = EncodeDate(2023, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay;
  // The moment is 0.4 ms before midnight, so rounding has to carry through every field up to the
  // year.
  ExpectRows(almost, {{"yyyy-mm-dd hh:nn:ss.zzz", "2024-01-01 00:00:00.000"}});
}

TEST(FormatDateTime, SettingsAreHonoured) {
  TFormatSettings fs;
  fs.DateSeparator = '.';
  fs.TimeSeparator = '-';
  // Month names start at index 0 with January, and day names start at 0 with Sunday, so index 2
  // below is Tuesday.
  fs.ShortMonthNames[0] = "Jan.";
  fs.LongDayNames[2] = "Dienstag";
  fs.TimeAMString = "vorm.";
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  const TDateTime v = EncodeDateTime(2024, 1, 2, 9, 5, 3, 7);
  // In a pattern, / and : stand for the configured separators, hence 02.01.2024 and 09-05. The c
  // pattern joins ShortDateFormat and LongTimeFormat with a space, and ampm takes its text from
  // the settings.
  ExpectRows(v,
             {
                 {"dd/mm/yyyy hh:nn", "02.01.2024 09-05"},
                 {"mmm dddd", "Jan. Dienstag"},
                 {"h ampm", "9 vorm."},
                 {"c", "02.01.2024 09-05-03"},
             },
             fs);
  // A settings pattern that names itself ends instead of recursing.
  fs.ShortDateFormat = "c";
  // Only an end with some text is required here; what the text looks like is left open.
  EXPECT_FALSE(FormatDateTime("c", v, fs).empty());
}

TEST(FormatDateTime, ConversionHelpers) {
  const TDateTime v = EncodeDateTime(2024, 12, 24, 18, 0, 0, 0);
  EXPECT_EQ(DateTimeToStr(v), "12/24/2024 6:00:00 PM");
  EXPECT_EQ(DateToStr(v), "12/24/2024");
  EXPECT_EQ(TimeToStr(v), "6:00:00 PM");
}

}  // namespace
