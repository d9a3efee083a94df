/*
 * Checks the formatter through tables: each row holds a format string, its arguments and the exact
 * text expected. ExpectRows runs the rows that must succeed, while the error test has a loop of
 * its own that compares the exception message. The tables are grouped by argument kind, then by
 * indexes and stars, settings and errors. Rows that don't pass settings use the global
 * FormatSettings, so their separators and currency signs depend on its values. The last test
 * checks that the ways of calling Format agree and that FmtStr can write over its own format
 * string.
 */
#include "Platform/Format.h"

#include "Platform/SysUtils.h"
#include "Platform/Variant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace qx;

namespace {

struct FormatRow {
  const char* Fmt;
  TVarRecArray Args;
  std::string Expected;
};

// Strings referred to by the tables; they must outlive the records.
const std::string kAnsi = "ansi";
// Wide text is UTF-16 here and must come out of Format as UTF-8.
const std::u16string kWide = u"w\u00e9de";
const TShortString kShort("short");
const Variant kVariant(std::string("var"));
const Variant kNumberVariant(12);

// Calls the overload that takes a pointer and a count. An exception is recorded as a failure of
// its row and the loop goes on, so one bad row does not hide the rest.
void ExpectRows(const std::vector<FormatRow>& rows, const TFormatSettings& fs = FormatSettings) {
  for (const FormatRow& r : rows) {
    try {
      EXPECT_EQ(Format(r.Fmt, r.Args.data(), r.Args.size(), fs), r.Expected) << "format " << r.Fmt;
    } catch (const Exception& e) {
      ADD_FAILURE() << "format " << r.Fmt << " raised " << e.Message();
    }
  }
}

// Precision is a minimum number of digits and leaves the sign out: -5 with %.3d gives "-005". The
// argument's own width decides how negatives look in %u and %x: a 32-bit -2 becomes 4294967296 - 2
// = 4294967294, while a 64-bit -1 fills 16 hex digits.
TEST(Format, Integers) {
  ExpectRows({
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%d", {INT32_MIN}, "-2147483648"},
      {"%d", {std::int64_t{1} << 40}, "1099511627776"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"%.3d", {99}, "099"},
      {"%.3d", {-5}, "-005"},
      {"%.1d", {1234}, "1234"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%05d", {42}, "   42"},  // no zero-pad flag: 0 starts the width
      {"%2d", {12345}, "12345"},
      {"%u", {-2}, "4294967294"},
      {"%u", {std::int64_t{-1}}, "18446744073709551615"},
      {"%x", {255}, "FF"},
      {"%X", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {std::int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%x", {std::int64_t{0x1234567890}}, "1234567890"},
      {"%D/%U", {7, 8u}, "7/8"},
  });
}

TEST(Format, Floats) {
  ExpectRows({
      {"%e", {-2.22}, "-2.22000000000000E+000"},
      {"%1.1e", {12.0}, "1.2E+001"},
      {"%.3e", {0.0}, "0.00E+000"},
      {"%.3e", {123456.0}, "1.23E+005"},
      {"%.3e", {9.9999}, "1.00E+001"},
      {"%.2e", {1e-10}, "1.0E-010"},
      {"%e", {1e300}, "1.00000000000000E+300"},
      {"%f", {12.0}, "12.00"},
      {"%f", {123.456}, "123.46"},
      {"%.0f", {2.5}, "3"},  // halves go away from zero
      {"%.2f", {0.125}, "0.13"},
      {"%.1f", {-0.05}, "-0.1"},
      {"%.2f", {-0.001}, "0.00"},  // no sign on a value rounded to zero
      {"%.0f", {0.4}, "0"},
      {"%.0f", {0.5}, "1"},
      {"%.2f", {99.999}, "100.00"},
      {"%f", {1e20}, "100000000000000000000.00"},
      {"%.3f", {1.0L / 3}, "0.333"},
      {"%f", {1.5f}, "1.50"},
      {"%g", {1234.5}, "1234.5"},
      {"%g", {0.0}, "0"},
      {"%g", {-1.5}, "-1.5"},
      {"%g", {0.1 + 0.2}, "0.3"},
      {"%g", {0.00001}, "0.00001"},
      {"%g", {0.000001}, "1E-6"},
      {"%g", {123456789012345.0}, "123456789012345"},
      {"%g", {1e15}, "1E15"},
      {"%.3g", {1234.5}, "1.23E3"},
      {"%.18g", {1.0L / 3}, "0.333333333333333333"},  // 18 digits of the 80-bit value
      {"%.18g", {0.1}, "0.100000000000000006"},       // and of the double it came from
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%n", {-1234.5}, "-1,234.50"},
      {"%n", {12.0}, "12.00"},
      {"%.0n", {999.5}, "1,000"},
      {"%m", {1234.5}, "$1,234.50"},
      {"%m", {-1234.5}, "($1,234.50)"},
      {"%.0m", {5.0}, "$5"},
      {"%m", {-0.001}, "$0.00"},
      {"%f|%e|%g", {1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0}, "INF|-INF|NAN"},
      {"%10.2f|%-10.2f|", {3.14159, 3.14159}, "      3.14|3.14      |"},
  });
}

// The raw value counts ten-thousandths, so 12345 is 1.2345: two decimals give 1.23, and three
// round the half away from zero to 1.235. The INT64_MAX row has 19 significant digits, more than a
// double can hold, so a detour through double would show there.
TEST(Format, CurrencyIsExact) {
  ExpectRows({
      {"%f", {Currency::FromRaw(12345)}, "1.23"},
      {"%.3f", {Currency::FromRaw(12345)}, "1.235"},
      {"%.4f", {Currency::FromRaw(-1)}, "-0.0001"},
      {"%m", {Currency::FromRaw(-12345000)}, "($1,234.50)"},
      {"%.4n", {Currency::FromRaw(INT64_MAX)}, "922,337,203,685,477.5807"},
      {"%g", {Currency::FromRaw(25000)}, "2.5"},
      {"%e", {Currency::FromRaw(10000)}, "1.00000000000000E+000"},
  });
}

TEST(Format, StringsCharactersAndPointers) {
  // The variable gives the null its type: as a const char* it prints as empty text, whereas a bare
  // nullptr is a pointer and prints as zeros with %p.
  const char* nullText = nullptr;
  // String precision counts bytes. The accented letter takes two, so %.1s drops it whole, and %.2s
  // keeps only the "a" of the three-byte text.
  ExpectRows({
      {"%s", {"abc"}, "abc"},
      {"%s", {nullText}, ""},
      {"%s|%s|%s", {kAnsi, kShort, 'c'}, "ansi|short|c"},
      {"%s|%s|%s", {kWide, u"pw", u'\u00e9'}, "w\u00e9de|pw|\u00e9"},
      {"%s|%.2s", {kVariant, kNumberVariant}, "var|12"},
      {"%.2s", {"12345"}, "12"},
      {"%.1s|%.2s", {"\u00e9", "a\u00e9"}, "|a"},  // never cut inside a UTF-8 sequence
      {"%5s|%-5s|", {"ab", "ab"}, "   ab|ab   |"},
      {"%S", {"x"}, "x"},
      {"%p", {nullptr}, "0000000000000000"},
      {"%p", {reinterpret_cast<void*>(0xABCDEF)}, "0000000000ABCDEF"},
      {"%%|100%%", {}, "%|100%"},
      {"no specifiers", {}, "no specifiers"},
      {"", {}, ""},
  });
}

// An explicit index also moves the position for what follows: after %0:d the next plain %d takes
// argument 1, hence "10 20 10 20". A star takes its number from the list before the value: {5, 42}
// means width 5, value 42. A negative width aligns left, a precision of -1 means the default, and
// a star before the colon supplies the index.
TEST(Format, IndexAndStar) {
  ExpectRows({
      {"%1:s-%0:s", {"a", "b"}, "b-a"},
      {"%1:d%0:d", {7, 8}, "87"},
      {"%d %d %0:d %d", {10, 20}, "10 20 10 20"},
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {5, 42}, "42   |"},
      {"%*d|", {-5, 42}, "42   |"},
      {"%.*f", {3, 2.5}, "2.500"},
      {"%.*d", {4, 7}, "0007"},
      {"%.*f", {-1, 2.5}, "2.50"},
      {"%*.*f", {8, 2, 3.14159}, "    3.14"},
      {"%*:d", {1, 5}, "5"},
      {"%*d", {std::int64_t{3}, 1}, "  1"},
  });
}

TEST(Format, SettingsAreHonoured) {
  // A local copy is changed, so the global settings that the other tests rely on stay as they are.
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "EUR";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  // Applies to %m alone: 1234.56 becomes 1.234,6 there, while %n in the same table still prints
  // two decimals.
  fs.CurrencyDecimals = 1;
  ExpectRows(
      {
          {"%m", {1234.56}, "1.234,6 EUR"},
          {"%m", {-1234.56}, "-1.234,6 EUR"},
          {"%n|%f|%g|%.3e", {1234.5, 1.5, 0.25, 2.0}, "1.234,50|1,50|0,25|2,00E+000"},
      },
      fs);
}

TEST(Format, ErrorsNameTheOffendingSpecifier) {
  struct Row {
    const char* Fmt;
    TVarRecArray Args;
    // Null marks a row that must format without an exception.
    const char* Message;
  };
  // The message quotes just the failing specifier, without the text around it. Argument types are
  // strict: %f refuses an integer and %d refuses a Variant even if it holds a number. In the last
  // row the star uses up the 5 as width, which leaves no argument for the value.
  const std::vector<Row> rows = {
      {"Count: %d items", {"x"}, "Format '%d' invalid or incompatible with argument"},
      {"%f", {1}, "Format '%f' invalid or incompatible with argument"},
      {"%5.2d", {1.5}, "Format '%5.2d' invalid or incompatible with argument"},
      {"%x", {true}, "Format '%x' invalid or incompatible with argument"},
      {"%s", {1}, "Format '%s' invalid or incompatible with argument"},
      {"%s", {true}, "Format '%s' invalid or incompatible with argument"},
      {"%d", {kNumberVariant}, "Format '%d' invalid or incompatible with argument"},
      {"%p", {1}, "Format '%p' invalid or incompatible with argument"},
      {"%m", {Currency::FromRaw(1)}, nullptr},
      {"%k", {1}, "Format '%k' invalid or incompatible with argument"},
      {"abc %", {}, "Format '%' invalid or incompatible with argument"},
      {"%5", {1}, "Format '%5' invalid or incompatible with argument"},
      {"%1:", {1}, "Format '%1:' invalid or incompatible with argument"},
      {"%*d", {"x", 1}, "Format '%*d' invalid or incompatible with argument"},
      {"%99999999999d", {1}, "Format '%99999999999d' invalid or incompatible with argument"},
      {"%d", {}, "No argument for format '%d'"},
      {"%d %5.2f", {1}, "No argument for format '%5.2f'"},
      {"%2:d", {1, 2}, "No argument for format '%2:d'"},
      {"%*d", {5}, "No argument for format '%*d'"},
  };
  for (const Row& r : rows) {
    if (!r.Message) {
      EXPECT_NO_THROW(Format(r.Fmt, r.Args)) << r.Fmt;
      continue;
    }
    try {
      std::string s = Format(r.Fmt, r.Args);
      ADD_FAILURE() << r.Fmt << " gave " << s;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), r.Message) << r.Fmt;
    }
  }
}

TEST(Format, OverloadsAgreeAndFmtStrReusesTheResult) {
  std::string name = "pool";
  EXPECT_EQ(Format("%d: %s", {3, name}), "3: pool");
  TVarRecArray args{3, name};
  EXPECT_EQ(Format("%d: %s", args), "3: pool");
  std::string out = "old contents";
  FmtStr(out, "%s=%d", {name, 4});
  EXPECT_EQ(out, "pool=4");
  // The same string is format and destination, so the result must be complete before the old text
  // is overwritten: "%d%%" with 50 gives "50%".
  std::string self = "%d%%";
  FmtStr(self, self, {50});
  EXPECT_EQ(self, "50%");
  // The exception constructor formats its message too.
  EXPECT_EQ(EConvertError("%s #%d", {"item", 2}).Message(), "item #2");
}

}  // namespace
