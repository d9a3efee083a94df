// Format: the specifier parser and the conversions of each type letter.
//
// The result is written in place: each field is appended to the result and then justified by
// inserting spaces in front of it, so numbers and plain strings need no buffer of their own.
#include "Platform/Format.h"

#include "Platform/SysUtils.h"
#include "Platform/WideStrings.h"
#include "Platform/Rtl/FloatDecimal.h"
#include "Platform/Rtl/IntegerDigits.h"
#include "Platform/Variant.h"

#include <cstring>
#include <string_view>


namespace qx {

// Expands a format string by copying literal text and replacing each % specifier with a converted
// argument. The public overloads differ in how arguments and settings arrive, and all end in
// FormatInto, which runs one TFormatter over the string; those without a settings parameter read
// this global at the time of the call. The formatter parses a whole specifier before it takes
// arguments, and its position in the argument list carries over from one specifier to the next. A
// malformed specifier, an argument of the wrong type or a missing argument raises EConvertError
// quoting the specifier.
constinit TFormatSettings FormatSettings{};

namespace {

using qx::internal::TFloatDecimal;

// One of index, width or precision as written: absent, a number, or '*'.
struct TField {
  enum TKind : std::uint8_t { None, Number, Star } Kind = None;
  int Value = 0;
};

constexpr int kDefaultFloatPrecision = 15;
constexpr int kMaxFloatDigits = 18;

constexpr const char* kPositiveCurrency[4] = {"$1", "1$", "$ 1", "1 $"};
constexpr const char* kNegativeCurrency[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                               "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                               "$ -1", "1- $", "($ 1)", "(1 $)"};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Holds the state of one run over a format string. It keeps references to the output and settings
// and a pointer to the arguments, so all of them must outlive it.
class TFormatter {
 public:
  TFormatter(std::string& out, const TVarRec* args, std::size_t count, const TFormatSettings& fs)
      : FOut(out), FArgs(args), FCount(count), FSettings(fs) {}

  void Run(std::string_view format) {
    const char* p = format.data();
    const char* end = p + format.size();
    while (p < end) {
      const char* pct =
          static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
      if (!pct) {
        FOut.append(p, end);
        return;
      }
      // Literal text goes out in one piece up to the percent sign, and Specifier returns the place
      // where the search resumes.
      FOut.append(p, pct);
      p = Specifier(pct, end);
    }
  }

 private:
  // Formats the specifier starting at `p` (a '%'); returns the position after it.
  const char* Specifier(const char* p, const char* end) {
    FSpecBegin = p;
    // Until the type letter is found, the quoted text reaches to the end of the format, so a
    // message about an unfinished specifier shows all that is left.
    FSpecEnd = end;
    FTooLarge = false;
    ++p;
    // A doubled percent sign writes one and consumes no argument.
    if (p < end && *p == '%') {
      FOut += '%';
      return p + 1;
    }
    // A leading number may be an index or a width, and only a following ':' tells which. In
    // "%1:8d" the 1 is moved to index and the width is parsed afresh, while in "%8d" the 8 stays
    // in first and serves as the width.
    TField first = ParseField(p, end);
    TField index;
    if (p < end && *p == ':') {
      index = first;
      first = TField{};
      ++p;
      if (index.Kind == TField::None) Invalid();
    }
    bool left = false;
    // The minus sign belongs before the width, so it is looked for only while no width has been
    // read. In "%8-d" the '-' lands in the place of the type letter and is rejected.
    if (first.Kind == TField::None && p < end && *p == '-') {
      left = true;
      ++p;
    }
    TField width = first.Kind != TField::None ? first : ParseField(p, end);
    TField precision;
    if (p < end && *p == '.') {
      ++p;
      precision = ParseField(p, end);
      // A point without a number means precision 0, which differs from no precision at all: "%.f"
      // writes no decimals, "%f" writes two.
      if (precision.Kind == TField::None) precision = TField{TField::Number, 0};
    }
    if (p >= end) Invalid();
    char type = *p++;
    FSpecEnd = p;
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    // strchr also finds the terminating zero of its list, so a NUL byte as type letter needs its
    // own test.
    if (FTooLarge || type == 0 || !std::strchr("duefgnmpsx", type)) Invalid();

    if (index.Kind != TField::None) {
      int i = index.Kind == TField::Star ? StarValue() : index.Value;
      if (i < 0) Invalid();
      // An index moves the position for good, and later specifiers go on from there: "%0:s %0:s
      // %s" writes arguments 0, 0 and 1. A '*' as index first takes its own value from the old
      // position.
      FNext = static_cast<std::size_t>(i);
    }
    int w = 0;
    // Stars are resolved in the order index, width, precision, and the value comes after them.
    // "%*.*f" thus consumes a width, a precision and then the number, so these steps must not be
    // reordered.
    if (width.Kind != TField::None) {
      w = width.Kind == TField::Star ? StarValue() : width.Value;
      if (w < 0) {
        left = true;
        // A negative width from '*' means left alignment. The lowest int cannot be negated, so it
        // is replaced by the largest one.
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
    }
    int prec = -1;
    if (precision.Kind != TField::None) {
      prec = precision.Kind == TField::Star ? StarValue() : precision.Value;
      // A negative precision from '*' counts as none given, and the conversion uses its default.
      if (prec < 0) prec = -1;
    }

    const TVarRec& arg = TakeArg();
    // The field begins here in the result; Justify needs the offset to measure the converted text
    // and to insert spaces before it.
    std::size_t start = FOut.size();
    switch (type) {
      case 'd': Decimal(arg, prec); break;
      case 'u': Unsigned(arg, prec); break;
      case 'x': Hex(arg, prec); break;
      case 'e': Scientific(arg, prec); break;
      case 'f': Fixed(arg, prec, 0); break;
      case 'g': General(arg, prec); break;
      case 'n': Fixed(arg, prec, FSettings.ThousandSeparator); break;
      case 'm': Money(arg, prec); break;
      case 'p': Pointer(arg); break;
      case 's': String(arg, prec); break;
    }
    Justify(start, w, left);
    return p;
  }

  // A number or '*' at p, or nothing. A number beyond what an int holds makes the specifier
  // invalid (reported once the whole specifier is known).
  TField ParseField(const char*& p, const char* end) {
    if (p < end && *p == '*') {
      ++p;
      return {TField::Star, 0};
    }
    if (p >= end || *p < '0' || *p > '9') return {};
    long long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) {
        // The value is capped at once, so further digits cannot overflow the long long. Parsing
        // goes on to the type letter so that the error can quote the complete specifier.
        FTooLarge = true;
        v = INT32_MAX;
      }
    }
    return {TField::Number, static_cast<int>(v)};
  }

  const TVarRec& TakeArg() {
    if (FNext >= FCount) NoArgument();
    return FArgs[FNext++];
  }

  int StarValue() {
    const TVarRec& a = TakeArg();
    if (a.VType == vtInteger) return a.VInteger;
    // A 64-bit argument is accepted for '*' only if it fits an int; a larger one is rejected, not
    // cut down.
    if (a.VType == vtInt64 && *a.VInt64 >= INT32_MIN && *a.VInt64 <= INT32_MAX)
      return static_cast<int>(*a.VInt64);
    Invalid();
  }

  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(FSpecBegin, FSpecEnd) +
                        "' invalid or incompatible with argument");
  }
  [[noreturn]] void NoArgument() const {
    throw EConvertError("No argument for format '" + std::string(FSpecBegin, FSpecEnd) + "'");
  }

