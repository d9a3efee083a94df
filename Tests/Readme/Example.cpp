// hello.cpp: one threaded action and one notifier, made in code.
#include "Platform/Format.h"
#include "Threads/QxThreadedActions.h"

#include <cstdio>

using namespace qx;  // the library's names; the OS layer's stay in qx::win

// The handlers: the action and the notifier call them by method pointer.
class THello : public TObject {
  QX_CLASS(THello, TObject)
 public:
  TQxNotifier* Status = nullptr;
  int Shown = 0;
  long long Result = 0;
  bool Done = false;

  // OnExecute, on a pool thread: the work, with the arguments of Execute.
  void Sum(TObject* Sender, const IQxParamsPtr& Params) {
    const int n = Params->GetParam(0)->GetInteger();
    long long sum = 0;
    for (int i = 1; i <= n; ++i) {
      sum += i;
      if (i % (n / 4) == 0) Status->Notify(Sender, "added %d of %d", {i, n});
    }
    HostThread()->SetResultParams({sum});
  }
  // OnNotify, on the main thread: one notification.
  void ShowStatus(TObject*, const IQxNotifyParamsPtr& Params) {
    std::printf("status: %s\n", Format(Params->GetFormatStr(), Params->AsArrayOfConst(0)).c_str());
    ++Shown;
  }
  // OnAfterExecute, on the main thread: the work's results.
  void TakeResult(TObject*, const IQxNotifyParamsPtr& Params) {
    Result = Params->GetParam(0)->GetInt64();
    Done = true;
  }
};

int main() {
  THello* hello = New<THello>();
  TComponent* owner = New<TComponent>(nullptr);  // frees the components it owns

  hello->Status = New<TQxNotifier>(owner);
  hello->Status->SetQueueStrategy(qsWait);  // never drop a notification
  hello->Status->SetOnNotify(Bind(hello, &THello::ShowStatus));

  auto* action = New<TQxThreadedAction>(owner);
  action->FOnExecute = Bind(hello, &THello::Sum);
  action->FOnAfterExecute = Bind(hello, &THello::TakeResult);
  action->Execute({1000000});

  // Notifications and results arrive while the main thread waits in the library's Wait (each
  // notifier has its own queue, so the result may come before the last status line).
  while (!hello->Done || hello->Shown < 4) Wait(10);
  std::printf("result: %lld\n", hello->Result);

  owner->Free();  // waits for the action's thread to end
  hello->Free();
  return 0;
}
