// The binary form format and its text form, without components: exact bytes, both conversions,
// and malformed input of every kind.
#include "Platform/Streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace qx;

namespace {

// Malformed text leaves here as EParserError, which the malformed-text test below catches. The
// output stream is separate from the input, so the returned data is the binary form and nothing
// else.
std::string ToBinary(const std::string& text) {
  TStringStream in(text), out;
  ObjectTextToBinary(in, out);
  return out.DataString();
}
std::string ToText(const std::string& bin) {
  TStringStream in(bin), out;
  ObjectBinaryToText(in, out);
  return out.DataString();
}
// Each property in props must bring its own two-space indent and closing newline, because the
// result is compared character by character with what ToText writes.
std::string Obj(const std::string& props) { return "object X: T\n" + props + "end\n"; }
// The bytes of one property value in a minimal entry.
std::string ValueBytes(const std::string& valueText) {
  // Worked example for "4": the entry is TPF0, 01 T, 01 X, 01 P, 02 04, 00 00, which is 14 bytes.
  // Cutting 10 at the front and 2 at the back leaves 02 04. The two zeros dropped at the end close
  // the property list and the child list.
  const std::string b = ToBinary(Obj("  P = " + valueText + "\n"));
  const std::size_t head = 4 + 2 + 2 + 2;  // TPF0, "T", "X", "P"
  return b.substr(head, b.size() - head - 2);
}
// Takes ints so that values above 0x7F can stand in a braced list without a narrowing error.
// Appending one char at a time keeps embedded zeros, which a C string literal would end at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

TEST(FormFormat, WorkedExampleBothWays) {
  const std::string text =
      "object Pool1: TWidget\n"
      "  Fanout = 4\n"
      "  Caption = 'Hi'\n"
      "  Enabled = True\n"
      "  OnDone = PoolDone\n"
      "  Pri = -200\n"
      "  Style = [fsBold]\n"
      "  Items = <\n"
      "    item\n"
      "      Width = 50\n"
      "    end>\n"
      "end\n";
  // Lengths are given wherever a zero byte may follow, and literals are split where the next
  // letter is a hex digit, since "\x06Fanout" would read F and a as part of the escape. The binary
  // header puts the class before the name, the reverse of the text. -200 is FF38 in 16 bits,
  // stored low byte first as 38 FF. The last four zeros close the item, the collection, the
  // property list and the child list.
  const std::string bin = std::string("TPF0\x07TWidget\x05Pool1", 18) + "\x06" "Fanout\x02\x04" +
                          "\x07" "Caption\x06\x02Hi" + "\x07" "Enabled\x09" +
                          "\x06" "OnDone\x07\x08PoolDone" + "\x03Pri\x03\x38\xFF" +
                          "\x05Style\x0B\x06" "fsBold" + std::string(1, '\0') +
                          "\x05Items\x0E\x01\x05Width\x02\x32" + std::string(4, '\0');
  EXPECT_EQ(ToBinary(text), bin);
  EXPECT_EQ(ToText(bin), text);
}

// Each value kind: its bytes from the text, and the text back from the bytes.
TEST(FormFormat, ValueKinds) {
  // Integers take the smallest signed size that holds them: 255 does not fit a signed byte, so $FF
  // becomes 03 FF 00, and -2147483649 is one below the 32-bit range, so it gets the 64-bit tag 13.
  // Currency is stored times 10000: 12.5 gives 125000, or 1E848 hex. Ties go to the even
  // neighbour, so 0.00005 (half a unit) becomes 0 and 0.00015 (one and a half) becomes 2.
  struct Case {
    const char* Text;
    // Left empty where only the round trip through both conversions is checked.
    std::string Bytes;
    const char* Back;  // text written back, when it differs
  } cases[] = {
      {"4", Bytes({0x02, 0x04}), nullptr},
      {"-128", Bytes({0x02, 0x80}), nullptr},
      {"300", Bytes({0x03, 0x2C, 0x01}), nullptr},
      {"70000", Bytes({0x04, 0x70, 0x11, 0x01, 0x00}), nullptr},
      {"-2147483649", Bytes({0x13, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}), nullptr},
      {"$FF", Bytes({0x03, 0xFF, 0x00}), "255"},
      {"1.5", Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}), "1.500000000000000000"},
      {"0.977810972224688200", "", nullptr},
      {"0.000000000000000000", Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), nullptr},
      {"1E300", "", nullptr},
      {"-2.5E-20", "", nullptr},
      {"8.412190935194914E-4937", "", nullptr},  // subnormal
      {"1E-99999", Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "0.000000000000000000"},
      {"1.5s", Bytes({0x0F, 0x00, 0x00, 0xC0, 0x3F}), nullptr},
      {"-INF", Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}), nullptr},
      {"INFs", Bytes({0x0F, 0x00, 0x00, 0x80, 0x7F}), nullptr},
      {"NANd", "", nullptr},
      {"12.5c", Bytes({0x10, 0x48, 0xE8, 0x01, 0, 0, 0, 0, 0}), nullptr},
      {"-922337203685477.5808c", Bytes({0x10, 0, 0, 0, 0, 0, 0, 0, 0x80}), nullptr},
      {"0.00005c", Bytes({0x10, 0, 0, 0, 0, 0, 0, 0, 0}), "0c"},
      {"0.00015c", Bytes({0x10, 2, 0, 0, 0, 0, 0, 0, 0}), "0.0002c"},
      {"44922.5d", Bytes({0x11, 0, 0, 0, 0, 0x50, 0xEF, 0xE5, 0x40}), nullptr},
      {"True", Bytes({0x09}), nullptr},
      {"false", Bytes({0x08}), "False"},
      {"nil", Bytes({0x0D}), nullptr},
      {"alClient", Bytes({0x07, 8}) + "alClient", nullptr},
      {"DataMod1.Conn1", Bytes({0x07, 14}) + "DataMod1.Conn1", nullptr},
      {"''", Bytes({0x06, 0}), nullptr},
      {"'it''s'", Bytes({0x06, 4}) + "it's", nullptr},
      {"'Caf'#233' ok'", Bytes({0x14, 8, 0, 0, 0}) + "Caf\xC3\xA9 ok", nullptr},
      {"'line1'#13#10'x'", Bytes({0x06, 8}) + "line1\r\nx", nullptr},
      {"#9'tab'", Bytes({0x06, 4}) + "\ttab", nullptr},
      {"'a' + 'b'", Bytes({0x06, 2}) + "ab", "'ab'"},
      {"#20013#25991", Bytes({0x12, 2, 0, 0, 0, 0x2D, 0x4E, 0x87, 0x65}), nullptr},
      {"[]", Bytes({0x0B, 0x00}), nullptr},
      {"[a, bb]", Bytes({0x0B, 1, 'a', 2, 'b', 'b', 0x00}), nullptr},
      {"()", Bytes({0x01, 0x00}), nullptr},
      {"<>", Bytes({0x0E, 0x00}), nullptr},
      {"{}", Bytes({0x0A, 0, 0, 0, 0}), nullptr},
      {"{01ab FF}", Bytes({0x0A, 3, 0, 0, 0, 0x01, 0xAB, 0xFF}), "{\n    01ABFF}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string bytes = ValueBytes(c.Text);
    // A row without expected bytes still runs the round trip below, so its text must survive
    // unchanged or match Back.
    if (!c.Bytes.empty()) {
      EXPECT_EQ(bytes, c.Bytes);
    }
    // The whole entry is converted here, not just the value, so indentation and line breaks around
    // the value are compared too.
    const std::string back = ToText(ToBinary(Obj(std::string("  P = ") + c.Text + "\n")));
    EXPECT_EQ(back, Obj(std::string("  P = ") + (c.Back ? c.Back : c.Text) + "\n"));
  }
}

