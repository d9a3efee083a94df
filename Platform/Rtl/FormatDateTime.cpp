// FormatDateTime: a single pass over the pattern. Letters are grouped into runs of the same
// letter (in either case); the run's length selects the form. The settings' own patterns (c,
// ddddd, t, ...) are expanded in place, at most a few levels deep so a pattern that names itself
// cannot recurse without end.
#include "Platform/DateUtils.h"

#include "Platform/Format.h"

#include <cstring>


namespace qx {

namespace {

// Turns a date and time into text under the control of a letter pattern. FormatDateTime decodes
// the value once into TFields, and TDateFormatter walks the pattern and appends to the output,
// calling itself for the patterns kept in the settings. Nested calls share the fields, settings
// and output, but each has its own position, its own choice of 12 or 24 hours and its own memory
// of a preceding hour. The short functions at the end are fixed patterns run with the global
// settings.
constexpr int kMaxNesting = 3;

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The word must be given in lower case, since only the text is folded. The position i must not lie
// beyond the end of s, or the unsigned subtraction would wrap around.
bool StartsWithNoCase(std::string_view s, std::size_t i, const char* word) noexcept {
  std::size_t n = std::strlen(word);
  if (s.size() - i < n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (Lower(s[i + k]) != word[k]) return false;
  return true;
}

// Whether the pattern asks for a 12-hour clock (am/pm, a/p or ampm outside quotes).
bool UsesTwelveHours(std::string_view f) noexcept {
  for (std::size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '\'' || c == '"') {
      std::size_t close = f.find(c, i + 1);
      // An unclosed quote makes the rest of the pattern literal, so no marker can follow.
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (Lower(c) == 'a' &&
               (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") ||
                StartsWithNoCase(f, i, "ampm"))) {
      return true;
    }
  }
  return false;
}

// The value split into its parts, so that nested patterns need not decode it again. Midnight is
// true when the time of day is zero to the millisecond.
struct TFields {
  Word Year, Month, Day, Hour, Minute, Second, MilliSecond, DayOfWeek;
  bool Midnight;
};

void AppendNumber(std::string& out, unsigned v, int minDigits) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  // minDigits only pads and does not cut: 5 with a minimum of 2 gives "05", while 123 with a
  // minimum of 1 stays "123".
  for (int i = n; i < minDigits; ++i) out += '0';
  while (n) out += buf[--n];
}

class TDateFormatter {
 public:
  TDateFormatter(std::string& out, const TFields& f, const TFormatSettings& fs)
      : FOut(out), FFields(f), FSettings(fs) {}

