// Streams: a byte sequence with a position, read and written in blocks.
//
// TStream is the abstract face (Read, Write, Seek); the helpers on top of it (ReadBuffer,
// WriteBuffer, CopyFrom, Position, Size) raise on short transfers. TMemoryStream keeps its bytes
// in memory, TFileStream reads and writes a file through its descriptor, TStringStream and
// TBytesStream are memory streams seeded from, and read back as, a string or a byte vector.
//
// A stream object is not synchronised: one thread uses it at a time.
#pragma once

#include "Platform/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// Stream and filer errors. EReadError / EWriteError come from the stream helpers and from the
// component reader and writer; Offset is the stream position of the fault where it is known
// (-1 otherwise).
QX_EXCEPTION(EStreamError, Exception)
QX_EXCEPTION(EFCreateError, EStreamError)
QX_EXCEPTION(EFOpenError, EStreamError)
QX_EXCEPTION(EFilerError, EStreamError)
class EReadError : public EFilerError {
  QX_CLASS(EReadError, EFilerError)
 public:
  using EFilerError::EFilerError;
  EReadError(std::string message, std::int64_t offset)
      : EFilerError(std::move(message)), Offset(offset) {}
  std::int64_t Offset = -1;
};
QX_EXCEPTION(EWriteError, EFilerError)
QX_EXCEPTION(EClassNotFound, EFilerError)
QX_EXCEPTION(EMethodNotFound, EFilerError)
QX_EXCEPTION(EInvalidImage, EFilerError)

class TComponent;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };
using enum TSeekOrigin;

class TStream : public TObject {
  QX_CLASS(TStream, TObject)
 public:
  // Reads up to `count` bytes into `buffer`; returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to `count` bytes; returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position. Raises EStreamError for a position before 0.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // The size in bytes. The default seeks to the end and back.
  virtual std::int64_t Size();
  // Grows (with zero bytes) or truncates the stream; the position is clamped to the new size.
  virtual void SetSize(std::int64_t size);

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }

  // Exactly `count` bytes or EReadError "Stream read error".
  void ReadBuffer(void* buffer, std::int64_t count);
  // Exactly `count` bytes or EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes from `source`'s position; count 0 copies all of `source` from its
  // beginning. Returns the number copied; a short source raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  // A root component from the binary form stream at the position (Streaming.h has the details):
  // into instance, or a new one of the stream's class when instance is nil.
  TComponent* ReadComponent(TComponent* instance);
  // Writes component as a root entry (signature first), against ancestor when given.
  void WriteComponent(TComponent* component);
  void WriteDescendent(TComponent* component, TComponent* ancestor);
};

// Bytes in memory, grown on demand. Memory() stays valid until the next size change.
class TMemoryStream : public TStream {
  QX_CLASS(TMemoryStream, TStream)
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t size) override;

  std::uint8_t* Memory() noexcept { return FData.data(); }
  const std::uint8_t* Memory() const noexcept { return FData.data(); }
  void Clear();

  // Replaces the contents with all of `source` (from its beginning); position 0 afterwards.
  void LoadFromStream(TStream& source);
  // Writes the whole contents to `dest` at its position.
  void SaveToStream(TStream& dest);
  // As above, on a file; EFOpenError / EFCreateError when the file cannot be opened.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 protected:
  std::vector<std::uint8_t> FData;
  std::size_t FPosition = 0;
};

// A memory stream seeded from a string; DataString() is its whole contents.
class TStringStream : public TMemoryStream {
  QX_CLASS(TStringStream, TMemoryStream)
 public:
  TStringStream() = default;
  explicit TStringStream(const std::string& data);
  std::string DataString() const;
  void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<std::int64_t>(s.size())); }
};

// A memory stream seeded from a byte vector; Bytes() is its whole contents.
class TBytesStream : public TMemoryStream {
  QX_CLASS(TBytesStream, TMemoryStream)
 public:
  TBytesStream() = default;
  explicit TBytesStream(std::vector<std::uint8_t> bytes);
  const std::vector<std::uint8_t>& Bytes() const noexcept { return FData; }
};

// Open modes: fmCreate, or one access mode optionally or-ed with a share mode (share modes are
// accepted and ignored: Linux has no mandatory sharing).
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A file opened for the stream's lifetime. fmCreate creates or truncates the file (EFCreateError
// `Cannot create file "name". reason` on failure); the other modes open an existing file
// (EFOpenError `Cannot open file "name". reason`).
class TFileStream : public TStream {
  QX_CLASS(TFileStream, TStream)
 public:
  TFileStream(const std::string& fileName, std::uint16_t mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;

  const std::string& FileName() const noexcept { return FFileName; }
  int Handle() const noexcept { return FHandle; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

}  // namespace qx
