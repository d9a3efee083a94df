// The component's streaming hooks, the stream-level shortcuts and the whole-file helpers.
#include "Platform/Components.h"
#include "Platform/Streaming.h"


namespace qx {

// Connects components to the reader and writer and offers whole-component loading and saving for
// streams and files. Loading accepts binary or text form: text is first converted to binary in
// memory, so one reader serves both. Saving as text goes the opposite way, through a binary copy.
// The file helpers add a memory stream around the stream versions.
void TComponent::ReadState(TReader* reader) { reader->ReadData(this); }

void TComponent::WriteState(TWriter* writer) { writer->WriteData(this); }

// The designer position: Left in the low and Top in the high 16 bits of DesignInfo, each written
// only where it differs from the ancestor's (0 without one).
void TComponent::DefineProperties(TFiler* filer) {
  std::int32_t ancestorInfo = 0;
  // An ancestor that is null or not a component fails the cast and leaves the comparison value at
  // 0.
  if (auto* a = dynamic_cast<TComponent*>(filer->Ancestor())) ancestorInfo = a->DesignInfo();
  const auto left = [](std::int32_t info) { return static_cast<std::int16_t>(info & 0xFFFF); };
  const auto top = [](std::int32_t info) { return static_cast<std::int16_t>((info >> 16) & 0xFFFF); };
  const auto set = [this](std::int32_t l, std::int32_t t) {
    // Masking keeps a negative coordinate from spilling into the other half. Left -5 and Top 10
    // become 0xFFFB and 0x000A, stored as 0x000AFFFB; the cast to 16 bits in the left helper turns
    // 0xFFFB back into -5.
    SetDesignInfo(static_cast<std::int32_t>((static_cast<std::uint32_t>(t & 0xFFFF) << 16) |
                                            static_cast<std::uint32_t>(l & 0xFFFF)));
  };
  // Each reader replaces its own half and passes the other back unchanged, so Left and Top may
  // arrive in either order or alone.
  filer->DefineProperty(
      "Left", [&, this](TReader& r) { set(r.ReadInteger(), top(FDesignInfo)); },
      [&, this](TWriter& w) { w.WriteInteger(left(FDesignInfo)); },
      left(FDesignInfo) != left(ancestorInfo));
  filer->DefineProperty(
      "Top", [&, this](TReader& r) { set(left(FDesignInfo), r.ReadInteger()); },
      [&, this](TWriter& w) { w.WriteInteger(top(FDesignInfo)); },
      top(FDesignInfo) != top(ancestorInfo));
}

TComponent* TStream::ReadComponent(TComponent* instance) {
  TReader reader(*this);
  return reader.ReadRootComponent(instance);
}

void TStream::WriteComponent(TComponent* component) { WriteDescendent(component, nullptr); }

void TStream::WriteDescendent(TComponent* component, TComponent* ancestor) {
  TWriter writer(*this);
  writer.WriteDescendent(component, ancestor);
}

TComponent* ReadComponentFromStream(TStream& stream, TComponent* instance) {
  const TStreamOriginalFormat f = TestStreamFormat(stream);
  if (f == sofText || f == sofUTF8Text) {
    TMemoryStream bin;
    // Declared outside the try block because the handler still needs the line table after the
    // reader is gone.
    TTextFormLines lines;
    ObjectTextToBinary(stream, bin, &lines);
    // The conversion leaves the position at the end of what it wrote, and the reader must start at
    // the beginning.
    bin.SetPosition(0);
    try {
      TReader reader(bin);
      reader.SetTextLines(&lines);
      // A read error with an offset of 0 or more is given its place in the text and raised again
      // as the same object; a negative offset is passed on as it is.
      return reader.ReadRootComponent(instance);
    } catch (EReadError& e) {
      // The reader's offsets are of the copy, not of the user's file.
      if (e.Offset >= 0) LocateInText(e, e.Offset, lines);
      throw;
    }
  }
  return stream.ReadComponent(instance);
}

TComponent* ReadComponentFromFile(const std::string& fileName, TComponent* instance) {
  TMemoryStream ms;
  ms.LoadFromFile(fileName);
  return ReadComponentFromStream(ms, instance);
}

void InitComponentFromStream(TComponent* instance, TStream& stream) {
  ReadComponentFromStream(stream, instance);
}

void WriteComponentToStream(TStream& stream, TComponent* root, TComponent* ancestor, bool asText) {
  if (!asText) {
    stream.WriteDescendent(root, ancestor);
    return;
  }
  // The writer produces only binary, so the text is made from a complete copy, rewound first.
  TMemoryStream bin;
  bin.WriteDescendent(root, ancestor);
  bin.SetPosition(0);
  ObjectBinaryToText(bin, stream);
}

void WriteComponentToFile(const std::string& fileName, TComponent* root, TComponent* ancestor,
                          bool asText) {
  // The file is touched only after the whole component has been written to memory, so an exception
  // while streaming leaves an existing file as it was.
  TMemoryStream ms;
  WriteComponentToStream(ms, root, ancestor, asText);
  ms.SaveToFile(fileName);
}

}  // namespace qx
