// The value level of the form writer: tags and payloads, integers in their smallest tag.
#include "Platform/Streaming.h"

#include <cstring>


namespace qx {

using namespace qx::internal;

// Encodes single values as a type tag followed by a little-endian payload and gathers them in a
// buffer. The public writers end in Write, which appends to FBuf and passes it to the stream once
// it reaches FBufSize. FBase is the stream position of the buffer's first byte and moves on with
// each flush. Bytes reach the stream for certain only after FlushBuffer, and the destructor's
// flush hides errors, so callers who need to know must flush themselves.
TValueWriter::TValueWriter(TStream& stream, std::size_t bufSize)
    : FStream(stream), FBufSize(bufSize < 16 ? 16 : bufSize) {
  FBuf.reserve(FBufSize);
  FBase = stream.Position();
}

TValueWriter::~TValueWriter() {
  try {
    FlushBuffer();
  } catch (...) {
  }
}

void TValueWriter::FlushBuffer() {
  if (FBuf.empty()) return;
  FStream.WriteBuffer(FBuf.data(), static_cast<std::int64_t>(FBuf.size()));
  FBase += static_cast<std::int64_t>(FBuf.size());
  // Reached only if the stream took the bytes; when WriteBuffer throws, they stay in the buffer.
  FBuf.clear();
}

void TValueWriter::Write(const void* buf, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buf);
  // A block larger than the buffer is appended whole and flushed at once, so it is never split.
  FBuf.insert(FBuf.end(), p, p + count);
  if (FBuf.size() >= FBufSize) FlushBuffer();
}

void TValueWriter::WriteSignature() { Write(FilerSignature, 4); }

void TValueWriter::WritePrefix(TFilerFlags flags, int childPos) {
  flags &= ffInherited | ffChildPos | ffInline;
  // No flags means no prefix byte at all. The high half 0xF0 marks the byte as a prefix.
  if (flags == 0) return;
  WriteByte(static_cast<std::uint8_t>(0xF0 | flags));
  if (flags & ffChildPos) WriteInteger(childPos);
}

void TValueWriter::WriteValue(TValueType t) { WriteByte(static_cast<std::uint8_t>(t)); }

namespace {
void PutLE(TValueWriter& w, std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  // Shifting gives the same order on every host: 0x1234 in two bytes becomes 34 12. At most 8
  // bytes fit.
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  w.Write(b, static_cast<std::size_t>(bytes));
}
}  // namespace

void TValueWriter::WriteInteger(std::int64_t v) {
  // The smallest signed range that holds the value wins: 127 takes one byte, 128 two, 40000 four.
  // The cast to unsigned keeps the two's complement bits, so -2 becomes FE.
  if (v >= -128 && v <= 127) {
    WriteValue(vaInt8);
    PutLE(*this, static_cast<std::uint64_t>(v), 1);
  } else if (v >= -32768 && v <= 32767) {
    WriteValue(vaInt16);
    PutLE(*this, static_cast<std::uint64_t>(v), 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    WriteValue(vaInt32);
    PutLE(*this, static_cast<std::uint64_t>(v), 4);
  } else {
    WriteValue(vaInt64);
    PutLE(*this, static_cast<std::uint64_t>(v), 8);
  }
}

void TValueWriter::WriteFloat(long double value) {
  std::uint8_t b[10];
  ExtendedToBytes(value, b);
  WriteValue(vaExtended);
  Write(b, 10);
}

void TValueWriter::WriteDouble(double value) {
  std::uint64_t v;
  // memcpy takes the bits without breaking the aliasing rules.
  std::memcpy(&v, &value, 8);
  WriteValue(vaDouble);
  PutLE(*this, v, 8);
}

void TValueWriter::WriteSingle(float value) {
  std::uint32_t v;
  std::memcpy(&v, &value, 4);
  WriteValue(vaSingle);
  PutLE(*this, v, 4);
}

void TValueWriter::WriteCurrency(Currency value) {
  WriteValue(vaCurrency);
  PutLE(*this, static_cast<std::uint64_t>(value.Raw()), 8);
}

void TValueWriter::WriteDate(double value) {
  std::uint64_t v;
  std::memcpy(&v, &value, 8);
  WriteValue(vaDate);
  PutLE(*this, v, 8);
}

void TValueWriter::WriteString(std::string_view s) {
  bool ascii = true;
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    // The short form has a one-byte length, so 255 is its limit.
    if (s.size() <= 255) {
      WriteValue(vaString);
      WriteByte(static_cast<std::uint8_t>(s.size()));
    } else {
      WriteValue(vaLString);
      PutLE(*this, s.size(), 4);
    }
    Write(s.data(), s.size());
    return;
  }
  const std::u16string w = Utf8ToUtf16(s);
  const std::string u = Utf16ToUtf8(w);  // normalised: invalid bytes became their code points
  // The shorter encoding wins and a tie goes to UTF-16. "aé" is 3 bytes against 4 and stays UTF-8;
  // "é" alone is 2 against 2 and goes wide.
  if (u.size() < 2 * w.size()) {
    WriteValue(vaUTF8String);
    PutLE(*this, u.size(), 4);
    Write(u.data(), u.size());
  } else {
    WriteWideString(w);
  }
}

void TValueWriter::WriteWideString(std::u16string_view s) {
  WriteValue(vaWString);
  // The length counts UTF-16 units, not bytes.
  PutLE(*this, s.size(), 4);
  for (const char16_t c : s) PutLE(*this, c, 2);
}

void TValueWriter::WriteUTF8String(std::string_view s) {
  WriteValue(vaUTF8String);
  PutLE(*this, s.size(), 4);
  Write(s.data(), s.size());
}

void TValueWriter::WriteStr(std::string_view s) {
  // Names carry no tag, only a one-byte length. An empty one is a single zero byte, the mark that
  // ends a set.
  if (s.size() > 255) throw EWriteError("Name too long to stream: " + std::string(s.substr(0, 64)));
  WriteByte(static_cast<std::uint8_t>(s.size()));
  Write(s.data(), s.size());
}

void TValueWriter::WriteIdent(std::string_view ident) {
  auto same = [&](const char* w) {
    const std::size_t n = std::strlen(w);
    if (ident.size() != n) return false;
    // Setting bit 0x20 lowers ASCII letters, so "TRUE" and "true" both get the tag of True.
    for (std::size_t i = 0; i < n; ++i)
      if ((ident[i] | 0x20) != (w[i] | 0x20)) return false;
    return true;
  };
  if (same("False")) WriteValue(vaFalse);
  else if (same("True")) WriteValue(vaTrue);
  else if (same("nil")) WriteValue(vaNil);
  else {
    WriteValue(vaIdent);
    WriteStr(ident);
  }
}

void TValueWriter::WriteBinary(const void* data, std::int64_t count) {
  // Checked before the tag goes out, so a refused block leaves nothing behind.
  if (count < 0 || count > INT32_MAX) throw EWriteError("Binary value too large to stream");
  WriteValue(vaBinary);
  PutLE(*this, static_cast<std::uint64_t>(count), 4);
  Write(data, static_cast<std::size_t>(count));
}

}  // namespace qx
