/*
 * Drives a timed demonstration in which worker threads count primes block by block while other
 * actions throw, wait at a gate, borrow printers and follow a timetable. The main thread calls
 * Start once, then Tick repeatedly, then Stop; Tick decides what begins when. Workers hand results
 * back through SetResultParams, which the AfterExecute handlers read on the main thread, and send
 * text through the Status notifier. Counters touched by workers are atomic, the ledger is guarded
 * by its mutex, and the slot and block tables belong to the main thread alone.
 */
#include "Demo/DemoModule.h"

#include "Platform/Format.h"
#include "Utils/QxDebugLog.h"

#include <algorithm>

using namespace qx;
using namespace qx::win;

namespace qx::demo {

namespace {

// Trial division by odd numbers up to the square root. Comparing d with n / d avoids the overflow
// that d * d could cause near the top of the range. For 49 the divisors tried are 3, 5 and 7; 7 <=
// 49 / 7 still holds, so 49 is found to be composite.
bool IsPrime(std::int32_t n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (std::int32_t d = 3; d <= n / d; d += 2)
    if (n % d == 0) return false;
  return true;
}

std::string NameOf(TObject* Sender) {
  auto* c = dynamic_cast<TComponent*>(Sender);
  return c ? c->Name() : std::string("?");
}

// The pacing of the prime count: blocks are handed out no faster than the run's first 60%
// allow, so the bars are there to watch on a fast machine too.
constexpr double WorkShare = 0.6;

// Holds the display that Start replaced until Stop puts it back. There is one such variable for
// the whole program, so only one module may be between Start and Stop at a time.
TExceptionDisplay g_SavedDisplay;

}  // namespace

void TDemoModule::Register() {
  const TClassRef cls = StaticClass();
  RegisterClass(cls);
  // The threading unit registers its actions and pools but not the plain notifier, which this
  // form places on its own; registering a class twice does nothing.
  RegisterClass(TQxNotifier::StaticClass());
  // The handlers are registered under text names, so renaming one means changing its string here
  // and wherever that string is used.
  RegisterMethod(cls, "ModuleCreate", &TDemoModule::ModuleCreate);
  RegisterMethod(cls, "PrimesExecute", &TDemoModule::PrimesExecute);
  RegisterMethod(cls, "PrimesNotify", &TDemoModule::PrimesNotify);
  RegisterMethod(cls, "PrimesAfterExecute", &TDemoModule::PrimesAfterExecute);
  RegisterMethod(cls, "PrimesException", &TDemoModule::PrimesException);
  RegisterMethod(cls, "WorksException", &TDemoModule::WorksException);
  RegisterMethod(cls, "AuditExecute", &TDemoModule::AuditExecute);
  RegisterMethod(cls, "CrewExecute", &TDemoModule::CrewExecute);
  RegisterMethod(cls, "CrunchProlog", &TDemoModule::CrunchProlog);
  RegisterMethod(cls, "HeartbeatTrigger", &TDemoModule::HeartbeatTrigger);
  RegisterMethod(cls, "HeartbeatExecute", &TDemoModule::HeartbeatExecute);
  RegisterMethod(cls, "HeartbeatAfterExecute", &TDemoModule::HeartbeatAfterExecute);
  RegisterMethod(cls, "StatusNotify", &TDemoModule::StatusNotify);
  RegisterMethod(cls, "ClockTimer", &TDemoModule::ClockTimer);
  RegisterMethod(cls, "PrintersAcquire", &TDemoModule::PrintersAcquire);
  RegisterMethod(cls, "PrintersDestroy", &TDemoModule::PrintersDestroy);
}

// Looks a component up by name and insists on its class. A missing component and one of the wrong
// class both end as a null cast and throw, so Start never stores a null pointer.
template <class T>
T* TDemoModule::Need(const char* Name) {
  TComponent* c = FindComponent(Name);
  if (auto* t = dynamic_cast<T*>(c)) return t;
  throw EComponentError(Format("The form has no component %s of class %s",
                               {Name, T::StaticClass()->ClassName()}));
}

// ---------------------------------------------------------------------------------------------
// Main thread: start, turns of the loop, stop

void TDemoModule::ModuleCreate(TObject*) { FCreated = true; }

// Looks up the components before it replaces the exception display or starts any work, so a
// missing one throws while there is nothing to undo. Seconds must be above zero, because Tick
// divides by it to find the current wave.
void TDemoModule::Start(TDashboard* Dashboard, double Seconds) {
  FDashboard = Dashboard;
  FSeconds = Seconds;
  FWorks = Need<TQxThreadedActionList>("Works");
  const char* primes[PrimeActions] = {"PrimesA", "PrimesB", "PrimesC", "PrimesD"};
  for (int i = 0; i < PrimeActions; ++i) FPrimes[i] = Need<TQxThreadedAction>(primes[i]);
  FAudit = Need<TQxThreadedAction>("Audit");
  FCrew = Need<TQxThreadedAction>("Crew");
  FTimetable = Need<TQxScheduledActionList>("Timetable");
  // The result is not kept; the call only makes a missing Heartbeat fail here.
  Need<TQxScheduledAction>("Heartbeat");
  FStatus = Need<TQxNotifier>("Status");
  FGate = Need<TQxGate>("StartGate");
  FPrinters = Need<TQxResourcePool>("Printers");
  FLedgerLock = Need<TQxMutex>("Ledger");
  FClock = Need<TQxWaitableTimer>("Clock");
  // Minus one marks a block as not yet counted. A real count is zero or more, so the sign alone
  // tells the two apart.
  FBlockResult.fill(-1);

  // Exceptions nobody handles reach the main thread's exception display; here it writes to the
  // dashboard instead of the terminal's error stream.
  g_SavedDisplay = SetExceptionDisplay(
      [this](const std::string& Title, const std::string& ClassName, const std::string& Message) {
        ++FExceptionsShown;
        FDashboard->Event("exception display (" + Title + "): " + ClassName + ": " + Message);
      });

  TQxCategory* crunch = FWorks->GetCategory("Crunch");
  FDashboard->Event(Format("form loaded: %d components, OnCreate %s; category %s shares a pool of "
                           "Fanout %d among %d actions",
                           {ComponentCount(), FCreated ? "ran" : "did not run", crunch->GetName(),
                            int(crunch->GetThreadPool()->GetFanout()), PrimeActions}));
  QxLog->Add("qxdemo: started for %d seconds", {int(Seconds)});

  // One action is executed once per crew member, with the member's number as its only parameter.
  // Numbers start at 1, and CrewExecute derives the loan time from them.
  for (int i = 1; i <= CrewSize; ++i)
    if (!FCrew->Execute({i})) FDashboard->Event(Format("crew %d could not start", {i}));
  // First tick half a second from now, then every second; OnTimer comes on this thread.
  FClock->SetTimer(std::int64_t{-500} * 10000, 1000);
  FTimetable->SetEnabled(true);
  Tick();
}

void TDemoModule::Tick() {
  if (FStopped) return;
  const double now = FDashboard->Elapsed();
  // Blocks go out in waves of one per action, a wave every tenth of the run, so the first 60% of
  // the run count them all and four bars move side by side.
  const int waves = 1 + int(now / (0.1 * FSeconds));
  // Waves set an exclusive upper limit on block numbers. In a 10 second run, at 2.5 seconds, waves
  // is 1 + 2 = 3, so with four actions blocks 0 to 11 may have gone out. A slot still busy is
  // passed over and gets its next block on a later turn.
  for (int slot = 0; slot < PrimeActions; ++slot)
    if (FBlockOf[slot] < 0) StartBlock(slot, waves * PrimeActions);

  if (!FAuditStarted && now >= 0.15 * FSeconds) {
    FAuditStarted = true;
    FDashboard->Event("Audit started; its exception is left for the exception display");
    FAudit->Execute();
  }
  // Needs both the full crew and a quarter of the run. Should a crew member fail to start, the
  // count never fills and the gate stays shut until Stop opens it.
  if (!FGateOpened && FCrewWaiting.load() == CrewSize && now >= 0.25 * FSeconds) {
    FGateOpened = true;
    FDashboard->Event(Format("gate StartGate opened with %d crew waiting", {CrewSize}));
    FGate->Open();
  }

  int running = 0;
  for (int b : FBlockOf) running += b >= 0;
  FDashboard->SetStatus("primes", Format("%d of %d blocks counted, %d running; %d primes so far",
                                         {FBlocksDone, BlockCount, running, FResultTotal}));
  FDashboard->SetStatus("crunch pool",
                        Format("%d threads started (Fanout %d)",
                               {FProlog.load(), int(FWorks->GetCategory("Crunch")->GetThreadPool()->GetFanout())}));
  FDashboard->SetStatus("exceptions", Format("%d reached the OnException chain, %d handled there, %d shown by the display",
                                             {FChainSeen.load(), FChainCaught.load(), FExceptionsShown}));
  FDashboard->SetStatus("scheduler", Format("Heartbeat triggered %d times, %d vetoed, %d runs done",
                                            {FTriggers.load(), FVetoed.load(), FBeats}));
  FDashboard->SetStatus("gate", FGateOpened ? Format("open: %d of %d crew passed", {FCrewPassed.load(), CrewSize})
                                            : Format("closed: %d of %d crew waiting", {FCrewWaiting.load(), CrewSize}));
  FDashboard->SetStatus("printers", Format("%d loans from a pool of %d (%d printers made)",
                                           {FLoans.load(), int(FPrinters->PoolSize()), FPrintersMade.load()}));
  FDashboard->SetStatus("clock", Format("%d ticks on the main thread", {FTicks}));
}

// Gives an idle slot its next block, if one below the limit is left. When Execute refuses, nothing
// is recorded, so the block stays the lowest free one and a later Tick tries it again.
void TDemoModule::StartBlock(int Slot, int Below) {
  // The lowest block not counted and not running: blocks go out in order, and one given back by
  // a failure goes out again first.
  int block = -1;
  for (int b = 0; b < BlockCount && block < 0; ++b)
    if (FBlockResult[b] < 0 && std::find(FBlockOf.begin(), FBlockOf.end(), b) == FBlockOf.end()) block = b;
  if (block < 0 || block >= Below) return;
  const std::int32_t lo = block * BlockSize;
  // Each block is spread over most of its wave's time, so its bar can be watched.
  const int minMs = int(0.08 * FSeconds * 1000);
  // PrimesExecute reads these four by position, so the order must match there. The range excludes
  // its upper end, so neighbouring blocks share no number. In a 10 second run minMs is 800,
  // against a wave of one second.
  if (!FPrimes[Slot]->Execute({block, lo, lo + BlockSize, minMs})) return;
  FBlockOf[Slot] = block;
  FDashboard->SetBar(Slot, Format("%s block %2d", {FPrimes[Slot]->Name(), block}), 0);
}

void TDemoModule::Stop() {
  if (FStopped) return;
  // Set before the gate opens and the lists shut down, so that workers released by either see it
  // and leave early. Crew let through by Stop therefore do not count as having passed.
  FStopping.store(true);
  FTimetable->SetEnabled(false);
  FClock->CancelTimer();
  // Crew still on the way to the gate must not wait there for good.
  FGate->SetAutoClose(false);
  FGate->Open();
  // Ends the work of both lists and waits for it; results still on their way are dropped.
  FWorks->Shutdown();
  FTimetable->Shutdown();
  // What the workers reported last still arrives through Status.
  for (int i = 0; i < 5 && g_NotifyBacklog.load() > 0; ++i) Wait(20);
  // The loop above gives up after five waits of 20 ms even if the backlog is not empty; this last
  // wait is made in either case.
  Wait(20);
  // The replacement display captures this module and its dashboard, so it must be gone before they
  // are. It is removed only after the waits, so exceptions arriving during them still reach the
  // dashboard.
  SetExceptionDisplay(g_SavedDisplay);
  g_SavedDisplay = nullptr;
  // Set after the waits because PrimesNotify ignores progress once it is true.
  FStopped = true;
  for (int slot = 0; slot < PrimeActions; ++slot) FDashboard->ClearBar(slot);
  QxLog->Add("qxdemo: stopped; %d of %d blocks counted", {FBlocksDone, BlockCount});
}

// Meant for after Stop, since it reads FLedger without the mutex. The ledger and FResultTotal add
// up the same blocks by two routes, one in the worker and one through the result parameters, so
// they agree only if no result was lost. Exactly one veto is expected because only the third
// trigger is refused, and two loans per crew member because CrewExecute makes two rounds.
bool TDemoModule::AllShown() const {
  return FBlocksDone == BlockCount && FResultTotal == PrimesBelowLimit && FLedger == FResultTotal &&
         FChainCaught.load() >= 1 && FExceptionsShown >= 1 && FVetoed.load() == 1 && FBeats >= 1 &&
         FCrewPassed.load() == CrewSize && FLoans.load() == 2 * CrewSize && FTicks >= 1;
}

std::string TDemoModule::Summary() const {
  std::string s = "Summary\n";
  auto line = [&](const std::string& text) { s += "  " + text + "\n"; };
  line(Format("primes below %d: %d in %d of %d blocks (expected %d); ledger under the mutex: %d",
              {BlockCount * BlockSize, FResultTotal, FBlocksDone, BlockCount, PrimesBelowLimit, FLedger}));
  line(Format("progress: %d notifications sent with qsDispose, %d drawn, the rest dropped while the "
              "queue was full", {FProgressSent.load(), FProgressDrawn}));
  auto count = [](int n, const char* one, const char* many) { return Format("%d %s", {n, n == 1 ? one : many}); };
  line(Format("OnException chain: %s reached Works.OnException, %d handled there; exception display: %s",
              {count(FChainSeen.load(), "exception", "exceptions"), FChainCaught.load(),
               count(FExceptionsShown, "exception shown", "exceptions shown")}));
  line(Format("scheduled action: %d triggers, %d vetoed by OnTrigger, %d runs",
              {FTriggers.load(), FVetoed.load(), FBeats}));
  line(Format("gate: %d of %d crew passed together; resource pool: %d loans, %d printers",
              {FCrewPassed.load(), CrewSize, FLoans.load(), FPrintersMade.load()}));
  line(Format("waitable timer: %d OnTimer ticks on the main thread", {FTicks}));
  line(AllShown() ? "every feature showed itself" : "some features did not show in this short a run");
  return s;
}

// ---------------------------------------------------------------------------------------------
// Handlers on the main thread

int TDemoModule::SlotOf(TObject* Action) const {
  for (int i = 0; i < PrimeActions; ++i)
    if (FPrimes[i] == Action) return i;
  // Callers treat a negative slot as a sender that is not a prime action and leave the tables
  // alone.
  return -1;
}

void TDemoModule::PrimesNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
  const int slot = SlotOf(Sender);
  if (slot < 0 || FStopped) return;
  const int block = Params->GetParam(0)->GetInteger();
  const int percent = Params->GetParam(1)->GetInteger();
  // Progress that arrives after its block has ended or been given back is dropped here; drawing it
  // would bring back a bar already cleared. An idle slot holds -1, which matches no block.
  if (FBlockOf[slot] != block) return;
  ++FProgressDrawn;
  FDashboard->SetBar(slot, Format("%s block %2d", {NameOf(Sender), block}), percent);
  // A log gets one progress line per block, at the halfway mark, instead of a hundred.
  if (FDashboard->Plain() && percent == 50)
    FDashboard->Event(Format("progress: %s block %d at %d%%", {NameOf(Sender), block, percent}));
}

