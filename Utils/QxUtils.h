// Shared utilities: parameter packs that carry the values of one call across threads, and the
// small services OSCheck, TQxTimer, TQxIndexedObjectList and TMyInterfacedObject.
//
// A parameter pack copies every value of a constant array of mixed values (TVarRec) into storage
// it owns, so that another thread can read the values after the caller's frame is gone. Strings,
// wide strings, variants and the 10-byte float, Currency and Int64 values are copied; interfaces
// are held by a counted reference; pointers, character pointers, objects and classes are kept as
// they are, so the caller keeps what they refer to alive. Packs are reference counted and reached
// through IQxParams / IQxNotifyParams; the last reference frees the pack, on whichever thread
// drops it.
//
// A pack has no lock: it is filled by one thread and read by another only after a synchronised
// hand-over. Its cursor (GetParam) is one object per pack, so two threads must not read the same
// pack through GetParam at the same time. References may be taken and dropped on any thread.
#pragma once

#include "Platform/Lists.h"
#include "Platform/SysUtils.h"
#include "Platform/VarRec.h"
#include "Platform/Variant.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace qx {

class TQxParam;
class TQxParams;

// ---------------------------------------------------------------------------------------------
// Parameter packs

// The kinds a pack stores; each ordinal equals the TVarRec tag of the same name. A pack never
// stores ptAnsiString: 8-bit strings of both input forms are stored as ptString.
enum TQxParamType : std::uint8_t {
  ptInteger = vtInteger,
  ptBoolean,
  ptChar,
  ptExtended,
  ptString,
  ptPointer,
  ptPChar,
  ptObject,
  ptClass,
  ptWideChar,
  ptPWideChar,
  ptAnsiString,
  ptCurrency,
  ptVariant,
  ptInterface,
  ptWideString,
  ptInt64,
};

// The storage of one value: a tagged record whose ParamType names the one slot that holds the
// value. The slots share their storage, so a record is as large as its largest slot (the
// variant) and a pack's records stay within a few cache lines. The record owns what its managed
// slot holds (the string, the counted interface reference, the wide string, the variant) and
// releases it when it is dropped; the other slots own nothing.
struct TQxParamRec {
  // A ptInteger 0.
  TQxParamRec() noexcept : VRaw{} {}
  // Takes over the other record's value; the other keeps its kind with an empty value.
  TQxParamRec(TQxParamRec&& Other) noexcept;
  TQxParamRec& operator=(TQxParamRec&& Other) noexcept;
  TQxParamRec(const TQxParamRec&) = delete;
  TQxParamRec& operator=(const TQxParamRec&) = delete;
  ~TQxParamRec() {
    // Strings and interfaces are the managed kinds packs carry most: released here, inline.
    if (ParamType == ptString) VString.~basic_string();
    else if (ParamType == ptInterface) VInterface.~TInterfacePtr();
    else if (IsManaged(ParamType)) [[unlikely]] ReleaseSlot();
  }

  // Whether records of this kind own what their slot holds.
  static constexpr bool IsManaged(TQxParamType Kind) noexcept {
    return (1u << ptString | 1u << ptInterface | 1u << ptWideString | 1u << ptVariant) >> Kind & 1u;
  }

  union {
    std::string VString;        // ptString
    IInterfacePtr VInterface;   // ptInterface (a counted reference)
    std::u16string VWideString; // ptWideString
    Variant VVariant;           // ptVariant
    std::uint8_t VByte;         // ptBoolean, ptChar
    char16_t VWideChar;         // ptWideChar
    // ptInteger (its low 32 bits, signed), and the pointer of ptPointer, ptPChar, ptObject,
    // ptClass and ptPWideChar: pointer-sized, as pointers are 64 bits wide here.
    std::intptr_t VInteger;
    long double VExtended;      // ptExtended
    Currency VCurrency;         // ptCurrency (the first 8 bytes of the float's slot)
    std::int64_t VInt64;        // ptInt64 (likewise)
    std::uint64_t VRaw[2];      // the bytes of the plain slots, for copies and zeroing
  };
  TQxParamType ParamType = ptInteger;

