// Component streaming: the binary form format, its text form, and the filers that read and write
// components in it.
//
// A form stream is the signature "TPF0" and one component entry: an optional flags prefix, the
// class name, the component name, its properties (name + tagged value) up to a 0 byte, its child
// entries up to another 0 byte. TReader and TWriter read and write the tagged values of that
// format; on top of them they read and write whole components through the published-property
// tables. ObjectBinaryToText / ObjectTextToBinary convert between the binary and the text form
// without making any component.
//
// Reading is reading untrusted input: every malformed stream raises EReadError (with the stream
// offset of the fault) and every malformed text EParserError ("<what> on line <n>"); lengths are
// checked against the bytes left, nesting is bounded, nothing half-read outlives the error.
//
// Strings are UTF-8 in std::string and UTF-16 in std::u16string. Bytes of an 8-bit string value
// (and invalid UTF-8 sequences) stand for the code points U+0000..U+00FF.
//
// A filer is used by one thread at a time.
#pragma once

#include "Platform/Currency.h"
#include "Platform/Streams.h"
#include "Platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// "<message> on line <n>": a malformed text form.
class EParserError : public Exception {
  QX_CLASS(EParserError, Exception)
 public:
  using Exception::Exception;
  EParserError(const std::string& what, int line)
      : Exception(what + " on line " + std::to_string(line)), Line(line) {}
  int Line = 0;
};

// The tag byte before every value.
enum class TValueType : std::uint8_t {
  vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
  vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString,
  vaInt64, vaUTF8String, vaDouble
};
using enum TValueType;

// Filer flags of a component entry (bits of the prefix byte 0xF0 | flags).
enum TFilerFlag : std::uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };
using TFilerFlags = std::uint8_t;

constexpr char FilerSignature[4] = {'T', 'P', 'F', '0'};

namespace qx::internal {
// The 10-byte x87 extended format, converted arithmetically (not by copying memory), so that it
// holds on any host whose long double is wider or narrower.
void ExtendedToBytes(long double value, std::uint8_t out[10]) noexcept;
long double BytesToExtended(const std::uint8_t in[10]) noexcept;

// UTF-8 <-> UTF-16. Invalid UTF-8 bytes decode to U+0080..U+00FF one by one; unpaired
// surrogates encode as three bytes (so nothing is lost).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Bytes as code points U+0000..U+00FF.
std::u16string Latin1ToUtf16(std::string_view s);
}  // namespace qx::internal

class TReader;
class TWriter;

// The value-level reader of a form stream. Reads through a buffer from the stream's position;
// on destruction puts the stream's position right after the last byte consumed.
// Every fault raises EReadError with the offset (the stream position) of the faulty byte.
class TValueReader {
 public:
  explicit TValueReader(TStream& stream, std::size_t bufSize = 4096);
  virtual ~TValueReader();
  TValueReader(const TValueReader&) = delete;
  TValueReader& operator=(const TValueReader&) = delete;

  // Absolute stream position of the next byte.
  std::int64_t Position() const noexcept { return FBufBase + static_cast<std::int64_t>(FBufPos); }
  std::int64_t BytesLeft() const noexcept { return FLimit - Position(); }
  TStream& Stream() noexcept { return FStream; }

  // Reads the signature "TPF0", skipping a resource header before it. Raises "Invalid stream
  // format".
  void ReadSignature();
  // Reads an optional prefix byte (0xF1..0xF7) and the child position that ffChildPos adds.
  void ReadPrefix(TFilerFlags& flags, int& childPos);

  // The next tag, consumed / not consumed. An unknown tag raises "Invalid stream format".
  TValueType ReadValue();
  TValueType NextValue();
  // Skips one whole value (its tag included).
  void SkipValue();
  // Skips a property (name + value) list up to and including its 0.
  void SkipProperties();
  // Skips a whole component entry (prefix, names, properties, children).
  void SkipComponent(bool skipHeader = true);

  bool EndOfList() { return NextValue() == vaNull; }
  // The next byte, not consumed (child entries start with a prefix byte that is no tag).
  std::uint8_t PeekByte();
  void ReadListBegin() { CheckValue(vaList); }
  void ReadListEnd() { CheckValue(vaNull); }
  // Consumes a tag and raises "Invalid property value" unless it is `expected`.
  void CheckValue(TValueType expected);

