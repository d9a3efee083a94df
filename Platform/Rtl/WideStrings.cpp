/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Malformed input raises no error: it
 * becomes U+FFFD and conversion goes on. Both directions work by length, so embedded zero
 * characters are kept.
 */
#include "Platform/WideStrings.h"


namespace qx {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void PutUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600 here; its upper ten bits give 0xD83D and its lower ten 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

// Overlong forms, surrogates and values past U+10FFFF are rejected; each maximal bad prefix
// gives one U+FFFD.
std::u16string UTF8ToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // Bytes 0xF5 to 0xFF were given length 3 by the b >= 0xE0 test above and can't start a
    // sequence.
    if (b > 0xF4) len = 0;
    char32_t c = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    int k = 1;
    for (; len && k < len && i + k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) break;
      // The second byte bounds the range: no overlongs, no surrogates, nothing past U+10FFFF.
      if (k == 1 && ((b == 0xE0 && t < 0xA0) || (b == 0xED && t > 0x9F) ||
                     (b == 0xF0 && t < 0x90) || (b == 0xF4 && t > 0x8F)))
        break;
      c = (c << 6) | (t & 0x3F);
    }
    if (len && k == len) {
      PutUtf16(out, c);
      i += len;
    } else {
      out += static_cast<char16_t>(kReplacement);
      // k counts the lead byte and the continuation bytes accepted, so the byte that broke the
      // sequence is read again: E2 82 41 gives U+FFFD and then "A". It is at least 1, so the loop
      // always advances.
      i += k;
    }
  }
  return out;
}

std::string WideToUTF8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = kReplacement;
    }
    PutUtf8(out, c);
  }
  return out;
}

}  // namespace qx
