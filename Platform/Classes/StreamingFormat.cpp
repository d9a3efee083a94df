// Conversions the form format needs: the 10-byte extended float and UTF-8 / UTF-16.
#include "Platform/Streaming.h"

#include <cmath>
#include <cstring>


namespace qx {

namespace internal {
// Converts values to and from the byte layouts of form streams, and tells from a stream's first
// bytes whether it holds a binary or a text form. The float pair goes through a 64-bit mantissa
// and a sign-and-exponent word, both little-endian, so the bytes do not depend on how long double
// is laid out in memory. The text conversions do not reject input: a malformed byte or a lone
// surrogate passes through as a unit of its own.
void ExtendedToBytes(long double value, std::uint8_t out[10]) noexcept {
  std::uint64_t mant = 0;
  std::uint16_t exp = 0;
  const bool neg = std::signbit(value);
  const long double a = std::fabs(value);
  if (std::isnan(value)) {
    exp = 0x7FFF;
    mant = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exp = 0x7FFF;
    mant = 0x8000000000000000ull;
  } else if (a != 0) {
    int e = 0;
    const long double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    // The format counts its mantissa from 1 up to 2, one binary place above frexp's range, hence e
    // - 1. For 1.0, frexp gives m = 0.5 and e = 1, so biased is 16383 and the mantissa is
    // 0x8000000000000000.
    int biased = e - 1 + 16383;
    if (biased >= 0x7FFF) {  // beyond the format: infinity
      exp = 0x7FFF;
      mant = 0x8000000000000000ull;
    } else if (biased <= 0) {  // subnormal: exponent field 0, value = mant * 2^(1-16383-63)
      // Here a is below 2^-16382, so the scaled value stays under 2^63 and the integer bit is
      // clear.
      mant = static_cast<std::uint64_t>(std::ldexp(a, 16382 + 63));
      exp = 0;
    } else {
      mant = static_cast<std::uint64_t>(std::ldexp(m, 64));
      exp = static_cast<std::uint16_t>(biased);
    }
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mant >> (8 * i));
  // The sign is added last and on its own, so -0.0 keeps it: nine zero bytes, then 0x80.
  const std::uint16_t se = static_cast<std::uint16_t>(exp | (neg ? 0x8000 : 0));
  out[8] = static_cast<std::uint8_t>(se);
  out[9] = static_cast<std::uint8_t>(se >> 8);
}

long double BytesToExtended(const std::uint8_t in[10]) noexcept {
  std::uint64_t mant = 0;
  for (int i = 0; i < 8; ++i) mant |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  const int se = in[8] | (in[9] << 8);
  const bool neg = (se & 0x8000) != 0;
  const int exp = se & 0x7FFF;
  long double v;
  if (exp == 0x7FFF) {
    // The shift drops the integer bit, so the fraction alone separates infinity from NaN.
    v = (mant << 1) == 0 ? HUGE_VALL : NAN;
  } else {
    // An exponent field of 0 scales like 1 (subnormal); the integer bit is taken as stored.
    v = std::ldexp(static_cast<long double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
  }
  return neg ? -v : v;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0, min = 0;
    // min is the smallest code point that needs len bytes, which catches overlong forms: C0 80
    // decodes to 0, below 0x80, and its bytes come out singly as U+00C0 and U+0080.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      // Only one byte is consumed, so a valid sequence starting at the next byte is still decoded.
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    // An unpaired surrogate is not combined and takes the three-byte branch: 0xD800 becomes ED A0
    // 80, which Utf8ToUtf16 turns back into the same unit.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Latin1ToUtf16(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  // Without the unsigned cast, bytes from 0x80 up could sign-extend to 0xFF80 and above.
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return out;
}
}  // namespace internal

TStreamOriginalFormat TestStreamFormat(TStream& stream) {
  const std::int64_t pos = stream.Position();
  std::uint8_t head[12] = {};
  const std::int64_t n = stream.Read(head, sizeof head);
  // Restored before any test, so the caller can read the form from the same place whatever the
  // answer.
  stream.SetPosition(pos);
  if (n >= 4 && std::memcmp(head, FilerSignature, 4) == 0) return sofBinary;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0x0A && head[2] == 0x00) return sofBinary;
  std::size_t i = 0;
  TStreamOriginalFormat text = sofText;
  if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3, text = sofUTF8Text;
  while (i < static_cast<std::size_t>(n) && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
  // Setting bit 0x20 folds letters to lower case, so w must be given in lower case. The word has
  // to lie wholly within the bytes read.
  auto starts = [&](const char* w) {
    const std::size_t len = std::strlen(w);
    if (i + len > static_cast<std::size_t>(n)) return false;
    for (std::size_t k = 0; k < len; ++k)
      if ((head[i + k] | 0x20) != static_cast<unsigned char>(w[k])) return false;
    return true;
  };
  if (starts("object") || starts("inherit") || starts("inline")) return text;
  return sofUnknown;
}

}  // namespace qx