 private:
  void ReleaseSlot() noexcept;
};

// "Params bounds exceeded": an index outside 0 .. Count-1.
class EParamExceedsBounds : public Exception {
  QX_CLASS(EParamExceedsBounds, Exception)
 public:
  using Exception::Exception;
  EParamExceedsBounds();
};

// "Type mismatch in Params": a typed read of another kind than the stored one.
class EParamTypeMismatch : public Exception {
  QX_CLASS(EParamTypeMismatch, Exception)
 public:
  using Exception::Exception;
  EParamTypeMismatch();
};

// The argument form of the packs: a constant array of mixed values. Call sites pass a braced
// list ({1, name, 2.5}); a TVarRecArray or any span of records works too.
using TQxConstArray = std::span<const TVarRec>;

class IQxParams : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8A992892-A26A-412E-964A-807559C7A910}");
  // The values from index to Count-1 as tagged records pointing into the pack: valid while the
  // pack lives and its contents are not replaced. An index at or past Count gives an empty array;
  // a negative index raises EParamExceedsBounds.
  virtual TVarRecArray AsArrayOfConst(int Index) = 0;
  // Drops every value (the cursor and exported arrays go stale).
  virtual void Clear() = 0;
  // Replaces the whole contents with copies of args.
  virtual void SetParams(TQxConstArray Args) = 0;
  void SetParams(std::initializer_list<TVarRec> Args) { SetParams(TQxConstArray(Args.begin(), Args.size())); }
  virtual int GetCount() = 0;
  // The pack's cursor, positioned at index; EParamExceedsBounds (cursor unmoved) outside
  // 0 .. Count-1. Always the same object, owned by the pack: never free it.
  virtual TQxParam* GetParam(int Index) = 0;

 protected:
  ~IQxParams() = default;
};
using IQxParamsPtr = TInterfacePtr<IQxParams>;

// A pack that carries the format string of a notification.
class IQxNotifyParams : public virtual IQxParams {
 public:
  static constexpr TGUID IID = TGUID::Parse("{ABA6E5A1-B357-419B-AE67-31BB777EBDB6}");
  virtual std::string GetFormatStr() = 0;

 protected:
  ~IQxNotifyParams() = default;
};
using IQxNotifyParamsPtr = TInterfacePtr<IQxNotifyParams>;

// The cursor of a pack: typed reads of the value it points at. Each read checks the kind and
// converts nothing (EParamTypeMismatch otherwise). Once the pack's contents are replaced
// (SetParams, Clear), reads raise EParamExceedsBounds until GetParam positions the cursor again.
// The cursor lives inside its pack and ends with it.
class TQxParam : public TObject {
  QX_CLASS(TQxParam, TObject)
 public:
  explicit TQxParam(TQxParams* Params) noexcept : FParams(Params) {}

  // Checks the bounds first: a bad index leaves the cursor where it was.
  void SetIndex(int Index);
  int Index() const noexcept { return FIndex; }
  TQxParamType GetParamType() const;
  void CheckType(TQxParamType AType) const;
  [[noreturn]] void TypeMismatch(TQxParamType AType) const;

  std::int32_t GetInteger() const { return static_cast<std::int32_t>(Current(ptInteger).VInteger); }
  bool GetBoolean() const { return Current(ptBoolean).VByte != 0; }
  char GetChar() const { return static_cast<char>(Current(ptChar).VByte); }
  long double GetExtended() const { return Current(ptExtended).VExtended; }
  std::string GetString() const { return Current(ptString).VString; }
  void* GetPointer() const { return reinterpret_cast<void*>(Current(ptPointer).VInteger); }
  const char* GetPChar() const { return reinterpret_cast<const char*>(Current(ptPChar).VInteger); }
  TObject* GetObject() const { return reinterpret_cast<TObject*>(Current(ptObject).VInteger); }
  TClassRef GetClass() const { return reinterpret_cast<TClassRef>(Current(ptClass).VInteger); }
  char16_t GetWideChar() const { return Current(ptWideChar).VWideChar; }
  const char16_t* GetPWideChar() const {
    return reinterpret_cast<const char16_t*>(Current(ptPWideChar).VInteger);
  }
  Currency GetCurrency() const { return Current(ptCurrency).VCurrency; }
  Variant GetVariant() const { return Current(ptVariant).VVariant; }
  IInterfacePtr GetInterface() const { return Current(ptInterface).VInterface; }
  std::u16string GetWideString() const { return Current(ptWideString).VWideString; }
  std::int64_t GetInt64() const { return Current(ptInt64).VInt64; }

