// Component streaming: the binary form format, its text form, and the filers that read and write
// components in it.
//
// A form stream is the signature "TPF0" and one component entry: an optional flags prefix, the
// class name, the component name, its properties (name + tagged value) up to a 0 byte, its child
// entries up to another 0 byte. TReader and TWriter read and write the tagged values of that
// format; on top of them they read and write whole components through the published-property
// tables. ObjectBinaryToText / ObjectTextToBinary convert between the binary and the text form
// without making any component.
//
// Reading is reading untrusted input: every malformed stream raises EReadError (with the stream
// offset of the fault) and every malformed text EParserError ("<what> on line <n>"); lengths are
// checked against the bytes left, nesting is bounded, nothing half-read outlives the error.
//
// Strings are UTF-8 in std::string and UTF-16 in std::u16string. Bytes of an 8-bit string value
// (and invalid UTF-8 sequences) stand for the code points U+0000..U+00FF.
//
// A filer is used by one thread at a time.
#pragma once

#include "Platform/Currency.h"
#include "Platform/Streams.h"
#include "Platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

// "<message> on line <n>": a malformed text form.
class EParserError : public Exception {
  QX_CLASS(EParserError, Exception)
 public:
  using Exception::Exception;
  EParserError(const std::string& what, int line)
      : Exception(what + " on line " + std::to_string(line)), Line(line) {}
  int Line = 0;
};

// The tag byte before every value.
enum class TValueType : std::uint8_t {
  vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
  vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString,
  vaInt64, vaUTF8String, vaDouble
};
using enum TValueType;

// Filer flags of a component entry (bits of the prefix byte 0xF0 | flags).
enum TFilerFlag : std::uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };
using TFilerFlags = std::uint8_t;

constexpr char FilerSignature[4] = {'T', 'P', 'F', '0'};

namespace internal {
// The 10-byte x87 extended format, converted arithmetically (not by copying memory), so that it
// holds on any host whose long double is wider or narrower.
void ExtendedToBytes(long double value, std::uint8_t out[10]) noexcept;
long double BytesToExtended(const std::uint8_t in[10]) noexcept;

// UTF-8 <-> UTF-16. Invalid UTF-8 bytes decode to U+0080..U+00FF one by one; unpaired
// surrogates encode as three bytes (so nothing is lost).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Bytes as code points U+0000..U+00FF.
std::u16string Latin1ToUtf16(std::string_view s);
}  // namespace internal

class TReader;
class TWriter;

// The value-level reader of a form stream. Reads through a buffer from the stream's position;
// on destruction puts the stream's position right after the last byte consumed.
// Every fault raises EReadError with the offset (the stream position) of the faulty byte.
class TValueReader {
 public:
  explicit TValueReader(TStream& stream, std::size_t bufSize = 4096);
  virtual ~TValueReader();
  TValueReader(const TValueReader&) = delete;
  TValueReader& operator=(const TValueReader&) = delete;

  // Absolute stream position of the next byte.
  std::int64_t Position() const noexcept { return FBufBase + static_cast<std::int64_t>(FBufPos); }
  std::int64_t BytesLeft() const noexcept { return FLimit - Position(); }
  TStream& Stream() noexcept { return FStream; }

  // Reads the signature "TPF0", skipping a resource header before it. Raises "Invalid stream
  // format".
  void ReadSignature();
  // Reads an optional prefix byte (0xF1..0xF7) and the child position that ffChildPos adds.
  void ReadPrefix(TFilerFlags& flags, int& childPos);

  // The next tag, consumed / not consumed. An unknown tag raises "Invalid stream format".
  TValueType ReadValue();
  TValueType NextValue();
  // Skips one whole value (its tag included).
  void SkipValue();
  // Skips a property (name + value) list up to and including its 0.
  void SkipProperties();
  // Skips a whole component entry (prefix, names, properties, children).
  void SkipComponent(bool skipHeader = true);