// Takes the pair set at the end of PrimesExecute: block, then count. A run that stopped early or
// threw sets no pair and is ignored here; after a failure it is the requeue message that frees the
// slot.
void TDemoModule::PrimesAfterExecute(TObject* Sender, const IQxNotifyParamsPtr& Params) {
  const int slot = SlotOf(Sender);
  if (slot < 0 || !Params || Params->GetCount() < 2) return;
  const int block = Params->GetParam(0)->GetInteger();
  const std::int32_t count = Params->GetParam(1)->GetInteger();
  // A block enters the totals once only, even if a second result for it should arrive.
  if (FBlockResult[block] < 0) {
    FBlockResult[block] = count;
    FResultTotal += count;
    ++FBlocksDone;
  }
  FDashboard->Event(Format("result: %s counted %d primes in block %d [%d, %d)",
                           {NameOf(Sender), count, block, block * BlockSize, (block + 1) * BlockSize}));
  FBlockOf[slot] = -1;
  FDashboard->ClearBar(slot);
  if (FBlocksDone == BlockCount)
    FDashboard->Event(Format("all %d blocks counted: %d primes below %d", {BlockCount, FResultTotal, BlockCount * BlockSize}));
}

// Receives the trigger count and the ledger from HeartbeatExecute. Vetoed triggers are counted as
// well, so if all the others ran in turn, the third run would report start 4.
void TDemoModule::HeartbeatAfterExecute(TObject*, const IQxNotifyParamsPtr& Params) {
  ++FBeats;
  FDashboard->Event(Format("Heartbeat run %d (start %d on its scheme): the ledger holds %d primes",
                           {FBeats, Params->GetParam(0)->GetInteger(), Params->GetParam(1)->GetInteger()}));
}