  void Justify(std::size_t start, int width, bool left) {
    // The length is counted in bytes, so text with multi-byte UTF-8 characters gets less padding
    // than its visible width would suggest.
    std::size_t len = FOut.size() - start;
    std::size_t w = static_cast<std::size_t>(width);
    if (len >= w) return;
    if (left)
      FOut.append(w - len, ' ');
    else
      FOut.insert(start, w - len, ' ');
  }

  // Digits of `mag` in `base` (upper-case), at least `prec` of them, after an optional '-'.
  void AppendDigits(bool negative, std::uint64_t mag, unsigned base, int prec) {
    qx::internal::AppendDigits(FOut, negative, mag, base, prec);
  }

  void Decimal(const TVarRec& a, int prec) {
    std::int64_t v;
    if (a.VType == vtInteger)
      v = a.VInteger;
    else if (a.VType == vtInt64)
      v = *a.VInt64;
    else
      Invalid();
    // The magnitude is formed in unsigned arithmetic because the lowest int64 value has no
    // positive counterpart.
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    AppendDigits(v < 0, mag, 10, prec);
  }

  std::uint64_t UnsignedBits(const TVarRec& a) const {
    // Going through uint32_t keeps a negative 32-bit integer at 32 bits: -1 prints as FFFFFFFF
    // with %x, while a 64-bit -1 prints sixteen F digits.
    if (a.VType == vtInteger) return static_cast<std::uint32_t>(a.VInteger);
    if (a.VType == vtInt64) return static_cast<std::uint64_t>(*a.VInt64);
    Invalid();
  }
  void Unsigned(const TVarRec& a, int prec) { AppendDigits(false, UnsignedBits(a), 10, prec); }
  void Hex(const TVarRec& a, int prec) { AppendDigits(false, UnsignedBits(a), 16, prec); }