  bool EndOfList() { return NextValue() == vaNull; }
  // The next byte, not consumed (child entries start with a prefix byte that is no tag).
  std::uint8_t PeekByte();
  void ReadListBegin() { CheckValue(vaList); }
  void ReadListEnd() { CheckValue(vaNull); }
  // Consumes a tag and raises "Invalid property value" unless it is `expected`.
  void CheckValue(TValueType expected);

  std::int32_t ReadInteger();        // any integer tag that fits 32 bits
  std::int64_t ReadInt64();          // any integer tag
  bool ReadBoolean();                // vaTrue / vaFalse
  long double ReadFloat();           // vaExtended, vaDouble, vaSingle, vaDate, vaCurrency, integer
  float ReadSingle();                // vaSingle or any float / integer
  Currency ReadCurrency();           // vaCurrency or any float / integer
  double ReadDate();                 // vaDate or any float / integer
  std::string ReadString();          // any string tag, as UTF-8
  std::u16string ReadWideString();   // any string tag, as UTF-16
  std::string ReadIdent();           // vaIdent, or vaFalse/vaTrue/vaNil as their names
  std::string ReadStr();             // a short string (length byte + bytes), no tag
  std::vector<std::uint8_t> ReadBinary();  // vaBinary

  // Payload readers for a tag already consumed with ReadValue.
  std::int64_t ReadIntegerPayload(TValueType t);
  long double ReadFloatPayload(TValueType t);
  std::u16string ReadStringPayload(TValueType t);

  void Read(void* buf, std::int64_t count);
  std::uint8_t ReadByte();
  // Moves back (or on) to an absolute stream position.
  void Reposition(std::int64_t pos);

  // Raises EReadError "<message> at offset <position>".
  [[noreturn]] void Error(const std::string& message) const;
  [[noreturn]] void Error(const std::string& message, std::int64_t offset) const;

  // Nesting guard for lists, collections and children: deeper than this is malformed.
  static constexpr int MaxDepth = 200;

 protected:
  void Fill();
  // Gives the bytes buffered but not consumed back to the stream.
  void SyncPosition();

  TStream& FStream;
  std::vector<std::uint8_t> FBuf;
  std::size_t FBufPos = 0, FBufEnd = 0;
  std::int64_t FBufBase = 0;  // stream position of FBuf[0]
  std::int64_t FLimit = 0;    // stream size
  int FDepth = 0;

 public:
  // Counts one level of nesting for the guard's scope; beyond MaxDepth raises.
  struct TDepthGuard {
    explicit TDepthGuard(TValueReader& r);
    ~TDepthGuard() { --FR.FDepth; }
    TValueReader& FR;
  };
};

// The value-level writer of a form stream. Writes through a buffer at the stream's position;
// FlushBuffer (and the destructor) hands the buffered bytes to the stream.
class TValueWriter {
 public:
  explicit TValueWriter(TStream& stream, std::size_t bufSize = 4096);
  virtual ~TValueWriter();
  TValueWriter(const TValueWriter&) = delete;
  TValueWriter& operator=(const TValueWriter&) = delete;

  TStream& Stream() noexcept { return FStream; }
  std::int64_t Position() const noexcept { return FBase + static_cast<std::int64_t>(FBuf.size()); }
  void FlushBuffer();

  void WriteSignature();
  // Writes the prefix byte when flags are set, then the child position for ffChildPos.
  void WritePrefix(TFilerFlags flags, int childPos);

