// Saving and opening a design: the form file and the unit's two files.
//
// A form file is untrusted input: it is read by the framework's reader (which raises on any
// malformed stream and frees what it made), and its root's class name is read here from the
// binary header with every length checked.
#include "Ide/Editors.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"

#include "Platform/StrUtils.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"

#include <fstream>
#include <sstream>

namespace qx {

using namespace qx::internal;

namespace {

// The class and name of the root entry of a binary form.
void ReadRootHeader(TStream& binary, std::string& className, std::string& name) {
  // Reads from the start and rewinds at the end, because the same stream is then given to the
  // reader, which needs the signature too.
  binary.SetPosition(0);
  auto byte = [&]() -> unsigned {
    std::uint8_t b = 0;
    if (binary.Read(&b, 1) != 1) throw EDesignError("The form file ends inside its header");
    return b;
  };
  char sig[4] = {};
  if (binary.Read(sig, 4) != 4 || std::string_view(sig, 4) != "TPF0") throw EDesignError("The form file has no form signature");
  // After the signature comes either a prefix byte with high bits 0xF0 or the length of the class
  // name. A 5 means a five-letter name such as TForm; values from 240 up are taken as a prefix and
  // refused.
  unsigned n = byte();
  if ((n & 0xF0) == 0xF0) throw EDesignError("Inherited and inline forms cannot be designed here");
  // The length comes from one byte, so at most 255 characters are allocated whatever the file
  // says.
  auto str = [&](unsigned len) {
    std::string s(len, '\0');
    if (len && binary.Read(s.data(), len) != static_cast<std::int64_t>(len)) throw EDesignError("The form file ends inside its header");
    return s;
  };
  className = str(n);
  name = str(byte());
  binary.SetPosition(0);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + path + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when the file can be opened for reading, so an unreadable file counts as absent.
bool FileExists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

}  // namespace

TDesignerPtr TDesigner::Open(const std::string& folder, const std::string& unitName) {
  const std::string text = folder + "/" + unitName + ".txt";
  const std::string binary = folder + "/" + unitName + ".dfm";
  // With both forms in the folder, the text one is used.
  const std::string form = FileExists(text) ? text : binary;
  const std::string data = ReadWholeFile(form);
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  // Writing left the position at the end, and OpenFrom copies from the current position.
  stream.SetPosition(0);
  return OpenFrom(stream, unitName, ReadWholeFile(folder + "/" + unitName + ".h"),
                  ReadWholeFile(folder + "/" + unitName + ".cpp"));
}

TDesignerPtr TDesigner::OpenFrom(TStream& form, const std::string& unitName, std::string_view header,
                                 std::string_view source) {
  TMemoryStream binary;
  // Both formats end up as binary, so the header check and the reader deal with one format only.
  if (TestStreamFormat(form) == sofBinary) binary.CopyFrom(form, form.Size() - form.Position());
  else ObjectTextToBinary(form, binary);
  std::string className, rootName;
  ReadRootHeader(binary, className, rootName);
  // Compared before the unit and the root are made, so a refusal has nothing to undo.
  for (TDesigner* open : OpenDesigners())
    if (open->GetRoot() && SameName(open->GetRoot()->Name(), rootName))
      throw EDesignError("A design named " + rootName + " is open already");
  auto unit = std::make_unique<TSourceUnit>(TSourceUnit::FromTexts(unitName, className, header, source));
  const std::string& baseName = unit->BaseClass();
  // The base class is taken from the unit, which was parsed from the header text, since the form's
  // root entry was read only for class and name.
  TClassRef base = SameName(baseName, "TDataModule") ? TDataModule::StaticClass()
                   : SameName(baseName, "TForm")     ? TForm::StaticClass()
                                                     : FindClass(baseName);
  TDesignerPtr d = NewInterfaced<TDesigner, TDesigner>();
  TComponent* root = MakeDesignRoot(base, className, d.Get());
  try {
    // Only classes the designer knows are made: a form file is no way to run any registered
    // class's constructor in the host.
    TReader reader(binary);
    // Raising here ends the whole read; the catch below then releases and frees the root.
    reader.OnCreateComponent = [](TReader&, TClassRef cls, TComponent*&) {
      if (!IsDesignClass(cls))
        throw EDesignError(std::string("Class ") + cls->ClassName() + " is not registered with the designer");
    };
    reader.ReadRootComponent(root);
  } catch (...) {
    ReleaseDesignRoot(root);
    root->Free();
    throw;
  }
  // CheckHandlers works on the designer's own fields, so root and unit are placed there before
  // Attach takes them.
  d->FRoot = root;
  d->FUnit = std::move(unit);
  try {
    d->CheckHandlers();
  } catch (...) {
    // Cleared first so that the designer, destroyed as the exception leaves, does not point to a
    // freed root.
    d->FRoot = nullptr;
    ReleaseDesignRoot(root);
    root->Free();
    throw;
  }
  d->FRoot = nullptr;
  d->Attach(root, std::move(d->FUnit));
  return d;
}

// Raises at the first event whose handler the unit lacks. OpenFrom and Save both call it, so such
// a design is neither opened nor saved by them.
void TDesigner::CheckHandlers() {
  ForEachEvent([this](TPersistent* o, const TPropInfo* p, const std::string& name) {
    if (!FUnit->FindMethod(name))
      throw EDesignError("The unit " + FUnit->UnitName() + " has no handler " + name + " (used by " +
                         GetObjectName(o) + "." + p->Name + ")");
  });
}

// Writes the form alone, without the flush, unit and handler steps of Save.
void TDesigner::SaveForm(TStream& stream, bool asText) {
  if (!FRoot) throw EDesignError("The design is closed");
  WriteComponentToStream(stream, FRoot, nullptr, asText);
}

void TDesigner::Save(const std::string& folder, bool asBinary) {
  if (!FRoot) throw EDesignError("The design is closed");
  FlushInsertions();
  for (int i = 0; i < FRoot->ComponentCount(); ++i) RequireUnitsOf(FRoot->Components(i));
  // Comes before the first write, so a missing handler leaves the files on disk as they were.
  CheckHandlers();
  // The unit name Unit1 gives Unit1.dfm or Unit1.txt, the two names Open looks for.
  const std::string path = folder + "/" + FUnit->UnitName() + (asBinary ? ".dfm" : ".txt");
  WriteComponentToFile(path, FRoot, nullptr, !asBinary);
  FUnit->SaveToFolder(folder);
}

}  // namespace qx
