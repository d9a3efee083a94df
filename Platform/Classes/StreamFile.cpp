// File streams over a POSIX descriptor.
#include "Platform/Streams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace qx {

namespace {
// Implements a file stream directly on a POSIX descriptor: the constructor either leaves an open
// descriptor in FHandle or throws, so the other methods use it unchecked, and the destructor
// closes it. Failures to open, seek or resize throw with the system's error text, while a failed
// read or write is reported as a count of 0.
std::string Reason(int err) { return std::strerror(err); }
}  // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason(errno));
    return;
  }
  int flags = O_CLOEXEC;
  // The low two bits alone choose the access; other mode bits are ignored, so no file lock is
  // taken here.
  switch (mode & 0x3) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenWrite: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
  }
  FHandle = ::open(fileName.c_str(), flags);
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + Reason(errno));
  struct stat st {};
  // open() accepts a directory for reading, so the kind is checked afterwards. The destructor does
  // not run when a constructor throws, hence the explicit close.
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + Reason(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  // Retries when a signal interrupts the call before any byte moved.
  for (;;) {
    const ssize_t n = ::read(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) return 0;
  }
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  for (;;) {
    const ssize_t n = ::write(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) return 0;
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, offset, whence);
  if (r < 0) throw EStreamError("Invalid stream position: " + Reason(errno));
  return r;
}

void TFileStream::SetSize(std::int64_t size) {
  if (::ftruncate(FHandle, size) != 0) throw EStreamError("Cannot set file size: " + Reason(errno));
  // ftruncate leaves the file offset alone, so a position beyond the new end is pulled back to it.
  if (Position() > size) SetPosition(size);
}

}  // namespace qx
