// The component level of the form reader: entries, properties by their published types,
// defined properties, component-reference fixups and the Loaded pass.
#include "Platform/Components.h"
#include "Platform/Streaming.h"
#include "Platform/TypInfo.h"

#if __has_include("Platform/Collections.h")
#include "Platform/Collections.h"
// Rebuilds a tree of components from a form stream. ReadRootComponent or ReadComponents starts a
// load, ReadComponent finds or makes each component, and ReadData takes an instance's properties
// and then its children, which go through ReadComponent again. Values are set at once by published
// type, except references to components, which wait in FFixups until the tree is complete.
// FixupReferences then resolves them and parks those into roots not yet loaded in a process-wide
// list. Loaded runs last, over the components gathered in FLoaded; if the load fails before that,
// Cleanup frees what FCreated holds.
#define QX_HAVE_COLLECTIONS 1
#endif

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>


namespace qx {

using namespace qx::internal;

namespace {

// Folds ASCII letters only, independent of the locale: 'A' (65) becomes 'a' (97), while the bytes
// of multi-byte UTF-8 characters pass unchanged.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// References into roots that were not loaded when their reader finished.
struct TPendingFixup {
  // A plain pointer that does not keep the instance alive: its entry must be removed before the
  // instance is freed, or a later load would write through it.
  TPersistent* Instance;
  const TPropInfo* Prop;
  std::string RootName, Name;
  TComponent* Referrer;  // the component to clear csFixups on
};
// Guards Pending(), which all readers in the process share. Property setters run only after it is
// released: the mutex is not recursive, so a setter that freed a component and reached
// RemoveFixupReferences would deadlock.
std::mutex g_PendingLock;
std::vector<TPendingFixup>& Pending() {
  static std::vector<TPendingFixup>* list = new std::vector<TPendingFixup>();  // lives to exit
  return *list;
}

// Finds owned components by name in constant time.
class TNameIndex {
 public:
  // Takes a snapshot: components added or renamed later are not found. Unnamed ones are left out,
  // and since emplace keeps an existing entry, the lower index wins when two names differ only in
  // case.
  explicit TNameIndex(TComponent* root) : FRoot(root) {
    for (int i = 0; i < root->ComponentCount(); ++i) {
      TComponent* c = root->Components(i);
      if (!c->Name().empty()) FMap.emplace(Lower(c->Name()), c);
    }
  }
  TComponent* Find(std::string_view name) const {
    // The root does not own itself and so is not in the map; its own name is tried first and wins
    // over an equally named child.
    if (SameName(name, FRoot->Name())) return FRoot;
    const auto it = FMap.find(Lower(name));
    return it == FMap.end() ? nullptr : it->second;
  }

 private:
  TComponent* FRoot;
  std::unordered_map<std::string, TComponent*> FMap;
};

// Climbs from an instance, such as a collection item, to the nearest component that owns it. A
// component is its own answer; a chain without one gives null.
TComponent* Referrer(TPersistent* instance) {
  for (TPersistent* p = instance; p; p = p->GetOwner())
    if (auto* c = dynamic_cast<TComponent*>(p)) return c;
  return nullptr;
}

}  // namespace

TReader::TReader(TStream& stream, std::size_t bufSize) : TValueReader(stream, bufSize) {}

TReader::~TReader() = default;

void TReader::PropertyError(const std::string& message) {
  throw EReadError(message, Position());
}

void TReader::Cleanup() noexcept {
  // Must come before the Free calls, because RemoveFixupReferences follows Owner links that have
  // to be intact.
  for (TComponent* c : FCreated) RemoveFixupReferences(c);
  // Later components may be owned by earlier ones: free from the last one made.
  for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) {
    // The method is noexcept, so an exception leaving a destructor here would end the process; it
    // is dropped and the remaining components are still freed.
    try {
      (*it)->Free();
    } catch (...) {
    }
  }
  // Components that existed before the load are kept and only leave the loading state. FCreated
  // still holds the freed pointers, which are compared but not followed.
  for (TComponent* c : FLoaded) {
    if (std::find(FCreated.begin(), FCreated.end(), c) == FCreated.end()) {
      c->ExcludeState(csLoading);
      c->ExcludeState(csReading);
    }
  }
  FCreated.clear();
  FLoaded.clear();
  FFixups.clear();
}