// Handles two kinds of message: the exact format string "requeue" is a command, anything else is
// text to format and show.
void TDemoModule::StatusNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
  if (Params->GetFormatStr() == "requeue") {
    // A failed block goes back: the next idle action counts it again.
    const int slot = SlotOf(Sender);
    // Freeing the slot is enough to requeue the block: its result is still -1, so StartBlock finds
    // it again as the lowest free one. This works only if the message was sent in the name of the
    // failed action.
    if (slot >= 0) {
      FBlockOf[slot] = -1;
      FDashboard->ClearBar(slot);
    }
    return;
  }
  FDashboard->Event(Format(Params->GetFormatStr(), Params->AsArrayOfConst(0)));
}

void TDemoModule::ClockTimer(TObject*) {
  ++FTicks;
  FDashboard->Event(Format("Clock.OnTimer tick %d on the %s thread, inside a library wait",
                           {FTicks, OnMainThread() ? "main" : "WRONG"}));
}

// ---------------------------------------------------------------------------------------------
// Handlers on worker threads

void TDemoModule::Report(TObject* Sender, const std::string& Text) { FStatus->Notify(Sender, "%s", {Text}); }

// Counts the primes in [lo, hi) on a worker thread, reporting each percent. Only a run that
// reaches the end adds to the ledger and sets a result, so a block that was stopped or failed
// leaves no partial count behind.
void TDemoModule::PrimesExecute(TObject* Sender, const IQxParamsPtr& Params) {
  auto* action = static_cast<TQxThreadedAction*>(Sender);
  const int block = Params->GetParam(0)->GetInteger();
  const std::int32_t lo = Params->GetParam(1)->GetInteger();
  const std::int32_t hi = Params->GetParam(2)->GetInteger();
  const int minMs = Params->GetParam(3)->GetInteger();
  // The range must hold at least 100 numbers, or step is zero and the remainder below divides by
  // it. A multiple of 100 keeps the percentages in the loop at 0 to 99: with 5000 numbers step is
  // 50, and lo + 2500 is 50%.
  const std::int32_t step = (hi - lo) / 100;
  const DWORD start = GetTickCount();
  std::int32_t count = 0;
  for (std::int32_t n = lo; n < hi; ++n) {
    if ((n - lo) % step == 0) {
      if (FStopping.load(std::memory_order_relaxed)) return;
      const int percent = (n - lo) / step;
      // The counting itself takes a fraction of the time the demo gives it; the rest is spent
      // here, in an alertable sleep that a shut-down can end.
      const DWORD due = DWORD(minMs * percent / 100), spent = GetTickCount() - start;
      // The due time counts from the start of the block, so a sleep cut short is made up at the
      // next percent. With minMs 800, 25% is due at 200 ms; if 50 ms are spent, it sleeps 150. The
      // test also keeps the unsigned difference from wrapping.
      if (spent < due) SleepEx(due - spent, TRUE);
      FProgressSent.fetch_add(1, std::memory_order_relaxed);
      // Progress may be dropped while the queue is full: only the latest matters.
      action->Notify("block %d at %d%%", {block, percent}, qsDispose);
      // The exchange lets only the first attempt fail; the recount finds the flag set and runs
      // through.
      if (block == FailingBlock && percent == 50 && !FFailedOnce.exchange(true))
        throw EDemoBlockFailed(Format("block %d failed halfway (on purpose)", {block}));
    }
    count += IsPrime(n);
  }
  // The loop ends at 99%, so the full bar needs a notification of its own.
  FProgressSent.fetch_add(1, std::memory_order_relaxed);
  action->Notify("block %d at %d%%", {block, 100}, qsDispose);
  // The total is built up in a local variable and added once, so workers hold the mutex only for a
  // single addition.
  FLedgerLock->Acquire();
  FLedger += count;
  FLedgerLock->Release();
  HostThread()->SetResultParams({block, count});
}