  std::int32_t ReadInteger();        // any integer tag that fits 32 bits
  std::int64_t ReadInt64();          // any integer tag
  bool ReadBoolean();                // vaTrue / vaFalse
  long double ReadFloat();           // vaExtended, vaDouble, vaSingle, vaDate, vaCurrency, integer
  float ReadSingle();                // vaSingle or any float / integer
  Currency ReadCurrency();           // vaCurrency or any float / integer
  double ReadDate();                 // vaDate or any float / integer
  std::string ReadString();          // any string tag, as UTF-8
  std::u16string ReadWideString();   // any string tag, as UTF-16
  std::string ReadIdent();           // vaIdent, or vaFalse/vaTrue/vaNil as their names
  std::string ReadStr();             // a short string (length byte + bytes), no tag
  std::vector<std::uint8_t> ReadBinary();  // vaBinary

  // Payload readers for a tag already consumed with ReadValue.
  std::int64_t ReadIntegerPayload(TValueType t);
  long double ReadFloatPayload(TValueType t);
  std::u16string ReadStringPayload(TValueType t);

  void Read(void* buf, std::int64_t count);
  std::uint8_t ReadByte();

  // Raises EReadError "<message> at offset <position>".
  [[noreturn]] void Error(const std::string& message) const;
  [[noreturn]] void Error(const std::string& message, std::int64_t offset) const;

  // Nesting guard for lists, collections and children: deeper than this is malformed.
  static constexpr int MaxDepth = 200;

 protected:
  void Fill();
  // Gives the bytes buffered but not consumed back to the stream.
  void SyncPosition();

  TStream& FStream;
  std::vector<std::uint8_t> FBuf;
  std::size_t FBufPos = 0, FBufEnd = 0;
  std::int64_t FBufBase = 0;  // stream position of FBuf[0]
  std::int64_t FLimit = 0;    // stream size
  int FDepth = 0;

 public:
  // Counts one level of nesting for the guard's scope; beyond MaxDepth raises.
  struct TDepthGuard {
    explicit TDepthGuard(TValueReader& r);
    ~TDepthGuard() { --FR.FDepth; }
    TValueReader& FR;
  };
};

// The value-level writer of a form stream. Writes through a buffer at the stream's position;
// FlushBuffer (and the destructor) hands the buffered bytes to the stream.
class TValueWriter {
 public:
  explicit TValueWriter(TStream& stream, std::size_t bufSize = 4096);
  virtual ~TValueWriter();
  TValueWriter(const TValueWriter&) = delete;
  TValueWriter& operator=(const TValueWriter&) = delete;

  TStream& Stream() noexcept { return FStream; }
  std::int64_t Position() const noexcept { return FBase + static_cast<std::int64_t>(FBuf.size()); }
  void FlushBuffer();

  void WriteSignature();
  // Writes the prefix byte when flags are set, then the child position for ffChildPos.
  void WritePrefix(TFilerFlags flags, int childPos);

  void WriteValue(TValueType t);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // The smallest integer tag that holds the value.
  void WriteInteger(std::int64_t value);
  void WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }
  void WriteFloat(long double value);   // vaExtended
  void WriteDouble(double value);       // vaDouble
  void WriteSingle(float value);        // vaSingle
  void WriteCurrency(Currency value);   // vaCurrency
  void WriteDate(double value);         // vaDate
  // ASCII: vaString up to 255 bytes, else vaLString; otherwise vaUTF8String when its byte count
  // is below twice the UTF-16 length, else vaWString.
  void WriteString(std::string_view utf8);
  void WriteWideString(std::u16string_view s);
  void WriteUTF8String(std::string_view utf8);  // always vaUTF8String
  void WriteIdent(std::string_view ident);       // vaIdent, or vaFalse/vaTrue/vaNil for those words
  void WriteStr(std::string_view s);             // a short string; longer than 255 raises EWriteError
  void WriteBinary(const void* data, std::int64_t count);

  void Write(const void* buf, std::size_t count);
  void WriteByte(std::uint8_t b) { FBuf.push_back(b); if (FBuf.size() >= FBufSize) FlushBuffer(); }

 protected:
  TStream& FStream;
  std::vector<std::uint8_t> FBuf;
  std::size_t FBufSize;
  std::int64_t FBase = 0;  // stream position of FBuf[0]
};

// Converts a binary form stream (from input's position) to its text form, appended at output's
// position. Raises EReadError for a malformed stream, leaving output unchanged.
void ObjectBinaryToText(TStream& input, TStream& output);
// Converts a text form (from input's position) to a binary form stream. Raises EParserError for
// a malformed text, leaving output unchanged.
void ObjectTextToBinary(TStream& input, TStream& output);

// The form of the stream at its position (which it leaves unchanged): binary (signature or
// resource header), text (`object` / `inherited` / `inline`, after an optional UTF-8 BOM), or
// unknown.
enum class TStreamOriginalFormat { sofUnknown, sofBinary, sofText, sofUTF8Text };
using enum TStreamOriginalFormat;
TStreamOriginalFormat TestStreamFormat(TStream& stream);
