// String helpers: integer parsing, comparison, trimming, replacing, file-name parts.
#include "Platform/StrUtils.h"

#include "Platform/Format.h"
#include "Platform/SysUtils.h"
#include "Platform/Rtl/FloatDecimal.h"
#include "Platform/Rtl/IntegerDigits.h"


namespace qx {

namespace {

// Folds only ASCII a to z. The bytes of a multi-byte UTF-8 character pass through unchanged, so
// the case-insensitive helpers treat accented letters of different case as different.
char Fold(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Control characters count as blank along with the space. The unsigned cast matters where char is
// signed: without it bytes from 0x80 up would be negative and would be trimmed as blanks.
bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }
bool IsIdentStart(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) noexcept { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

std::string Digits(bool negative, std::uint64_t mag, unsigned base, int minDigits) {
  std::string s;
  qx::internal::AppendDigits(s, negative, mag, base, minDigits);
  return s;
}

// Parses s into a magnitude and sign. `limit` is the largest decimal magnitude allowed for a
// positive value (one more is allowed for a negative one); hex may use every bit up to hexLimit.
bool ParseInteger(std::string_view s, std::uint64_t limit, std::uint64_t hexLimit, bool& negative,
                  std::uint64_t& mag) noexcept {
  // Only leading spaces are skipped: " 12" parses, while "12 " fails in the digit loop.
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // The extra one for a negative decimal admits the lowest value: with a limit of 2147483647,
  // "-2147483648" passes and "2147483648" does not.
  std::uint64_t max = base == 16 ? hexLimit : limit + (negative ? 1 : 0);
  // Rejects input with no digits left, such as "", "-", "$" or "0x". `mag` is not set on this
  // path, so callers must test the result before using it.
  if (i == s.size()) return false;
  mag = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && Fold(c) >= 'A' && Fold(c) <= 'F')
      d = static_cast<unsigned>(Fold(c) - 'A' + 10);
    else
      return false;
    // Tests before multiplying, so `mag` itself can't wrap. With max 2147483647 and mag 214748364,
    // a next digit of 7 passes because (max - 7) / 10 is 214748364, but 8 gives 214748363 and
    // fails.
    if (mag > (max - d) / base) return false;
    mag = mag * base + d;
  }
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view s) {
  throw EConvertError("''" + std::string(s) + "'' is not a valid integer value");
}

std::size_t NameStart(std::string_view fileName) noexcept {
  std::size_t slash = fileName.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The last dot counts only inside the name part: "/a.b/c" has no extension and yields the full
// length, so a substr from there is empty. For ".profile" the dot is at 0 and the whole name is
// the extension.
std::size_t ExtStart(std::string_view fileName) noexcept {
  std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos || dot < NameStart(fileName) ? fileName.size() : dot;
}

}  // namespace

std::string IntToStr(std::int32_t value) { return IntToStr(static_cast<std::int64_t>(value)); }
std::string IntToStr(std::int64_t value) {
  // Negates in unsigned arithmetic, because negating the lowest int64 as a signed value would
  // overflow. It comes out here as 9223372036854775808.
  std::uint64_t mag =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return Digits(value < 0, mag, 10, 0);
}
std::string UIntToStr(std::uint64_t value) { return Digits(false, value, 10, 0); }

std::string IntToHex(std::int32_t value, int digits) {
  // Going through uint32 first stops sign extension: -1 gives FFFFFFFF, not sixteen F digits.
  // `digits` is only a minimum width and never cuts the number.
  return Digits(false, static_cast<std::uint32_t>(value), 16, digits);
}
std::string IntToHex(std::int64_t value, int digits) {
  return Digits(false, static_cast<std::uint64_t>(value), 16, digits);
}

bool TryStrToInt(std::string_view s, std::int32_t& value) noexcept {
  bool negative;
  std::uint64_t mag;
  if (!ParseInteger(s, INT32_MAX, UINT32_MAX, negative, mag)) return false;
  std::uint32_t bits = static_cast<std::uint32_t>(mag);
  // The sign is applied to the 32-bit pattern, so "$FFFFFFFF" becomes -1 and "-2147483648" becomes
  // the lowest value without signed overflow. On failure `value` is left untouched.
  value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
  return true;
}

bool TryStrToInt64(std::string_view s, std::int64_t& value) noexcept {
  bool negative;
  std::uint64_t mag;
  if (!ParseInteger(s, INT64_MAX, UINT64_MAX, negative, mag)) return false;
  value = static_cast<std::int64_t>(negative ? 0 - mag : mag);
  return true;
}

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v;
  if (!TryStrToInt(s, v)) RaiseNotInteger(s);
  return v;
}
std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) RaiseNotInteger(s);
  return v;
}
std::int32_t StrToIntDef(std::string_view s, std::int32_t def) noexcept {
  std::int32_t v;
  return TryStrToInt(s, v) ? v : def;
}
std::int64_t StrToInt64Def(std::string_view s, std::int64_t def) noexcept {
  std::int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

std::string FloatToStr(long double value) { return FloatToStr(value, FormatSettings); }
std::string FloatToStr(long double value, const TFormatSettings& settings) {
  std::string s;
  qx::internal::AppendGeneral(s, qx::internal::TFloatDecimal::FromExtended(value), 15,
                              settings.DecimalSeparator, 0);
  return s;
}

int CompareStr(std::string_view a, std::string_view b) noexcept {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Returns the raw difference, so callers may rely only on the sign: "a" against "C" gives -2.
    // Folding to upper case also places '_' after the letters.
    int d = static_cast<unsigned char>(Fold(a[i])) - static_cast<unsigned char>(Fold(b[i]));
    if (d) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
  // Strings of different length can never compare equal, so the size test saves the scan.
  return a.size() == b.size() && CompareText(a, b) == 0;
}
bool SameStr(std::string_view a, std::string_view b) noexcept { return a == b; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Fold(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) {
  // For an all-blank string the first loop takes i up to n. The n > i test then stops the second
  // loop at once and the result is empty.
  std::size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  while (n > i && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(i, n - i));
}

bool IsValidIdent(std::string_view s, bool allowDots) noexcept {
  // Set at the beginning and again after each accepted dot, so every part must start with a letter
  // or underscore. "", "A." and "A..B" all fail, the first two through the final test.
  bool atStart = true;
  for (char c : s) {
    if (atStart) {
      if (!IsIdentStart(c)) return false;
      atStart = false;
    } else if (c == '.' && allowDots) {
      atStart = true;
    } else if (!IsIdentChar(c)) {
      return false;
    }
  }
  return !atStart;
}

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char c : s) {
    r += c;
    // An embedded quote is doubled: it's becomes 'it''s' with the apostrophe as quote.
    if (c == quote) r += quote;
  }
  r += quote;
  return r;
}

