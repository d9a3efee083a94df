// Text form -> binary form stream.
//
// A hand-written scanner and recursive-descent parser over the whole text in memory. Dotted
// names (`ThreadPool.Fanout`) are one token. Every malformed text raises EParserError with the
// line of the fault; nesting is bounded like the binary reader's.
#include "Platform/Streaming.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <cstring>


namespace qx {

using namespace qx::internal;

namespace {

// Turns the text of a form into its binary stream in a single pass, with no tree in between: the
// parser holds one token of lookahead and writes each piece to W as soon as it is recognised.
// Grammar methods such as Object and Value start on their first token and leave the token after
// their construct current. ObjectTextToBinary collects the result in memory and copies it to the
// output only once the whole object has parsed. Next can also record which line each output offset
// came from, and LocateInText uses those marks to give later errors a line.
enum class TTok { Eof, Symbol, Integer, Float, String, Char };

// The current token is Tok plus the fields that go with it: Text for symbols and single
// characters, Str for strings, IntValue for integers, FloatValue and Suffix for floats. Next may
// overwrite them, so take what is needed before advancing.
class TTextFormParser {
 public:
  TTextFormParser(std::string text, TValueWriter& w, TTextFormLines* lines)
      : S(std::move(text)), W(w), Lines(lines) {
    // A byte order mark must go before the first Next, because IdentStart accepts bytes from 0x80
    // up and would make it part of the first word.
    if (S.size() >= 3 && S.compare(0, 3, "\xEF\xBB\xBF") == 0) P = 3;
    Next();
  }

  // The stream wants prefix, class, name, properties, then children, while the text puts the name
  // before the class, so both are read before anything is written. Properties must precede nested
  // objects: one that follows a child fails with "'end' expected".
  void Object() {
    Guard g(*this);
    if (Tok != TTok::Symbol) Error("'object' expected");
    TFilerFlags flags = 0;
    if (Is("inherited")) flags = ffInherited;
    else if (Is("inline")) flags = ffInline;
    else if (!Is("object")) Error("'object' expected");
    Next();
    // The first identifier is taken as the class until a colon shows it was the name. `object
    // TForm1` therefore gives class TForm1 and an empty name.
    std::string name, cls = Ident();
    if (IsChar(':')) {
      Next();
      name = std::move(cls);
      cls = Ident();
    }
    // A length byte of 0xF0 or more where an entry starts would read as a prefix.
    if (cls.size() >= 0xF0) Error("Class name too long");
    int pos = 0;
    if (IsChar('[')) {
      Next();
      pos = static_cast<int>(IntegerIn(INT32_MIN, INT32_MAX));
      Expect(']');
      flags |= ffChildPos;
    }
    W.WritePrefix(flags, pos);
    W.WriteStr(cls);
    W.WriteStr(name);
    while (Tok == TTok::Symbol && !IsKeyword()) Property();
    // Closes the property list; the one after the loop below closes the children. Both are written
    // even when the lists are empty.
    W.WriteValue(vaNull);
    while (Tok == TTok::Symbol && (Is("object") || Is("inherited") || Is("inline"))) Object();
    W.WriteValue(vaNull);
    if (!(Tok == TTok::Symbol && Is("end"))) Error("'end' expected");
    Next();
  }

 private:
  // Counts live Object and Value calls together, so a value in a list property of an outermost
  // object is at depth 3. When the constructor throws, the destructor does not run and Depth stays
  // raised, which does not matter because the error ends the parse.
  struct Guard {
    explicit Guard(TTextFormParser& p) : FP(p) {
      if (++FP.Depth > TValueReader::MaxDepth) FP.Error("Text nested too deeply");
    }
    ~Guard() { --FP.Depth; }
    TTextFormParser& FP;
  };

  [[noreturn]] void Error(const std::string& what) const { throw EParserError(what, TokLine); }

