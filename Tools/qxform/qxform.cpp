// qxform: converts form files between their binary and text forms and checks them.
//
//   qxform totext IN OUT     binary (or text) form IN -> text form OUT
//   qxform tobinary IN OUT   text (or binary) form IN -> binary form OUT
//   qxform check FILE        reads FILE in whichever form it is; reports the first fault
//
// Exit status: 0 success, 1 a malformed input or an I/O failure (reported on stderr with its
// position), 2 a usage error.
#include "Platform/Streaming.h"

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
    if (convert) out.SaveToFile(argv[3]);
    return 0;
  } catch (const EParserError& e) {
    std::fprintf(stderr, "qxform: %s: %s\n", inName.c_str(), e.Message().c_str());
  } catch (const Exception& e) {
    std::fprintf(stderr, "qxform: %s: %s\n", inName.c_str(), e.Message().c_str());
  }
  return 1;
}
