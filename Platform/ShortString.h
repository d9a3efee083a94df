// TShortString: an 8-bit string of at most 255 characters held in place, behind a length byte.
//
// Byte 0 is the length and bytes 1..255 the characters, as in the original's short strings:
// `s[0]` reads (and writes) the length, `s[1]` is the first character. Assigning a longer text
// keeps its first 255 characters. The type is trivially copyable, so it can sit inside records
// that are copied as bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx {

class TShortString {
 public:
  static constexpr std::size_t MaxLength = 255;

  constexpr TShortString() noexcept = default;
  // Keeps the first 255 characters of s.
  TShortString(std::string_view s) noexcept { Assign(s); }
  TShortString(const char* s) noexcept { Assign(s ? std::string_view(s) : std::string_view()); }
  TShortString(const std::string& s) noexcept { Assign(s); }

  TShortString& operator=(std::string_view s) noexcept {
    Assign(s);
    return *this;
  }

  std::size_t Length() const noexcept { return static_cast<unsigned char>(FData[0]); }
  bool Empty() const noexcept { return FData[0] == 0; }
  // Sets the length byte; characters beyond the old length are left as they were.
  void SetLength(std::size_t n) noexcept {
    FData[0] = static_cast<char>(static_cast<unsigned char>(std::min(n, MaxLength)));
  }

  // The characters (not zero-terminated).
  const char* Data() const noexcept { return FData + 1; }
  std::string_view View() const noexcept { return {Data(), Length()}; }
  std::string ToString() const { return std::string(View()); }
  explicit operator std::string() const { return ToString(); }

  // Byte i of the record: 0 is the length byte, 1..255 the characters.
  char& operator[](std::size_t i) noexcept { return FData[i]; }
  char operator[](std::size_t i) const noexcept { return FData[i]; }

  friend bool operator==(const TShortString& a, const TShortString& b) noexcept {
    return a.View() == b.View();
  }
  friend bool operator==(const TShortString& a, std::string_view b) noexcept {
    return a.View() == b;
  }

 private:
  void Assign(std::string_view s) noexcept {
    std::size_t n = std::min(s.size(), MaxLength);
    if (n) std::memmove(FData + 1, s.data(), n);
    FData[0] = static_cast<char>(static_cast<unsigned char>(n));
  }

  char FData[MaxLength + 1] = {};
};

}  // namespace qx
