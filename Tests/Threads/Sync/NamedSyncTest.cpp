// Components of the same GlobalName in two processes share one OS object: a mutex excludes the
// other process, and an event set in one releases a waiter in the other.
#include "Tests/Threads/Sync/SyncTestSupport.h"

#include "Tests/Utils/ChildProcess.h"

#include <unistd.h>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class NamedSync : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    CheckHandles = false;
  }
};

std::string UniqueName(const char* what) {
  static int counter = 0;
  return "qx-sync-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + what;
}

TEST_F(NamedSync, MutexExcludesTheOtherProcess) {
  const std::string name = UniqueName("mutex"), go = UniqueName("go");
  auto m = Make<TQxMutex>();
  m->SetGlobalName(name);
  auto release = Make<TQxEvent>();
  release->SetGlobalName(go);
  release->SetEventType(etManual);
  release->GetHandle();
  TChildProcess helper({HELPER_PATH, "mutex", name, go});
  ASSERT_TRUE(helper.Started());
  std::string line;
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "locked");
  EXPECT_EQ(Raised([&] { (void)m->Acquire(0); }), "EQxThreadTimeout: Wait timeout");
  release->SetEvent();
  EXPECT_TRUE(m->Acquire(LongMs));
  m->Release();
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "released");
  EXPECT_EQ(helper.Wait(), 0);
}

TEST_F(NamedSync, EventSetInOneProcessReleasesAWaiterInTheOther) {
  const std::string name = UniqueName("event");
  TChildProcess helper({HELPER_PATH, "event", name});
  ASSERT_TRUE(helper.Started());
  std::string line;
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "waiting");
  auto e = Make<TQxEvent>();
  e->SetGlobalName(name);
  e->SetEventType(etAuto);  // the object exists: the creation arguments have no effect
  e->SetEvent();
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "released");
  EXPECT_EQ(helper.Wait(), 0);
  // Manual reset, as the helper made it: still signalled here.
  EXPECT_EQ(e->Wait(0), e.get());
}

}  // namespace
