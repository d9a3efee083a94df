// The component level of the form writer: entries, published properties by their stored and
// default rules or against an ancestor, nested objects under dotted names, defined properties.
#include "Platform/Components.h"
#include "Platform/Streaming.h"
#include "Platform/TypInfo.h"

#if __has_include("Platform/Collections.h")
#include "Platform/Collections.h"
#define QX_HAVE_COLLECTIONS 1
#endif

#include <cstring>


namespace qx {

using namespace qx::internal;

// Streams a component tree in binary form, leaving out values that match an ancestor or, without
// one, a default. WriteDescendent sets the roots and writes the signature, WriteComponent hands
// the writer to the component's WriteState, and WriteData lays down class, name, properties and
// children. Properties pass through WriteProps and WritePropPath, which call each other for nested
// objects with a growing name prefix. FAncestor and FPropPath are the shared context: code that
// changes them for a child or nested object puts the old values back.
TWriter::TWriter(TStream& stream, std::size_t bufSize) : TValueWriter(stream, bufSize) {}

TWriter::~TWriter() = default;

void TWriter::WriteRootComponent(TComponent* root) { WriteDescendent(root, nullptr); }

void TWriter::WriteDescendent(TComponent* root, TComponent* ancestor) {
  // Set before anything is written, since WriteData compares against FRoot and reference and
  // handler names are resolved against FLookupRoot.
  FRoot = FLookupRoot = root;
  FRootAncestor = ancestor;
  FAncestor = ancestor;
  WriteSignature();
  WriteComponent(root);
  // Flushing here lets a stream error reach the caller; the destructor's own flush swallows it.
  FlushBuffer();
}

void TWriter::WriteComponent(TComponent* component) {
  component->IncludeState(csWriting);
  // A guard object, so csWriting is removed even when WriteState throws.
  struct TClear {
    TComponent* C;
    ~TClear() { C->ExcludeState(csWriting); }
  } clear{component};
  component->WriteState(this);
}

// Layout: optional prefix, class name, instance name, properties, list end, children, list end.
// Both list ends are written even when there are no properties or children.
void TWriter::WriteData(TComponent* instance) {
  TPersistent* ancestor = FAncestor;
  TFilerFlags flags = 0;
  if (ancestor) flags |= ffInherited;
  // The root is never marked inline, even if its state says so, because here it is the form being
  // written.
  if (instance != FRoot && instance->ComponentState().Contains(csInline)) flags |= ffInline;
  WritePrefix(flags, 0);
  WriteStr(instance->ClassName());
  WriteStr(instance->Name());
  WriteProperties(instance);
  WriteListEnd();
  if (!IgnoreChildren) {
    auto* ancestorComp = dynamic_cast<TComponent*>(ancestor);
    instance->GetChildren(
        [&](TComponent* child) {
          TPersistent* saved = FAncestor;
          // Cleared first, or a child without a counterpart would be compared with its parent's
          // ancestor.
          FAncestor = nullptr;
          // A child the ancestor form already has is written against its counterpart.
          if (FRootAncestor && !child->Name().empty()) {
            // Inside a nested ancestor component the counterpart is sought there first, then in
            // the root ancestor. At the top level both are the same and one search is enough.
            TComponent* owner = ancestorComp && ancestorComp != FRootAncestor ? ancestorComp : FRootAncestor;
            FAncestor = owner->FindComponent(child->Name());
            if (!FAncestor && owner != FRootAncestor) FAncestor = FRootAncestor->FindComponent(child->Name());
          }
          WriteComponent(child);
          FAncestor = saved;
        },
        FRoot);
  }
  // The flag holds for one component only, so the next one writes its children again.
  IgnoreChildren = false;
  WriteListEnd();
}

void TWriter::WriteProperties(TPersistent* instance) {
  WriteProps(instance, FAncestor, std::string());
}

void TWriter::WriteProperty(TPersistent* instance, const TPropInfo* prop) {
  WritePropPath(instance, prop, FAncestor, std::string());
}

void TWriter::WriteProps(TPersistent* instance, TPersistent* ancestor, const std::string& prefix) {
  // Property infos of one class must not be applied to an object of another, so a mismatch falls
  // back to the default rules.
  if (ancestor && ancestor->ClassType() != instance->ClassType()) ancestor = nullptr;
  for (const TPropInfo* p : GetPropList(instance)) {
    if (!IsStoredProp(instance, p)) continue;
    WritePropPath(instance, p, ancestor, prefix);
  }
  TPersistent* savedAncestor = FAncestor;
  const std::string savedPath = FPropPath;
  // DefineProperties takes no ancestor or prefix, so both are passed through the fields. With
  // prefix "Font." a defined property X is written as "Font.X".
  FAncestor = ancestor;
  FPropPath = prefix;
  instance->DefineProperties(this);
  FAncestor = savedAncestor;
  FPropPath = savedPath;
}

// A plain name will do inside the lookup root, the root ancestor or for a component with no owner.
// Otherwise the owner qualifies it, as in "Form2.Table1".
std::string TWriter::ReferenceName(TComponent* c) const {
  if (c == FLookupRoot || c->Owner() == FLookupRoot || !c->Owner()) return c->Name();
  if (FRootAncestor && (c == FRootAncestor || c->Owner() == FRootAncestor)) return c->Name();
  return c->Owner()->Name() + "." + c->Name();
}

namespace {
bool IsDateTime(const TTypeInfo* t) { return t == QX_TYPE_INFO(TDateTime) || t->Name == "TDateTime"; }
}  // namespace

// Each kind first decides whether the value can be left out, and only then writes the name. A name
// must never be written without its value, so the early returns all come before WriteStr.
void TWriter::WritePropPath(TPersistent* obj, const TPropInfo* prop, TPersistent* anc,
                            const std::string& prefix) {
  const TTypeInfo* t = prop->PropType;
  const std::string name = prefix + prop->Name;
  switch (t->Kind) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
    case tkSet: {
      const std::int64_t v = GetOrdProp(obj, prop);
      // An ancestor overrides the declared default: with ancestor value 5 and default 0, an
      // instance value of 0 is written. With neither ancestor nor default the value is always
      // written.
      if (anc) {
        if (v == GetOrdProp(anc, prop)) return;
      } else if (prop->HasDefault() && v == prop->Default) {
        return;
      }
      if (prop->IsReadOnly()) return;
      WriteStr(name);
      if (t->Kind == tkInteger) {
        WriteInteger(v);
      } else if (t->Kind == tkChar || t->Kind == tkWChar) {
        // Codes 32 to 127 go out as a one-character string, others as an integer, which avoids any
        // question of encoding.
        if (v >= 32 && v < 128) WriteString(std::string(1, static_cast<char>(v)));
        else WriteInteger(v);
      } else if (t->Kind == tkEnumeration) {
        if (IsBooleanType(t)) WriteBoolean(v != 0);
        else WriteIdent(GetEnumName(t, v));
      } else {
        // A set is its element names closed by a zero byte, which reads as an empty name. Value 5
        // has bits 0 and 2, so it writes two names and the zero.
        WriteValue(vaSet);
        for (int i = 0; i < 64; ++i)
          if (v & (std::int64_t{1} << i)) WriteStr(GetEnumName(t->CompType, i));
        WriteByte(0);
      }
      return;
    }
    case tkInt64: {
      const std::int64_t v = GetInt64Prop(obj, prop);
      // These kinds use no declared default: without an ancestor, zero or an empty string counts
      // as the value to leave out.
      if (anc ? v == GetInt64Prop(anc, prop) : v == 0) return;
      if (prop->IsReadOnly()) return;
      WriteStr(name);
      WriteInteger(v);
      return;
    }
    case tkFloat: {
      const long double v = GetFloatProp(obj, prop);
      if (anc ? v == GetFloatProp(anc, prop) : v == 0) return;
      if (prop->IsReadOnly()) return;
      WriteStr(name);
      // The tag follows the declared type. Dates are floats too, so they are tested before the
      // general extended form.
      if (t->FloatType == ftSingle) WriteSingle(static_cast<float>(v));
      else if (t->FloatType == ftCurr) WriteCurrency(Currency(v));
      else if (IsDateTime(t)) WriteDate(static_cast<double>(v));
      else WriteFloat(v);
      return;
    }
    case tkString:
    case tkLString: {
      const std::string v = GetStrProp(obj, prop);
      if (anc ? v == GetStrProp(anc, prop) : v.empty()) return;
      if (prop->IsReadOnly()) return;
      WriteStr(name);
      WriteString(v);
      return;
    }
    case tkWString: {
      const std::u16string v = GetWideStrProp(obj, prop);
      if (anc ? v == GetWideStrProp(anc, prop) : v.empty()) return;
      if (prop->IsReadOnly()) return;
      WriteStr(name);
      WriteString(Utf16ToUtf8(v));  // the same tag choice as 8-bit strings
      return;
    }
    case tkMethod: {
      const TClosure m = GetMethodProp(obj, prop);
      // An assigned closure whose name cannot be found gives an empty name, the same as none.
      const std::string mName = Assigned(m) ? MethodName(FLookupRoot, m) : std::string();
      if (anc) {
        const TClosure am = GetMethodProp(anc, prop);
        // The ancestor's handler is named through its own root, so handlers are matched by name
        // across the two forms.
        const std::string aName = Assigned(am) ? MethodName(FRootAncestor ? FRootAncestor : FLookupRoot, am) : std::string();
        if (SameName(mName, aName)) return;
      } else if (mName.empty()) {
        return;
      }
      WriteStr(name);
      // Reached only with an ancestor that has a handler: nil records that this form removed it.
      if (mName.empty()) WriteValue(vaNil);
      else WriteIdent(mName);
      return;
    }
    case tkClass: {
      TObject* v = GetObjectProp(obj, prop);
      TObject* av = anc ? GetObjectProp(anc, prop) : nullptr;
      auto* comp = dynamic_cast<TComponent*>(v);
      if (comp && !comp->ComponentStyle().Contains(csSubComponent)) {
        // A reference: by name, relative to the lookup root.
        auto* acomp = dynamic_cast<TComponent*>(av);
        const std::string ref = ReferenceName(comp);
        // The two forms hold different objects, so references are equal when their names are.
        if (anc && acomp && SameName(ref, acomp->Name())) return;
        // A component without a name cannot be referred to and is left out.
        if (prop->IsReadOnly() || comp->Name().empty()) return;
        WriteStr(name);
        WriteIdent(ref);
        return;
      }
      if (!v) {
        if (anc && av && !prop->IsReadOnly() && !dynamic_cast<TComponent*>(av)->ComponentStyle().Contains(csSubComponent)) {
          WriteStr(name);
          WriteValue(vaNil);
        }
        return;
      }
#ifdef QX_HAVE_COLLECTIONS
      if (auto* coll = dynamic_cast<TCollection*>(v)) {
        if (anc) {
          // Equal item lists are not written: compare their streamed forms.
          TMemoryStream a, b;
          {
            // Leaving this block destroys both writers, which flushes their buffers; before that
            // the stream sizes below could be short.
            TWriter wa(a), wb(b);
            // Both sides share the lookup root, so equal references give equal bytes.
            wa.FLookupRoot = wb.FLookupRoot = FLookupRoot;
            wa.WriteCollection(coll);
            // A null collection is written as an empty one, so the two compare equal.
            wb.WriteCollection(dynamic_cast<TCollection*>(av));
          }
          if (a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<std::size_t>(a.Size())) == 0) return;
        }
        WriteStr(name);
        WriteCollection(coll);
        return;
      }
#endif
      if (auto* nested = dynamic_cast<TPersistent*>(v)) {
        // The nested object's properties join this entry under dotted names, such as "Font.Size",
        // with no wrapper of their own.
        WriteProps(nested, dynamic_cast<TPersistent*>(av), name + ".");
      }
      return;
    }
    default: return;  // variants and dynamic arrays stream through DefineProperties
  }
}

void TWriter::WriteCollection(TCollection* collection) {
  WriteValue(vaCollection);
#ifdef QX_HAVE_COLLECTIONS
  if (collection) {
    TPersistent* saved = FAncestor;
    for (int i = 0; i < collection->Count(); ++i) {
      WriteListBegin();
      // Items get no ancestor, so each is written in full by the default rules.
      WriteProps(collection->Items(i), nullptr, std::string());
      WriteListEnd();
    }
    FAncestor = saved;
  }
#else
  (void)collection;
#endif
  WriteListEnd();
}

void TWriter::DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& writeData,
                             bool hasData) {
  // Without data not even the name is written.
  if (!hasData || !writeData) return;
  WriteStr(FPropPath + name);
  writeData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&,
                                   const TStreamProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  TMemoryStream ms;
  // Gathered in memory first because the byte count precedes the data. The name follows later, so
  // a callback that throws leaves no half entry.
  writeData(ms);
  WriteStr(FPropPath + name);
  WriteBinary(ms.Memory(), ms.Size());
}

}  // namespace qx