  void WriteValue(TValueType t);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // The smallest integer tag that holds the value.
  void WriteInteger(std::int64_t value);
  void WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }
  void WriteFloat(long double value);   // vaExtended
  void WriteDouble(double value);       // vaDouble
  void WriteSingle(float value);        // vaSingle
  void WriteCurrency(Currency value);   // vaCurrency
  void WriteDate(double value);         // vaDate
  // ASCII: vaString up to 255 bytes, else vaLString; otherwise vaUTF8String when its byte count
  // is below twice the UTF-16 length, else vaWString.
  void WriteString(std::string_view utf8);
  void WriteWideString(std::u16string_view s);
  void WriteUTF8String(std::string_view utf8);  // always vaUTF8String
  void WriteIdent(std::string_view ident);       // vaIdent, or vaFalse/vaTrue/vaNil for those words
  void WriteStr(std::string_view s);             // a short string; longer than 255 raises EWriteError
  void WriteBinary(const void* data, std::int64_t count);

  void Write(const void* buf, std::size_t count);
  void WriteByte(std::uint8_t b) { FBuf.push_back(b); if (FBuf.size() >= FBufSize) FlushBuffer(); }

 protected:
  TStream& FStream;
  std::vector<std::uint8_t> FBuf;
  std::size_t FBufSize;
  std::int64_t FBase = 0;  // stream position of FBuf[0]
};

// The text form: two spaces of indentation per level, lines ending in LF (CR LF is read too),
// keywords in lower case (read in any case); strings quoted, with #n (decimal UTF-16 code unit)
// for control and non-ASCII characters, cut into 64-character lines joined by " +"; extended
// floats in fixed notation with 18 decimals and 16 significant digits (scientific outside that
// range), singles / currency / dates with the suffix s / c / d; INF, -INF and NAN for non-finite
// values; binary data as 64 hex digits a line in braces; a collection item's order number, when
// the stream has one, as `item [n]`. A UTF-8 byte-order mark leads the text when a name is not
// ASCII.
//
// Converts a binary form stream (from input's position) to its text form, appended at output's
// position. Raises EReadError for a malformed stream, and for a name (class, component,
// property, identifier value, set element) that is no identifier and so has no text form;
// output is then unchanged.
void ObjectBinaryToText(TStream& input, TStream& output);
// Converts a text form (from input's position) to a binary form stream. Raises EParserError for
// a malformed text, leaving output unchanged.
void ObjectTextToBinary(TStream& input, TStream& output);

// Where the bytes of a binary stream made from a text form came from: for each line of the text,
// the binary position at which its first token began to be written.
struct TTextFormLines {
  std::vector<std::pair<std::int64_t, int>> Marks;  // (binary position, line), both ascending
  // The text line of the value that begins at binary offset (a line whose first token is that
  // value is found by the property name before it); 0 when nothing is known.
  int LineAt(std::int64_t offset) const;
};
// The same, recording the lines in lines.
void ObjectTextToBinary(TStream& input, TStream& output, TTextFormLines* lines);
// Names the text line of an error at offset of a binary stream made from a text form: an
// EReadError's " at offset N" becomes " at line L", any other message gets " at line L".
void LocateInText(Exception& error, std::int64_t offset, const TTextFormLines& lines);

// The form of the stream at its position (which it leaves unchanged): binary (signature or
// resource header), text (`object` / `inherited` / `inline`, after an optional UTF-8 BOM), or
// unknown.
enum class TStreamOriginalFormat { sofUnknown, sofBinary, sofText, sofUTF8Text };
using enum TStreamOriginalFormat;
TStreamOriginalFormat TestStreamFormat(TStream& stream);

// ---------------------------------------------------------------------------------------------
// Component level

class TPersistent;
class TComponent;
class TCollection;
class TPropInfo;
class TClosure;

// What DefineProperties talks to: it declares extra stream data of an object. While writing,
// Ancestor() is the object's counterpart in the ancestor being compared with (nil without one):
// hasData must say whether this object's data differs from it. While reading, hasData is
// ignored and the read procedure of the name being read is called.
class TFiler : public TObject {
  QX_CLASS(TFiler, TObject)
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  // A value written with writer calls, read back with reader calls.
  virtual void DefineProperty(const std::string& name, const TReaderProc& readData,
                              const TWriterProc& writeData, bool hasData) = 0;
  // Raw bytes (vaBinary): the write procedure fills a stream, the read procedure gets a stream
  // holding exactly those bytes, at position 0.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

