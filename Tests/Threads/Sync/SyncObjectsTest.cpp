// The event, mutex and semaphore components: the semaphore's count rules as one table, event
// kinds and initial states, frozen creation properties, OS errors of misuse, and form streaming.
#include "Tests/Threads/Sync/SyncTestSupport.h"

#include <sstream>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class SyncObjects : public SyncTest {};

// Each row applies its steps in order ("M5" sets MaxCount 5, "I2" InitialCount 2) and expects
// the two counts after them; a step that must raise is marked "!".
TEST_F(SyncObjects, SemaphoreCountRules) {
  struct Row {
    const char* Steps;
    DWORD Initial, Max;
  };
  const Row rows[] = {
      {"", 1, 1},
      {"M5", 5, 5},                // the initial count follows the maximum while equal
      {"I2 M5", 5, 5},             // 2 was stored as the maximum 1, which then follows
      {"M5 I2", 2, 5},
      {"M5 I2 M8", 2, 8},          // no longer equal: stays
      {"M5 I2 M3", 2, 3},
      {"M5 I4 M3", 3, 3},          // never above the maximum
      {"M3 I10", 3, 3},
      {"M0!", 1, 1},
      {"M5 I2 M0!", 2, 5},
      {"M5 I0", 0, 5},
  };
  for (const Row& row : rows) {
    auto s = Make<TQxSemaphore>();
    std::istringstream steps(row.Steps);
    std::string step;
    while (steps >> step) {
      const bool raises = step.back() == '!';
      const DWORD v = static_cast<DWORD>(std::stoul(step.substr(1)));
      auto apply = [&] { step[0] == 'M' ? s->SetMaxCount(v) : s->SetInitialCount(v); };
      EXPECT_EQ(Raised(apply), raises ? "EQxWinSyncInvalidSemaphoreCount: Semaphore MaxCount must be > 0" : "")
          << row.Steps;
    }
    EXPECT_EQ(s->InitialCount(), row.Initial) << row.Steps;
    EXPECT_EQ(s->MaxCount(), row.Max) << row.Steps;
    // The OS object starts with that many free slots.
    for (DWORD i = 0; i < row.Initial; ++i) EXPECT_TRUE(s->Acquire(0)) << row.Steps;
    EXPECT_EQ(Raised([&] { s->Acquire(0); }), "EQxThreadTimeout: Wait timeout") << row.Steps;
  }
}