// The tag depends on content and length. Plain ASCII up to 255 bytes fits the one-byte length of
// vaString and 256 needs vaLString. Other text is stored as UTF-8 only when that is shorter than
// two bytes for each UTF-16 unit.
TEST(FormFormat, StringTagChoice) {
  TMemoryStream m;
  {
    // The enclosing block destroys the writer before the stream is rewound and read.
    TValueWriter w(m);
    w.WriteString(std::string(255, 'a'));
    w.WriteString(std::string(256, 'a'));
    w.WriteString("\xC3\xA9\xC3\xA9x");    // é é x: 5 UTF-8 bytes < 2*3
    w.WriteString("\xC3\xA9");             // é: 2 bytes, not < 2*1
    w.WriteString("\xE9");                 // invalid UTF-8: the byte is U+00E9
  }
  // Writing left the position at the end, so without this the reader would find nothing.
  m.SetPosition(0);
  TValueReader r(m);
  const TValueType expected[] = {vaString, vaLString, vaUTF8String, vaWString, vaWString};
  // A null entry checks the tag alone. The last input was the single byte E9, yet it reads back as
  // the two UTF-8 bytes of U+00E9, because the reader returns UTF-8 whatever the stored form.
  const char* values[] = {nullptr, nullptr, "\xC3\xA9\xC3\xA9x", "\xC3\xA9", "\xC3\xA9"};
  for (int i = 0; i < 5; ++i) {
    // NextValue must leave the tag in place, since ReadString right after it needs the same tag to
    // know how to read.
    EXPECT_EQ(r.NextValue(), expected[i]) << i;
    const std::string s = r.ReadString();
    if (values[i]) {
      EXPECT_EQ(s, values[i]) << i;
    }
  }
}

