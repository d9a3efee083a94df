// Parameter packs: capture of a constant array into owned storage, typed reads through the
// pack's cursor, and export back into tagged records.
#include "Utils/QxDebugLog.h"
#include "Utils/QxParamBlocksInternal.h"
#include "Utils/QxParamCountersInternal.h"
#include "Utils/QxUtils.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

using namespace qx::win;

namespace qx {

namespace internal {
void RaiseParamBounds() { throw EParamExceedsBounds(); }
}  // namespace internal

EParamExceedsBounds::EParamExceedsBounds() : Exception("Params bounds exceeded") {}
EParamTypeMismatch::EParamTypeMismatch() : Exception("Type mismatch in Params") {}

// ---------------------------------------------------------------------------------------------
// TQxParamRec

TQxParamRec::TQxParamRec(TQxParamRec&& Other) noexcept : VRaw{} {
  switch (Other.ParamType) {
    case ptString: new (&VString) std::string(std::move(Other.VString)); break;
    case ptInterface: new (&VInterface) IInterfacePtr(std::move(Other.VInterface)); break;
    case ptWideString: new (&VWideString) std::u16string(std::move(Other.VWideString)); break;
    case ptVariant: new (&VVariant) Variant(std::move(Other.VVariant)); break;
    default: VRaw[0] = Other.VRaw[0], VRaw[1] = Other.VRaw[1]; break;
  }
  ParamType = Other.ParamType;
}

TQxParamRec& TQxParamRec::operator=(TQxParamRec&& Other) noexcept {
  if (this != &Other) {
    this->~TQxParamRec();
    new (this) TQxParamRec(std::move(Other));
  }
  return *this;
}

void TQxParamRec::ReleaseSlot() noexcept {
  switch (ParamType) {
    case ptString: VString.~basic_string(); break;
    case ptInterface: VInterface.~TInterfacePtr(); break;
    case ptWideString: VWideString.~basic_string(); break;
    case ptVariant: VVariant.~Variant(); break;
    default: break;
  }
}

namespace {

// The kinds that copy a string or a variant, and tags outside the 17 kinds. Kept out of line
// so that the plain kinds below need no register saves of their own. Each slot is built before
// the kind is set, so a copy that fails leaves a plain record that owns nothing.
[[gnu::noinline]] void CaptureCopied(TQxParamRec& rec, const TVarRec& v) {
  switch (v.VType) {
    case vtString:
      if (v.VString) new (&rec.VString) std::string(v.VString->ToString());
      else new (&rec.VString) std::string();
      rec.ParamType = ptString;
      break;
    case vtVariant:
      if (v.VVariant) new (&rec.VVariant) Variant(*v.VVariant);
      else new (&rec.VVariant) Variant();
      rec.ParamType = ptVariant;
      break;
    case vtWideString:
      if (v.VWideString) new (&rec.VWideString) std::u16string(*v.VWideString);
      else new (&rec.VWideString) std::u16string();
      rec.ParamType = ptWideString;
      break;
    default:
      // A record with a tag outside the 17 kinds cannot be told apart from garbage: refuse it
      // rather than store something no read can return.
      throw EParamTypeMismatch();
  }
}

// Fills a fresh (plain, zeroed) record from one input value; answers 1 when the record then owns
// what its slot holds, else 0.
inline unsigned Capture(TQxParamRec& rec, const TVarRec& v) {
  switch (v.VType) {
    case vtInteger:
      rec.VInteger = v.VInteger;
      rec.ParamType = ptInteger;
      return 0;
    case vtBoolean:
      rec.VByte = v.VBoolean ? 1 : 0;
      rec.ParamType = ptBoolean;
      return 0;
    case vtChar:
      rec.VByte = static_cast<std::uint8_t>(v.VChar);
      rec.ParamType = ptChar;
      return 0;
    case vtExtended:
      static_assert(sizeof(long double) >= 10);
      // The ten bytes of the float, moved as bytes: the x87 load and store of a long double
      // cost more than the whole rest of a plain capture.
      std::memcpy(&rec.VExtended, v.VExtended, 10);
      rec.ParamType = ptExtended;
      return 0;
    case vtPointer:
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VPointer);
      rec.ParamType = ptPointer;
      return 0;
    case vtPChar:
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VPChar);
      rec.ParamType = ptPChar;
      return 0;
    case vtObject:
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VObject);
      rec.ParamType = ptObject;
      return 0;
    case vtClass:
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VClass);
      rec.ParamType = ptClass;
      return 0;
    case vtWideChar:
      rec.VWideChar = v.VWideChar;
      rec.ParamType = ptWideChar;
      return 0;
    case vtPWideChar:
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VPWideChar);
      rec.ParamType = ptPWideChar;
      return 0;
    case vtCurrency:
      new (&rec.VCurrency) Currency(*v.VCurrency);
      rec.ParamType = ptCurrency;
      return 0;
    case vtInterface:
      new (&rec.VInterface) IInterfacePtr(v.VInterface);  // a counted reference
      rec.ParamType = ptInterface;
      return 1;
    case vtInt64:
      rec.VInt64 = *v.VInt64;
      rec.ParamType = ptInt64;
      return 0;
    case vtAnsiString:
      // The string most packs carry: copied here rather than through CaptureCopied's call.
      if (v.VAnsiString) new (&rec.VString) std::string(*v.VAnsiString);
      else new (&rec.VString) std::string();
      rec.ParamType = ptString;
      return 1;
    default:
      CaptureCopied(rec, v);  // every kind it stores is managed
      return 1;
  }
}