std::string QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, TReplaceFlags flags) {
  // An empty pattern would match without moving forward, and a pattern longer than the text would
  // make the unsigned subtraction for `last` wrap.
  if (oldPattern.empty() || oldPattern.size() > s.size()) return std::string(s);
  const bool ignoreCase = flags.Contains(rfIgnoreCase);
  // Callers must keep i at or below `last`, so that s[i + k] stays inside the text.
  auto matchesAt = [&](std::size_t i) {
    if (!ignoreCase) return s.compare(i, oldPattern.size(), oldPattern) == 0;
    for (std::size_t k = 0; k < oldPattern.size(); ++k)
      if (Fold(s[i + k]) != Fold(oldPattern[k])) return false;
    return true;
  };
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  const std::size_t last = s.size() - oldPattern.size();
  // Scans only the source text, so inserted text is never matched again: replacing "a" by "aa" in
  // "aba" gives "aabaa" and the loop ends.
  while (i <= last) {
    if (matchesAt(i)) {
      r += newPattern;
      i += oldPattern.size();
      if (!flags.Contains(rfReplaceAll)) break;
    } else {
      r += s[i++];
    }
  }
  // Copies the tail too short to hold a match or, without rfReplaceAll, everything after the first
  // replacement.
  r.append(s.substr(i));
  return r;
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(NameStart(fileName)));
}

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, NameStart(fileName)));
}

std::string ExtractFileDir(std::string_view fileName) {
  std::size_t n = NameStart(fileName);
  // Keep the root's own separator: the folder of "/x" is "/".
  if (n > 1) --n;
  return std::string(fileName.substr(0, n));
}

std::string ExtractFileExt(std::string_view fileName) {
  return std::string(fileName.substr(ExtStart(fileName)));
}

// `ext` is appended as given and so must bring its own dot. An empty one strips the extension, and
// a name without an extension just gains it.
std::string ChangeFileExt(std::string_view fileName, std::string_view ext) {
  std::string r(fileName.substr(0, ExtStart(fileName)));
  r += ext;
  return r;
}

}  // namespace qx