  // Only extended and Currency arguments are accepted. An integer passed to a floating-point
  // specifier such as %f is not converted but raises EConvertError.
  TFloatDecimal FloatArg(const TVarRec& a) const {
    if (a.VType == vtExtended) return TFloatDecimal::FromExtended(*a.VExtended);
    if (a.VType == vtCurrency) return TFloatDecimal::FromCurrencyRaw(a.VCurrency->Raw());
    Invalid();
  }

  void Scientific(const TVarRec& a, int prec) {
    // The lower limit of 2 guarantees a digit after the separator, so even "%.0e" gives the form
    // 1.5E+000.
    prec = prec < 0 ? kDefaultFloatPrecision : Clamp(prec, 2, kMaxFloatDigits);
    qx::internal::AppendScientific(FOut, FloatArg(a), prec, FSettings.DecimalSeparator, 3);
  }
  void General(const TVarRec& a, int prec) {
    prec = prec < 0 ? kDefaultFloatPrecision : Clamp(prec, 1, kMaxFloatDigits);
    qx::internal::AppendGeneral(FOut, FloatArg(a), prec, FSettings.DecimalSeparator, 0);
  }
  void Fixed(const TVarRec& a, int prec, char thousands) {
    prec = prec < 0 ? 2 : Clamp(prec, 0, kMaxFloatDigits);
    qx::internal::AppendFixed(FOut, FloatArg(a), prec, FSettings.DecimalSeparator, thousands);
  }

  void Money(const TVarRec& a, int prec) {
    prec = prec < 0 ? FSettings.CurrencyDecimals : prec;
    prec = Clamp(prec, 0, kMaxFloatDigits);
    TFloatDecimal d = FloatArg(a);
    if (d.Kind != TFloatDecimal::Finite) {
      qx::internal::AppendFixed(FOut, d, prec, FSettings.DecimalSeparator, 0);
      return;
    }
    // Rounding comes before the sign test so that -0.001 with two decimals uses the positive
    // layout. AppendFixed rounds again, which changes nothing on digits already cut to prec.
    d.RoundDecimals(prec);
    bool negative = d.Negative && !d.IsZero();
    // The layout places the minus or the parentheses, so the sign is cleared to keep AppendFixed
    // from writing a second one.
    d.Negative = false;
    const char* layout = negative ? kNegativeCurrency[FSettings.NegCurrFormat % 16]
                                  : kPositiveCurrency[FSettings.CurrencyFormat % 4];
    for (const char* c = layout; *c; ++c) {
      if (*c == '$')
        FOut += FSettings.CurrencyString;
      else if (*c == '1')
        qx::internal::AppendFixed(FOut, d, prec, FSettings.DecimalSeparator,
                                  FSettings.ThousandSeparator);
      else
        FOut += *c;
    }
  }

