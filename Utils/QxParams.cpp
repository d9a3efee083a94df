// Parameter packs: capture of a constant array into owned storage, typed reads through the
// pack's cursor, and export back into tagged records.
#include "Utils/QxDebugLog.h"
#include "Utils/QxUtils.h"

#include <cstring>
#include <new>
#include <utility>

using namespace qx::win;

namespace qx {

constinit std::atomic<std::int32_t> g_ParamListCount{0};
constinit std::atomic<std::int32_t> g_ParamSerial{0};

EParamExceedsBounds::EParamExceedsBounds() : Exception("Params bounds exceeded") {}
EParamTypeMismatch::EParamTypeMismatch() : Exception("Type mismatch in Params") {}

namespace {

// The kinds that copy a string or a variant, and tags outside the 17 kinds. Kept out of line
// so that the plain kinds below need no register saves of their own.
[[gnu::noinline]] void CaptureCopied(TQxParamRec& rec, const TVarRec& v) {
  switch (v.VType) {
    case vtString:
      rec.ParamType = ptString;
      rec.VString = v.VString ? v.VString->ToString() : std::string();
      break;
    case vtAnsiString:
      rec.ParamType = ptString;
      if (v.VAnsiString) rec.VString = *v.VAnsiString;
      break;
    case vtVariant:
      rec.ParamType = ptVariant;
      if (v.VVariant) rec.VVariant = *v.VVariant;
      break;
    case vtWideString:
      rec.ParamType = ptWideString;
      if (v.VWideString) rec.VWideString = *v.VWideString;
      break;
    default:
      // A record with a tag outside the 17 kinds cannot be told apart from garbage: refuse it
      // rather than store something no read can return.
      throw EParamTypeMismatch();
  }
}

// Fills a fresh record from one input value.
inline void Capture(TQxParamRec& rec, const TVarRec& v) {
  switch (v.VType) {
    case vtInteger:
      rec.ParamType = ptInteger;
      rec.VInteger = v.VInteger;
      break;
    case vtBoolean:
      rec.ParamType = ptBoolean;
      rec.VByte = v.VBoolean ? 1 : 0;
      break;
    case vtChar:
      rec.ParamType = ptChar;
      rec.VByte = static_cast<std::uint8_t>(v.VChar);
      break;
    case vtExtended:
      static_assert(sizeof(long double) >= 10);
      // The ten bytes of the float, moved as bytes: the x87 load and store of a long double
      // cost more than the whole rest of a plain capture.
      rec.ParamType = ptExtended;
      std::memcpy(&rec.VExtended, v.VExtended, 10);
      break;
    case vtPointer:
      rec.ParamType = ptPointer;
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VPointer);
      break;
    case vtPChar:
      rec.ParamType = ptPChar;
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VPChar);
      break;
    case vtObject:
      rec.ParamType = ptObject;
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VObject);
      break;
    case vtClass:
      rec.ParamType = ptClass;
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VClass);
      break;
    case vtWideChar:
      rec.ParamType = ptWideChar;
      rec.VWideChar = v.VWideChar;
      break;
    case vtPWideChar:
      rec.ParamType = ptPWideChar;
      rec.VInteger = reinterpret_cast<std::intptr_t>(v.VPWideChar);
      break;
    case vtCurrency:
      rec.ParamType = ptCurrency;
      rec.VCurrency = *v.VCurrency;
      break;
    case vtInterface:
      rec.ParamType = ptInterface;
      rec.VInterface = v.VInterface;  // a counted reference
      break;
    case vtInt64:
      rec.ParamType = ptInt64;
      rec.VInt64 = *v.VInt64;
      break;
    default:
      CaptureCopied(rec, v);
  }
}

// Ends a record of the inline storage. Capture fills only the slot of the record's kind, so the
// other managed slots are empty and own nothing: only that slot is released, and the record's
// storage is then reused or freed with the pack. This spares the calls that would find the
// three other slots empty on every record.
constexpr std::uint32_t kManagedKinds = 1u << ptString | 1u << ptAnsiString | 1u << ptInterface |
                                        1u << ptWideString | 1u << ptVariant;

[[gnu::noinline]] void ReleaseManaged(TQxParamRec& rec) noexcept {
  switch (rec.ParamType) {
    case ptString:
    case ptAnsiString: rec.VString.~basic_string(); break;
    case ptInterface: rec.VInterface.~TInterfacePtr(); break;
    case ptWideString: rec.VWideString.~basic_string(); break;
    case ptVariant: rec.VVariant.~Variant(); break;
    default: break;
  }
}