 private:
  friend class TQxParams;
  // The current record when it holds a value of kind AType; raises otherwise. The reads are
  // inline, so a read of the right kind costs a compare; the refusals are out of line.
  const TQxParamRec& Current(TQxParamType AType) const {
    if (!FRec || FRec->ParamType != AType) [[unlikely]] RefuseRead(AType);
    return *FRec;
  }
  [[noreturn]] void RefuseRead(TQxParamType AType) const;

  TQxParamRec* FRec = nullptr;
  std::int32_t FIndex = 0;
  TQxParams* FParams;
};

namespace internal {
[[noreturn]] void RaiseParamBounds();
}  // namespace internal

// A parameter pack. Made with New<> (or Create below), owned by its counted references.
// Subclasses that override AfterConstruction must call the inherited one: it writes the creation
// line, which names the most-derived class.
class TQxParams : public TInterfacedObject, public virtual IQxParams {
  QX_CLASS(TQxParams, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IQxParams)
 public:
  // Copies args; counts the pack and gives it the next serial number. With log, the creation
  // line "Create <class> SN = <serial>" goes to the debug log once the pack is built.
  TQxParams(TQxConstArray Args, bool Log);
  TQxParams(std::initializer_list<TVarRec> Args, bool Log)
      : TQxParams(TQxConstArray(Args.begin(), Args.size()), Log) {}
  ~TQxParams() override;

  // The storage of packs and their subclasses: small packs come from a per-thread cache of
  // blocks (see QxParamBlocks.cpp). Any thread may free what another allocated.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;

  // A new pack, as its first counted reference.
  static IQxParamsPtr Create(std::initializer_list<TVarRec> Args, bool Log = false);
  static IQxParamsPtr Create(TQxConstArray Args, bool Log = false);

  void AfterConstruction() override;

  using IQxParams::SetParams;
  TVarRecArray AsArrayOfConst(int Index) override;
  void Clear() override;
  // Builds the new contents aside first: a failed copy leaves the pack as it was, and args may
  // point into this very pack (its own export).
  void SetParams(TQxConstArray Args) override;
  int GetCount() override { return FCount; }
  TQxParam* GetParam(int Index) override;

  // Raises EParamExceedsBounds unless 0 <= index < Count.
  void CheckBounds(int Index) const {
    if (static_cast<unsigned>(Index) >= static_cast<unsigned>(FCount)) [[unlikely]]
      qx::internal::RaiseParamBounds();
  }
  int Serial() const noexcept { return FSerial; }
  // One tagged record for one stored value; it points into rec (no reference taken).
  static void ToVarRec(TVarRec& Rec, const TQxParamRec& Param) noexcept;

 protected:
  // Fills the (cleared) pack with copies of args, in order.
  void AddParams(TQxConstArray Args);

 private:
  friend class TQxParam;
  void AddInstance();
  void RemoveInstance() noexcept;
  void ReleaseRecords() noexcept;
  // Fills the empty pack (no records) with copies of args; on failure it stays empty.
  void Fill(TQxConstArray Args);
  // Fill for at most kInlineRecords values, and for more.
  void FillInline(TQxConstArray Args);
  void FillSpill(TQxConstArray Args);
  // The creation line, for packs made with log.
  void LogCreation();
  TQxParamRec* InlineRecords() noexcept { return reinterpret_cast<TQxParamRec*>(FInline); }