// With a null root, one is made without an owner from the class named in the stream. A given root
// is filled in place, and the class name is then read only to get past it.
TComponent* TReader::ReadRootComponent(TComponent* root) {
  bool made = false;
  try {
    ReadSignature();
    TFilerFlags flags;
    int pos;
    ReadPrefix(flags, pos);
    const std::int64_t clsAt = Position();
    const std::string cls = ReadStr();
    const std::string name = ReadStr();
    if (!root) {
      TClassRef c = FindClass(cls);
      if (!c->InheritsFrom(TComponent::StaticClass()) || !c->CanCreate())
        Error("Invalid class type " + cls, clsAt);
      root = static_cast<TComponent*>(c->Create(nullptr));
      made = true;
      // Recorded at once, so that a failure in any later step lets Cleanup free the new root.
      FCreated.push_back(root);
    }
    FRoot = FLookupRoot = root;
    FOwner = root;
    FParent = root;
    root->IncludeState(csLoading);
    root->IncludeState(csReading);
    FLoaded.push_back(root);
    // An empty name in the stream leaves the root with the name it has.
    if (!name.empty() && !SameName(root->Name(), name)) root->SetName(name);
    root->ReadState(this);
    root->ExcludeState(csReading);
    // Every component of the tree exists by now, so references to ones that came later in the
    // stream can be resolved, and Loaded will see them set.
    FixupReferences();
    std::vector<TComponent*> loaded;
    // Both lists are emptied before the calls, so a Loaded that throws does not make Cleanup free
    // parts of a finished tree.
    loaded.swap(FLoaded);
    FCreated.clear();
    for (TComponent* c : loaded) c->Loaded();
    return root;
  } catch (...) {
    (void)made;
    Cleanup();
    throw;
  }
}

// Fills the component passed in, or the existing one that an ffInherited prefix names, or else a
// new one. An inherited entry is never created: a missing ancestor is an error reported at the
// offset of the class name.
TComponent* TReader::ReadComponent(TComponent* component) {
  // Nested children recurse through this method, so the guard keeps a deeply nested stream from
  // exhausting the stack.
  const TDepthGuard guard(*this);
  TFilerFlags flags;
  int pos;
  ReadPrefix(flags, pos);
  const std::int64_t clsAt = Position();
  const std::string cls = ReadStr();
  const std::string name = ReadStr();
  TComponent* result = component;
  if (!result && (flags & ffInherited)) {
    TComponent* owner = FOwner ? FOwner : FRoot;
    result = owner ? owner->FindComponent(name) : nullptr;
    if (!result) Error("Ancestor for '" + name + "' not found", clsAt);
  }
  if (!result) {
    TClassRef c = FindClass(cls);
    if (!c->InheritsFrom(TComponent::StaticClass())) Error("Invalid class type " + cls, clsAt);
    // The handler may supply an instance of its own; only if result stays null is the class
    // instantiated. A supplied instance also enters FCreated and is freed if the load fails.
    if (OnCreateComponent) OnCreateComponent(*this, c, result);
    if (!result) {
      if (!c->CanCreate()) Error("Invalid class type " + cls, clsAt);
      result = static_cast<TComponent*>(c->Create(FOwner));
    }
    FCreated.push_back(result);
    // Set ahead of the parent, the name and the properties, so that code reacting to them can tell
    // that a load is under way.
    result->IncludeState(csLoading);
    FLoaded.push_back(result);
    result->SetParentComponent(FParent);
    if (!name.empty()) result->SetName(name);
  } else if (!result->ComponentState().Contains(csLoading)) {
    // An existing component joins the Loaded pass once (csLoading marks those already in it).
    result->IncludeState(csLoading);
    FLoaded.push_back(result);
  }
  if (flags & ffInline) result->SetInline(true);
  if ((flags & ffChildPos) && FParent) FParent->SetChildOrder(result, pos);
  result->ReadState(this);
  return result;
}

