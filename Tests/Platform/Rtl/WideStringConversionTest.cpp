// UTF-8 ↔ UTF-16: every length of sequence, surrogate pairs, and malformed input.
#include "Platform/WideStrings.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

TEST(WideStringConversion, RoundTrips) {
  const char* samples[] = {"", "plain", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                           "mixed \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 end", "\xef\xbf\xbf"};
  for (const char* s : samples) EXPECT_EQ(WideToUTF8(UTF8ToWide(s)), s);
  EXPECT_EQ(UTF8ToWide("\xf0\x9f\x98\x80"), u"\U0001F600");
  EXPECT_EQ(UTF8ToWide("\xe2\x82\xac"), u"\u20ac");
  EXPECT_EQ(UTF8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(WideStringConversion, MalformedInputBecomesReplacement) {
  struct TRow {
    std::string In;
    std::u16string Out;
  };
  const TRow rows[] = {
      {"\x80", u"\ufffd"},                      // lone continuation byte
      {"\xc3", u"\ufffd"},                      // truncated at the end
      {"\xc3x", u"\ufffdx"},                    // truncated before a plain byte
      {"\xc0\xaf", u"\ufffd\ufffd"},            // overlong
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},  // overlong, three bytes
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
      {"\xff", u"\ufffd"},
      {"\xe2\x82", u"\ufffd"},                  // one bad prefix, one replacement
  };
  for (const TRow& r : rows) EXPECT_EQ(UTF8ToWide(r.In), r.Out) << r.In.size() << " bytes";
  EXPECT_EQ(WideToUTF8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(WideToUTF8(std::u16string({char16_t(0xDC00), u'a'})), "\xef\xbf\xbd" "a");
}

}  // namespace