  // The values, one record each in input order: in FInline when they fit, else in FSpill. Most
  // packs carry a few values, and keeping them inside the pack saves an allocation per pack.
  // The fields every pack touches come first, within the first 64 bytes with the object's
  // header, so that the records start on a cache line when the pack does.
  static constexpr int kInlineRecords = 4;
  TQxParamRec* FParams = nullptr;
  std::int32_t FCount = 0;
  std::int32_t FSerial = 0;
  // The cursor: null until the first GetParam, then made in FCursor, inside the pack, so that
  // reading a pack allocates nothing.
  TQxParam* FParam = nullptr;
  bool FLog;
  // Which inline records own what their slot holds (bit i for record i), so that dropping the
  // records releases those and skips the plain ones.
  std::uint8_t FManagedInline = 0;
  // The records of more than kInlineRecords values (FCount of them).
  std::unique_ptr<TQxParamRec[]> FSpill;
  alignas(TQxParamRec) std::byte FInline[kInlineRecords * sizeof(TQxParamRec)];
  alignas(TQxParam) std::byte FCursor[sizeof(TQxParam)];
};

// A parameter pack with the format string of a notification.
class TQxNotifyParams : public TQxParams, public virtual IQxNotifyParams {
  QX_CLASS(TQxNotifyParams, TQxParams)
  QX_INTERFACES(TQxParams, IQxNotifyParams)
 public:
  TQxNotifyParams(std::string FormatStr, TQxConstArray Args, bool Log);
  TQxNotifyParams(std::string FormatStr, std::initializer_list<TVarRec> Args, bool Log)
      : TQxNotifyParams(std::move(FormatStr), TQxConstArray(Args.begin(), Args.size()), Log) {}

  static IQxNotifyParamsPtr Create(std::string FormatStr, std::initializer_list<TVarRec> Args,
                                   bool Log = false);
  static IQxNotifyParamsPtr Create(std::string FormatStr, TQxConstArray Args, bool Log = false);

  std::string GetFormatStr() override { return FFormatStr; }

 private:
  std::string FFormatStr;
};

inline TQxParam* TQxParams::GetParam(int Index) {
  CheckBounds(Index);
  if (!FParam) [[unlikely]] FParam = new (FCursor) TQxParam(this);
  FParam->FIndex = Index;
  FParam->FRec = FParams + Index;
  return FParam;
}

// The last serial number handed out (the first pack gets 1). Changed only atomically, by the
// packs.
extern constinit std::atomic<std::int32_t> g_ParamSerial;

namespace internal {
// The number of packs alive: the packs made (each took a serial number) less the packs ended.
// Ends are counted per thread, so this sums them under a lock: for diagnostics and tests.
std::int32_t ParamsAlive() noexcept;

struct TParamListCount {
  std::int32_t load(std::memory_order = std::memory_order_seq_cst) const noexcept { return ParamsAlive(); }
  operator std::int32_t() const noexcept { return ParamsAlive(); }
};
}  // namespace internal

// The number of packs alive, read like an atomic 32-bit integer.
inline constexpr qx::internal::TParamListCount g_ParamListCount{};

// ---------------------------------------------------------------------------------------------
// Small utilities

// Raises the OS error (EOSError with the calling thread's last error code and its text) when
// value is false; wraps calls that report failure by FALSE or a null handle.
void OSCheck(bool Value);

enum TQxTimerResolution : std::uint8_t { trMilli, trMicro, tr100Nano };

namespace internal {
// Where a timer reads its two clocks: the performance counter (with its frequency) and the 32-bit
// millisecond tick count. The system's clock by default; tests drive their own.
struct TimerClock {
  std::int64_t (*Counter)(void* context);
  std::uint32_t (*TickCount)(void* context);
  std::int64_t Frequency;
  void* Context;
};
}  // namespace internal