// Reads sibling components up to a zero byte, with no signature in front. proc sees each one after
// its properties and children are read, but before references queued in this load are resolved and
// before Loaded runs.
void TReader::ReadComponents(TComponent* owner, TComponent* parent,
                             const std::function<void(TComponent*)>& proc) {
  TComponent* savedOwner = FOwner;
  TComponent* savedParent = FParent;
  FOwner = owner;
  FParent = parent;
  // A root set by an earlier read stays in force; otherwise references are looked up among the
  // components of owner.
  if (!FRoot) FRoot = FLookupRoot = owner;
  try {
    while (PeekByte() != 0) {
      TComponent* c = ReadComponent(nullptr);
      if (proc) proc(c);
    }
    ReadByte();
    FixupReferences();
    std::vector<TComponent*> loaded;
    loaded.swap(FLoaded);
    FCreated.clear();
    for (TComponent* c : loaded) c->Loaded();
  } catch (...) {
    Cleanup();
    FOwner = savedOwner;
    FParent = savedParent;
    throw;
  }
  FOwner = savedOwner;
  FParent = savedParent;
}

// The layout is properties, a zero byte, child components, a zero byte. An entry begins with a
// nonzero prefix or name length, so peeking at one byte is enough to find the end of either list.
void TReader::ReadData(TComponent* instance) {
  instance->IncludeState(csReading);
  while (PeekByte() != 0) ReadProperty(instance);
  ReadByte();
  // csReading covers the instance's own properties only and is off again while its children are
  // read.
  instance->ExcludeState(csReading);
  TComponent* savedOwner = FOwner;
  TComponent* savedParent = FParent;
  TComponent* childOwner = instance->GetChildOwner();
  TComponent* childParent = instance->GetChildParent();
  // An instance that names no child owner or parent gets the root for it, so its children can
  // belong to the root even when they are nested deeper.
  FOwner = childOwner ? childOwner : FRoot;
  FParent = childParent ? childParent : FRoot;
  while (PeekByte() != 0) ReadComponent(nullptr);
  ReadByte();
  FOwner = savedOwner;
  FParent = savedParent;
}

// Reads one name and value and decides what a failure means. Only the outermost property consults
// OnError: it either adds the component and path to the message or skips the value and goes on.
void TReader::ReadProperty(TPersistent* instance) {
  const std::int64_t nameAt = Position();
  const std::string path = ReadStr();
  const std::int64_t valueAt = Position();
  // Counts nested calls: a collection property of a component runs at depth 1 and a property of
  // one of its items at depth 2.
  ++FPropDepth;
  try {
    ReadPropPath(instance, path);
    --FPropDepth;
  } catch (Exception& e) {
    --FPropDepth;
    (void)nameAt;
    if (FErrorValueAt < 0) FErrorValueAt = valueAt;  // the innermost value: a collection item's
    if (FPropDepth > 0) throw;  // the outermost property reports it
    bool handled = false;
    if (OnError) OnError(*this, e.Message(), handled);
    if (!handled) {
      std::string who;
      if (auto* c = dynamic_cast<TComponent*>(instance)) who = c->Name();
      else who = instance->GetNamePath();
      // For component Button1 and path Font.Size the text starts "Error reading Button1.Font.Size:
      // ". The exception is caught by reference, so the plain throw below passes on the changed
      // message.
      e.SetMessage("Error reading " + who + (who.empty() ? "" : ".") + path + ": " + e.Message());
      if (FTextLines) LocateInText(e, FErrorValueAt, *FTextLines);
      throw;
    }
    FErrorValueAt = -1;
    // The failed read may have stopped anywhere inside the value. Going back to its tag and
    // skipping it whole puts the reader at the next property name.
    Reposition(valueAt);
    SkipValue();
  }
}

