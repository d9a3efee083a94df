// Shared pieces of the action suites: the handlers an action's events are bound to, recording
// what ran on which thread, and a fixture that owns the components of a test.
#pragma once

#include "Platform/Format.h"
#include "Tests/Threads/ThreadsTestSupport.h"
#include "Threads/QxThreadedActions.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qx::test {

// Handlers for actions and lists. Work runs on host threads; deliveries on the main thread.
class TActionWork : public TObject {
  QX_CLASS(TActionWork, TObject)
 public:
  TActionWork() : FGate(win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr)) {}
  ~TActionWork() override { win::CloseHandle(FGate); }

  // OnExecute: records the thread, waits at the gate when asked, notifies, fails or sets results.
  void Execute(TObject* Sender, const IQxParamsPtr& Params) {
    {
      std::scoped_lock lock(FLock);
      Threads.insert(win::GetCurrentThreadId());
      Senders.push_back(Sender);
    }
    Started.fetch_add(1);
    if (Block) win::WaitForSingleObject(FGate, 20000);
    const int value = Params->GetCount() > 0 ? Params->GetParam(0)->GetInteger() : 0;
    auto* action = static_cast<TQxCustomThreadedAction*>(Sender);
    for (int i = 0; i < Notifications; ++i) action->Notify("n%d", {i});
    if (Raise) throw EConvertError("work failed");
    HostThread()->SetResultParams({value * 2});
    Finished.fetch_add(1);
  }
  // OnAfterExecute.
  void After(TObject* Sender, const IQxNotifyParamsPtr& Params) {
    std::scoped_lock lock(FLock);
    OnMain = OnMain && OnMainThread();
    Results.push_back(Params->GetParam(0)->GetInteger());
    ResultSenders.push_back(Sender);
  }
  void ActionNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) { Note("action", Sender, Params); }
  void ListNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) { Note("list", Sender, Params); }
  void ActionError(TObject* Sender, Exception& E, bool& Handled) {
    Error("action", Sender, E);
    Handled = ActionHandles;
  }
  void ListError(TObject* Sender, Exception& E, bool& Handled) {
    Error("list", Sender, E);
    Handled = ListHandles;
  }
  void Open() { win::SetEvent(FGate); }
  void Close() { win::ResetEvent(FGate); }

  std::vector<std::string> Lines() {
    std::scoped_lock lock(FLock);
    return FLines;
  }
  std::vector<int> ResultValues() {
    std::scoped_lock lock(FLock);
    return Results;
  }
  std::size_t ThreadCount() {
    std::scoped_lock lock(FLock);
    return Threads.size();
  }

  std::atomic<int> Started{0}, Finished{0};
  std::atomic<bool> Block{false}, Raise{false}, ActionHandles{false}, ListHandles{false};
  std::atomic<int> Notifications{0};
  bool OnMain = true;
  std::vector<int> Results;
  std::vector<TObject*> ResultSenders, Senders;
  std::set<win::DWORD> Threads;

 private:
  void Note(const char* who, TObject* Sender, const IQxNotifyParamsPtr& Params) {
    std::scoped_lock lock(FLock);
    OnMain = OnMain && OnMainThread();
    const TVarRecArray args = Params->AsArrayOfConst(0);
    FLines.push_back(std::string(who) + " " + static_cast<TComponent*>(Sender)->Name() + " " +
                     Format(Params->GetFormatStr(), args));
  }
  void Error(const char* who, TObject* Sender, Exception& E) {
    std::scoped_lock lock(FLock);
    FLines.push_back(std::string(who) + " " + static_cast<TComponent*>(Sender)->Name() + " " + E.Message());
  }

  win::HANDLE FGate;
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// A fixture owning the test's components (FOwner) and handlers (FWork); both go before the
// leak checks of the threading fixture.
class TActionsTest : public TThreadsTest {
 protected:
  void SetUp() override {
    TThreadsTest::SetUp();
    FOwner = New<TComponent>(nullptr);
    FWork = New<TActionWork>();
  }
  void TearDown() override {
    FWork->Open();
    FreeAndNil(FOwner);
    FreeAndNil(FWork);
    TThreadsTest::TearDown();
  }

  TQxThreadedAction* Action(const char* name, TQxThreadedActionList* list = nullptr) {
    auto* a = New<TQxThreadedAction>(FOwner);
    a->SetName(name);
    a->SetOnExecute(Bind(FWork, &TActionWork::Execute));
    if (list) a->SetActionList(list);
    return a;
  }
  TQxThreadedActionList* List(const char* name) {
    auto* l = New<TQxThreadedActionList>(FOwner);
    l->SetName(name);
    return l;
  }

  TComponent* FOwner = nullptr;
  TActionWork* FWork = nullptr;
};

}  // namespace qx::test
