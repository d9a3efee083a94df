// The other process of the cross-process synchronisation tests. Commands:
//   mutex <name> <go>   takes the named mutex, prints "locked", waits for the named manual event
//                       <go>, releases the mutex and prints "released"
//   event <name>        prints "waiting", waits for the named event, prints "released"
// Exit code 0 on success, 1 on a failed wait, 2 on bad arguments.
#include "Threads/QxWinSync.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace qx;
using namespace qx::win;

namespace {

struct TFreeer {
  void operator()(TObject* o) const { o->Free(); }
};

int Run(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "mutex") == 0) {
    std::unique_ptr<TQxMutex, TFreeer> m(New<TQxMutex>(nullptr));
    std::unique_ptr<TQxEvent, TFreeer> go(New<TQxEvent>(nullptr));
    m->SetGlobalName(argv[2]);
    go->SetGlobalName(argv[3]);
    go->SetEventType(etManual);
    if (!m->Acquire(30000)) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    if (go->Wait(30000) != go.get()) return 1;
    m->Release();
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "event") == 0) {
    std::unique_ptr<TQxEvent, TFreeer> e(New<TQxEvent>(nullptr));
    e->SetGlobalName(argv[2]);
    e->SetEventType(etManual);
    e->GetHandle();
    std::printf("waiting\n");
    std::fflush(stdout);
    if (e->Wait(30000) != e.get()) return 1;
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message().c_str());
    return 1;
  }
}