  TComponent* Root() const noexcept { return FRoot; }
  void SetRoot(TComponent* root) noexcept { FRoot = root; }
  // The root that component references and handler names are relative to.
  TComponent* LookupRoot() const noexcept { return FLookupRoot; }
  TPersistent* Ancestor() const noexcept { return FAncestor; }
  void SetAncestor(TPersistent* a) noexcept { FAncestor = a; }
  // Set by a component's ReadState/WriteState to skip its children.
  bool IgnoreChildren = false;

 protected:
  TComponent* FRoot = nullptr;
  TComponent* FLookupRoot = nullptr;
  TPersistent* FAncestor = nullptr;
};

// Reads components from a binary form stream.
//
// ReadRootComponent reads a whole stream: it makes the root (or fills the one given), reads its
// properties and children, resolves component references (fixups) and then calls Loaded on every
// component read, root first, in stream order. A component is made through its class's virtual
// constructor (FindClass by name) with the reading owner, its name is set, csLoading is set
// until its Loaded and csReading while its properties are read; children are read with the owner
// GetChildOwner gives (nil: the root) and the parent GetChildParent gives.
//
// A property error (unknown name, bad value) goes to OnError; unhandled it is raised as
// "Error reading <component>.<property>: <message>", keeping the exception's class. Any raise
// frees every component the reader made, so a failed read leaves nothing behind.
class TReader : public TFiler, public TValueReader {
  QX_CLASS(TReader, TFiler)
 public:
  // handled: set to true to skip the faulty value and go on.
  using TReaderError = std::function<void(TReader& reader, const std::string& message, bool& handled)>;
  // A handler name not found on the lookup root: set method (or leave it) and error = false to
  // accept it.
  using TFindMethodEvent =
      std::function<void(TReader& reader, const std::string& name, TClosure& method, bool& error)>;
  // Makes the component of an entry instead of the class's virtual constructor (leave component
  // nil to let the reader make it).
  using TCreateComponentEvent =
      std::function<void(TReader& reader, TClassRef cls, TComponent*& component)>;

  explicit TReader(TStream& stream, std::size_t bufSize = 4096);
  ~TReader() override;

  // The stream is a copy made from a text form: errors name the line of the text instead of an
  // offset of the copy. lines must outlive the reading.
  void SetTextLines(const TTextFormLines* lines) noexcept { FTextLines = lines; }

  // Reads the signature and the root entry into root (nil: make one of the stream's class).
  // Returns the root.
  TComponent* ReadRootComponent(TComponent* root);
  // Reads one entry (after the signature) as a child of Owner()/Parent(); component, when given,
  // is filled instead of making one.
  TComponent* ReadComponent(TComponent* component);
  // Reads entries up to the 0 that ends a child list, each with owner/parent; proc is called for
  // each component read.
  void ReadComponents(TComponent* owner, TComponent* parent,
                      const std::function<void(TComponent*)>& proc);
  // The properties and children of instance's entry (what TComponent::ReadState calls).
  void ReadData(TComponent* instance);
  // One property (name and value) onto instance.
  void ReadProperty(TPersistent* instance);
  // The items of a collection value (the vaCollection tag already read or not: both accepted).
  void ReadCollection(TCollection* collection);

  // The handler `name` of the lookup root (via the by-name lookup of published methods), then
  // OnFindMethod; a root being designed gets a name-only handler.
  TClosure FindMethod(TComponent* root, const std::string& name);

  TComponent* Owner() const noexcept { return FOwner; }
  void SetOwner(TComponent* c) noexcept { FOwner = c; }
  TComponent* Parent() const noexcept { return FParent; }
  void SetParent(TComponent* c) noexcept { FParent = c; }