// Fills fresh records from args, one each, in order. On a failed copy the records are left as
// they are (each one releasable) and the exception goes on.
void CaptureAll(TQxParamRec* recs, TQxConstArray Args) {
  for (std::size_t i = 0; i < Args.size(); ++i) Capture(recs[i], Args[i]);
}

// CaptureAll for at most kInlineRecords values; answers which records own something (bit i for
// record i).
inline unsigned CaptureInline(TQxParamRec* recs, TQxConstArray Args) {
  unsigned managed = 0;
  for (std::size_t i = 0; i < Args.size(); ++i) managed |= Capture(recs[i], Args[i]) << i;
  return managed;
}

// Drops the inline records that own something.
inline void ReleaseManaged(TQxParamRec* recs, unsigned managed) noexcept {
  for (; managed; managed &= managed - 1) recs[__builtin_ctz(managed)].~TQxParamRec();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQxParams

void TQxParams::AddInstance() { FSerial = qx::internal::TakeParamSerial(); }

void TQxParams::RemoveInstance() noexcept { qx::internal::CountParamEnded(); }

// Inline, with the inline records' capture: the constructor every pack runs expands both rather
// than calling them.
inline void TQxParams::Fill(TQxConstArray Args) {
  if (Args.size() <= kInlineRecords) [[likely]]
    FillInline(Args);
  else
    FillSpill(Args);
}

inline void TQxParams::FillInline(TQxConstArray Args) {
  const std::size_t n = Args.size();
  TQxParamRec* recs = InlineRecords();
  std::size_t built = 0;
  unsigned managed = 0;
  try {
    for (; built < n; ++built) managed |= Capture(*new (recs + built) TQxParamRec(), Args[built]) << built;
  } catch (...) {
    std::destroy_n(recs, built + 1);  // the failed record is plain and owns nothing
    throw;
  }
  FParams = recs;
  FCount = static_cast<std::int32_t>(n);
  FManagedInline = static_cast<std::uint8_t>(managed);
}

void TQxParams::FillSpill(TQxConstArray Args) {
  auto recs = std::make_unique<TQxParamRec[]>(Args.size());
  CaptureAll(recs.get(), Args);  // on failure every record is releasable and goes with recs
  FSpill = std::move(recs);
  FParams = FSpill.get();
  FCount = static_cast<std::int32_t>(Args.size());
}

TQxParams::TQxParams(TQxConstArray Args, bool Log) : FLog(Log) {
  Fill(Args);
  AddInstance();
}

TQxParams::~TQxParams() {
  if (FParam) std::exchange(FParam, nullptr)->TQxParam::~TQxParam();  // made in FCursor: its exact class
  // Records in FSpill end with it.
  if (FParams == InlineRecords()) ReleaseManaged(FParams, FManagedInline);
  RemoveInstance();
}

void* TQxParams::operator new(std::size_t Size) { return qx::internal::TakeParamBlock(Size); }

void TQxParams::operator delete(void* Block, std::size_t Size) noexcept {
  qx::internal::GiveParamBlock(Block, Size);
}

IQxParamsPtr TQxParams::Create(std::initializer_list<TVarRec> Args, bool Log) {
  return NewInterfaced<TQxParams, IQxParams>(TQxConstArray(Args.begin(), Args.size()), Log);
}

IQxParamsPtr TQxParams::Create(TQxConstArray Args, bool Log) {
  return NewInterfaced<TQxParams, IQxParams>(Args, Log);
}

void TQxParams::AfterConstruction() {
  inherited::AfterConstruction();
  // Written here rather than in the constructor so that it names the most-derived class.
  if (FLog) [[unlikely]] LogCreation();
}

// Out of line, so that a pack made without log saves no registers for the log's call.
[[gnu::noinline, gnu::cold]] void TQxParams::LogCreation() {
  QxLog->Add("Create %s SN = %d", {ClassName(), FSerial});
}

void TQxParams::ReleaseRecords() noexcept {
  if (FParams == InlineRecords())
    ReleaseManaged(FParams, std::exchange(FManagedInline, 0));
  else
    FSpill.reset();
  FParams = nullptr;
  FCount = 0;
  if (FParam) FParam->FRec = nullptr;  // the cursor is stale now
}

void TQxParams::Clear() { ReleaseRecords(); }

void TQxParams::SetParams(TQxConstArray Args) {
  const std::size_t n = Args.size();
  if (n <= kInlineRecords) {
    // Moving records cannot fail, so the old contents go only once the new ones are built.
    TQxParamRec fresh[kInlineRecords];
    const unsigned managed = CaptureInline(fresh, Args);
    ReleaseRecords();
    std::uninitialized_move_n(fresh, n, InlineRecords());
    FParams = InlineRecords();
    FManagedInline = static_cast<std::uint8_t>(managed);
  } else {
    auto fresh = std::make_unique<TQxParamRec[]>(n);
    CaptureAll(fresh.get(), Args);
    ReleaseRecords();
    FSpill = std::move(fresh);
    FParams = FSpill.get();
  }
  FCount = static_cast<std::int32_t>(n);
}

void TQxParams::AddParams(TQxConstArray Args) {
  ReleaseRecords();
  Fill(Args);
}

TVarRecArray TQxParams::AsArrayOfConst(int Index) {
  if (Index < 0) throw EParamExceedsBounds();
  const int count = GetCount();
  TVarRecArray result;
  if (Index >= count) return result;
  result.resize(static_cast<std::size_t>(count - Index));
  for (int j = 0; j < count - Index; ++j) ToVarRec(result[j], FParams[Index + j]);
  return result;
}

void TQxParams::ToVarRec(TVarRec& Rec, const TQxParamRec& Param) noexcept {
  Rec.VType = Param.ParamType;
  switch (Param.ParamType) {
    case ptInteger: Rec.VInteger = static_cast<std::int32_t>(Param.VInteger); break;
    case ptBoolean: Rec.VBoolean = Param.VByte != 0; break;
    case ptChar: Rec.VChar = static_cast<char>(Param.VByte); break;
    case ptExtended: Rec.VExtended = &Param.VExtended; break;
    case ptString:
    case ptAnsiString:
      Rec.VType = vtAnsiString;
      Rec.VAnsiString = &Param.VString;
      break;
    case ptPointer: Rec.VPointer = reinterpret_cast<const void*>(Param.VInteger); break;
    case ptPChar: Rec.VPChar = reinterpret_cast<const char*>(Param.VInteger); break;
    case ptObject: Rec.VObject = reinterpret_cast<TObject*>(Param.VInteger); break;
    case ptClass: Rec.VClass = reinterpret_cast<TClassRef>(Param.VInteger); break;
    case ptWideChar: Rec.VWideChar = Param.VWideChar; break;
    case ptPWideChar: Rec.VPWideChar = reinterpret_cast<const char16_t*>(Param.VInteger); break;
    case ptCurrency: Rec.VCurrency = &Param.VCurrency; break;
    case ptVariant: Rec.VVariant = &Param.VVariant; break;
    case ptInterface: Rec.VInterface = Param.VInterface.Get(); break;
    case ptWideString: Rec.VWideString = &Param.VWideString; break;
    case ptInt64: Rec.VInt64 = &Param.VInt64; break;
  }
}

// ---------------------------------------------------------------------------------------------
// TQxNotifyParams

TQxNotifyParams::TQxNotifyParams(std::string FormatStr, TQxConstArray Args, bool Log)
    : TQxParams(Args, Log), FFormatStr(std::move(FormatStr)) {}

IQxNotifyParamsPtr TQxNotifyParams::Create(std::string FormatStr, std::initializer_list<TVarRec> Args,
                                           bool Log) {
  return NewInterfaced<TQxNotifyParams, IQxNotifyParams>(
      std::move(FormatStr), TQxConstArray(Args.begin(), Args.size()), Log);
}

IQxNotifyParamsPtr TQxNotifyParams::Create(std::string FormatStr, TQxConstArray Args, bool Log) {
  return NewInterfaced<TQxNotifyParams, IQxNotifyParams>(std::move(FormatStr), Args, Log);
}

// ---------------------------------------------------------------------------------------------
// TQxParam

void TQxParam::SetIndex(int Index) {
  FParams->CheckBounds(Index);
  FIndex = Index;
  FRec = &FParams->FParams[Index];
}

TQxParamType TQxParam::GetParamType() const {
  if (!FRec) throw EParamExceedsBounds();  // the pack's contents were replaced
  return FRec->ParamType;
}

void TQxParam::CheckType(TQxParamType AType) const {
  if (GetParamType() != AType) TypeMismatch(AType);
}

void TQxParam::TypeMismatch(TQxParamType) const { throw EParamTypeMismatch(); }

void TQxParam::RefuseRead(TQxParamType AType) const {
  CheckType(AType);  // raises: a stale cursor first, then the mismatch
  TypeMismatch(AType);
}

}  // namespace qx
