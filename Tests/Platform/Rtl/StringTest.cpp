/*
 * Checks the text helpers: numbers to and from text, comparison, trimming and quoting,
 * identifiers, replacement and file names. Most tests compare single calls; those with many edge
 * cases loop over a table and print the input when a row fails. The functions work on bytes: case
 * folding and blanks cover ASCII only, and the bytes of other characters pass through unchanged.
 * The tests share no state, so they can run in any order.
 */
#include "Platform/StrUtils.h"

#include "Platform/Format.h"
#include "Platform/SysUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

using namespace qx;

namespace {

TEST(StringHelpers, IntegerText) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  // The value lies above INT32_MAX; read as a signed 32-bit number it would print as -294967296.
  EXPECT_EQ(IntToStr(4000000000u), "4000000000");
  EXPECT_EQ(IntToStr(std::int16_t{-7}), "-7");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
  // The digit count is a minimum and does not cut: 0x1234 with 2 still gives four digits. For -1
  // the argument's type sets the length, 8 digits for 32 bits and 16 for 64.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x1234, 2), "1234");
  EXPECT_EQ(IntToHex(-1, 1), "FFFFFFFF");
  EXPECT_EQ(IntToHex(std::int64_t{-1}, 1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

TEST(StringHelpers, IntegerParsing) {
  // One text is parsed at both widths. A value field is compared only if its Ok flag is true; the
  // zeros in failing rows are fillers.
  struct Row {
    const char* Text;
    bool Ok32;
    std::int32_t Value32;
    bool Ok64;
    std::int64_t Value64;
  };
  // Decimal text must fit the signed range, but hex may use all 32 bits: 2147483648 is refused as
  // a 32-bit number while $FFFFFFFF is taken as -1. At 64 bits the same text is 4294967295. Blanks
  // are skipped in front but refused at the end.
  const Row rows[] = {
      {"0", true, 0, true, 0},
      {"42", true, 42, true, 42},
      {"  -17", true, -17, true, -17},
      {"+5", true, 5, true, 5},
      {"2147483647", true, INT32_MAX, true, INT32_MAX},
      {"-2147483648", true, INT32_MIN, true, INT32_MIN},
      {"2147483648", false, 0, true, 2147483648LL},
      {"-9223372036854775808", false, 0, true, INT64_MIN},
      {"9223372036854775808", false, 0, false, 0},
      {"$FF", true, 255, true, 255},
      {"0x1f", true, 31, true, 31},
      {"-$10", true, -16, true, -16},
      {"$FFFFFFFF", true, -1, true, 0xFFFFFFFFLL},
      {"$100000000", false, 0, true, 0x100000000LL},
      {"", false, 0, false, 0},
      {"   ", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"$", false, 0, false, 0},
      {"12 ", false, 0, false, 0},
      {"1.5", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"12a", false, 0, false, 0},
  };
  for (const Row& r : rows) {
    // No row expects 12345, so an output that a successful call forgot to set would be noticed.
    std::int32_t v32 = 12345;
    std::int64_t v64 = 12345;
    EXPECT_EQ(TryStrToInt(r.Text, v32), r.Ok32) << r.Text;
    EXPECT_EQ(TryStrToInt64(r.Text, v64), r.Ok64) << r.Text;
    if (r.Ok32) {
      EXPECT_EQ(v32, r.Value32) << r.Text;
    }
    if (r.Ok64) {
      EXPECT_EQ(v64, r.Value64) << r.Text;
    }
    // No valid row has the value -99, so getting it back means that the default was used.
    EXPECT_EQ(StrToIntDef(r.Text, -99), r.Ok32 ? r.Value32 : -99) << r.Text;
    EXPECT_EQ(StrToInt64Def(r.Text, -99), r.Ok64 ? r.Value64 : -99) << r.Text;
  }
  try {
    StrToInt("12x");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "''12x'' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

// Text is limited to 15 significant digits, so 2/3 ends in a rounded 7 and 0.1 shows no binary
// remainder. Negative zero loses its sign.
TEST(StringHelpers, FloatText) {
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(-0.0), "0");
  EXPECT_EQ(FloatToStr(100.0), "100");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
  EXPECT_EQ(FloatToStr(2.0 / 3), "0.666666666666667");
  EXPECT_EQ(FloatToStr(0.0 / 0.0), "NAN");
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(2.25, fs), "2,25");
}

TEST(StringHelpers, Comparison) {
  EXPECT_TRUE(SameText("QxThreads", "qxTHREADS"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_FALSE(SameText("\u00e9", "\u00c9"));  // ASCII folding only
  // Only the sign of a comparison result is tested, apart from equality, which must be 0.
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("abc", "abd"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  // Folded to one case the first two letters match, so the shorter text sorts first.
  EXPECT_LT(CompareText("ab", "ABC"), 0);
  // '_' sorts after the letters once they are folded to upper case.
  EXPECT_GT(CompareText("_", "a"), 0);
  // CompareStr goes by byte value: "B" is 0x42 and "a" is 0x61, so the capital comes first, the
  // opposite of the CompareText result for "b" and "A".
  EXPECT_LT(CompareStr("B", "a"), 0);
  EXPECT_GT(CompareStr("abc", "ab"), 0);
  EXPECT_EQ(CompareStr("x", "x"), 0);
  EXPECT_TRUE(SameStr("x", "x"));
  EXPECT_EQ(UpperCase("mixed Case 1\u00e9"), "MIXED CASE 1\u00e9");
  EXPECT_EQ(LowerCase("MIXED Case 1"), "mixed case 1");
}

TEST(StringHelpers, TrimmingAndQuoting) {
  // Tabs and line ends count as blanks at both ends; the blank between the words stays.
  EXPECT_EQ(Trim(" \t ab c \r\n"), "ab c");
  EXPECT_EQ(TrimLeft("  ab  "), "ab  ");
  EXPECT_EQ(TrimRight("  ab  "), "  ab");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\u00a0x"), "\u00a0x");  // bytes of a multi-byte character are not blanks
  // The quote character inside the text is doubled, so the end of the quoted text can be told
  // apart from its content. An empty text still gets its two quotes.
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("say \"hi\"", '"'), "\"say \"\"hi\"\"\"");
}

TEST(StringHelpers, Identifiers) {
  struct Row {
    const char* Text;
    bool Plain;
    bool Dotted;
  };
  // With dots allowed, each part between them must be an identifier by itself: "a.1b" fails
  // because its second part starts with a digit, and "a..b" because its middle part is empty.
  // Letters outside ASCII are refused in both modes.
  const Row rows[] = {
      {"Pool1", true, true},  {"_x", true, true},
      {"a_b_9", true, true},  {"1abc", false, false},
      {"", false, false},     {"a b", false, false},
      {"a-b", false, false},  {"Form1.Pool", false, true},
      {"a.b.c", false, true}, {"a..b", false, false},
      {".a", false, false},   {"a.", false, false},
      {"a.1b", false, false}, {"\u00e9t\u00e9", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsValidIdent(r.Text), r.Plain) << r.Text;
    EXPECT_EQ(IsValidIdent(r.Text, true), r.Dotted) << r.Text;
  }
}

TEST(StringHelpers, Replace) {
  struct Row {
    const char* S;
    const char* Old;
    const char* New;
    TReplaceFlags Flags;
    const char* Expected;
  };
  // Empty flags mean one replacement, matching case. The search goes on after the matched text, so
  // matches don't overlap: "aaaa" holds two of "aa" and gives "bb". An empty search text matches
  // nowhere and leaves the string as it was.
  const Row rows[] = {
      {"a-b-c", "-", "+", {}, "a+b-c"},
      {"a-b-c", "-", "+", {rfReplaceAll}, "a+b+c"},
      {"Abc abc ABC", "abc", "x", {rfReplaceAll}, "Abc x ABC"},
      {"Abc abc ABC", "abc", "x", {rfIgnoreCase}, "x abc ABC"},
      {"Abc abc ABC", "abc", "x", {rfReplaceAll, rfIgnoreCase}, "x x x"},
      {"aaa", "a", "aa", {rfReplaceAll}, "aaaaaa"},  // replaced text is not searched again
      {"aaaa", "aa", "b", {rfReplaceAll}, "bb"},
      {"abc", "", "x", {rfReplaceAll}, "abc"},
      {"ab", "abc", "x", {rfReplaceAll}, "ab"},
      {"xyz", "z", "", {}, "xy"},
      {"", "a", "b", {rfReplaceAll}, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(StringReplace(r.S, r.Old, r.New, r.Flags), r.Expected) << r.S << " / " << r.Old;
}

TEST(StringHelpers, FileNameParts) {
  struct Row {
    const char* Path;
    const char* Name;
    const char* Dir;
    const char* FilePath;
    const char* Ext;
    const char* WithTxt;
  };
  // The two folder columns differ in the closing slash, which ExtractFilePath keeps and
  // ExtractFileDir drops, except for the root, where both give "/". An extension starts at the
  // last dot after the last slash, so the dot in "a/b.c/file" does not count and ChangeFileExt
  // appends ".txt" there instead of replacing anything.
  const Row rows[] = {
      {"/usr/lib/QxUtilsRT.so", "QxUtilsRT.so", "/usr/lib", "/usr/lib/", ".so",
       "/usr/lib/QxUtilsRT.txt"},
      {"QxUtilsRT.so", "QxUtilsRT.so", "", "", ".so", "QxUtilsRT.txt"},
      {"a/b.c/file", "file", "a/b.c", "a/b.c/", "", "a/b.c/file.txt"},
      {"archive.tar.gz", "archive.tar.gz", "", "", ".gz", "archive.tar.txt"},
      {"/x", "x", "/", "/", "", "/x.txt"},
      {"dir/", "", "dir", "dir/", "", "dir/.txt"},
      {"", "", "", "", "", ".txt"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ExtractFileName(r.Path), r.Name) << r.Path;
    EXPECT_EQ(ExtractFileDir(r.Path), r.Dir) << r.Path;
    EXPECT_EQ(ExtractFilePath(r.Path), r.FilePath) << r.Path;
    EXPECT_EQ(ExtractFileExt(r.Path), r.Ext) << r.Path;
    EXPECT_EQ(ChangeFileExt(r.Path, ".txt"), r.WithTxt) << r.Path;
  }
  // The module-name prefix of the debug log: no folder, no extension.
  EXPECT_EQ(ChangeFileExt(ExtractFileName("/opt/qx/QxUtilsRT.so"), ""), "QxUtilsRT");
}

}  // namespace