// First stop for an exception from a prime action. It only reports and leaves Handled false, so
// that WorksException gets its turn.
void TDemoModule::PrimesException(TObject* Sender, Exception& E, bool& Handled) {
  Report(Sender, Format("%s.OnException saw %s: %s; passed on", {NameOf(Sender), E.ClassName(), E.Message()}));
  Handled = false;
}

// Handles the planned block failure and nothing else. For other exceptions, such as the one from
// Audit, Handled is left as it came, and they go on to the exception display.
void TDemoModule::WorksException(TObject* Sender, Exception& E, bool& Handled) {
  FChainSeen.fetch_add(1);
  if (Is<EDemoBlockFailed>(&E)) {
    Handled = true;
    FChainCaught.fetch_add(1);
    Report(Sender, Format("Works.OnException handled %s from %s; the block is counted again",
                          {E.ClassName(), NameOf(Sender)}));
    // Sent after the report, and under the failed action's name, by which StatusNotify finds the
    // slot to free. The string must stay identical to the one tested there.
    FStatus->Notify(Sender, "requeue", {});
    return;
  }
  Report(Sender, Format("Works.OnException let %s from %s pass", {E.ClassName(), NameOf(Sender)}));
}

void TDemoModule::AuditExecute(TObject*, const IQxParamsPtr&) {
  throw EDemoAuditFailed("the audit found an unbalanced ledger entry (on purpose)");
}

