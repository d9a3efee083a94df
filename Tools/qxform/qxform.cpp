// qxform: converts form files between their binary and text forms and checks them.
//
//   qxform totext IN OUT     binary (or text) form IN -> text form OUT
//   qxform tobinary IN OUT   text (or binary) form IN -> binary form OUT
//   qxform check FILE        reads FILE in whichever form it is and loads it against the classes
//                            the library registers; reports the first fault
//   qxform --help            this text, on stdout
//
// Exit status: 0 success, 1 a malformed input, a form that cannot be loaded (unknown class or
// property, bad value; reported on stderr with its position) or an I/O failure (reported with the
// file it concerns and the system's reason), 2 a usage error, 3 (check) a form that loads but
// names what only the program it belongs to defines: handlers, and a root class of its own (each
// listed on stderr).
#include "Platform/Forms.h"
#include "Platform/Streaming.h"
#include "Threads/QxExtSync.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"
#include "Threads/QxWinSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace qx;

namespace {

constexpr const char* kUsage = "usage: qxform totext IN OUT | qxform tobinary IN OUT | qxform check FILE\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// What a form names that only its own program resolves.
struct TUnresolved {
  std::string RootClass;            // the root's class when it is not registered here
  std::set<std::string> Handlers;   // handler names, once each
};

// Loads the form (a binary stream at position 0) into the classes registered here, as a program
// would, raising the reader's error for anything that cannot load. A root of a class of the
// program's own is loaded as the data module it derives from; handler names are accepted and
// collected.
TUnresolved Load(TMemoryStream& bin, const qx::TTextFormLines* lines) {
  TUnresolved u;
  // Peek at the root's class: the stream is a signature, a prefix-free entry (ReadRootComponent
  // reads it again).
  TComponent* root = nullptr;
  {
    bin.SetPosition(0);
    TReader peek(bin);
    peek.ReadSignature();
    TFilerFlags flags;
    int pos;
    peek.ReadPrefix(flags, pos);
    const std::string cls = peek.ReadStr();
    if (!GetClass(cls)) {
      u.RootClass = cls;
      root = New<TDataModule>(nullptr);
    }
  }
  bin.SetPosition(0);
  TReader reader(bin);
  reader.SetTextLines(lines);
  reader.OnFindMethod = [&](TReader&, const std::string& name, TClosure& method, bool& error) {
    u.Handlers.insert(name);
    method = TClosure::NameOnly(name);
    error = false;
  };
  try {
    root = reader.ReadRootComponent(root);
  } catch (...) {
    if (root) root->Free();
    throw;
  }
  root->Free();
  return u;
}

// The check: the syntax (by a conversion), then a load. Answers the exit status.
int Check(TMemoryStream& in, const std::string& inName) {
  TMemoryStream bin;
  qx::TTextFormLines lines;
  const bool text = TestStreamFormat(in) != sofBinary;
  if (text) {
    ObjectTextToBinary(in, bin, &lines);
  } else {
    TMemoryStream scratch;
    ObjectBinaryToText(in, scratch);  // the syntax
    in.SetPosition(0);
    bin.CopyFrom(in, 0);
  }
  TUnresolved u;
  try {
    u = Load(bin, text ? &lines : nullptr);
  } catch (EReadError& e) {
    if (text && e.Offset >= 0) LocateInText(e, e.Offset, lines);
    throw;
  }
  if (u.RootClass.empty() && u.Handlers.empty()) return 0;
  if (!u.RootClass.empty())
    std::fprintf(stderr, "qxform: %s: the root class %s is the program's own (checked as TDataModule)\n",
                 inName.c_str(), u.RootClass.c_str());
  for (const std::string& h : u.Handlers)
    std::fprintf(stderr, "qxform: %s: handler %s is the program's own (not known here)\n", inName.c_str(),
                 h.c_str());
  return 3;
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
  // The run-time libraries register their classes when they load: make sure they do.
  (void)TQxThreadedAction::StaticClass();
  (void)TQxScheduledAction::StaticClass();
  (void)TQxEvent::StaticClass();
  (void)TQxResourcePool::StaticClass();
  // The framework's own root class, which programs derive their modules from.
  if (!GetClass("TDataModule")) RegisterClasses({TDataModule::StaticClass()});
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool convert = cmd == "totext" || cmd == "tobinary";
  if ((convert && argc != 4) || (cmd == "check" && argc != 3) || (!convert && cmd != "check"))
    return Usage();
  const std::string inName = argv[2];
  try {
    TMemoryStream in;
    in.LoadFromFile(inName);
    if (cmd == "check") {
      if (TestStreamFormat(in) == sofUnknown) throw EReadError("Invalid stream format at offset 0", 0);
      return Check(in, inName);
    }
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