// Follows a dotted path to the object that holds the last part. For "Font.Size" the first dot is
// at 4, obj becomes the Font object, from becomes 5 and "Size" is read on it.
void TReader::ReadPropPath(TPersistent* instance, const std::string& path) {
  TPersistent* obj = instance;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = path.find('.', from);
    if (dot == std::string::npos) break;
    const std::string seg = path.substr(from, dot - from);
    const TPropInfo* p = GetPropInfo(obj, seg);
    TPersistent* next = nullptr;
    // The cast of a null object gives null, so an unknown segment, one of another kind and an
    // unset object all go on to the defined names below.
    if (p && p->Kind() == tkClass) next = dynamic_cast<TPersistent*>(GetObjectProp(obj, p));
    if (!next) {
      // The rest may be a name the object defines itself ("Items.Strings").
      FPropName = path.substr(from);
      FPropFound = false;
      obj->DefineProperties(this);
      if (FPropFound) return;
      PropertyError("Invalid property path");
    }
    obj = next;
    from = dot + 1;
  }
  const std::string last = path.substr(from);
  // A published property takes precedence; DefineProperties is asked only when there is none of
  // that name.
  if (const TPropInfo* p = GetPropInfo(obj, last)) {
    ReadPropValue(obj, p);
    return;
  }
  FPropName = last;
  FPropFound = false;
  obj->DefineProperties(this);
  if (!FPropFound) PropertyError("Property " + last + " does not exist");
}

// Called back from an object's DefineProperties for each name it offers. Only the first match for
// FPropName reads; a second would consume bytes of the next property. The write callback is not
// used when reading.
void TReader::DefineProperty(const std::string& name, const TReaderProc& readData,
                             const TWriterProc&, bool) {
  if (FPropFound || !SameName(name, FPropName) || !readData) return;
  FPropFound = true;
  readData(*this);
}

void TReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                   const TStreamProc&, bool) {
  if (FPropFound || !SameName(name, FPropName) || !readData) return;
  FPropFound = true;
  const std::vector<std::uint8_t> data = ReadBinary();
  // The callback gets a copy of the block, rewound to its start, so however much it reads, the
  // form stream stands just behind the block.
  TMemoryStream ms;
  ms.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  ms.SetPosition(0);
  readData(ms);
}