void TDemoModule::CrewExecute(TObject* Sender, const IQxParamsPtr& Params) {
  const int member = Params->GetParam(0)->GetInteger();
  Report(Sender, Format("crew %d waits at the gate", {member}));
  // Must come before the wait: Tick opens the gate only when all the crew are counted, so counting
  // afterwards would leave everyone waiting.
  FCrewWaiting.fetch_add(1);
  // A wait that yields anything but the gate itself ends the run without a pass, and so does a
  // gate opened by Stop.
  if (FGate->Wait(30000) != FGate || FStopping.load()) return;
  FCrewPassed.fetch_add(1);
  Report(Sender, Format("crew %d passed the gate", {member}));
  for (int round = 0; round < 2 && !FStopping.load(); ++round) {
    // The cast relies on PrintersAcquire putting only TDemoPrinter objects into this pool.
    auto* printer = static_cast<TDemoPrinter*>(FPrinters->Acquire(30000));
    FLoans.fetch_add(1);
    Report(Sender, Format("crew %d borrowed %s", {member, printer->Name()}));
    // Members keep a printer for different times: 100 ms for member 1, 140 ms for member 2.
    SleepEx(DWORD(60 + 40 * member), TRUE);
    // Reported before the release, because the printer's name must not be read once another member
    // may hold it or the pool may destroy it.
    Report(Sender, Format("crew %d returned %s", {member, printer->Name()}));
    FPrinters->Release(printer);
  }
}