  void DefineProperty(const std::string& name, const TReaderProc& readData,
                      const TWriterProc& writeData, bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

  // Resolves the references read so far against their roots (the lookup root by name index, and
  // other roots `Root.Name` through FindGlobalComponent); references into roots not loaded yet
  // stay pending (csFixups) until such a root is read.
  void FixupReferences();

  TReaderError OnError;
  TFindMethodEvent OnFindMethod;
  TCreateComponentEvent OnCreateComponent;

 private:
  const TTextFormLines* FTextLines = nullptr;
  std::int64_t FErrorValueAt = -1;  // the start of the innermost faulty value
  struct TFixup {
    TPersistent* Instance;
    const TPropInfo* Prop;
    std::string Name;
    TComponent* Root;
  };
  void ReadPropValue(TPersistent* instance, const TPropInfo* prop);
  void ReadPropPath(TPersistent* instance, const std::string& path);
  [[noreturn]] void PropertyError(const std::string& message);
  void Cleanup() noexcept;

  TComponent* FOwner = nullptr;
  TComponent* FParent = nullptr;
  std::vector<TComponent*> FLoaded;
  std::vector<TComponent*> FCreated;
  std::vector<TFixup> FFixups;
  std::string FPropName;  // the last segment being read, for DefineProperties
  bool FPropFound = false;
  int FPropDepth = 0;
  friend struct TReaderAccess;
};

// Writes components to a binary form stream.
//
// WriteDescendent(root, ancestor) writes the root entry; with an ancestor (an instance of the
// form it inherits from) only what differs from it is written and components it already has are
// marked ffInherited. Published properties are written in declaration order, base first, by
// their stored rule and default (an ordinal equal to its default, a zero/empty/nil value of
// another kind, a value equal to the ancestor's: not written); then the object's
// DefineProperties data; then its children (GetChildren). A persistent object or subcomponent
// in a property streams its own properties under dotted names ("ThreadPool.Fanout"), a
// collection as one vaCollection value, a component reference by name ("Root.Name" for another
// root), an event by its handler's name.
class TWriter : public TFiler, public TValueWriter {
  QX_CLASS(TWriter, TFiler)
 public:
  explicit TWriter(TStream& stream, std::size_t bufSize = 4096);
  ~TWriter() override;

  // Signature and the root entry, without / against an ancestor.
  void WriteRootComponent(TComponent* root);
  void WriteDescendent(TComponent* root, TComponent* ancestor);
  // One entry (through the component's WriteState).
  void WriteComponent(TComponent* component);
  // The entry of instance: header, properties, children (what TComponent::WriteState calls).
  void WriteData(TComponent* instance);
  // The streamed published properties of instance, then its defined properties.
  void WriteProperties(TPersistent* instance);
  void WriteProperty(TPersistent* instance, const TPropInfo* prop);
  // A vaCollection value of collection's items (nil: empty).
  void WriteCollection(TCollection* collection);

  void DefineProperty(const std::string& name, const TReaderProc& readData,
                      const TWriterProc& writeData, bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

  TComponent* RootAncestor() const noexcept { return FRootAncestor; }

 private:
  void WriteProps(TPersistent* instance, TPersistent* ancestor, const std::string& prefix);
  void WritePropPath(TPersistent* instance, const TPropInfo* prop, TPersistent* ancestor,
                     const std::string& prefix);
  std::string ReferenceName(TComponent* c) const;

  TComponent* FRootAncestor = nullptr;
  std::string FPropPath;  // prefix of defined properties of a nested object
};

// Drops the references still pending from components owned (at any depth) by root, for a root
// freed before the root it refers to was loaded.
void RemoveFixupReferences(TComponent* root);

// Whole-stream helpers. A stream in the text form is converted to the binary form first, so
// either form loads.
// Reads a root from stream at its position into instance (nil: a new root of the stream's
// class). Returns the root; raises and frees what it made on any fault.
TComponent* ReadComponentFromStream(TStream& stream, TComponent* instance);
TComponent* ReadComponentFromFile(const std::string& fileName, TComponent* instance);
// Fills an existing root (a data module made by its constructor, an inherited form) from stream.
void InitComponentFromStream(TComponent* instance, TStream& stream);
// Writes root (against ancestor, may be nil) in the binary or text form.
void WriteComponentToStream(TStream& stream, TComponent* root, TComponent* ancestor = nullptr,
                            bool asText = false);
void WriteComponentToFile(const std::string& fileName, TComponent* root,
                          TComponent* ancestor = nullptr, bool asText = false);

}  // namespace qx
