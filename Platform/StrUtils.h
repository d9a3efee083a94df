// String helpers of the run-time library: integer and float text, case-insensitive comparison,
// trimming, identifiers, quoting, replacing, and file-name parts.
//
// Strings are 8-bit (UTF-8). Case folding and the blanks that Trim removes are ASCII only: bytes
// of multi-byte characters are never changed or treated as blanks. Every function may be called
// from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qx {

struct TFormatSettings;

// Decimal text of an integer: "-42".
std::string IntToStr(std::int32_t value);
std::string IntToStr(std::int64_t value);
template <std::integral T>
requires(!std::same_as<T, bool>) std::string IntToStr(T value) {
  if constexpr (std::is_signed_v<T> && sizeof(T) <= 4)
    return IntToStr(static_cast<std::int32_t>(value));
  else
    return IntToStr(static_cast<std::int64_t>(value));
}
std::string UIntToStr(std::uint64_t value);

// Upper-case hex of value with at least `digits` digits: IntToHex(255, 4) is "00FF". A 32-bit
// value shows its 32 bits (IntToHex(-1, 1) is "FFFFFFFF"), a 64-bit one its 64.
std::string IntToHex(std::int32_t value, int digits);
std::string IntToHex(std::int64_t value, int digits);

// Integers from text: optional leading spaces, an optional sign, then decimal digits or hex
// digits after "$" or "0x"; nothing may follow. Out-of-range values are errors (hex may give all
// 32 or 64 bits). StrToInt and StrToInt64 raise EConvertError "''abc'' is not a valid integer
// value"; the Def forms return `def`, the Try forms return false, for bad text.
std::int32_t StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);
std::int32_t StrToIntDef(std::string_view s, std::int32_t def) noexcept;
std::int64_t StrToInt64Def(std::string_view s, std::int64_t def) noexcept;
bool TryStrToInt(std::string_view s, std::int32_t& value) noexcept;
bool TryStrToInt64(std::string_view s, std::int64_t& value) noexcept;

// Shortest general text with 15 significant digits: "1.5", "0.1", "1E20", "1.5E-7", "NAN".
std::string FloatToStr(long double value);
std::string FloatToStr(long double value, const TFormatSettings& settings);

// Comparison. CompareStr compares bytes; CompareText folds ASCII letters first. Both return < 0,
// 0 or > 0. SameText is CompareText == 0.
int CompareStr(std::string_view a, std::string_view b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
bool SameStr(std::string_view a, std::string_view b) noexcept;

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Removes the blanks and control characters (bytes up to ' ') at both ends, the start or the end.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Whether s is a valid identifier: a letter or '_', then letters, digits and '_'. With allowDots,
// a dotted sequence of identifiers ("Form1.Pool") is accepted too.
bool IsValidIdent(std::string_view s, bool allowDots = false) noexcept;

// s in single quotes with each quote doubled: QuotedStr("it's") is "'it''s'".
std::string QuotedStr(std::string_view s);
// s between `quote` characters, each `quote` inside doubled.
std::string AnsiQuotedStr(std::string_view s, char quote);

enum TReplaceFlag : std::uint8_t { rfReplaceAll, rfIgnoreCase };
// A set of replace flags, written as {rfReplaceAll, rfIgnoreCase}.
class TReplaceFlags {
 public:
  constexpr TReplaceFlags() noexcept = default;
  constexpr TReplaceFlags(std::initializer_list<TReplaceFlag> flags) noexcept {
    for (TReplaceFlag f : flags) FBits = static_cast<std::uint8_t>(FBits | (1u << f));
  }
  constexpr bool Contains(TReplaceFlag f) const noexcept { return FBits & (1u << f); }

 private:
  std::uint8_t FBits = 0;
};
// s with the first (or, with rfReplaceAll, every) occurrence of oldPattern replaced by
// newPattern, matching ASCII case-insensitively with rfIgnoreCase. Replaced text is not searched
// again. An empty oldPattern changes nothing.
std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, TReplaceFlags flags);

// File-name parts, with '/' as the separator.
// "/usr/lib/QxUtilsRT.so" → name "QxUtilsRT.so", path "/usr/lib/", dir "/usr/lib", ext ".so".
// The extension starts at the last '.' of the name part ("" when there is none).
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileDir(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);
// fileName with its extension replaced by ext (which includes its '.', or is empty to remove it).
std::string ChangeFileExt(std::string_view fileName, std::string_view ext);

}  // namespace qx
