// The waitable timer component, and how its expiries reach OnTimer on the arming thread.
//
// The OS queues the completion routine as an APC to the thread that armed the timer; the routine
// runs inside whatever alertable wait that thread is in and must not call OnTimer there. It notes
// the expiry in the thread's list and puts the thread's timer dispatcher into the host thread's
// APC handler slot; the library wait that the APC interrupted then runs the dispatcher, which
// raises OnTimer for each noted timer and lets the wait go on.
//
// Why a dispatcher rather than the timer itself in the slot: the slot holds one handler, so two
// timers expiring within one wait, or a timer expiring again before a library wait ran it, would
// otherwise fail the wait with "Previous APC not handled". And the routine's argument is a key,
// not the component: an expiry queued before the timer was destroyed finds the key gone and is
// dropped instead of calling into freed memory.
#include "Threads/QxWinSync.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

using namespace qx::win;

namespace qx {

namespace {

constinit std::mutex g_TimersLock;
// Live timers by key (made on first use, under g_TimersLock).
constinit std::unordered_map<std::uint64_t, TQxWaitableTimer*>* g_Timers = nullptr;
constinit std::uint64_t g_NextTimerId = 0;

constinit std::atomic<std::int64_t> g_OriginFileTime{0};

// Expiries of this thread's timers not yet delivered, in the order they arrived, each once; and
// whether the dispatcher sits in the thread's APC handler slot.
thread_local std::vector<std::uint64_t> t_Expired;
thread_local bool t_DispatcherPending = false;

TQxWaitableTimer* FindTimer(std::uint64_t id) {
  std::lock_guard guard(g_TimersLock);
  if (!g_Timers) return nullptr;
  auto it = g_Timers->find(id);
  return it == g_Timers->end() ? nullptr : it->second;
}

// Delivers the noted expiries of the calling thread. Stateless: everything is per thread, so one
// object serves every thread; it is not counted.
class TTimerDispatcher final : public IQxAPCHandler {
 public:
  HRESULT QueryInterface(const TGUID&, void** Obj) override {
    if (Obj) *Obj = nullptr;
    return E_NOINTERFACE;
  }
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }

  bool HandleAPC() override {
    t_DispatcherPending = false;
    // One at a time from the front: an OnTimer that raises leaves the rest for the next delivery,
    // and a timer destroyed by an earlier handler is no longer found.
    while (!t_Expired.empty()) {
      const std::uint64_t id = t_Expired.front();
      t_Expired.erase(t_Expired.begin());
      if (TQxWaitableTimer* timer = FindTimer(id)) timer->HandleAPC();
    }
    return true;
  }
};

TTimerDispatcher* Dispatcher() {
  static TTimerDispatcher* const instance = new TTimerDispatcher;  // never freed: no destructor order
  return instance;
}

// The completion routine, in an APC on the arming thread.
void TimerExpired(LPVOID arg, DWORD, DWORD) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg));
  if (!FindTimer(id)) return;
  if (std::find(t_Expired.begin(), t_Expired.end(), id) == t_Expired.end()) t_Expired.push_back(id);
  if (!t_DispatcherPending) {
    // Raises EQxThreadUnhandledAPC when another handler is pending; the expiry stays noted.
    HostThread()->SetAPCHandler(IQxAPCHandlerPtr(Dispatcher()));
    t_DispatcherPending = true;
  }
}

}  // namespace

TQxWaitableTimer::TQxWaitableTimer(TComponent* Owner) : TQxWinSync(Owner) {
  std::lock_guard guard(g_TimersLock);
  if (!g_Timers) g_Timers = new std::unordered_map<std::uint64_t, TQxWaitableTimer*>;
  FTimerId = ++g_NextTimerId;
  g_Timers->emplace(FTimerId, this);
}

TQxWaitableTimer::~TQxWaitableTimer() {
  {
    std::lock_guard guard(g_TimersLock);
    if (g_Timers) g_Timers->erase(FTimerId);
  }
  // A timer armed with the routine would go on queueing it to the arming thread after the handle
  // is closed (the queued routine keeps the object); disarm it.
  if (FArmedWithRoutine)
    if (HANDLE h = ExistingHandle()) CancelWaitableTimer(h);
}