inline void ReleaseRecord(TQxParamRec& rec) noexcept {
  if (kManagedKinds >> rec.ParamType & 1u) ReleaseManaged(rec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQxParams

TQxParams::TQxParams(TQxConstArray Args, bool Log) : FLog(Log) {
  AddParams(Args);
  AddInstance();
}

TQxParams::~TQxParams() {
  delete std::exchange(FParam, nullptr);
  ReleaseRecords();
  RemoveInstance();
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
  if (FLog) QxLog->Add("Create %s SN = %d", {ClassName(), FSerial});
}

void TQxParams::AddInstance() {
  g_ParamListCount.fetch_add(1, std::memory_order_relaxed);
  FSerial = g_ParamSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TQxParams::RemoveInstance() noexcept { g_ParamListCount.fetch_sub(1, std::memory_order_relaxed); }

void TQxParams::ReleaseRecords() noexcept {
  if (FParams == InlineRecords())
    for (int i = 0; i < FCount; ++i) ReleaseRecord(FParams[i]);
  else if (!FSpill.empty())
    FSpill.clear();
  FParams = nullptr;
  FCount = 0;
  if (FParam) FParam->FRec = nullptr;  // the cursor is stale now
}

void TQxParams::Clear() { ReleaseRecords(); }

void TQxParams::SetParams(TQxConstArray Args) {
  // Built aside, so a failed copy leaves the pack as it was; moving records in cannot fail.
  std::vector<TQxParamRec> fresh(Args.size());
  for (std::size_t i = 0; i < Args.size(); ++i) Capture(fresh[i], Args[i]);
  ReleaseRecords();
  if (fresh.size() <= kInlineRecords) {
    for (std::size_t i = 0; i < fresh.size(); ++i) new (InlineRecords() + i) TQxParamRec(std::move(fresh[i]));
    FParams = InlineRecords();
  } else {
    FSpill = std::move(fresh);
    FParams = FSpill.data();
  }
  FCount = static_cast<std::int32_t>(Args.size());
}

void TQxParams::AddParams(TQxConstArray Args) {
  ReleaseRecords();
  const int n = static_cast<int>(Args.size());
  if (n <= kInlineRecords) {
    TQxParamRec* recs = InlineRecords();
    int built = 0;
    try {
      for (; built < n; ++built) {
        new (recs + built) TQxParamRec();
        Capture(recs[built], Args[built]);
      }
    } catch (...) {
      for (int i = 0; i <= built && i < n; ++i) ReleaseRecord(recs[i]);
      throw;
    }
    FParams = recs;
  } else {
    FSpill.resize(Args.size());
    try {
      for (int i = 0; i < n; ++i) Capture(FSpill[i], Args[i]);
    } catch (...) {
      FSpill.clear();
      throw;
    }
    FParams = FSpill.data();
  }
  FCount = n;
}

void TQxParams::CheckBounds(int Index) const {
  if (Index < 0 || Index >= FCount) throw EParamExceedsBounds();
}

TQxParam* TQxParams::GetParam(int Index) {
  CheckBounds(Index);
  if (!FParam) FParam = new TQxParam(this);
  FParam->SetIndex(Index);
  return FParam;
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

const TQxParamRec& TQxParam::Current(TQxParamType AType) const {
  CheckType(AType);
  return *FRec;
}

TQxParamType TQxParam::GetParamType() const {
  if (!FRec) throw EParamExceedsBounds();  // the pack's contents were replaced
  return FRec->ParamType;
}

void TQxParam::CheckType(TQxParamType AType) const {
  if (GetParamType() != AType) TypeMismatch(AType);
}

void TQxParam::TypeMismatch(TQxParamType) const { throw EParamTypeMismatch(); }

std::int32_t TQxParam::GetInteger() const {
  return static_cast<std::int32_t>(Current(ptInteger).VInteger);
}
bool TQxParam::GetBoolean() const { return Current(ptBoolean).VByte != 0; }
char TQxParam::GetChar() const { return static_cast<char>(Current(ptChar).VByte); }
long double TQxParam::GetExtended() const { return Current(ptExtended).VExtended; }
std::string TQxParam::GetString() const { return Current(ptString).VString; }
void* TQxParam::GetPointer() const { return reinterpret_cast<void*>(Current(ptPointer).VInteger); }
const char* TQxParam::GetPChar() const {
  return reinterpret_cast<const char*>(Current(ptPChar).VInteger);
}
TObject* TQxParam::GetObject() const { return reinterpret_cast<TObject*>(Current(ptObject).VInteger); }
TClassRef TQxParam::GetClass() const { return reinterpret_cast<TClassRef>(Current(ptClass).VInteger); }
char16_t TQxParam::GetWideChar() const { return Current(ptWideChar).VWideChar; }
const char16_t* TQxParam::GetPWideChar() const {
  return reinterpret_cast<const char16_t*>(Current(ptPWideChar).VInteger);
}
Currency TQxParam::GetCurrency() const { return Current(ptCurrency).VCurrency; }
Variant TQxParam::GetVariant() const { return Current(ptVariant).VVariant; }
IInterfacePtr TQxParam::GetInterface() const { return Current(ptInterface).VInterface; }
std::u16string TQxParam::GetWideString() const { return Current(ptWideString).VWideString; }
std::int64_t TQxParam::GetInt64() const { return Current(ptInt64).VInt64; }

}  // namespace qx