void TDemoModule::CrunchProlog(TObject*) { FProlog.fetch_add(1); }

void TDemoModule::HeartbeatTrigger(TQxScheduledAction* ScheduledAction, TQxHostThread*, bool& Trigger) {
  // fetch_add returns the old value, so adding 1 gives each trigger its own number from 1 up, and
  // exactly one of them sees 3.
  const int n = FTriggers.fetch_add(1) + 1;
  if (n == 3) {
    Trigger = false;
    FVetoed.fetch_add(1);
    Report(ScheduledAction, Format("Heartbeat.OnTrigger vetoed start %d", {n}));
  }
}

// Copies the ledger under the mutex and passes the copy on as a result, so the main thread can
// show it without taking the lock.
void TDemoModule::HeartbeatExecute(TObject*, const IQxParamsPtr&) {
  FLedgerLock->Acquire();
  const std::int32_t ledger = FLedger;
  FLedgerLock->Release();
  HostThread()->SetResultParams({FTriggers.load(), ledger});
}

// Makes a printer only when the pool passes an empty slot; one already there is kept, so
// FPrintersMade counts real creations.
void TDemoModule::PrintersAcquire(TObject*, TObject*& Resource) {
  if (Resource) return;
  const int n = FPrintersMade.fetch_add(1) + 1;
  Resource = New<TDemoPrinter>("printer-" + std::to_string(n));
}

void TDemoModule::PrintersDestroy(TObject*, TObject*& Resource) {
  if (Resource) Resource->Free();
  Resource = nullptr;
}

}  // namespace qx::demo