HANDLE TQxWaitableTimer::CreateSyncObject() {
  HANDLE h = CreateWaitableTimer(nullptr, FTimerType == ttManualReset,
                                 FGlobalName.empty() ? nullptr : FGlobalName.c_str());
  OSCheck(h != nullptr);
  return h;
}

void TQxWaitableTimer::SetTimer(std::int64_t DueTime, DWORD Period) {
  LARGE_INTEGER due;
  due.QuadPart = DueTime;
  const bool withRoutine = Assigned(FOnTimer);
  LPVOID arg = withRoutine ? reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(FTimerId)) : nullptr;
  OSCheck(SetWaitableTimer(GetHandle(), &due, static_cast<LONG>(Period), withRoutine ? &TimerExpired : nullptr,
                           arg, FALSE) != FALSE);
  FArmedWithRoutine = withRoutine;
}

void TQxWaitableTimer::SetTimer(TDateTime DueTime, DWORD Period) {
  constexpr long double UnitsPerDay = 864000000000.0L;
  // Rounded to nearest, halves to even (the default rounding mode). Dates before 1601 would turn
  // into negative, that is relative, due times: they are as past as 1601 itself.
  const long double units = std::nearbyint(static_cast<long double>(DueTime) * UnitsPerDay);
  const long double local = units + static_cast<long double>(qx::internal::DateTimeOriginFileTime());
  const std::int64_t localTime = local < 1.0L ? 1 : local > 9.2e18L ? INT64_MAX : static_cast<std::int64_t>(local);
  const FILETIME localFt = qx::internal::U64ToFileTime(static_cast<ULONGLONG>(localTime));
  FILETIME utcFt = localFt;
  LocalFileTimeToFileTime(&localFt, &utcFt);
  const auto utc = static_cast<std::int64_t>(qx::internal::FileTimeToU64(utcFt));
  SetTimer(utc > 0 ? utc : std::int64_t{1}, Period);
}

void TQxWaitableTimer::CancelTimer() {
  OSCheck(CancelWaitableTimer(GetHandle()) != FALSE);
  FArmedWithRoutine = false;
}

bool TQxWaitableTimer::HandleAPC() {
  if (!Assigned(FOnTimer)) return false;
  TNotifyEvent handler = FOnTimer;  // the handler may free the timer
  handler(this);
  return true;
}

void TQxWaitableTimer::SetTimerType(TQxTimerType Value) {
  if (Value == FTimerType) return;
  CheckNoHandle();
  FTimerType = Value;
}

QX_PUBLISHED(TQxWaitableTimer) {
  P.Str("GlobalName", &TQxWaitableTimer::GlobalName, &TQxWaitableTimer::SetGlobalName);
  P.Event("OnAfterWait", &TQxWaitableTimer::FOnAfterWait);
  P.Event("OnBeforeWait", &TQxWaitableTimer::FOnBeforeWait);
  P.Event("OnTimer", &TQxWaitableTimer::FOnTimer);
  P.Enum("TimerType", &TQxWaitableTimer::TimerType, &TQxWaitableTimer::SetTimerType);
}

// ---------------------------------------------------------------------------------------------
// Unit

namespace internal {
std::int64_t DateTimeOriginFileTime() noexcept {
  std::int64_t v = g_OriginFileTime.load(std::memory_order_acquire);
  if (v == 0) {
    const SYSTEMTIME origin{1899, 12, 0, 30, 0, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&origin, &ft);
    v = static_cast<std::int64_t>(FileTimeToU64(ft));
    g_OriginFileTime.store(v, std::memory_order_release);
  }
  return v;
}

bool TimerDeliveryPending() noexcept { return t_DispatcherPending; }

void InitializeQxWinSync() {
  DateTimeOriginFileTime();
  RegisterClasses({TQxEvent::StaticClass(), TQxMutex::StaticClass(), TQxSemaphore::StaticClass(),
                   TQxWaitableTimer::StaticClass()});
}

void FinalizeQxWinSync() {}
}  // namespace internal

}  // namespace qx