// The ten bytes are a 64-bit mantissa, low byte first, then 16 bits holding the sign and the
// exponent. The top mantissa bit is stored explicitly, so 1.0 ends in 80 FF 3F. For -2.0 the
// exponent is one higher, 4000, and the sign bit makes it C000, stored as 00 C0. A subnormal has
// exponent 0 and a clear top mantissa bit.
TEST(FormFormat, ExtendedBytesExactly) {
  struct Case {
    long double Value;
    std::initializer_list<int> Bytes;
  } cases[] = {
      {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.1L, {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {-0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {HUGE_VALL, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      {0x1p-16445L, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // smallest subnormal
      {1.18973149535723176502e+4932L, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
  };
  for (const Case& c : cases) {
    std::uint8_t b[10];
    qx::internal::ExtendedToBytes(c.Value, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 10), Bytes(c.Bytes)) << static_cast<double>(c.Value);
    const long double back = qx::internal::BytesToExtended(b);
    // Negative zero compares equal to zero, so the sign bit is checked separately or a lost sign
    // would go unnoticed. Equality for 0.1L also needs a long double with no more than the 64
    // mantissa bits that the format keeps.
    EXPECT_TRUE(back == c.Value && std::signbit(back) == std::signbit(c.Value));
  }
  // NaN stays out of the table because it is not equal to itself. What is checked is that it is
  // still a NaN after the round trip, not its exact bytes.
  std::uint8_t nan[10];
  qx::internal::ExtendedToBytes(NAN, nan);
  EXPECT_TRUE(std::isnan(qx::internal::BytesToExtended(nan)));
}

// 64 characters stay on one line, and the 65th moves to a second literal joined with +. A split
// string starts on a new line one level deeper. Inside a list the indent of the element has
// already been written by then, which leaves a line holding only blanks.
TEST(FormFormat, LongStringsSplitAt64) {
  const std::string s64(64, 'a'), s65 = std::string(64, 'b') + "c";
  const std::string text = ToText(ToBinary(Obj("  A = '" + s64 + "'\n  B = '" + s65 +
                                                "'\n  L = (\n    'x'\n    '" + s65 + "')\n")));
  EXPECT_EQ(text, Obj("  A = '" + s64 + "'\n"
                      "  B = \n    '" + std::string(64, 'b') + "' +\n    'c'\n"
                      "  L = (\n    'x'\n    \n      '" + std::string(64, 'b') + "' +\n      'c')\n"));
  // The joined pieces must parse back into one string, so converting the written text again
  // changes nothing.
  EXPECT_EQ(ToText(ToBinary(text)), text);
}

TEST(FormFormat, HeadersAndNesting) {
  const std::string text =
      "inherited Root: TRoot\n"
      "  object TNoName\n"
      "  end\n"
      "  inline F: TFrame [2]\n"
      "    object C: TChild\n"
      "      Sub.Value = 1\n"
      "    end\n"
      "  end\n"
      "end\n";
  const std::string bin = ToBinary(text);
  // A prefix byte F1 marks inherited and comes before the class name. The 16 bytes compared are
  // the signature (4), the prefix (1), 05 TRoot (6) and 04 Root (5).
  EXPECT_EQ(bin.substr(0, 16), std::string("TPF0\xF1\x05TRoot\x04Root\x00", 17).substr(0, 16));
  // F6 combines inline with a child position, and the position follows as an ordinary integer
  // value, 02 02 for [2]. The entry is searched for because the children before it decide its
  // offset.
  EXPECT_NE(bin.find(std::string("\xF6\x02\x02\x06TFrame\x01" "F", 11)), std::string::npos);
  EXPECT_EQ(ToText(bin), text);
  // Keywords in any case; CR LF line ends; a BOM; a non-ASCII name brings the BOM back.
  EXPECT_EQ(ToText(ToBinary("\xEF\xBB\xBFOBJECT X: T\r\n  P = 1\r\nEND\r\n")), Obj("  P = 1\n"));
  EXPECT_EQ(ToText(ToBinary("object Caf\xC3\xA9: T\nend\n")), "\xEF\xBB\xBFobject Caf\xC3\xA9: T\nend\n");
}

TEST(FormFormat, MalformedTextNamesLine) {
  struct Case {
    const char* Text;
    // Only a part of the message has to match, so a row may name just the line.
    const char* Message;
  } cases[] = {
      {"", "'object' expected on line 1"},
      {"thing X: T\nend\n", "'object' expected on line 1"},
      {"object X: T\n  P = \n  )\nend\n", "Invalid property value on line 3"},
      {"object X: T\n  P 1\nend\n", "'=' expected on line 2"},
      {"object X: T\n  P = 'abc\nend\n", "Unterminated string on line 2"},
      {"object X: T\n  P = (1 2\n", "Unexpected end of file on line 3"},
      {"object X: T\n  P = [a b]\nend\n", "',' expected on line 2"},
      {"object X: T\n  P = {0G}\nend\n", "Invalid binary value on line 2"},
      {"object X: T\n  P = {012}\nend\n", "Invalid binary value on line 2"},
      {"object X: T\n  P = <\n    thing\n  >\nend\n", "'item' expected on line 3"},
      {"object X: T\n  P = <\n    item\n      inline = 1\n    end>\nend\n", "'end' expected on line 4"},
      {"object X: T\n  P = 99999999999999999999\nend\n", "Invalid number on line 2"},
      {"object X: T\n  P = 12abc\nend\n", "Invalid number on line 2"},
      {"object X: T\n  P = #1114112\nend\n", "Invalid character code on line 2"},
      {"object X: T\n  P = 'a' +\nend\n", "String expected on line 3"},
      {"object X: T\n  object Y: U\nend\n", "'end' expected on line 4"},
      {"object X: T [x]\nend\n", "Integer expected on line 1"},
      {"object X: T\n  P = 1e99999c\nend\n", "on line 2"},
      {"object X: T\n  P = 922337203685477.5808c\nend\n", "Invalid currency value on line 2"},
  };
  for (const Case& c : cases) {
    try {
      ToBinary(c.Text);
      // Records the failure and goes on, so one bad row does not hide the others.
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const EParserError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << c.Text << " -> " << e.Message();
    }
  }
  std::string deep = "object X: T\n  P = ";
  // Ten thousand open lists must end in a parser error and not exhaust the stack through
  // recursion.
  for (int i = 0; i < 10000; ++i) deep += '(';
  EXPECT_THROW(ToBinary(deep), EParserError);
}

// An offset points at the byte that cannot be accepted, or at the place where a read that cannot
// be satisfied begins. In the 0A row the tag is at 10 and its length at 11, so the data starts at
// 15. Five bytes are claimed and three are there, and the error names 15, not the end at 18. The
// 0C and 12 rows claim sizes near 2 GB with no data behind them.
TEST(FormFormat, MalformedBinaryRaisesWithOffset) {
  struct Case {
    std::string Bytes;
    const char* Message;
    std::int64_t Offset;
  } cases[] = {
      {"TPF1", "Invalid stream format", 0},
      {"TP", "Invalid stream format", 0},
      {std::string("TPF0\x01T\x01X\x01P\x16", 11), "Invalid stream format", 10},
      {std::string("TPF0\xF8\x01T\x01X\x00\x00", 11), "Invalid stream format", 4},
      {std::string("TPF0\x01T\x01X\x01P\x0C\xFF\xFF\xFF\x7F", 15), "Stream read error", 15},
      {std::string("TPF0\x01T\x01X\x01P\x12\x00\x00\x00\x40", 15), "Stream read error", 15},
      {std::string("TPF0\x01T\x01X\x01P\x0A\x05\x00\x00\x00" "abc", 18), "Stream read error", 15},
      {std::string("TPF0\x01T\x01X\x01P\x00", 11), "Invalid property value", 10},
      {std::string("TPF0\x01T\x01X\x00", 9), "Stream read error", 9},
  };
  for (const Case& c : cases) {
    try {
      ToText(c.Bytes);
      ADD_FAILURE() << "no error at " << c.Offset << " for " << c.Message;
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
      EXPECT_EQ(e.Offset, c.Offset) << e.Message();
    }
  }
  std::string deep = std::string("TPF0\x01T\x01X\x01P", 10);
  // 01 opens a list, so this is the binary counterpart of the deep text above, with a hundred
  // thousand levels.
  for (int i = 0; i < 100000; ++i) deep += '\x01';
  EXPECT_THROW(ToText(deep), EReadError);
}

// Every cut of a valid stream raises; none crashes, loops or allocates more than is there.
TEST(FormFormat, TruncationAtEveryOffset) {
  const std::string bin = ToBinary(
      "object X: T\n  A = 'x'\n  B = (1 2.5 [a])\n  C = <\n    item [3]\n      D = {00FF}\n    end>\n"
      "  E = 1.5s\n  F = 12c\n  G = 1d\n  H = 'Caf'#233\n  I = 5000000000\n"
      "  object Y: U [1]\n    Z = nil\n  end\nend\n");
  // Guards the loops below: the uncut stream must convert and give the same bytes again, so that a
  // failure there comes from the damage.
  EXPECT_EQ(ToBinary(ToText(bin)), bin);
  for (std::size_t n = 0; n < bin.size(); ++n) EXPECT_THROW(ToText(bin.substr(0, n)), EReadError) << n;
  // The last byte, which closes the root's child list, is left out of the changes.
  for (std::size_t n = 0; n + 1 < bin.size(); ++n) {
    // and every single-byte change either converts or raises EReadError
    std::string bad = bin;
    // XOR with a nonzero value changes the byte whatever it was, so no pass repeats the valid
    // stream.
    bad[n] = static_cast<char>(bad[n] ^ 0x5A);
    // Only EReadError is accepted. Another exception type would escape the loop and fail the test.
    try {
      ToText(bad);
    } catch (const EReadError&) {
    }
  }
}

TEST(FormFormat, DetectsTheForm) {
  struct Case {
    std::string Head;
    TStreamOriginalFormat Format;
  } cases[] = {
      {"TPF0\x01T", sofBinary}, {std::string("\xFF\x0A\x00", 3), sofBinary},
      {"object X: T", sofText}, {"  Inherited X: T", sofText},
      {"\xEF\xBB\xBFinline X: T", sofUTF8Text}, {"objec", sofUnknown}, {"", sofUnknown},
  };
  for (const Case& c : cases) {
    TStringStream s(c.Head);
    EXPECT_EQ(TestStreamFormat(s), c.Format) << c.Head;
    // Detection has to put the position back, because callers go on to read the same stream from
    // its start.
    EXPECT_EQ(s.Position(), 0);
  }
  // A resource header before the signature is skipped.
  std::string res = std::string("\xFF\x0A\x00T\x00\x30\x10\x00\x00\x00\x00", 11) + ToBinary(Obj(""));
  // The header is eleven bytes long and holds the name T with its closing zero, so the signature
  // is found at offset 11 and the conversion goes on from there.
  EXPECT_EQ(ToText(res), Obj(""));
}

}  // namespace