// The published type picks the case, and the tag in the stream must then fit it; the value readers
// raise an error if it does not.
void TReader::ReadPropValue(TPersistent* obj, const TPropInfo* prop) {
  const TTypeInfo* t = prop->PropType;
  // Read-only class properties pass because a collection is filled in place without being
  // assigned. The tkClass case turns down nil and component references for them.
  if (prop->IsReadOnly() && t->Kind != tkClass) PropertyError("Property " + prop->Name + " is read-only");
  switch (t->Kind) {
    case tkInteger: SetOrdProp(obj, prop, ReadInteger()); return;
    case tkChar:
    case tkWChar: {
      const TValueType v = NextValue();
      if (v == vaInt8 || v == vaInt16 || v == vaInt32) {
        SetOrdProp(obj, prop, ReadInteger());
        return;
      }
      const std::u16string s = ReadWideString();
      // One UTF-16 unit is required, so a character stored as a surrogate pair is refused, as is
      // an empty string.
      if (s.size() != 1) PropertyError("Invalid property value");
      SetOrdProp(obj, prop, s[0]);
      return;
    }
    case tkEnumeration: {
      // Booleans count as enumerations here but are stored as the bare tags vaFalse and vaTrue, so
      // they are handled before identifiers are.
      if (IsBooleanType(t)) {
        SetOrdProp(obj, prop, ReadBoolean() ? 1 : 0);
        return;
      }
      const TValueType v = NextValue();
      if (v == vaInt8 || v == vaInt16 || v == vaInt32) {
        SetOrdProp(obj, prop, ReadInteger());
        return;
      }
      const std::string id = ReadIdent();
      const std::int64_t value = GetEnumValue(t, id);
      if (value < 0) PropertyError("Invalid property value");
      SetOrdProp(obj, prop, value);
      return;
    }
    case tkSet: {
      CheckValue(vaSet);
      std::int64_t bits = 0;
      bool bad = false;
      for (;;) {
        const std::string e = ReadStr();
        if (e.empty()) break;
        const std::int64_t v = GetEnumValue(t->CompType, e);
        // Bits 0 to 63 fit the mask, and a shift by 64 or more would be undefined. Members with
        // ordinals 0 and 3 give 1 | 8 = 9. After a bad name the loop still reads on to the empty
        // string that ends the set.
        if (v < 0 || v >= 64) bad = true;
        else bits |= std::int64_t{1} << v;
      }
      if (bad) PropertyError("Invalid property value");
      SetOrdProp(obj, prop, bits);
      return;
    }
    case tkInt64: SetInt64Prop(obj, prop, ReadInt64()); return;
    case tkFloat:
      if (t->FloatType == ftCurr) SetFloatProp(obj, prop, ReadCurrency().ToExtended());
      else SetFloatProp(obj, prop, ReadFloat());
      return;
    case tkString:
    case tkLString: SetStrProp(obj, prop, ReadString()); return;
    case tkWString: SetWideStrProp(obj, prop, ReadWideString()); return;
    case tkMethod: {
      // NextValue only looks at the tag, so a nil still has to be consumed before the handler is
      // cleared.
      if (NextValue() == vaNil) {
        ReadValue();
        SetMethodProp(obj, prop, TClosure());
        return;
      }
      const std::string name = ReadIdent();
      SetMethodProp(obj, prop, FindMethod(FLookupRoot ? FLookupRoot : FRoot, name));
      return;
    }
    case tkClass: {
      const TValueType v = NextValue();
      if (v == vaNil) {
        ReadValue();
        if (prop->IsReadOnly()) PropertyError("Invalid property value");
        SetObjectProp(obj, prop, nullptr);
        return;
      }
      if (v == vaCollection) {
#ifdef QX_HAVE_COLLECTIONS
        if (auto* coll = dynamic_cast<TCollection*>(GetObjectProp(obj, prop))) {
          ReadCollection(coll);
          return;
        }
#endif
        PropertyError("Invalid property value");
      }
      if (v != vaIdent || prop->IsReadOnly() || !t->ClassType ||
          !t->ClassType->InheritsFrom(TComponent::StaticClass()))
        PropertyError("Invalid property value");
      // The target may come later in the stream, so only its name is kept, together with the root
      // in force now.
      FFixups.push_back({obj, prop, ReadIdent(), FLookupRoot ? FLookupRoot : FRoot});
      return;
    }
    default: PropertyError("Invalid property value");
  }
}

void TReader::ReadCollection(TCollection* collection) {
#ifdef QX_HAVE_COLLECTIONS
  // ReadPropValue has only peeked at the tag; a caller that has already consumed it can use this
  // method too.
  if (NextValue() == vaCollection) ReadValue();
  const TDepthGuard guard(*this);
  collection->BeginUpdate();
  // Pairs EndUpdate with BeginUpdate on every way out, including an exception from an item.
  struct TEnd {
    TCollection* C;
    ~TEnd() { C->EndUpdate(); }
  } end{collection};
  // An empty list in the stream leaves existing items alone; a list with entries replaces them.
  if (!EndOfList() && collection->Count() > 0) {
    // The items go: so do the references still to be resolved on them.
    std::unordered_set<TPersistent*> items;
    for (int i = 0; i < collection->Count(); ++i) items.insert(collection->Items(i));
    std::erase_if(FFixups, [&](const TFixup& f) { return items.count(f.Instance) != 0; });
    collection->Clear();
  }
  while (!EndOfList()) {
    const TValueType n = NextValue();
    // An item may carry an index ahead of its property list. It is read and dropped, since items
    // are added in stream order.
    if (n == vaInt8 || n == vaInt16 || n == vaInt32) ReadInteger();
    TCollectionItem* item = collection->Add();
    CheckValue(vaList);
    while (PeekByte() != 0) ReadProperty(item);
    ReadByte();
  }
  ReadByte();
#else
  (void)collection;
  PropertyError("Invalid property value");
#endif
}