// An elapsed-time clock on the high-resolution counter that takes the counter's forward leaps out
// against the system tick count, and follows the tick count's wrap every 2^32 ms.
//
// Elapsed may be called from many threads at once: the rare corrections are made under a lock on
// fresh values, so each is applied once and no reading goes back by a correction applied twice.
// Start belongs to the owner and must not race with itself.
class TQxTimer : public TObject {
  QX_CLASS(TQxTimer, TObject)
 public:
  // Starts at -value units of the resolution. Raises Exception "No High Resolution Timer
  // support" when the system has no counter.
  TQxTimer(int Value, TQxTimerResolution Resolution);
  // The same on a given clock (which must outlive the timer).
  TQxTimer(int Value, TQxTimerResolution Resolution, const qx::internal::TimerClock& Clock);

  // Restarts the timer at -value units.
  void Start(int Value);
  // Time since the start, in units of the resolution, less the start value.
  std::int64_t Elapsed();

  // The system's counter frequency (ticks per second; 0 without a counter) and reading.
  static std::int64_t Frequency() noexcept;
  static std::int64_t ReadTimer() noexcept;
  // The tick count of the timer's clock in counter ticks.
  std::int64_t TickCount() const noexcept;

 private:
  std::int64_t ReadCounter() const noexcept { return FClock->Counter(FClock->Context); }
  std::int64_t Freq() const noexcept { return FClock->Frequency; }

  std::atomic<std::int32_t> FOffset{0};
  std::int64_t FUnitsPerSecond;
  std::atomic<std::int64_t> FStartCount{0};
  std::atomic<std::int64_t> FStartTick{0};
  const qx::internal::TimerClock* FClock;
  std::mutex FCorrectLock;
};

// A small map from object to object with linear search in insertion order; keys compare by
// identity and occur at most once. Owns neither keys nor items, except that FreeObjects frees
// the items. No lock: its user guards it.
class TQxIndexedObjectList : public TObject {
  QX_CLASS(TQxIndexedObjectList, TObject)
 public:
  TQxIndexedObjectList();
  ~TQxIndexedObjectList() override;

  int GetCount() const;
  int Count() const { return GetCount(); }
  bool Exists(TObject* Key) const;
  // Key's item, or nullptr without an entry.
  TObject* GetItem(TObject* Key) const;
  // Replaces the item of an existing key, else appends the pair.
  void SetItem(TObject* Key, TObject* Item);
  // Removes Key's entry and answers its item; nullptr (and no change) without an entry.
  TObject* Remove(TObject* Key);
  // Removes the entry at index and answers its item; the list's index error for a bad index
  // (then nothing changes).
  TObject* Remove(int Index);
  // Removes the first entry whose item is item; whether there was one.
  bool RemoveObject(TObject* Item);
  // The index of Key's entry, or -1.
  int IndexOf(TObject* Key) const;
  // Removes the entries one by one from the front, freeing each item (never the keys).
  void FreeObjects();

 private:
  TList* FKeys;
  TList* FItems;
};

// A reference-counted base for objects used through interfaces. The count is held at 1 while
// the object is being built, so references taken and dropped in a constructor cannot end it.
// Ending one directly (Free) while references remain raises "TMyInterfacedObject: Invalid
// Pointer" before any destructor runs. Counters change atomically: references may be taken and
// dropped on any thread. Made with New<>.
class TMyInterfacedObject : public TObject, public virtual IInterface {
  QX_CLASS(TMyInterfacedObject, TObject)
 public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  std::int32_t _AddRef() override;
  std::int32_t _Release() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  std::int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }
  // Diagnostics: how many _AddRef and _Release calls were ever made.
  std::int32_t AddRefCount() const noexcept { return FAddRefCount.load(std::memory_order_relaxed); }
  std::int32_t ReleaseCount() const noexcept { return FReleaseCount.load(std::memory_order_relaxed); }

 protected:
  TMyInterfacedObject() noexcept = default;

 private:
  std::atomic<std::int32_t> FRefCount{1};
  std::atomic<std::int32_t> FAddRefCount{0};
  std::atomic<std::int32_t> FReleaseCount{0};
};

namespace internal {
// Start-up and shut-down of the unit, run once by the package's load constructor and unload
// destructor (after and before those of the debug log).
void InitializeQxUtils();
void FinalizeQxUtils();
}  // namespace internal

}  // namespace qx