  void Pointer(const TVarRec& a) {
    const void* p;
    switch (a.VType) {
      case vtPointer: p = a.VPointer; break;
      case vtPChar: p = a.VPChar; break;
      case vtPWideChar: p = a.VPWideChar; break;
      case vtObject: p = a.VObject; break;
      case vtClass: p = a.VClass; break;
      case vtInterface: p = a.VInterface; break;
      default: Invalid();
    }
    // The address is padded to the full pointer width, which is sixteen hexadecimal digits on a
    // 64-bit platform.
    AppendDigits(false, reinterpret_cast<std::uintptr_t>(p), 16, 2 * sizeof(void*));
  }

  void String(const TVarRec& a, int prec) {
    std::string_view s;
    // For the wide and Variant cases s is a view into this string, so it must live until the final
    // append.
    std::string converted;
    switch (a.VType) {
      case vtChar: s = std::string_view(&a.VChar, 1); break;
      case vtPChar: s = a.VPChar ? std::string_view(a.VPChar) : std::string_view(); break;
      case vtString: s = a.VString->View(); break;
      case vtAnsiString: s = *a.VAnsiString; break;
      case vtWideChar:
        converted = WideToUTF8(std::u16string_view(&a.VWideChar, 1));
        s = converted;
        break;
      case vtPWideChar:
        if (a.VPWideChar) converted = WideToUTF8(a.VPWideChar);
        s = converted;
        break;
      case vtWideString:
        converted = WideToUTF8(*a.VWideString);
        s = converted;
        break;
      case vtVariant:
        converted = VarToStr(*a.VVariant);
        s = converted;
        break;
      default: Invalid();
    }
    if (prec >= 0 && s.size() > static_cast<std::size_t>(prec)) {
      // Cut at a character boundary, never inside a UTF-8 sequence.
      std::size_t cut = static_cast<std::size_t>(prec);
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      // A precision that falls inside a character drops that character whole: "é" takes two bytes,
      // and "%.1s" of it writes nothing.
      s = s.substr(0, cut);
    }
    FOut += s;
  }

  std::string& FOut;
  const TVarRec* FArgs;
  std::size_t FCount;
  const TFormatSettings& FSettings;
  // Zero-based number of the argument to be taken next, by a value or by a '*'.
  std::size_t FNext = 0;
  const char* FSpecBegin = nullptr;
  const char* FSpecEnd = nullptr;
  bool FTooLarge = false;
};

void FormatInto(std::string& result, const std::string& format, const TVarRec* args,
                std::size_t count, const TFormatSettings& settings) {
  // With the same string as format and result, clearing the result would destroy the format before
  // it is read, so the work is done from a copy.
  if (&result == &format) {
    std::string copy = format;
    FormatInto(result, copy, args, count, settings);
    return;
  }
  result.clear();
  // The reservation is an estimate of eight bytes per argument that saves reallocations; longer
  // results still grow as usual.
  result.reserve(format.size() + 8 * count);
  TFormatter(result, args, count, settings).Run(format);
}

}  // namespace

std::string Format(const std::string& format, const TVarRec* args, std::size_t count,
                   const TFormatSettings& settings) {
  std::string result;
  FormatInto(result, format, args, count, settings);
  return result;
}

std::string Format(const std::string& format, const TVarRec* args, std::size_t count) {
  return Format(format, args, count, FormatSettings);
}

std::string Format(const std::string& format, std::initializer_list<TVarRec> args) {
  return Format(format, args.begin(), args.size(), FormatSettings);
}

std::string Format(const std::string& format, const TVarRecArray& args) {
  return Format(format, args.data(), args.size(), FormatSettings);
}

std::string Format(const std::string& format, std::initializer_list<TVarRec> args,
                   const TFormatSettings& settings) {
  return Format(format, args.begin(), args.size(), settings);
}

// The text is built directly in result. If a specifier raises an exception, the former content is
// gone and result holds what was written up to that point.
void FmtStr(std::string& result, const std::string& format, std::initializer_list<TVarRec> args) {
  FormatInto(result, format, args.begin(), args.size(), FormatSettings);
}

void FmtStr(std::string& result, const std::string& format, const TVarRec* args, std::size_t count,
            const TFormatSettings& settings) {
  FormatInto(result, format, args, count, settings);
}

}  // namespace qx
