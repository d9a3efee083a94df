// Memory-backed streams.
#include "Platform/Streams.h"

#include <algorithm>
#include <cstring>


namespace qx {

// Keeps a whole stream in one byte vector, FData, with FPosition as the index of the next byte to
// read or write. Reads stop at the end and writes grow the vector. Loading and saving copy
// everything through the other stream, and the file versions wrap a TFileStream around the same
// two methods.
std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FData.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), FData.size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::size_t n = static_cast<std::size_t>(count);
  // With 10 bytes held and FPosition at 14, writing 2 bytes resizes to 16, and resize sets bytes
  // 10 to 13 to zero.
  if (FPosition + n > FData.size()) FData.resize(FPosition + n);
  std::memcpy(FData.data() + FPosition, buffer, n);
  FPosition += n;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == soCurrent) base = static_cast<std::int64_t>(FPosition);
  else if (origin == soEnd) base = static_cast<std::int64_t>(FData.size());
  const std::int64_t pos = base + offset;
  // Checked before FPosition is assigned, so a refused seek leaves the position as it was.
  if (pos < 0) throw EStreamError("Invalid stream position");
  FPosition = static_cast<std::size_t>(pos);  // past the end is allowed; a write fills the gap
  return pos;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  FData.resize(static_cast<std::size_t>(size));
  FPosition = std::min(FPosition, FData.size());
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  // Filled in a local vector first: if the read throws, FData keeps its old contents.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  source.ReadBuffer(data.data(), size);
  FData = std::move(data);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  // Starts at the first byte whatever FPosition is, and does not rewind dest.
  dest.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

TStringStream::TStringStream(const std::string& data) {
  FData.assign(data.begin(), data.end());
}

std::string TStringStream::DataString() const { return std::string(FData.begin(), FData.end()); }

TBytesStream::TBytesStream(std::vector<std::uint8_t> bytes) { FData = std::move(bytes); }

}  // namespace qx