  bool IsKeyword() const { return Is("end") || Is("object") || Is("inherited") || Is("inline"); }
  // Compares without regard to case. Text is empty for strings and numbers, so a keyword can match
  // only a symbol.
  bool Is(const char* w) const {
    const std::size_t n = std::strlen(w);
    if (Text.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if ((Text[i] | 0x20) != (w[i] | 0x20)) return false;
    return true;
  }
  bool IsChar(char c) const { return Tok == TTok::Char && Text[0] == c; }
  void Expect(char c) {
    if (!IsChar(c)) Error(std::string("'") + c + "' expected");
    Next();
  }
  std::string Ident() {
    if (Tok != TTok::Symbol) Error("Identifier expected");
    // Moved out before Next clears Text. 255 is the most a single length byte can express.
    std::string s = std::move(Text);
    if (s.size() > 255) Error("Identifier too long");
    Next();
    return s;
  }
  std::int64_t IntegerIn(std::int64_t lo, std::int64_t hi) {
    if (Tok != TTok::Integer) Error("Integer expected");
    if (IntValue < lo || IntValue > hi) Error("Integer out of range");
    const std::int64_t v = IntValue;
    Next();
    return v;
  }

  void Property() {
    std::string name = Ident();
    Expect('=');
    W.WriteStr(name);
    Value();
  }

  void Value() {
    Guard g(*this);
    switch (Tok) {
      case TTok::Integer:
        W.WriteInteger(IntValue);
        Next();
        return;
      case TTok::Float:
        switch (Suffix) {
          case 's': W.WriteSingle(static_cast<float>(FloatValue)); break;
          case 'd': W.WriteDate(static_cast<double>(FloatValue)); break;
          case 'c':
            try {
              // 1.5c uses the exact scaled integer 15000; 1e3c has an exponent, so it is converted
              // from the long double.
              W.WriteCurrency(CurrencyValid ? Currency::FromRaw(CurrencyRaw) : Currency(FloatValue));
            } catch (const EParserError&) {
              // A parser error already carries its line and passes unchanged; other exceptions of
              // the conversion become parser errors at this token.
              throw;
            } catch (const Exception&) {
              Error("Invalid currency value");
            }
            break;
          default: W.WriteFloat(FloatValue); break;
        }
        Next();
        return;
      case TTok::String: {
        std::u16string s = std::move(Str);
        Next();
        // Pieces are joined as UTF-16 and converted once at the end, so a surrogate pair split
        // across them, as in `#$D83D + #$DE00`, still becomes one four-byte character.
        while (IsChar('+')) {
          Next();
          if (Tok != TTok::String) Error("String expected");
          s += Str;
          Next();
        }
        W.WriteString(Utf16ToUtf8(s));
        return;
      }
      case TTok::Symbol: {
        // These constants match in any case, but NonFinite wants capitals: `INF` is a float while
        // `inf` is written as an identifier.
        if (Is("True")) W.WriteValue(vaTrue);
        else if (Is("False")) W.WriteValue(vaFalse);
        else if (Is("nil")) W.WriteValue(vaNil);
        else if (NonFinite(false)) {
        }
        else {
          if (Text.size() > 255) Error("Identifier too long");
          W.WriteValue(vaIdent);
          W.WriteStr(Text);
        }
        Next();
        return;
      }
      case TTok::Char: break;
      case TTok::Eof: Error("Unexpected end of file");
    }
    // Only a Char token gets here, since the cases above return or raise, so Text holds exactly
    // one character.
    switch (Text[0]) {
      case '[':
        Next();
        W.WriteValue(vaSet);
        if (!IsChar(']')) {
          for (;;) {
            W.WriteStr(Ident());
            if (IsChar(']')) break;
            Expect(',');
          }
        }
        // A zero byte stands where the next name's length would be and ends the set. `[]` is the
        // vaSet marker followed by this byte alone.
        W.WriteByte(0);
        Next();
        return;
      case '(':
        Next();
        W.WriteValue(vaList);
        while (!IsChar(')')) Value();
        W.WriteValue(vaNull);
        Next();
        return;
      case '<':
        Next();
        W.WriteValue(vaCollection);
        while (!IsChar('>')) {
          if (!(Tok == TTok::Symbol && Is("item"))) Error("'item' expected");
          Next();
          if (IsChar('[')) {
            Next();
            // The optional index goes out before the item's vaList marker; an item without
            // brackets writes no index at all.
            W.WriteInteger(IntegerIn(INT32_MIN, INT32_MAX));
            Expect(']');
          }
          W.WriteValue(vaList);
          while (Tok == TTok::Symbol && !IsKeyword()) Property();
          if (!(Tok == TTok::Symbol && Is("end"))) Error("'end' expected");
          // Ends this item's properties; the vaNull after the loop ends the collection.
          W.WriteValue(vaNull);
          Next();
        }
        W.WriteValue(vaNull);
        Next();
        return;
      // No Next before this call: P stands just behind the brace, and scanning the hex digits as
      // ordinary tokens would misread them.
      case '{': Binary(); return;
      // Next joins a sign to a number that follows directly, so a lone minus is valid only before
      // INF.
      case '-':
        Next();
        if (!(Tok == TTok::Symbol && NonFinite(true))) Error("Number expected");
        Next();
        return;
      default: Error("Invalid property value");
    }
  }

  // INF and NAN (with the suffix of a single or a date, if any) are the floats no number spells.
  bool NonFinite(bool negative) {
    const bool inf = Text.size() >= 3 && (Text.compare(0, 3, "INF") == 0);
    const bool nan = !negative && Text.size() >= 3 && (Text.compare(0, 3, "NAN") == 0);
    // False means nothing was written, so Value can still treat the word as an identifier. `INFO`
    // passes the prefix test, but its fourth letter is no known suffix, and it ends up as one.
    if ((!inf && !nan) || Text.size() > 4) return false;
    const char sfx = Text.size() == 4 ? static_cast<char>(Text[3] | 0x20) : 0;
    const long double v = nan ? NAN : negative ? -HUGE_VALL : HUGE_VALL;
    if (sfx == 's') W.WriteSingle(static_cast<float>(v));
    else if (sfx == 'd') W.WriteDate(static_cast<double>(v));
    else if (sfx == 0) W.WriteFloat(v);
    else return false;
    return true;
  }

  // `{` hex digits, whitespace anywhere between pairs, `}`; read straight from the text.
  void Binary() {
    std::vector<std::uint8_t> data;
    auto hexv = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(c | 0x20);
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    for (;;) {
      SkipBlanks();
      if (P >= S.size()) Error("Unexpected end of file");
      if (S[P] == '}') {
        ++P;
        break;
      }
      const int hi = hexv(S[P]);
      // The two digits of a byte must touch: `A B` fails because the blank is no digit, and `ABC}`
      // fails at `C}`.
      const int lo = P + 1 < S.size() ? hexv(S[P + 1]) : -1;
      if (hi < 0 || lo < 0) {
        // The current token is still the opening brace, so its line is moved to where the bad
        // digits are.
        TokLine = Line;
        Error("Invalid binary value");
      }
      data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      P += 2;
    }
    W.WriteBinary(data.data(), static_cast<std::int64_t>(data.size()));
    Next();
  }

  // The only place that advances Line. This suffices because no token steps over a newline: a
  // string raises on one, and Binary skips its blanks through here.
  void SkipBlanks() {
    while (P < S.size()) {
      const char c = S[P];
      if (c == '\n') ++Line;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++P;
      else break;
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // Bytes from 0x80 up are let through undecoded, so UTF-8 names work.
  static bool IdentStart(unsigned char c) { return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80; }
  static bool IdentChar(unsigned char c) { return IdentStart(c) || IsDigit(static_cast<char>(c)); }

  void Next() {
    SkipBlanks();
    TokLine = Line;
    // One mark for each line on which a token starts, pairing it with the bytes written so far.
    // The token itself is not yet written, so its output cannot begin before that offset.
    if (Lines && (Lines->Marks.empty() || Lines->Marks.back().second != Line))
      Lines->Marks.emplace_back(W.Position(), Line);
    Text.clear();
    if (P >= S.size()) {
      Tok = TTok::Eof;
      return;
    }
    const unsigned char c = static_cast<unsigned char>(S[P]);
    if (IdentStart(c)) {
      const std::size_t b = P;
      // A dot joins the name only if another name can start right after it: `A.B` is one token,
      // while `A.1` stops after the A.
      while (P < S.size() && (IdentChar(static_cast<unsigned char>(S[P])) ||
                              (S[P] == '.' && P + 1 < S.size() && IdentStart(static_cast<unsigned char>(S[P + 1])))))
        ++P;
      Text.assign(S, b, P - b);
      Tok = TTok::Symbol;
      return;
    }
    if (c == '\'' || c == '#') {
      StringToken();
      return;
    }
    if (IsDigit(static_cast<char>(c)) || c == '$' ||
        ((c == '-' || c == '+') && P + 1 < S.size() && (IsDigit(S[P + 1]) || S[P + 1] == '$'))) {
      NumberToken();
      return;
    }
    Text.assign(1, static_cast<char>(c));
    ++P;
    Tok = TTok::Char;
  }

  void StringToken() {
    Str.clear();
    // Quoted runs and # codes that touch form one token: `'a'#13'b'` gives three units, the middle
    // one 13.
    while (P < S.size() && (S[P] == '\'' || S[P] == '#')) {
      if (S[P] == '\'') {
        ++P;
        std::string run;
        for (;;) {
          if (P >= S.size() || S[P] == '\n' || S[P] == '\r') Error("Unterminated string");
          if (S[P] == '\'') {
            // A doubled quote stands for one quote: `'it''s'` reads as it's.
            if (P + 1 < S.size() && S[P + 1] == '\'') {
              run += '\'';
              P += 2;
              continue;
            }
            ++P;
            break;
          }
          run += S[P++];
        }
        Str += Utf8ToUtf16(run);
      } else {
        ++P;
        std::uint32_t v = 0;
        bool any = false, hex = false;
        if (P < S.size() && S[P] == '$') hex = true, ++P;
        for (; P < S.size(); ++P) {
          const char d = S[P];
          int k;
          if (d >= '0' && d <= '9') k = d - '0';
          else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f') k = (d | 0x20) - 'a' + 10;
          else break;
          v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(k);
          any = true;
          // Testing after each digit also keeps v from overflowing, since it is at most 0x10FFFF
          // before the next multiplication.
          if (v > 0x10FFFF) Error("Invalid character code");
        }
        if (!any) Error("Invalid character code");
        if (v >= 0x10000) {
          v -= 0x10000;
          Str += static_cast<char16_t>(0xD800 + (v >> 10));
          Str += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
          Str += static_cast<char16_t>(v);
        }
      }
    }
    Tok = TTok::String;
  }

  void NumberToken() {
    const std::size_t b = P;
    bool neg = false;
    // Next has checked that a digit or $ follows a sign, so S[P] is still in range after the step.
    if (S[P] == '-' || S[P] == '+') neg = S[P++] == '-';
    if (S[P] == '$') {
      ++P;
      std::uint64_t v = 0;
      std::size_t digits = 0;
      for (; P < S.size(); ++P, ++digits) {
        const char d = static_cast<char>(S[P] | 0x20);
        int k;
        if (S[P] >= '0' && S[P] <= '9') k = S[P] - '0';
        else if (d >= 'a' && d <= 'f') k = d - 'a' + 10;
        else break;
        // Sixteen hex digits fill 64 bits and the pattern is taken as signed, so $FFFFFFFFFFFFFFFF
        // is -1. Leading zeros count towards the limit.
        if (digits >= 16) Error("Invalid number");
        v = v * 16 + static_cast<std::uint64_t>(k);
      }
      if (digits == 0) Error("Invalid number");
      IntValue = static_cast<std::int64_t>(neg ? 0 - v : v);
      Tok = TTok::Integer;
      EndNumber();
      return;
    }
    const std::size_t digitsFrom = P;
    bool isFloat = false;
    while (P < S.size() && IsDigit(S[P])) ++P;
    if (P < S.size() && S[P] == '.' && P + 1 < S.size() && IsDigit(S[P + 1])) {
      isFloat = true;
      ++P;
      while (P < S.size() && IsDigit(S[P])) ++P;
    }
    if (P < S.size() && (S[P] | 0x20) == 'e') {
      // Looks ahead with q and moves P only when a digit follows; otherwise the e stays unread and
      // EndNumber rejects it.
      std::size_t q = P + 1;
      if (q < S.size() && (S[q] == '-' || S[q] == '+')) ++q;
      if (q < S.size() && IsDigit(S[q])) {
        isFloat = true;
        P = q;
        while (P < S.size() && IsDigit(S[P])) ++P;
      }
    }
    Suffix = 0;
    if (P < S.size()) {
      const char sfx = static_cast<char>(S[P] | 0x20);
      // A suffix counts only if the word ends there, and it makes a float even without a fraction:
      // `5d` is a date, while `5day` is an error.
      if ((sfx == 's' || sfx == 'c' || sfx == 'd') &&
          !(P + 1 < S.size() && IdentChar(static_cast<unsigned char>(S[P + 1])))) {
        Suffix = sfx;
        isFloat = true;
      }
    }
    // The sign is left out because from_chars does not accept a plus; it is applied to the result
    // afterwards.
    const char* first = S.data() + digitsFrom;
    const char* last = S.data() + P;
    if (!isFloat) {
      std::uint64_t v = 0;
      const auto r = std::from_chars(first, last, v);
      // The negative range reaches one further: 9223372036854775808 is accepted only with a minus.
      // Negating in unsigned arithmetic below avoids signed overflow.
      if (r.ec != std::errc() || r.ptr != last || v > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull))
        Error("Invalid number");
      IntValue = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
      Tok = TTok::Integer;
    } else {
      long double v = 0;
      const auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc::result_out_of_range && r.ptr == last) v = TinyOrHuge(first, last);
      else if (r.ec != std::errc() || r.ptr != last) Error("Invalid number");
      FloatValue = neg ? -v : v;
      Tok = TTok::Float;
      if (Suffix == 'c') CurrencyValid = ExactCurrency(first, last, neg, CurrencyRaw);
      // Singles and dates are read at their own precision: rounding twice could miss the value.
      if (Suffix == 's') {
        float f = 0;
        if (std::from_chars(first, last, f).ec == std::errc()) FloatValue = neg ? -f : f;
      } else if (Suffix == 'd') {
        double d = 0;
        if (std::from_chars(first, last, d).ec == std::errc()) FloatValue = neg ? -d : d;
      }
      if (Suffix) ++P;
    }
    (void)b;
    EndNumber();
  }

  // Plain decimal text of a currency, read digit by digit into the scaled integer (a long double
  // cannot hold every 19-digit amount); more than four decimals round half to even. False for
  // text with an exponent; raises for an amount beyond the range.
  bool ExactCurrency(const char* first, const char* last, bool neg, std::int64_t& raw) {
    // The check in the loop keeps v at or below 2^64, so four more multiplications by 10 still fit
    // in 128 bits.
    unsigned __int128 v = 0;
    int decimals = -1;
    int extra = -1;  // first dropped digit
    bool sticky = false;
    for (const char* p = first; p < last; ++p) {
      if (*p == '.') {
        decimals = 0;
        continue;
      }
      if (!IsDigit(*p)) return false;
      if (decimals >= 4) {
        if (extra < 0) extra = *p - '0';
        else if (*p != '0') sticky = true;
        continue;
      }
      v = v * 10 + static_cast<unsigned>(*p - '0');
      if (decimals >= 0) ++decimals;
      if (v > (static_cast<unsigned __int128>(1) << 64)) Error("Invalid currency value");
    }
    for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) v *= 10;
    // Ties go to the even digit: 0.12345 stays 1234 and 0.12355 becomes 1236, but 0.123451 has a
    // nonzero digit after the 5 and becomes 1235.
    if (extra > 5 || (extra == 5 && (sticky || (v & 1)))) ++v;
    if (v > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) Error("Invalid currency value");
    raw = neg ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : static_cast<std::int64_t>(v);
    return true;
  }

