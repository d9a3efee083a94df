// The data module of qxdemo: its components come from the form file DemoModule.txt, and the form
// binds their events by name to the handlers registered here.
//
// What runs:
//   - Works (a threaded action list): PrimesA..PrimesD share the pool of category Crunch
//     (Fanout 4) and count primes block by block, reporting progress through Notify (qsDispose)
//     and results through OnAfterExecute, adding each block's count to a ledger under the Ledger
//     mutex. One block fails once on purpose; the action's and the list's OnException take it
//     and the block is counted again. Audit (default category) fails with nobody handling it, so
//     the application's exception display shows it. Crew (default category, Fanout 3) waits at
//     the gate Start, then borrows printers from the resource pool Printers.
//   - Timetable (a scheduled action list) starts Heartbeat on the scheme TwiceASecond; its
//     OnTrigger vetoes the third start.
//   - Clock (a waitable timer) ticks on the main thread inside the main loop's waits.
//   - Status (a notifier) carries what the workers report to the main thread.
//
// Threads: the module is made, run (Start, Tick, Stop) and freed on the main thread. Handlers
// say where they run; those on worker threads touch only atomics, their own arguments, the
// components' thread-safe operations and the Status notifier.
#pragma once

#include "Demo/Dashboard.h"
#include "Platform/Forms.h"
#include "Threads/QxExtSync.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"
#include "Threads/QxThreads.h"
#include "Threads/QxWinSync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace qx::demo {

// The numbers counted: [0, BlockCount * BlockSize), and the primes among them.
constexpr int BlockCount = 24;
constexpr int BlockSize = 250000;
constexpr std::int32_t PrimesBelowLimit = 412849;  // primes below 6,000,000
// The block whose first run fails, to be caught by the OnException chain.
constexpr int FailingBlock = 5;

// Raised by the failing block's first run; the list's OnException handles it.
QX_EXCEPTION(EDemoBlockFailed, Exception)
// Raised by Audit; nothing handles it.
QX_EXCEPTION(EDemoAuditFailed, Exception)

// A printer of the Printers pool, made on demand by its OnAcquire.
class TDemoPrinter : public TObject {
  QX_CLASS(TDemoPrinter, TObject)
 public:
  explicit TDemoPrinter(std::string Name) : FName(std::move(Name)) {}
  const std::string& Name() const noexcept { return FName; }

 private:
  std::string FName;
};

class TDemoModule : public TDataModule {
  QX_CLASS(TDemoModule, TDataModule)
 public:
  using TDataModule::TDataModule;

  // Registers the class and its handlers, so a form can make the module and name them.
  static void Register();

  // Finds the form's components (EComponentError naming what is missing) and starts the work.
  void Start(TDashboard* Dashboard, double Seconds);
  // One turn of the main loop: hands out blocks, opens the gate, runs Audit when due.
  void Tick();
  // Stops everything for good and waits for the workers; the module may then be freed.
  void Stop();
  // The closing summary, after Stop.
  std::string Summary() const;
  // Whether every feature showed itself (the summary says which did not).
  bool AllShown() const;

  // Published handlers: see the form file for which component calls which.
  // On the main thread:
  void ModuleCreate(TObject* Sender);
  void PrimesNotify(TObject* Sender, const IQxNotifyParamsPtr& Params);
  void PrimesAfterExecute(TObject* Sender, const IQxNotifyParamsPtr& Params);
  void HeartbeatAfterExecute(TObject* Sender, const IQxNotifyParamsPtr& Params);
  void StatusNotify(TObject* Sender, const IQxNotifyParamsPtr& Params);
  void ClockTimer(TObject* Sender);
  // On host threads:
  void PrimesExecute(TObject* Sender, const IQxParamsPtr& Params);
  void PrimesException(TObject* Sender, Exception& E, bool& Handled);
  void WorksException(TObject* Sender, Exception& E, bool& Handled);
  void AuditExecute(TObject* Sender, const IQxParamsPtr& Params);
  void CrewExecute(TObject* Sender, const IQxParamsPtr& Params);
  void HeartbeatExecute(TObject* Sender, const IQxParamsPtr& Params);
  void CrunchProlog(TObject* Sender);
  // On the scheduler's thread.
  void HeartbeatTrigger(TQxScheduledAction* ScheduledAction, TQxHostThread* HostThread, bool& Trigger);
  // On the thread that takes a printer (under the pool's lock), and on the freeing thread.
  void PrintersAcquire(TObject* Sender, TObject*& Resource);
  void PrintersDestroy(TObject* Sender, TObject*& Resource);

 private:
  static constexpr int PrimeActions = 4;
  static constexpr int CrewSize = 3;

  template <class T>
  T* Need(const char* Name);
  int SlotOf(TObject* Action) const;
  // Starts the lowest block not counted and not running on Slot's action, if it is below Below.
  void StartBlock(int Slot, int Below);
  void Report(TObject* Sender, const std::string& Text);

  TDashboard* FDashboard = nullptr;
  double FSeconds = 0;
  std::array<TQxThreadedAction*, PrimeActions> FPrimes{};
  TQxThreadedActionList* FWorks = nullptr;
  TQxThreadedAction* FAudit = nullptr;
  TQxThreadedAction* FCrew = nullptr;
  TQxScheduledActionList* FTimetable = nullptr;
  TQxNotifier* FStatus = nullptr;
  TQxGate* FGate = nullptr;
  TQxResourcePool* FPrinters = nullptr;
  TQxMutex* FLedgerLock = nullptr;
  TQxWaitableTimer* FClock = nullptr;

  // Main thread only.
  std::array<int, PrimeActions> FBlockOf{-1, -1, -1, -1};  // the block each action runs, or -1
  std::array<int, BlockCount> FBlockResult{};              // -1 until counted
  int FBlocksDone = 0;
  std::int32_t FResultTotal = 0;
  bool FAuditStarted = false;
  bool FGateOpened = false;
  bool FCreated = false;
  int FTicks = 0;
  int FBeats = 0;
  int FExceptionsShown = 0;
  int FProgressDrawn = 0;
  bool FStopped = false;

  // Written by workers.
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FFailedOnce{false};
  std::atomic<int> FChainSeen{0};    // exceptions that reached the list's OnException
  std::atomic<int> FChainCaught{0};  // those it handled
  std::atomic<int> FCrewWaiting{0};
  std::atomic<int> FCrewPassed{0};
  std::atomic<int> FLoans{0};
  std::atomic<int> FPrintersMade{0};
  std::atomic<int> FTriggers{0};
  std::atomic<int> FVetoed{0};
  std::atomic<int> FProlog{0};
  std::atomic<int> FProgressSent{0};
  // Guarded by the Ledger mutex.
  std::int32_t FLedger = 0;

  friend class TDemoDisplay;
};

}  // namespace qx::demo
