// The value level of the form reader: tags and payloads, each checked against the bytes left.
#include "Platform/Streaming.h"

#include <algorithm>
#include <cstring>


namespace qx {

using namespace qx::internal;

// Decodes tagged values from a stream through a buffer of at least 16 bytes. A value is a tag byte
// and a payload: ReadValue consumes the tag, NextValue only looks at it, and the typed readers
// take the payload or raise an EReadError. FBuf holds bytes from stream offset FBufBase on, valid
// up to FBufEnd and consumed up to FBufPos, so the stream itself may stand ahead of the reader
// until SyncPosition moves it back. 32-bit lengths are compared with the bytes left before memory
// is allocated. The Skip methods walk the same formats without keeping data.
TValueReader::TValueReader(TStream& stream, std::size_t bufSize)
    : FStream(stream), FBuf(std::max<std::size_t>(bufSize, 16)) {
  FBufBase = stream.Position();
  FLimit = stream.Size();
}

// Leaves the stream just behind the last consumed byte, so its owner can read on from there. A
// failing seek is swallowed, because an exception leaving a destructor would end the process.
TValueReader::~TValueReader() {
  try {
    SyncPosition();
  } catch (...) {
  }
}

void TValueReader::SyncPosition() {
  if (FBufEnd != 0) FStream.SetPosition(Position());
  // Has to precede the reset of FBufPos, from which Position() is derived: base 100 with 30 bytes
  // consumed gives 130.
  FBufBase = Position();
  FBufPos = FBufEnd = 0;
}

void TValueReader::Error(const std::string& message) const { Error(message, Position()); }

// Takes an explicit offset because the reader has often moved past the culprit; callers pass
// Position() - 1 for a tag just read.
void TValueReader::Error(const std::string& message, std::int64_t offset) const {
  throw EReadError(message + " at offset " + std::to_string(offset), offset);
}

TValueReader::TDepthGuard::TDepthGuard(TValueReader& r) : FR(r) {
  if (++FR.FDepth > MaxDepth) {
    // The destructor does not run for an object whose constructor throws, so the count is taken
    // back here.
    --FR.FDepth;
    FR.Error("Stream nested too deeply");
  }
}

// Call only when the buffer is used up, since its content is discarded. The indexes are reset
// before the read, so a failure still reports the right offset.
void TValueReader::Fill() {
  FBufBase = Position();
  FBufPos = FBufEnd = 0;
  const std::int64_t n = FStream.Read(FBuf.data(), static_cast<std::int64_t>(FBuf.size()));
  if (n <= 0) Error("Stream read error");
  FBufEnd = static_cast<std::size_t>(n);
}

void TValueReader::Read(void* buf, std::int64_t count) {
  // Refuses a negative or too large count before any byte is copied.
  if (count < 0 || count > BytesLeft()) Error("Stream read error");
  auto* out = static_cast<std::uint8_t*>(buf);
  while (count > 0) {
    if (FBufPos == FBufEnd) Fill();
    // Copies what the buffer has and refills it for the rest: with 4 bytes buffered and 10 wanted,
    // 4 are copied, then 6 after Fill.
    const std::size_t n = std::min<std::size_t>(FBufEnd - FBufPos, static_cast<std::size_t>(count));
    std::memcpy(out, FBuf.data() + FBufPos, n);
    FBufPos += n;
    out += n;
    count -= static_cast<std::int64_t>(n);
  }
}

void TValueReader::Reposition(std::int64_t pos) {
  // A target inside the buffer only moves the index. The end counts as inside, and the next read
  // then refills; any other target seeks and drops the buffer.
  if (pos >= FBufBase && pos <= FBufBase + static_cast<std::int64_t>(FBufEnd)) {
    FBufPos = static_cast<std::size_t>(pos - FBufBase);
    return;
  }
  FStream.SetPosition(pos);
  FBufBase = pos;
  FBufPos = FBufEnd = 0;
}

std::uint8_t TValueReader::ReadByte() {
  if (FBufPos == FBufEnd) Fill();
  return FBuf[FBufPos++];
}

void TValueReader::ReadSignature() {
  const std::int64_t at = Position();
  std::uint8_t first = 0;
  if (BytesLeft() < 4) Error("Invalid stream format", at);
  first = ReadByte();
  if (first == 0xFF) {
    // Resource header: FF, type word 10, NUL-terminated name, flags word, size dword.
    std::uint8_t w[2];
    Read(w, 2);
    if (w[0] != 0x0A || w[1] != 0) Error("Invalid stream format", at);
    // At most 255 name bytes are accepted, so data without a terminating NUL fails early.
    int len = 0;
    while (ReadByte() != 0)
      if (++len > 255) Error("Invalid stream format", at);
    std::uint8_t rest[6];
    Read(rest, 6);
    if (BytesLeft() < 4) Error("Invalid stream format", at);
    first = ReadByte();
  }
  // The first byte was consumed to tell the two forms apart, so it is put back in front of the
  // three still to be read.
  std::uint8_t sig[4] = {first};
  Read(sig + 1, 3);
  if (std::memcmp(sig, FilerSignature, 4) != 0) Error("Invalid stream format", Position() - 4);
}

void TValueReader::ReadPrefix(TFilerFlags& flags, int& childPos) {
  flags = 0;
  childPos = 0;
  if (BytesLeft() > 0) {
    if (FBufPos == FBufEnd) Fill();
    const std::uint8_t b = FBuf[FBufPos];
    // The prefix is optional. A byte from 0xF0 up holds flags in its low four bits; any other is
    // the length of the class name and stays unread, which limits class names to 239 bytes in
    // entries without a prefix.
    if ((b & 0xF0) == 0xF0) {
      ++FBufPos;
      flags = b & 0x0F;
      if (flags & ~(ffInherited | ffChildPos | ffInline)) Error("Invalid stream format", Position() - 1);
      if (flags & ffChildPos) childPos = ReadInteger();
    }
  }
}

TValueType TValueReader::ReadValue() {
  const std::uint8_t b = ReadByte();
  // Checked before the cast, so no value above the last known tag leaves this method.
  if (b > static_cast<std::uint8_t>(vaDouble)) Error("Invalid stream format", Position() - 1);
  return static_cast<TValueType>(b);
}

std::uint8_t TValueReader::PeekByte() {
  if (FBufPos == FBufEnd) Fill();
  return FBuf[FBufPos];
}

TValueType TValueReader::NextValue() {
  const TValueType t = ReadValue();
  --FBufPos;  // ReadValue leaves the byte in the buffer
  return t;
}

void TValueReader::CheckValue(TValueType expected) {
  if (ReadValue() != expected) Error("Invalid property value", Position() - 1);
}

// Expects the tag to be consumed already. Bytes are combined from the lowest up, so the result
// does not depend on the byte order of the machine.
std::int64_t TValueReader::ReadIntegerPayload(TValueType t) {
  std::uint8_t b[8] = {};
  switch (t) {
    case vaInt8: Read(b, 1); return static_cast<std::int8_t>(b[0]);
    // The cast to 16 bits restores the sign: the bytes FE FF give 0xFFFE, which becomes -2.
    case vaInt16: Read(b, 2); return static_cast<std::int16_t>(b[0] | (b[1] << 8));
    case vaInt32: {
      Read(b, 4);
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
      return static_cast<std::int32_t>(v);
    }
    case vaInt64: {
      Read(b, 8);
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
      return static_cast<std::int64_t>(v);
    }
    default: Error("Invalid property value", Position() - 1);
  }
}

std::int32_t TValueReader::ReadInteger() {
  const TValueType t = ReadValue();
  // Refused by tag, even for a small value, because the cast below would drop the upper half.
  if (t == vaInt64) Error("Invalid property value", Position() - 1);
  return static_cast<std::int32_t>(ReadIntegerPayload(t));
}

std::int64_t TValueReader::ReadInt64() { return ReadIntegerPayload(ReadValue()); }

bool TValueReader::ReadBoolean() {
  const TValueType t = ReadValue();
  if (t == vaTrue) return true;
  if (t == vaFalse) return false;
  Error("Invalid property value", Position() - 1);
}

long double TValueReader::ReadFloatPayload(TValueType t) {
  switch (t) {
    case vaExtended: {
      std::uint8_t b[10];
      Read(b, 10);
      return BytesToExtended(b);
    }
    case vaDouble:
    case vaDate: {
      std::uint8_t b[8];
      Read(b, 8);
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
      double d;
      // Copies the bit pattern; reading v through a double pointer would break the aliasing rules.
      std::memcpy(&d, &v, 8);
      return d;
    }
    case vaSingle: {
      std::uint8_t b[4];
      Read(b, 4);
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
      float f;
      std::memcpy(&f, &v, 4);
      return f;
    }
    case vaCurrency: return static_cast<long double>(ReadIntegerPayload(vaInt64)) / Currency::Scale;
    // Whole numbers may be stored with an integer tag and are accepted as floats.
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64: return static_cast<long double>(ReadIntegerPayload(t));
    default: Error("Invalid property value", Position() - 1);
  }
}

long double TValueReader::ReadFloat() { return ReadFloatPayload(ReadValue()); }
float TValueReader::ReadSingle() { return static_cast<float>(ReadFloat()); }
double TValueReader::ReadDate() { return static_cast<double>(ReadFloat()); }

Currency TValueReader::ReadCurrency() {
  const TValueType t = ReadValue();
  // Takes the stored integer as it is, without a detour through floating point.
  if (t == vaCurrency) return Currency::FromRaw(ReadIntegerPayload(vaInt64));
  // Noted before the payload is read, so a value that Currency rejects is reported at its tag.
  const std::int64_t at = Position() - 1;
  const long double v = ReadFloatPayload(t);
  try {
    return Currency(v);
  } catch (const Exception&) {
    Error("Invalid property value", at);
  }
}

std::u16string TValueReader::ReadStringPayload(TValueType t) {
  std::uint32_t len = 0;
  if (t == vaString) {
    len = ReadByte();
  } else if (t == vaLString || t == vaWString || t == vaUTF8String) {
    std::uint8_t b[4];
    Read(b, 4);
    len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  } else {
    Error("Invalid property value", Position() - 1);
  }
  // The length counts UTF-16 units for vaWString and bytes otherwise. 2ull makes the product
  // 64-bit: a length of 0x80000000 gives 0x100000000 instead of wrapping to 0 and passing the
  // check.
  const std::uint64_t bytes = t == vaWString ? 2ull * len : len;
  if (bytes > static_cast<std::uint64_t>(BytesLeft())) Error("Stream read error");
  if (t == vaWString) {
    std::u16string s(len, u'\0');
    std::vector<std::uint8_t> raw(bytes);
    Read(raw.data(), static_cast<std::int64_t>(bytes));
    for (std::uint32_t i = 0; i < len; ++i) s[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    return s;
  }
  std::string raw(len, '\0');
  Read(raw.data(), len);
  // Only vaUTF8String is decoded as UTF-8; the short and long byte strings are taken as Latin-1.
  return t == vaUTF8String ? Utf8ToUtf16(raw) : Latin1ToUtf16(raw);
}

std::u16string TValueReader::ReadWideString() { return ReadStringPayload(ReadValue()); }

std::string TValueReader::ReadString() {
  const TValueType t = ReadValue();
  if (t == vaUTF8String) {  // already UTF-8: keep the bytes as they are
    std::uint8_t b[4];
    Read(b, 4);
    const std::uint32_t len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    if (len > static_cast<std::uint64_t>(BytesLeft())) Error("Stream read error");
    std::string s(len, '\0');
    Read(s.data(), len);
    return s;
  }
  return Utf16ToUtf8(ReadStringPayload(t));
}

// Reads a bare string with no tag: one length byte and up to 255 bytes, kept unconverted. Length 0
// gives an empty string, which ends a set.
std::string TValueReader::ReadStr() {
  const std::uint8_t len = ReadByte();
  std::string s(len, '\0');
  Read(s.data(), len);
  return s;
}

// False, True and nil are stored as tags without text, so their names are supplied here.
std::string TValueReader::ReadIdent() {
  const TValueType t = ReadValue();
  switch (t) {
    case vaIdent: return ReadStr();
    case vaFalse: return "False";
    case vaTrue: return "True";
    case vaNil: return "nil";
    default: Error("Invalid property value", Position() - 1);
  }
}

std::vector<std::uint8_t> TValueReader::ReadBinary() {
  CheckValue(vaBinary);
  std::uint8_t b[4];
  Read(b, 4);
  const std::uint32_t len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  if (len > static_cast<std::uint64_t>(BytesLeft())) Error("Stream read error");
  std::vector<std::uint8_t> data(len);
  Read(data.data(), len);
  return data;
}

// Must consume exactly what the matching reader would; otherwise the next property name would be
// taken from the middle of a value.
void TValueReader::SkipValue() {
  const TDepthGuard guard(*this);
  const TValueType t = ReadValue();
  // Moves on by reading in pieces of up to 256 bytes, after checking that the whole length is
  // there.
  auto skip = [&](std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(BytesLeft())) Error("Stream read error");
    std::uint8_t tmp[256];
    while (n > 0) {
      const std::uint64_t k = std::min<std::uint64_t>(n, sizeof tmp);
      Read(tmp, static_cast<std::int64_t>(k));
      n -= k;
    }
  };
  auto len32 = [&] {
    std::uint8_t b[4];
    Read(b, 4);
    return static_cast<std::uint64_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
  };
  switch (t) {
    case vaNull: case vaFalse: case vaTrue: case vaNil: return;
    case vaList:
      while (!EndOfList()) SkipValue();
      ReadByte();
      return;
    case vaInt8: skip(1); return;
    case vaInt16: skip(2); return;
    case vaInt32: case vaSingle: skip(4); return;
    case vaInt64: case vaCurrency: case vaDate: case vaDouble: skip(8); return;
    case vaExtended: skip(10); return;
    case vaString: case vaIdent: skip(ReadByte()); return;
    case vaBinary: case vaLString: case vaUTF8String: skip(len32()); return;
    // len32 returns 64 bits, so doubling the unit count cannot wrap.
    case vaWString: skip(2 * len32()); return;
    case vaSet:
      // A set is a run of short strings that ends with an empty one.
      for (;;) {
        const std::uint8_t n = ReadByte();
        if (n == 0) return;
        skip(n);
      }
    case vaCollection:
      while (!EndOfList()) {
        // Items have the shape ReadCollection expects: an optional index, vaList, then properties
        // up to a zero byte.
        const TValueType n = NextValue();
        if (n == vaInt8 || n == vaInt16 || n == vaInt32) ReadInteger();
        CheckValue(vaList);
        SkipProperties();
      }
      ReadByte();
      return;
  }
}

// Steps over name and value pairs and consumes the zero byte that ends them.
void TValueReader::SkipProperties() {
  for (;;) {
    const std::uint8_t len = ReadByte();
    if (len == 0) return;
    std::string name(len, '\0');
    Read(name.data(), len);
    SkipValue();
  }
}

// Pass false when the prefix, class and name have already been read. Children recurse with their
// headers, and the depth guard bounds that recursion.
void TValueReader::SkipComponent(bool skipHeader) {
  const TDepthGuard guard(*this);
  if (skipHeader) {
    TFilerFlags flags;
    int pos;
    ReadPrefix(flags, pos);
    ReadStr();
    ReadStr();
  }
  SkipProperties();
  while (PeekByte() != 0) SkipComponent(true);
  ReadByte();
}

}  // namespace qx
