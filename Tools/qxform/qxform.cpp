// qxform: converts form files between their binary and text forms and checks them.
//
//   qxform totext IN OUT     binary (or text) form IN -> text form OUT
//   qxform tobinary IN OUT   text (or binary) form IN -> binary form OUT
//   qxform check FILE        reads FILE in whichever form it is; reports the first fault
//
// Exit status: 0 success, 1 a malformed input (reported on stderr with its position) or an I/O
// failure (reported with the file it concerns and the system's reason), 2 a usage error.
#include "Platform/Streaming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace qx;

namespace {

int Usage() {
  std::fputs("usage: qxform totext IN OUT | qxform tobinary IN OUT | qxform check FILE\n", stderr);
  return 2;
}

// Converts `in` to the wanted form; an input already in that form is validated by a round trip.
void Convert(TMemoryStream& in, TMemoryStream& out, bool toText) {
  const TStreamOriginalFormat f = TestStreamFormat(in);
  if (f == sofUnknown) throw EReadError("Invalid stream format at offset 0", 0);
  if (f == sofBinary) {
    if (toText) {
      ObjectBinaryToText(in, out);
    } else {
      TMemoryStream text;
      ObjectBinaryToText(in, text);
      in.SetPosition(0);
      out.CopyFrom(in, 0);
    }
  } else {
    if (toText) {
      TMemoryStream bin;
      ObjectTextToBinary(in, bin);
      in.SetPosition(0);
      out.CopyFrom(in, 0);
    } else {
      ObjectTextToBinary(in, out);
    }
  }
}

// Writes size bytes to the file path, checking every write and the close (a full disk may show
// only there). Returns 0, or the errno of the failure; a partly written regular file is removed,
// so that a failed run leaves no truncated form behind.
int WriteOutput(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  const auto* p = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size && !err;) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) err = errno;
    else if (n == 0) err = EIO;
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (::close(fd) != 0 && !err) err = errno;
  if (err && regular) ::unlink(path.c_str());
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  const bool convert = cmd == "totext" || cmd == "tobinary";
  if ((convert && argc != 4) || (cmd == "check" && argc != 3) || (!convert && cmd != "check"))
    return Usage();
  const std::string inName = argv[2];
  try {
    TMemoryStream in;
    in.LoadFromFile(inName);
    TMemoryStream out;
    Convert(in, out, cmd == "totext");
    if (!convert) return 0;
    if (const int err = WriteOutput(argv[3], out.Memory(), static_cast<std::size_t>(out.Size()))) {
      std::fprintf(stderr, "qxform: cannot write %s: %s\n", argv[3], std::strerror(err));
      return 1;
    }
    return 0;
  } catch (const EParserError& e) {
    std::fprintf(stderr, "qxform: %s: %s\n", inName.c_str(), e.Message().c_str());
  } catch (const Exception& e) {
    std::fprintf(stderr, "qxform: %s: %s\n", inName.c_str(), e.Message().c_str());
  }
  return 1;
}