  // from_chars refuses subnormal long doubles; the C library reads them. A value beyond the
  // largest is an error, one below the smallest is 0.
  long double TinyOrHuge(const char* first, const char* last) {
    // Created once and kept, so the decimal point is a dot whatever locale the process has set, as
    // it is for from_chars.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string digits(first, last);
    errno = 0;
    const long double v = strtold_l(digits.c_str(), nullptr, c);
    if (std::isinf(v) || std::isnan(v)) Error("Invalid number");
    return v;
  }

  // A number runs into the next token only through a separator.
  void EndNumber() {
    // Rejects `12abc`, `1.2.3` and `5'x'`, while `5)` and `5]` pass.
    if (P < S.size() && (IdentChar(static_cast<unsigned char>(S[P])) || S[P] == '.' || S[P] == '\''))
      Error("Invalid number");
  }

  std::string S;
  std::size_t P = 0;
  // Line is where the scanner stands, TokLine where the current token began and the line that
  // errors report.
  int Line = 1, TokLine = 1, Depth = 0;
  TValueWriter& W;
  TTextFormLines* Lines;

  TTok Tok = TTok::Eof;
  std::string Text;
  std::u16string Str;
  std::int64_t IntValue = 0;
  long double FloatValue = 0;
  // The amount times 10000; meaningful only while Suffix is 'c' and CurrencyValid is true.
  std::int64_t CurrencyRaw = 0;
  bool CurrencyValid = false;
  char Suffix = 0;
};

}  // namespace

void ObjectTextToBinary(TStream& input, TStream& output) { ObjectTextToBinary(input, output, nullptr); }

int TTextFormLines::LineAt(std::int64_t offset) const {
  // The last line whose first token began to be written before the offset: the parser reads a
  // token ahead, so the next line's mark may sit exactly where the value begins.
  int line = Marks.empty() ? 0 : Marks.front().second;
  for (const auto& [at, l] : Marks) {
    if (at >= offset) break;
    line = l;
  }
  return line;
}

void LocateInText(Exception& error, std::int64_t offset, const TTextFormLines& lines) {
  const int line = lines.LineAt(offset);
  if (line <= 0) return;
  std::string m = error.Message();
  if (m.ends_with(" at line " + std::to_string(line))) return;  // located already
  // An offset into the binary stream means little to someone reading the text, so that suffix is
  // cut off and the line takes its place.
  if (auto* re = dynamic_cast<EReadError*>(&error); re && re->Offset >= 0) {
    const std::string suffix = " at offset " + std::to_string(re->Offset);
    if (m.ends_with(suffix)) m.resize(m.size() - suffix.size());
  }
  error.SetMessage(m + " at line " + std::to_string(line));
}

void ObjectTextToBinary(TStream& input, TStream& output, TTextFormLines* lines) {
  // Takes the input from its current position to its end; a position at or past the end gives an
  // empty text, which the parser rejects.
  const std::int64_t left = input.Size() - input.Position();
  std::string text(static_cast<std::size_t>(left > 0 ? left : 0), '\0');
  input.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  // Holds the result until the parse succeeds, so a malformed text raises before anything reaches
  // output.
  TMemoryStream bin;
  {
    TValueWriter w(bin);
    w.WriteSignature();
    TTextFormParser p(std::move(text), w, lines);
    p.Object();
  }
  bin.SaveToStream(output);
}

}  // namespace qx
