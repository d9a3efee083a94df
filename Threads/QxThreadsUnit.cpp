// The unit's state, start-up and shut-down, and the library's load constructor and unload
// destructor, which run the start-ups of every unit of the library in dependency order and their
// shut-downs in reverse. QxThreadsRT links QxUtilsRT and the platform, so the loader runs their
// start-ups before these and their shut-downs after them.
#include "Threads/QxThreadsInternal.h"
#include "Utils/QxDebugLog.h"

using namespace qx::win;

namespace qx {

TCriticalSection* g_ResultLock = nullptr;
THostThreadList* g_HostThreadList = nullptr;
TQxTimer* g_Timer = nullptr;
IQxAPCHandler* g_SignalAPC = nullptr;
constinit std::atomic<std::int32_t> g_HostThreadCount{0};
alignas(64) constinit std::atomic<TNotifierThread*> g_NotifierThread{nullptr};
// On a cache line of its own: the notifier thread counts every post and the delivery thread
// every delivery, and the read-mostly neighbours must not travel with it.
alignas(64) constinit std::atomic<std::int32_t> g_NotifyBacklog{0};
alignas(64) constinit std::atomic<std::int32_t> g_NotificationItemQueueCount{0};

namespace internal {
void InitializeQxThreads() {
  if (QxLog) QxLog->Add("initialization: QxThreads");
  IsMultiThread = true;
  g_Timer = New<TQxTimer>(0, trMilli);
  g_ResultLock = New<TCriticalSection>();
  g_HostThreadList = New<THostThreadList>(3);
  g_SignalAPC = static_cast<IQxAPCHandler*>(New<TQxSignalAPC>());
  g_SignalAPC->_AddRef();
  RegisterClasses({TQxNotifier::StaticClass()});  // so forms holding a notifier load
  if (!IsLibrary) StartNotifier();
}

void FinalizeQxThreads() {
  if (QxLog) QxLog->Add("finalization: QxThreads");
  UnRegisterClasses({TQxNotifier::StaticClass()});
  StopNotifier();
  FreeAndNil(g_HostThreadList);
  FreeAndNil(g_ResultLock);
  FreeAndNil(g_Timer);
  if (QxLog) {
    QxLog->Add("Remaining HostThread Count is %d", {g_HostThreadCount.load()});
    QxLog->Add("Exiting with message backlog of %d", {g_NotifyBacklog.load()});
    QxLog->Add("Exiting with NotificationItemQueueCount of %d", {g_NotificationItemQueueCount.load()});
  }
  if (IQxAPCHandler* h = std::exchange(g_SignalAPC, nullptr)) h->_Release();
}
}  // namespace internal

namespace internal {
// The start-ups and shut-downs of the library's other units, each in the unit's own source.
void InitializeQxThreadedActions();
void FinalizeQxThreadedActions();
void InitializeQxScheduler();
void FinalizeQxScheduler();
void InitializeQxWinSync();
void FinalizeQxWinSync();
void InitializeQxExtSync();
void FinalizeQxExtSync();
}  // namespace internal

namespace {

__attribute__((constructor)) void LoadQxThreadsRT() {
  using namespace qx::internal;
  InitializeQxThreads();
  InitializeQxThreadedActions();
  InitializeQxScheduler();
  InitializeQxWinSync();
  InitializeQxExtSync();
}

__attribute__((destructor)) void UnloadQxThreadsRT() {
  using namespace qx::internal;
  FinalizeQxExtSync();
  FinalizeQxWinSync();
  FinalizeQxScheduler();
  FinalizeQxThreadedActions();
  FinalizeQxThreads();
}

}  // namespace

}  // namespace qx
