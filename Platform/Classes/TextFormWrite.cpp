// Binary form stream -> text form.
//
// The text is built in memory and written to the output at the end, because a non-ASCII name
// anywhere makes the whole text UTF-8 with a byte-order mark in front. Lines end with LF.
#include "Platform/Streaming.h"

#include <charconv>
#include <cmath>
#include <cstdio>


namespace qx {

using namespace qx::internal;

namespace internal {
// Fixed notation with 18 decimals and at most 16 significant digits; outside the range where
// that keeps the 16 digits, scientific notation ("1.5E-20").
std::string FormatExtendedText(long double v) {
  // NaN and infinity leave first because printf writes them without an exponent, and the search
  // for 'e' below relies on there being one.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 as well, so it is written without a sign.
  if (v == 0) return "0.000000000000000000";
  char buf[64];
  // One digit before the point and 15 after it make 16 significant digits. Rounding is finished
  // here, so a carry into the next power of ten is already in the exponent.
  std::snprintf(buf, sizeof buf, "%.15Le", v);
  std::string s(buf);
  const bool neg = s[0] == '-';
  const std::size_t epos = s.find('e');
  const int exp = std::atoi(s.c_str() + epos + 1);
  std::string digits;
  for (std::size_t i = neg ? 1 : 0; i < epos; ++i)
    if (s[i] != '.') digits.push_back(s[i]);
  std::string out = neg ? "-" : "";
  // With exponent -3 the fraction is two zeros plus 16 digits, exactly 18; exponent -4 would need
  // 19. With exponent 15 all 16 digits stand before the point. 1234.5 has exponent 3 and splits
  // into "1234" and "5000...".
  if (exp >= -3 && exp < 16) {
    std::string intPart, frac;
    if (exp >= 0) {
      intPart = digits.substr(0, static_cast<std::size_t>(exp) + 1);
      frac = digits.substr(static_cast<std::size_t>(exp) + 1);
    } else {
      intPart = "0";
      frac = std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    }
    // This only ever pads, as the fraction is at most 18 digits long by now.
    frac.resize(18, '0');
    out += intPart;
    out += '.';
    out += frac;
    return out;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'E';
  out += std::to_string(exp);
  return out;
}

// Gives the fewest digits that read back as the same F, so the argument type matters: 0.1 as a
// float gives "0.1", but the same value widened to double gives a long tail of digits.
template <class F>
std::string ShortestText(F v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
}  // namespace internal

namespace {

// Walks the stream by recursive descent and appends to Out in stream order. Each method must
// consume its construct completely, terminator included, since the next one starts wherever the
// reader stands.
class TTextFormWriter {
 public:
  explicit TTextFormWriter(TValueReader& r) : R(r) {}

  // Positions are taken before each name is read, so that an error points at the start of the
  // name. Properties come before child objects in the stream, and a zero byte ends the children.
  void Object(int level) {
    const TValueReader::TDepthGuard guard(R);
    TFilerFlags flags;
    int pos;
    R.ReadPrefix(flags, pos);
    const std::int64_t clsAt = R.Position();
    const std::string cls = R.ReadStr();
    const std::int64_t nameAt = R.Position();
    const std::string name = R.ReadStr();
    CheckName(cls, clsAt);
    if (!name.empty()) CheckName(name, nameAt);
    Indent(level);
    // When both flags are set, "inherited" wins over "inline".
    Out += (flags & ffInherited) ? "inherited " : (flags & ffInline) ? "inline " : "object ";
    if (!name.empty()) Out += name + ": ";
    Out += cls;
    if (flags & ffChildPos) Out += " [" + std::to_string(pos) + "]";
    Out += '\n';
    Properties(level + 1);
    while (R.PeekByte() != 0) Object(level + 1);
    // The loop only peeked at the terminating zero; it is consumed here.
    R.ReadByte();
    Indent(level);
    Out += "end\n";
  }

  std::string Out;
  // Set by names alone and never cleared. String values do not count, because String writes their
  // non-ASCII characters as #n.
  bool NonAscii = false;

 private:
  void Indent(int level) { Out.append(static_cast<std::size_t>(2 * level), ' '); }

  // A name the text form can hold: a (dotted) identifier, letters being ASCII ones, '_' or any
  // byte of a UTF-8 sequence; a property name is not one of the entry keywords.
  void CheckName(const std::string& s, std::int64_t at, bool property = false) {
    // Setting bit 0x20 folds upper case onto lower case, so one range test covers both: 'A' (0x41)
    // becomes 'a' (0x61).
    auto start = [](unsigned char c) { return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80; };
    bool ok = !s.empty() && start(static_cast<unsigned char>(s[0]));
    for (std::size_t i = 1; ok && i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // A dot needs a start character after it, which rejects "A.", "A..B" and "A.1".
      if (c == '.') ok = i + 1 < s.size() && start(static_cast<unsigned char>(s[i + 1]));
      else ok = start(c) || (c >= '0' && c <= '9');
    }
    if (ok && property) {
      std::string low = s;
      for (char& c : low) c = static_cast<char>(c | 0x20);
      // At the start of a line these words would read as the end of the object or as a nested one,
      // not as a property. The comparison ignores case.
      ok = low != "end" && low != "object" && low != "inherited" && low != "inline";
    }
    if (!ok) R.Error("Invalid name in stream", at);
    for (const char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) NonAscii = true;
  }

  // Serves objects and collection items alike; an empty name ends the list and is consumed here.
  void Properties(int level) {
    for (;;) {
      const std::int64_t at = R.Position();
      const std::string name = R.ReadStr();
      if (name.empty()) return;
      CheckName(name, at, true);
      Indent(level);
      Out += name + " = ";
      Value(level);
      Out += '\n';
    }
  }

  void Value(int level) {
    const TValueReader::TDepthGuard guard(R);
    const TValueType t = R.ReadValue();
    switch (t) {
      // ReadValue has already moved past the type byte, so the error position steps back to it.
      case vaNull: R.Error("Invalid property value", R.Position() - 1);
      case vaList:
        Out += '(';
        while (!R.EndOfList()) {
          Out += '\n';
          Indent(level + 1);
          Value(level + 1);
        }
        // EndOfList leaves the end marker in the stream, so it has to be read here. An empty list
        // comes out as "()".
        R.ReadByte();
        Out += ')';
        return;
      case vaInt8: case vaInt16: case vaInt32: case vaInt64:
        Out += std::to_string(R.ReadIntegerPayload(t));
        return;
      case vaExtended: Out += FormatExtendedText(R.ReadFloatPayload(t)); return;
      // A double has no text form of its own: it reads back as an extended.
      case vaDouble: Out += FormatExtendedText(R.ReadFloatPayload(t)); return;
      // The cast back to float makes ShortestText pick digits for single precision. The suffixes
      // s, d and c keep these types apart from a plain extended.
      case vaSingle: Out += ShortestText(static_cast<float>(R.ReadFloatPayload(t))) + "s"; return;
      case vaDate: Out += ShortestText(static_cast<double>(R.ReadFloatPayload(t))) + "d"; return;
      // The amount is rebuilt from its raw 64-bit integer, so no floating-point rounding comes in.
      case vaCurrency: Out += Currency::FromRaw(R.ReadIntegerPayload(vaInt64)).ToString() + "c"; return;
      case vaIdent: {
        const std::int64_t at = R.Position();
        const std::string id = R.ReadStr();
        CheckName(id, at);
        Out += id;
        return;
      }
      case vaFalse: Out += "False"; return;
      case vaTrue: Out += "True"; return;
      case vaNil: Out += "nil"; return;
      // All four string types arrive as UTF-16 and look the same in the text.
      case vaString: case vaLString: case vaWString: case vaUTF8String:
        String(R.ReadStringPayload(t), level);
        return;
      case vaBinary: {
        std::uint8_t b[4];
        R.Read(b, 4);
        // The length is little-endian: bytes 2C 01 00 00 mean 300. The top byte is widened first
        // so that the shift cannot reach a sign bit.
        std::uint32_t len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        if (len > static_cast<std::uint64_t>(R.BytesLeft())) R.Error("Stream read error");
        static constexpr char hex[] = "0123456789ABCDEF";
        Out += '{';
        for (std::uint32_t i = 0; i < len; ++i) {
          // 32 bytes make a line of 64 hex digits. The break comes before the first byte too, so
          // 40 bytes give lines of 32 and 8, and no bytes give "{}".
          if (i % 32 == 0) {
            Out += '\n';
            Indent(level + 1);
          }
          const std::uint8_t c = R.ReadByte();
          Out += hex[c >> 4];
          Out += hex[c & 15];
        }
        Out += '}';
        return;
      }
      case vaSet: {
        Out += '[';
        bool first = true;
        for (;;) {
          const std::int64_t at = R.Position();
          const std::string e = R.ReadStr();
          if (e.empty()) break;
          CheckName(e, at);
          if (!first) Out += ", ";
          Out += e;
          first = false;
        }
        Out += ']';
        return;
      }
      case vaCollection:
        Out += '<';
        while (!R.EndOfList()) {
          Out += '\n';
          Indent(level + 1);
          Out += "item";
          // An integer in front of the list marker is optional and is written as "item [3]";
          // without one the marker follows directly.
          const TValueType n = R.NextValue();
          if (n == vaInt8 || n == vaInt16 || n == vaInt32) Out += " [" + std::to_string(R.ReadInteger()) + "]";
          R.CheckValue(vaList);
          Out += '\n';
          Properties(level + 2);
          Indent(level + 1);
          Out += "end";
        }
        R.ReadByte();
        Out += '>';
        return;
    }
  }

  // Printable ASCII in quotes (quotes doubled), everything else as #n; longer than 64 characters
  // it goes onto the following lines in chunks of 64, joined by " +".
  void String(const std::u16string& s, int level) {
    if (s.empty()) {
      Out += "''";
      return;
    }
    // Each chunk closes its own quotes, so it is a complete literal. A carriage return between a
    // and b gives 'a'#13'b'.
    auto chunk = [&](std::size_t from, std::size_t to) {
      bool quoted = false;
      for (std::size_t i = from; i < to; ++i) {
        const char16_t c = s[i];
        if (c >= 32 && c < 128) {
          if (!quoted) Out += '\'';
          quoted = true;
          if (c == '\'') Out += '\'';
          Out += static_cast<char>(c);
        } else {
          if (quoted) Out += '\'';
          quoted = false;
          Out += '#';
          Out += std::to_string(static_cast<unsigned>(c));
        }
      }
      if (quoted) Out += '\'';
    };
    constexpr std::size_t kLine = 64;
    // The limit counts UTF-16 units of the value, not characters written. 100 units give chunks of
    // 64 and 36, with " +" after the first only.
    if (s.size() <= kLine) {
      chunk(0, s.size());
      return;
    }
    for (std::size_t i = 0; i < s.size(); i += kLine) {
      Out += '\n';
      Indent(level + 1);
      chunk(i, std::min(s.size(), i + kLine));
      if (i + kLine < s.size()) Out += " +";
    }
  }

  // Not owned; the reader must outlive the writer.
  TValueReader& R;
};

}  // namespace

// The output is untouched until the whole input has been converted, so an exception on the way
// leaves nothing half written.
void ObjectBinaryToText(TStream& input, TStream& output) {
  std::string text;
  bool nonAscii = false;
  {
    TValueReader r(input);
    r.ReadSignature();
    TTextFormWriter w(r);
    w.Object(0);
    text = std::move(w.Out);
    nonAscii = w.NonAscii;
  }
  if (nonAscii) output.WriteBuffer("\xEF\xBB\xBF", 3);
  output.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

}  // namespace qx
