// hello.cpp: one threaded action and one notifier, made in code.
#include "Platform/Format.h"
#include "Threads/QxThreadedActions.h"

#include <chrono>
#include <cstdio>

using namespace qx;  // the library's names; the OS layer's stay in qx::win
using namespace std::chrono_literals;

int main() {
  TComponent* owner = New<TComponent>(nullptr);  // frees the components it owns
  int shown = 0;
  long long result = 0;
  bool done = false;

  auto* status = New<TQxNotifier>(owner);
  status->SetQueueStrategy(qsWait);  // never drop a notification
  // OnNotify, on the main thread: one notification.
  status->SetOnNotify([&](TObject*, const IQxNotifyParamsPtr& params) {
    std::printf("status: %s\n", Format(params->GetFormatStr(), params->AsArrayOfConst(0)).c_str());
    ++shown;
  });

  auto* action = New<TQxThreadedAction>(owner);
  // OnExecute, on a pool thread: the work, with the arguments of Execute.
  action->SetOnExecute([status](TObject* sender, const IQxParamsPtr& params) {
    const int n = params->GetParam(0)->GetInteger();
    long long sum = 0;
    for (int i = 1; i <= n; ++i) {
      sum += i;
      if (i % (n / 4) == 0) status->Notify(sender, "added %d of %d", {i, n});
    }
    HostThread()->SetResultParams({sum});
  });
  // OnAfterExecute, on the main thread: the work's results.
  action->SetOnAfterExecute([&](TObject*, const IQxNotifyParamsPtr& params) {
    result = params->GetParam(0)->GetInt64();
    done = true;
  });
  action->Execute({1000000});

  // Notifications and results arrive while the main thread waits in the library's Wait (each
  // notifier has its own queue, so the result may come before the last status line).
  while (!done || shown < 4) Wait(10ms);
  std::printf("result: %lld\n", result);

  owner->Free();  // waits for the action's thread to end
  return 0;
}