  void Run(std::string_view pattern, int depth) {
    // The caller's pattern runs at depth 0 and expansions at 1 to 3; anything deeper adds no text.
    if (depth > kMaxNesting) return;
    if (pattern.empty()) pattern = "c";
    // The whole pattern is searched beforehand because the am/pm marker usually follows the hour
    // it affects. A nested pattern is searched by itself, so a marker outside it does not change
    // its hours.
    const bool twelve = UsesTwelveHours(pattern);
    bool afterHour = false;  // the last letter run was an hour, so m means minutes
    std::size_t i = 0;
    while (i < pattern.size()) {
      const char c = pattern[i];
      const char lc = Lower(c);
      std::size_t run = 1;
      // Only letters are grouped. Each '/' or ':' is handled singly, so "//" writes two
      // separators.
      if (lc >= 'a' && lc <= 'z')
        while (i + run < pattern.size() && Lower(pattern[i + run]) == lc) ++run;
      switch (lc) {
        case '\'':
        case '"': {
          std::size_t close = pattern.find(c, i + 1);
          // Without a closing quote the rest of the pattern is copied, and i then moves past the
          // end and stops the loop.
          if (close == std::string_view::npos) close = pattern.size();
          FOut.append(pattern.substr(i + 1, close - i - 1));
          i = close + 1;
          continue;
        }
        case '/': FOut += FSettings.DateSeparator; break;
        case ':': FOut += FSettings.TimeSeparator; break;
        case 'c':
          Run(FSettings.ShortDateFormat, depth + 1);
          // At exactly midnight the time is left out together with the blank before it, so "c"
          // shows the date alone.
          if (!FFields.Midnight) {
            FOut += ' ';
            Run(FSettings.LongTimeFormat, depth + 1);
          }
          afterHour = false;
          break;
        case 'd':
          if (run <= 2)
            AppendNumber(FOut, FFields.Day, static_cast<int>(run));
          else if (run == 3)
            FOut += FSettings.ShortDayNames[FFields.DayOfWeek - 1];
          else if (run == 4)
            FOut += FSettings.LongDayNames[FFields.DayOfWeek - 1];
          else
            Run(run == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat, depth + 1);
          afterHour = false;
          break;
        case 'm':
          // Separators and quoted text leave afterHour as it is, so the mm in "hh:mm" is the
          // minute. Any m run clears it, and in "hh:mm mm" the second one is the month.
          if (run <= 2 && afterHour)
            AppendNumber(FOut, FFields.Minute, static_cast<int>(run));
          else if (run <= 2)
            AppendNumber(FOut, FFields.Month, static_cast<int>(run));
          else if (run == 3)
            FOut += FSettings.ShortMonthNames[FFields.Month - 1];
          else
            FOut += FSettings.LongMonthNames[FFields.Month - 1];
          afterHour = false;
          break;
        case 'y':
          if (run <= 2)
            AppendNumber(FOut, FFields.Year % 100u, 2);
          else
            AppendNumber(FOut, FFields.Year, 4);
          afterHour = false;
          break;
        case 'h': {
          unsigned h = FFields.Hour;
          // On a 12-hour clock hours 0 and 12 both show as 12, and 13 shows as 1.
          if (twelve) h = h % 12 == 0 ? 12 : h % 12;
          AppendNumber(FOut, h, run >= 2 ? 2 : 1);
          afterHour = true;
          break;
        }
        case 'n':
          AppendNumber(FOut, FFields.Minute, run >= 2 ? 2 : 1);
          afterHour = false;
          break;
        case 's':
          AppendNumber(FOut, FFields.Second, run >= 2 ? 2 : 1);
          afterHour = false;
          break;
        case 'z':
          // One or two letters write the milliseconds unpadded, and three or more pad to three
          // digits: 7 becomes "7" or "007".
          AppendNumber(FOut, FFields.MilliSecond, run >= 3 ? 3 : 1);
          afterHour = false;
          break;
        case 't':
          Run(run == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, depth + 1);
          afterHour = false;
          break;
        case 'a': {
          const bool pm = FFields.Hour >= 12;
          if (StartsWithNoCase(pattern, i, "am/pm")) {
            // The marker is copied from the pattern and keeps its case: at 15 hours "AM/PM" gives
            // "PM" and "am/pm" gives "pm". The letter run covered just the 'a', so run is set to
            // the marker's full length.
            FOut.append(pattern.substr(pm ? i + 3 : i, 2));
            run = 5;
          } else if (StartsWithNoCase(pattern, i, "a/p")) {
            FOut += pattern[pm ? i + 2 : i];
            run = 3;
          } else if (StartsWithNoCase(pattern, i, "ampm")) {
            // Unlike the two forms above, ampm takes its text from the settings.
            FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
            run = 4;
          } else {
            // An 'a' that starts no marker is plain text, and afterHour keeps its value.
            FOut.append(pattern.substr(i, run));
            break;
          }
          afterHour = false;
          break;
        }
        default: FOut.append(pattern.substr(i, run)); break;
      }
      i += run;
    }
  }

 private:
  std::string& FOut;
  const TFields& FFields;
  const TFormatSettings& FSettings;
};

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  TFields f;
  DecodeDateTime(value, f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MilliSecond);
  f.DayOfWeek = DayOfWeek(value);
  // DecodeDateTime does not supply this flag, so it is derived separately from the same value.
  f.Midnight = MilliSecondOfTheDay(value) == 0;
  std::string out;
  out.reserve(format.size() + 16);
  TDateFormatter(out, f, settings).Run(format, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings);
}

// These go through the pattern letters: "c" is the short date plus the long time unless it is
// midnight, "ddddd" the short date, and "tt" the long time, which is written even at midnight.
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }
std::string DateToStr(TDateTime value) { return FormatDateTime("ddddd", value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime("tt", value); }

}  // namespace qx
