// The small utilities of the unit, and its start-up and shut-down.
#include "Utils/QxUtils.h"

#include "Platform/WinApi.h"
#include "Utils/QxDebugLog.h"

using namespace qx::win;

namespace qx {

namespace {

// The counter frequency, read once by the unit's start-up; 0 without a high-resolution counter.
constinit std::atomic<std::int64_t> g_Frequency{0};

std::int64_t SystemCounter(void*) { return TQxTimer::ReadTimer(); }
DWORD SystemTickCount(void*) { return GetTickCount(); }

// The system clock as a timer sees it. Rebuilt by the unit's start-up once the frequency is known;
// trivially destructible.
constinit qx::internal::TimerClock g_SystemClock{&SystemCounter, &SystemTickCount, 0, nullptr};

std::int64_t UnitsPerSecond(TQxTimerResolution r) {
  switch (r) {
    case trMilli: return 1000;
    case trMicro: return 1000000;
    case tr100Nano: return 10000000;
  }
  return 1000;
}

}  // namespace

void OSCheck(bool Value) {
  if (!Value) RaiseLastOSError();
}

// ---------------------------------------------------------------------------------------------
// TQxTimer

TQxTimer::TQxTimer(int Value, TQxTimerResolution Resolution) : TQxTimer(Value, Resolution, g_SystemClock) {}

TQxTimer::TQxTimer(int Value, TQxTimerResolution Resolution, const qx::internal::TimerClock& Clock)
    : FUnitsPerSecond(UnitsPerSecond(Resolution)), FClock(&Clock) {
  if (Freq() == 0) throw Exception("No High Resolution Timer support");
  Start(Value);
}

std::int64_t TQxTimer::Frequency() noexcept { return g_Frequency.load(std::memory_order_relaxed); }

std::int64_t TQxTimer::ReadTimer() noexcept {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

std::int64_t TQxTimer::TickCount() const noexcept {
  return static_cast<std::int64_t>(FClock->TickCount(FClock->Context)) * Freq() / 1000;
}

void TQxTimer::Start(int Value) {
  std::lock_guard lock(FCorrectLock);
  const auto offset = static_cast<std::int32_t>(static_cast<std::int64_t>(Value) * Freq() / FUnitsPerSecond);
  FOffset.store(offset, std::memory_order_relaxed);
  const std::int64_t count = ReadCounter();
  FStartTick.store(TickCount() + offset, std::memory_order_release);
  FStartCount.store(count + offset, std::memory_order_release);
}

// The references are loaded before the clocks are read. A correction another thread publishes
// after our loads is then seen by our own checks, which redo it under the lock on the fresh
// references (where it no longer applies); one published before our loads is already in them,
// and our clock readings are later than the ones it was made from. Either way each correction
// is applied once and no reading is moved back by it twice.
std::int64_t TQxTimer::Elapsed() {
  const std::int64_t freq = Freq();
  const std::int64_t offset = FOffset.load(std::memory_order_relaxed);
  std::int64_t startTick = FStartTick.load(std::memory_order_acquire);
  std::int64_t startCount = FStartCount.load(std::memory_order_acquire);
  const std::int64_t q = ReadCounter();
  const std::int64_t t = TickCount();

  auto wrapped = [&] { return startTick - offset > t; };
  auto leap = [&] { return (q - startCount) - (t - startTick); };
  if (wrapped() || leap() > freq / 2) {  // rare: take the lock and look again
    std::lock_guard lock(FCorrectLock);
    startTick = FStartTick.load(std::memory_order_relaxed);
    startCount = FStartCount.load(std::memory_order_relaxed);
    const std::int64_t wrapPeriod = (std::int64_t{1} << 32) * freq / 1000;
    if (wrapped()) {
      // The 32-bit millisecond tick count has wrapped since the start.
      startTick -= wrapPeriod;
      FStartTick.store(startTick, std::memory_order_release);
    }
    // Every later wrap shows as the tick count falling a whole period behind the counter; no
    // counter leap is weeks long, so take it for a wrap rather than a leap.
    while (leap() >= wrapPeriod / 2) {
      startTick -= wrapPeriod;
      FStartTick.store(startTick, std::memory_order_release);
    }
    const std::int64_t d = leap();
    if (d > freq / 2) {
      // The counter ran ahead of the tick count: take the leap out of this and later readings.
      startCount += d;
      FStartCount.store(startCount, std::memory_order_release);
    }
  }
  // Split to keep (q - start) * units from overflowing over long runs.
  const std::int64_t ticks = q - startCount;
  return ticks / freq * FUnitsPerSecond + ticks % freq * FUnitsPerSecond / freq;
}

// ---------------------------------------------------------------------------------------------
// TQxIndexedObjectList

TQxIndexedObjectList::TQxIndexedObjectList() : FKeys(New<TList>()), FItems(New<TList>()) {}

TQxIndexedObjectList::~TQxIndexedObjectList() {
  FreeAndNil(FItems);
  FreeAndNil(FKeys);
}

int TQxIndexedObjectList::GetCount() const { return FKeys->Count(); }

int TQxIndexedObjectList::IndexOf(TObject* Key) const { return FKeys->IndexOf(Key); }

bool TQxIndexedObjectList::Exists(TObject* Key) const { return IndexOf(Key) >= 0; }

TObject* TQxIndexedObjectList::GetItem(TObject* Key) const {
  const int i = IndexOf(Key);
  return i < 0 ? nullptr : static_cast<TObject*>(FItems->Items(i));
}

void TQxIndexedObjectList::SetItem(TObject* Key, TObject* Item) {
  const int i = IndexOf(Key);
  if (i >= 0) {
    FItems->SetItems(i, Item);
    return;
  }
  FKeys->Add(Key);
  try {
    FItems->Add(Item);
  } catch (...) {
    FKeys->Delete(FKeys->Count() - 1);  // keep the two lists in step
    throw;
  }
}

TObject* TQxIndexedObjectList::Remove(TObject* Key) {
  const int i = IndexOf(Key);
  return i < 0 ? nullptr : Remove(i);
}

TObject* TQxIndexedObjectList::Remove(int Index) {
  // Read first: a bad index raises before either list changes.
  auto* item = static_cast<TObject*>(FItems->Items(Index));
  FItems->Delete(Index);
  FKeys->Delete(Index);
  return item;
}

bool TQxIndexedObjectList::RemoveObject(TObject* Item) {
  const int i = FItems->IndexOf(Item);
  if (i < 0) return false;
  Remove(i);
  return true;
}

void TQxIndexedObjectList::FreeObjects() {
  while (GetCount() > 0) {
    TObject* item = Remove(0);
    if (item) item->Free();
  }
}

// ---------------------------------------------------------------------------------------------
// TMyInterfacedObject

HRESULT TMyInterfacedObject::QueryInterface(const TGUID& IID, void** Obj) {
  if (!Obj) return E_POINTER;
  if (IID == IInterface::IID) {
    *Obj = static_cast<IInterface*>(this);
    _AddRef();
    return S_OK;
  }
  *Obj = nullptr;
  return E_NOINTERFACE;
}

std::int32_t TMyInterfacedObject::_AddRef() {
  const std::int32_t count = FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
  FAddRefCount.fetch_add(1, std::memory_order_relaxed);
  return count;
}

std::int32_t TMyInterfacedObject::_Release() {
  FReleaseCount.fetch_add(1, std::memory_order_relaxed);
  const std::int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) Free();
  return count;
}

void TMyInterfacedObject::AfterConstruction() { FRefCount.fetch_sub(1, std::memory_order_release); }

void TMyInterfacedObject::BeforeDestruction() {
  if (FRefCount.load(std::memory_order_acquire) != 0) throw Exception("TMyInterfacedObject: Invalid Pointer");
}

// ---------------------------------------------------------------------------------------------
// Unit start-up and shut-down

void qx::internal::InitializeQxUtils() {
  QxLog->Add("initialization: QxUtils");
  LARGE_INTEGER freq;
  if (QueryPerformanceFrequency(&freq)) {
    g_Frequency.store(freq.QuadPart, std::memory_order_relaxed);
    g_SystemClock.Frequency = freq.QuadPart;
  }
}

void qx::internal::FinalizeQxUtils() {
  QxLog->Add("finalization: QxUtils");
  QxLog->Add("Exiting with g_ParamListCount = %d", {g_ParamListCount.load(std::memory_order_relaxed)});
}

}  // namespace qx