TEST_F(SyncObjects, SemaphoreCountRecord) {
  auto s = Make<TQxSemaphore>();
  EXPECT_EQ(s->Count(), 0u) << "no object yet";
  s->GetHandle();
  EXPECT_EQ(s->Count(), 1u);
  EXPECT_TRUE(s->Acquire());
  EXPECT_EQ(s->Count(), 0u);
  s->Release();
  EXPECT_EQ(s->Count(), 1u);
  // Beyond the maximum: the OS error, and the record stays.
  EXPECT_EQ(OsError([&] { s->Release(1); }), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(s->Count(), 1u);

  auto t = Make<TQxSemaphore>();
  t->SetMaxCount(4);
  t->SetInitialCount(2);
  EXPECT_EQ(t->Count(), 2u) << "setting InitialCount sets the record";
  EXPECT_TRUE(t->Acquire(0));
  t->Release(3);
  EXPECT_EQ(t->Count(), 4u) << "OS previous count plus the released number";
}

TEST_F(SyncObjects, EventKindsAndInitialStates) {
  struct Row {
    TQxEventType Type;
    TQxSyncState State;
    bool First, Second;  // whether two waits in a row pass at once
  };
  const Row rows[] = {
      {etAuto, ssReset, false, false},
      {etAuto, ssSignaled, true, false},
      {etManual, ssReset, false, false},
      {etManual, ssSignaled, true, true},
  };
  auto passes = [](TQxEvent* e) {
    try {
      return e->Wait(0) == e;
    } catch (const EQxThreadTimeout&) {
      return false;
    }
  };
  for (const Row& r : rows) {
    auto e = Make<TQxEvent>();
    e->SetEventType(r.Type);
    e->SetInitialState(r.State);
    EXPECT_EQ(passes(e.get()), r.First) << int(r.Type) << int(r.State);
    EXPECT_EQ(passes(e.get()), r.Second) << int(r.Type) << int(r.State);
    e->SetEvent();
    EXPECT_TRUE(passes(e.get()));
    EXPECT_EQ(passes(e.get()), r.Type == etManual);
    e->ResetEvent();
    EXPECT_FALSE(passes(e.get()));
  }
  // ResetEvent without an object does nothing and makes nothing.
  auto e = Make<TQxEvent>();
  e->ResetEvent();
  EXPECT_FALSE(e->HandleAllocated());
}

// Changing a creation property while the object exists raises and keeps the old value; the same
// value never raises; after CloseHandle the change is taken.
TEST_F(SyncObjects, CreationPropertiesAreFrozenWhileTheObjectExists) {
  struct Row {
    const char* Name;
    std::function<TQxWinSync*()> Make;
    std::function<void(TQxWinSync*, bool changed)> Set;
    std::function<bool(TQxWinSync*)> IsChanged;
  };
  auto* owner = New<TComponent>(nullptr);
  auto ev = [](TQxWinSync* c) { return static_cast<TQxEvent*>(c); };
  auto sem = [](TQxWinSync* c) { return static_cast<TQxSemaphore*>(c); };
  auto tmr = [](TQxWinSync* c) { return static_cast<TQxWaitableTimer*>(c); };
  const Row rows[] = {
      {"GlobalName", [&] { return New<TQxMutex>(owner); },
       [](TQxWinSync* c, bool ch) { c->SetGlobalName(ch ? "qx-frozen-" + std::to_string(getpid()) : ""); },
       [](TQxWinSync* c) { return !c->GlobalName().empty(); }},
      {"EventType", [&] { return New<TQxEvent>(owner); },
       [=](TQxWinSync* c, bool ch) { ev(c)->SetEventType(ch ? etManual : etAuto); },
       [=](TQxWinSync* c) { return ev(c)->EventType() == etManual; }},
      {"InitialCount", [&] { return New<TQxSemaphore>(owner); },
       [=](TQxWinSync* c, bool ch) { sem(c)->SetInitialCount(ch ? 0 : 1); },
       [=](TQxWinSync* c) { return sem(c)->InitialCount() == 0; }},
      {"MaxCount", [&] { return New<TQxSemaphore>(owner); },
       [=](TQxWinSync* c, bool ch) { sem(c)->SetMaxCount(ch ? 7 : 1); },
       [=](TQxWinSync* c) { return sem(c)->MaxCount() == 7; }},
      {"TimerType", [&] { return New<TQxWaitableTimer>(owner); },
       [=](TQxWinSync* c, bool ch) { tmr(c)->SetTimerType(ch ? ttSynchronisation : ttManualReset); },
       [=](TQxWinSync* c) { return tmr(c)->TimerType() == ttSynchronisation; }},
  };
  for (const Row& r : rows) {
    TQxWinSync* c = r.Make();
    c->GetHandle();
    EXPECT_EQ(Raised([&] { r.Set(c, false); }), "") << r.Name;
    EXPECT_EQ(Raised([&] { r.Set(c, true); }), "EQxWinSyncHandleExists: Handle has already been created") << r.Name;
    EXPECT_FALSE(r.IsChanged(c)) << r.Name;
    c->CloseHandle();
    r.Set(c, true);
    EXPECT_TRUE(r.IsChanged(c)) << r.Name;
    c->GetHandle();
  }
  // InitialState is read only at creation and may change at any time.
  auto* e = New<TQxEvent>(owner);
  e->GetHandle();
  e->SetInitialState(ssSignaled);
  EXPECT_EQ(Raised([&] { e->Wait(0); }), "EQxThreadTimeout: Wait timeout");
  owner->Free();
}

TEST_F(SyncObjects, MutexExcludesOtherThreadsAndRefusesForeignRelease) {
  CheckHandles = false;
  auto m = Make<TQxMutex>();
  ASSERT_TRUE(m->Acquire(0));
  ASSERT_TRUE(m->Acquire(0)) << "re-entrant";
  std::string other;
  DWORD code = 0;
  Thread([&] {
    other = Raised([&] { (void)m->Acquire(0); });
    code = OsError([&] { m->Release(); });
  });
  EXPECT_EQ(other, "EQxThreadTimeout: Wait timeout");
  EXPECT_EQ(code, ERROR_NOT_OWNER);
  m->Release();
  m->Release();
  bool taken = false;
  Thread([&] {
    taken = m->Acquire(LongMs);
    if (taken) m->Release();
  });
  EXPECT_TRUE(taken);
}

// Published properties stream in declaration order; values at their default are left out, and a
// stream read back restores what was written.
TEST_F(SyncObjects, ComponentsStreamWithAForm) {
  RegisterClasses({TQxEvent::StaticClass(), TQxMutex::StaticClass(), TQxSemaphore::StaticClass(),
                   TQxWaitableTimer::StaticClass(), TRecorder::StaticClass()});
  auto root = Make<TSyncForm>();
  root->SetName("Root");
  auto* e = New<TQxEvent>(root.get());
  e->SetName("Ev");
  e->SetGlobalName("shared");
  e->SetEventType(etManual);
  auto* s = New<TQxSemaphore>(root.get());
  s->SetName("Sem");
  s->SetMaxCount(5);
  s->SetInitialCount(2);
  auto* s1 = New<TQxSemaphore>(root.get());
  s1->SetName("Plain");
  auto* s3 = New<TQxSemaphore>(root.get());
  s3->SetName("OneOfFive");
  s3->SetMaxCount(5);
  s3->SetInitialCount(1);
  auto* t = New<TQxWaitableTimer>(root.get());
  t->SetName("Tmr");
  t->SetTimerType(ttSynchronisation);
  auto* m = New<TQxMutex>(root.get());
  m->SetName("Mtx");

  EXPECT_EQ(FormText(root.get()),
            "object Root: TSyncForm\n"
            "  object Ev: TQxEvent\n"
            "    GlobalName = 'shared'\n"
            "    InitialState = ssReset\n"
            "    EventType = etManual\n"
            "  end\n"
            "  object Sem: TQxSemaphore\n"
            "    InitialCount = 2\n"
            "    MaxCount = 5\n"
            "  end\n"
            "  object Plain: TQxSemaphore\n"
            "  end\n"
            "  object OneOfFive: TQxSemaphore\n"
            "    MaxCount = 5\n"
            "  end\n"
            "  object Tmr: TQxWaitableTimer\n"
            "    TimerType = ttSynchronisation\n"
            "  end\n"
            "  object Mtx: TQxMutex\n"
            "  end\n"
            "end\n");

  TStringStream binary;
  binary.WriteComponent(root.get());
  binary.SetPosition(0);
  auto copy = Make<TSyncForm>();
  binary.ReadComponent(copy.get());
  auto* s2 = dynamic_cast<TQxSemaphore*>(copy->FindComponent("Sem"));
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->MaxCount(), 5u);
  EXPECT_EQ(s2->InitialCount(), 2u);
  auto* s4 = dynamic_cast<TQxSemaphore*>(copy->FindComponent("OneOfFive"));
  EXPECT_EQ(s4->InitialCount(), 1u);
  EXPECT_EQ(s4->MaxCount(), 5u);
  auto* e2 = dynamic_cast<TQxEvent*>(copy->FindComponent("Ev"));
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(e2->GlobalName(), "shared");
  EXPECT_EQ(e2->EventType(), etManual);
  EXPECT_EQ(dynamic_cast<TQxWaitableTimer*>(copy->FindComponent("Tmr"))->TimerType(), ttSynchronisation);
}

}  // namespace
