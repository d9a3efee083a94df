// Format: printf-style formatting of a constant array of mixed values (TVarRec), with the
// run-time library's grammar and its format settings.
//
// A specifier reads  %[index:][-][width][.precision]type  and "%%" is a literal percent:
//   index      zero-based argument number; later unnumbered specifiers continue after it
//   -          left-justify within the width (pad on the right)
//   width      minimum field width, padded with spaces (there is no zero-pad flag)
//   precision  d u x: minimum digits (zero-filled); e g: significant digits (default 15);
//              f n: digits after the point (default 2); m: likewise (default CurrencyDecimals);
//              s: maximum length
//   type       d u x (integers, Int64); e f g n m (floats, Currency); s (strings, characters,
//              character pointers, wide and short strings, Variants); p (pointers)
// Any of index, width and precision may be "*": the next argument, an integer, supplies it (a
// negative width left-justifies, a negative precision counts as none). Type letters are
// case-insensitive; x gives upper-case hex, 8 digits for 32-bit arguments and up to 16 for Int64.
// Values are not converted between kinds: an integer for %f, a float for %d or a number for %s
// raises EConvertError "Format '%d' invalid or incompatible with argument", naming the offending
// specifier only; running out of arguments raises EConvertError "No argument for format '%d'".
//
// Formatting allocates nothing but the result, except to convert wide strings and Variants for
// %s. All functions may be called from any thread; those without a TFormatSettings argument read
// the global FormatSettings, which must not be changed while other threads format.
#pragma once

#include "Platform/VarRec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace qx {

// Locale-dependent conventions of number and date-time text. The defaults are fixed, not taken
// from the C locale: '.' and ',' separators, "$1,234.50" and "($1,234.50)" for money, US English
// month and day names.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string CurrencyString = "$";
  // Placement of CurrencyString around a positive amount: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  std::uint8_t CurrencyFormat = 0;
  // Layout of a negative amount, 0..15: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$",
  // 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
  // 14 "($ 1)", 15 "(1 $)".
  std::uint8_t NegCurrFormat = 0;
  std::uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Patterns of FormatDateTime's ddddd, dddddd, t and tt (and c, which is ddddd tt).
  std::string ShortDateFormat = "m/d/yyyy";
  std::string LongDateFormat = "mmmm d, yyyy";
  std::string ShortTimeFormat = "h:nn AMPM";
  std::string LongTimeFormat = "h:nn:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  // Month names, January first; day names, Sunday first.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
};

// The process-wide settings used by the calls that take none. Constant-initialised, so usable
// from any start-up code.
extern TFormatSettings FormatSettings;

// Formats `args` by `format` (grammar above). Raises EConvertError for a bad or mismatched
// specifier. The arguments are read only during the call.
std::string Format(const std::string& format, std::initializer_list<TVarRec> args);
std::string Format(const std::string& format, const TVarRec* args, std::size_t count);
std::string Format(const std::string& format, const TVarRecArray& args);
std::string Format(const std::string& format, std::initializer_list<TVarRec> args,
                   const TFormatSettings& settings);
std::string Format(const std::string& format, const TVarRec* args, std::size_t count,
                   const TFormatSettings& settings);

// Format into an existing string, replacing its contents (and reusing its capacity).
void FmtStr(std::string& result, const std::string& format, std::initializer_list<TVarRec> args);
void FmtStr(std::string& result, const std::string& format, const TVarRec* args, std::size_t count,
            const TFormatSettings& settings = FormatSettings);

}  // namespace qx