// Tries the root's methods, then at design time keeps just the name, and last asks OnFindMethod.
// error starts as true, so a missing method throws unless the handler clears it.
TClosure TReader::FindMethod(TComponent* root, const std::string& name) {
  TClosure m = root ? FindMethodClosure(root, name) : TClosure();
  if (Assigned(m)) return m;
  if (root && root->ComponentState().Contains(csDesigning)) return TClosure::NameOnly(name);
  bool error = true;
  if (OnFindMethod) OnFindMethod(*this, name, m, error);
  if (error) throw EMethodNotFound("Method " + name + " not found");
  return m;
}

void TReader::FixupReferences() {
  // Each root is indexed at its first use, so many references into one root cost a single pass
  // over its components.
  std::unordered_map<TComponent*, TNameIndex> indexes;
  auto indexOf = [&](TComponent* root) -> const TNameIndex& {
    auto it = indexes.find(root);
    if (it == indexes.end()) it = indexes.emplace(root, TNameIndex(root)).first;
    return it->second;
  };
  std::vector<TFixup> fixups;
  // The queue is emptied first, so a setter that leads to new fixups cannot disturb the vector
  // being walked.
  fixups.swap(FFixups);
  for (TFixup& f : fixups) {
    TComponent* target = nullptr;
    const std::size_t dot = f.Name.find('.');
    // "Edit1" is looked up in the root that was current when the reference was read;
    // "Data1.Query1" is split at the dot and looks for Query1 in the root Data1.
    if (dot == std::string::npos) {
      target = indexOf(f.Root).Find(f.Name);
    } else {
      const std::string rootName = f.Name.substr(0, dot);
      const std::string name = f.Name.substr(dot + 1);
      TComponent* other = SameName(rootName, f.Root->Name()) ? f.Root : FindGlobalComponent(rootName);
      if (other) {
        target = indexOf(other).Find(name);
      } else {
        TComponent* referrer = Referrer(f.Instance);
        // Marks the component as waiting; the mark is cleared when a root with the wanted name is
        // read.
        if (referrer) referrer->IncludeState(csFixups);
        const std::lock_guard lock(g_PendingLock);
        Pending().push_back({f.Instance, f.Prop, rootName, name, referrer});
        continue;
      }
    }
    if (target) {
      SetObjectProp(f.Instance, f.Prop, target);
    } else {
      bool handled = false;
      const std::string msg = "Invalid property value: component " + f.Name + " not found";
      // If the handler accepts the error, the property keeps its present value and the remaining
      // references are still resolved.
      if (OnError) OnError(*this, msg, handled);
      if (!handled) throw EReadError(msg);
    }
  }
  // References of earlier loads into the root just read.
  if (FRoot && !FRoot->Name().empty()) {
    std::vector<TPendingFixup> ready;
    {
      const std::lock_guard lock(g_PendingLock);
      auto& pending = Pending();
      for (auto it = pending.begin(); it != pending.end();) {
        if (SameName(it->RootName, FRoot->Name())) {
          ready.push_back(std::move(*it));
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (TPendingFixup& p : ready) {
      // An entry is used up by the first root whose name matches, whether or not the component is
      // found in it.
      if (TComponent* target = indexOf(FRoot).Find(p.Name)) SetObjectProp(p.Instance, p.Prop, target);
      if (p.Referrer) p.Referrer->ExcludeState(csFixups);
    }
  }
}

// Drops the pending references of components that are about to go (a root freed before the root
// it refers to was loaded).
void RemoveFixupReferences(TComponent* root) {
  const std::lock_guard lock(g_PendingLock);
  auto& pending = Pending();
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&](const TPendingFixup& p) {
                                 // Climbing the owners matches entries of root itself and of
                                 // components it owns at any depth, so this has to run while those
                                 // links still hold.
                                 for (TComponent* c = p.Referrer; c; c = c->Owner())
                                   if (c == root) return true;
                                 return false;
                               }),
                pending.end());
}

}  // namespace qx
