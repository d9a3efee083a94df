// The gate with real waiting threads under each switch setting, and the resource pools: waiting
// for a released object, objects made on demand, refusals on return, Remove, destruction order,
// first-available-first-out, and misuse that must leave slots, objects and the lock as they were.
#include "Tests/Threads/Sync/SyncTestSupport.h"

#include <latch>
#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class ExtSync : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    CheckHandles = false;
  }
};

bool Passes(TQxWinSync* s, DWORD ms) {
  try {
    return s->Wait(ms) == s;
  } catch (const EQxThreadTimeout&) {
    return false;
  }
}

// Threads that wait at a gate (or for Stop); Passed counts those the gate let through.
struct Waiters {
  Owned<TQxEvent> Stop = Make<TQxEvent>();
  Owned<TQxSemaphore> Entered = Make<TQxSemaphore>();
  std::atomic<int> Passed{0};
  std::vector<std::unique_ptr<Thread>> Threads;

  Waiters(TQxGate* gate, int n) {
    Stop->SetEventType(etManual);
    Entered->SetMaxCount(100);
    Entered->SetInitialCount(0);
    for (int i = 0; i < n; ++i)
      Threads.push_back(std::make_unique<Thread>([this, gate] {
        Entered->Release();
        if (gate->WaitAny({Stop.get()}, LongMs) == gate) ++Passed;
      }));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Entered->Acquire(LongMs));
    // From entering to sleeping inside the wait; a late waiter only weakens the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~Waiters() {
    Stop->SetEvent();
    Threads.clear();
  }
  // `expected` promptly, then no more.
  int Settle(int expected) {
    const auto t0 = std::chrono::steady_clock::now();
    while (Passed < expected && ElapsedMs(t0) < LongMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return Passed;
  }
};

TEST_F(ExtSync, GateOpensBySwitchSetting) {
  struct Row {
    bool AutoClose, SingleFile;
    int Released;       // of three waiting threads
    bool StaysOpen;     // a wait started after Open passes
    TQxEventType Type;
  };
  const Row rows[] = {
      {true, false, 3, false, etManual},
      {true, true, 1, false, etAuto},
      {false, false, 3, true, etManual},
  };
  for (const Row& r : rows) {
    auto gate = Make<TQxGate>();
    gate->SetAutoClose(r.AutoClose);
    gate->SetSingleFile(r.SingleFile);
    EXPECT_EQ(gate->EventType(), r.Type);
    EXPECT_FALSE(Passes(gate.get(), 0)) << "a new gate is closed";
    {
      Waiters w(gate.get(), 3);
      gate->Open();
      EXPECT_EQ(w.Settle(r.Released), r.Released) << r.AutoClose << r.SingleFile;
      EXPECT_EQ(Passes(gate.get(), 0), r.StaysOpen);
      EXPECT_EQ(Passes(gate.get(), 0), r.StaysOpen);
    }
    gate->Close();
    EXPECT_FALSE(Passes(gate.get(), 0));
  }
  // Opening a single-file gate with nobody waiting does nothing.
  auto gate = Make<TQxGate>();
  gate->SetSingleFile(true);
  gate->Open();
  EXPECT_FALSE(Passes(gate.get(), 0));
}

TEST_F(ExtSync, GateSwitchesKeepTheirRules) {
  auto gate = Make<TQxGate>();
  EXPECT_TRUE(gate->AutoClose());
  EXPECT_FALSE(gate->SingleFile());
  gate->SetAutoClose(false);
  gate->SetSingleFile(true);  // implies AutoClose
  EXPECT_TRUE(gate->AutoClose());
  EXPECT_EQ(gate->EventType(), etAuto);
  gate->SetAutoClose(false);  // clears SingleFile
  EXPECT_FALSE(gate->SingleFile());
  EXPECT_EQ(gate->EventType(), etManual);
  gate->Open();
  EXPECT_TRUE(Passes(gate.get(), 0));
  gate->SetAutoClose(true);  // closes the open gate; the event type stays manual
  EXPECT_FALSE(Passes(gate.get(), 0));
  // A change of event type once the event exists raises; the switch stays as written.
  EXPECT_EQ(Raised([&] { gate->SetSingleFile(true); }), "EQxWinSyncHandleExists: Handle has already been created");
  EXPECT_TRUE(gate->SingleFile());
  EXPECT_EQ(gate->EventType(), etManual);
}

// ---------------------------------------------------------------------------------------------
// Resource pools

// Application objects handed through a pool.
class TRes : public TObject {
  QX_CLASS(TRes, TObject)
 public:
  explicit TRes(int id = 0) : Id(id) {}
  int Id;
};

struct Pool {
  std::vector<Owned<TRes>> Objects;  // outlive the pool, which passes them to OnDestroy
  Owned<TQxResourcePool> P = Make<TQxResourcePool>();
  explicit Pool(int n, int size = 0) {
    for (int i = 0; i < n; ++i) Objects.push_back(Owned<TRes>(New<TRes>(i + 1)));
    for (auto& o : Objects) P->Add(o.get());
    if (size) P->SetPoolSize(size);
  }
  TObject* operator[](int i) { return Objects[i].get(); }
};

int IdOf(TObject* o) { return o ? static_cast<TRes*>(o)->Id : 0; }

TEST_F(ExtSync, SecondAcquireWaitsForTheReleasedObject) {
  auto res = Make<TQxResource>();
  TRes only(7);
  res->Add(&only);
  EXPECT_EQ(res->PoolSize(), 1);
  TObject* first = res->Acquire(LongMs);
  EXPECT_EQ(first, &only);
  std::atomic<TObject*> second{nullptr};
  std::latch asking(1);
  Thread other([&] {
    asking.count_down();
    second = res->Acquire(LongMs);
  });
  asking.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(second.load(), nullptr) << "the only object is out";
  res->Release(first);
  other.Join();
  EXPECT_EQ(second.load(), &only);
  res->Release(&only);
}

// PoolSize 3 with two objects: the third slot has none; without OnAcquire the acquire fails and
// frees the slot, with one the object made on demand is handed out and joins the pool.
TEST_F(ExtSync, SlotsWithoutObjectsAreFilledOnDemand) {
  Pool pool(2, 3);
  EXPECT_EQ(pool.P->PoolSize(), 3);
  TObject* a = pool.P->Acquire(0);
  TObject* b = pool.P->Acquire(0);
  EXPECT_EQ(Raised([&] { pool.P->Acquire(0); }), "EQxResourceNotDefined: Resource is not defined");
  EXPECT_EQ(pool.P->Count(), 1u) << "the slot is free again";
  TRes made(99);
  TRecorder rec;
  rec.Resource = [&](TObject*& r) {
    if (!r) r = &made;
  };
  pool.P->SetOnAcquire(rec.ResourceEvent());
  EXPECT_EQ(pool.P->Acquire(0), &made);
  pool.P->Release(&made);
  pool.P->Release(a);
  pool.P->Release(b);
  pool.P->SetOnAcquire({});
  // First available, first out: the order of return.
  EXPECT_EQ(IdOf(pool.P->Acquire(0)), 99);
  EXPECT_EQ(IdOf(pool.P->Acquire(0)), 1);
  EXPECT_EQ(IdOf(pool.P->Acquire(0)), 2);
  pool.P->Release(pool[1]);
  pool.P->Release(&made);
  pool.P->Release(pool[0]);
  EXPECT_EQ(IdOf(pool.P->Acquire(0)), 2);
  EXPECT_EQ(IdOf(pool.P->Acquire(0)), 99);
  EXPECT_EQ(IdOf(pool.P->Acquire(0)), 1);
  pool.P->Release(pool[0]);
  pool.P->Release(pool[1]);
  pool.P->Release(&made);
  pool.P->Remove(&made);
}

TEST_F(ExtSync, AddRaisesPoolSizeAndOnlyBeforeFirstUse) {
  Pool pool(5);
  EXPECT_EQ(pool.P->PoolSize(), 5);
  TRes extra;
  EXPECT_EQ(Raised([&] { pool.P->Add(pool[0]); }), "EArgumentException: Add: Resource is already in the pool");
  EXPECT_EQ(Raised([&] { pool.P->Add({&extra, &extra}); }), "EArgumentException: Add: Resource is already in the pool");
  EXPECT_EQ(Raised([&] { pool.P->Add(nullptr); }), "EArgumentException: Add: Resource is nil");
  EXPECT_EQ(pool.P->AvailableCount(), 5);
  pool.P->Release(pool.P->Acquire(0));
  EXPECT_EQ(Raised([&] { pool.P->Add(&extra); }), "EQxWinSyncHandleExists: Handle has already been created");
  EXPECT_EQ(Raised([&] { pool.P->SetPoolSize(6); }), "EQxWinSyncHandleExists: Handle has already been created");
}

// OnRelease may keep an object out of the pool, or raise: the slot comes back either way.
TEST_F(ExtSync, ReleaseGivesTheSlotBackWhateverOnReleaseDoes) {
  Pool pool(2);
  TRecorder rec;
  pool.P->SetOnRelease(rec.ResourceEvent());
  TObject* a = pool.P->Acquire(0);
  rec.Resource = [](TObject*& r) { r = nullptr; };
  pool.P->Release(a);
  EXPECT_EQ(pool.P->Count(), 2u);
  EXPECT_EQ(pool.P->AvailableCount(), 1);
  TObject* b = pool.P->Acquire(0);
  EXPECT_EQ(b, pool[1]);
  rec.Resource = [](TObject*&) { throw Exception("refused"); };
  EXPECT_EQ(Raised([&] { pool.P->Release(b); }), "Exception: refused");
  EXPECT_EQ(pool.P->Count(), 2u);
  EXPECT_EQ(pool.P->InUseCount(), 0);
  EXPECT_EQ(Raised([&] { pool.P->Release(b); }), "EQxResourceNotDefined: Release: Resource is not acquired");
  EXPECT_EQ(pool.P->Count(), 2u);
  // Both slots are free, and no object is left: OnAcquire must fill them.
  EXPECT_EQ(Raised([&] { pool.P->Acquire(0); }), "EQxResourceNotDefined: Resource is not defined");
}

// OnAcquire that raises puts the object back at the front and frees the slot.
TEST_F(ExtSync, RaisingOnAcquireLosesNothing) {
  Pool pool(2);
  TRecorder rec;
  rec.Resource = [](TObject*&) { throw Exception("no"); };
  pool.P->SetOnAcquire(rec.ResourceEvent());
  EXPECT_EQ(Raised([&] { pool.P->Acquire(0); }), "Exception: no");
  pool.P->SetOnAcquire({});
  EXPECT_EQ(pool.P->Acquire(0), pool[0]);
  EXPECT_EQ(pool.P->Acquire(0), pool[1]);
  // The lock is free for other threads.
  bool released = false;
  Thread([&] {
    pool.P->Release(pool[0]);
    pool.P->Release(pool[1]);
    released = true;
  });
  EXPECT_TRUE(released);
}

TEST_F(ExtSync, RemoveReleasesHandedOutObjectsAndPassesThemToOnDestroy) {
  // These outlive the pool, whose destruction calls OnDestroy.
  TRecorder onRelease, onDestroy;
  std::vector<std::string> trace;
  Pool pool(3);
  onRelease.Resource = [&](TObject*& r) { trace.push_back("release " + std::to_string(IdOf(r))); };
  onDestroy.Resource = [&](TObject*& r) { trace.push_back("destroy " + std::to_string(IdOf(r))); };
  pool.P->SetOnRelease(onRelease.ResourceEvent());
  pool.P->SetOnDestroy(onDestroy.ResourceEvent());
  TObject* out = pool.P->Acquire(0);
  pool.P->Remove(out);
  pool.P->Remove(pool[2]);
  EXPECT_EQ(trace, (std::vector<std::string>{"release 1", "destroy 1", "destroy 3"}));
  EXPECT_EQ(Raised([&] { pool.P->Remove(pool[0]); }), "EQxResourceNotDefined: Remove: Resource is not defined");
  TRes stranger;
  EXPECT_EQ(Raised([&] { pool.P->Release(&stranger); }), "EQxResourceNotDefined: Release: Resource is not acquired");
  EXPECT_EQ(pool.P->PoolSize(), 3) << "Remove does not lower PoolSize";
  EXPECT_EQ(pool.P->Count(), 3u);
}

// Destroying a pool passes every object to OnDestroy: available ones first, then handed-out ones.
TEST_F(ExtSync, DestructionPassesAvailableThenHandedOutObjects) {
  Pool pool(3);
  std::vector<int> order;
  TRecorder rec;
  rec.Resource = [&](TObject*& r) { order.push_back(IdOf(r)); };
  pool.P->SetOnDestroy(rec.ResourceEvent());
  TObject* a = pool.P->Acquire(0);
  TObject* b = pool.P->Acquire(0);
  pool.P->Release(a);
  (void)b;
  pool.P.reset();
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

// Waiting on a pool by other means takes the object in the success hook; GetResource collects
// it and gives the lock back. Without a pending object GetResource raises.
TEST_F(ExtSync, WaitAndGetResource) {
  Pool pool(1);
  EXPECT_EQ(Raised([&] { pool.P->GetResource(); }), "EQxResourceAlreadyRetrieved: Resource has already been retrieved");
  auto ev = Make<TQxEvent>();
  EXPECT_EQ(ev->WaitAny({pool.P.get()}, 0), pool.P.get());
  EXPECT_EQ(pool.P->GetResource(), pool[0]);
  EXPECT_EQ(Raised([&] { pool.P->GetResource(); }), "EQxResourceAlreadyRetrieved: Resource has already been retrieved");
  pool.P->Release(pool[0]);
  // A WM_QUIT ends the wait of Acquire without a slot.
  PostQuitMessage(3);
  auto busy = Make<TQxResource>();
  TRes r;
  busy->Add(&r);
  TObject* held = busy->Acquire(0);
  EXPECT_EQ(Raised([&] { busy->Acquire(LongMs); }), "EQxResourceAlreadyRetrieved: Resource has already been retrieved");
  MSG msg;
  EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  busy->Release(held);
}

// Acquire hands out what its own wait took: an earlier wait's resource that was never collected
// goes back first, and one that OnAfterWait collected already is not handed out twice. Either way
// the lock is given back in full, so another thread can take the pool at once.
TEST_F(ExtSync, AcquireCollectsOnlyWhatItsOwnWaitTook) {
  Pool pool(2);
  EXPECT_EQ(pool.P->Wait(0), pool.P.get());  // takes the first, keeps it pending
  EXPECT_EQ(pool.P->Acquire(0), pool[0]);    // gives it back and takes it again
  EXPECT_EQ(pool.P->InUseCount(), 1);
  Thread([&] {
    TObject* other = pool.P->Acquire(0);
    EXPECT_EQ(other, pool[1]);
    pool.P->Release(other);
  });
  pool.P->Release(pool[0]);

  TObject* collected = nullptr;
  pool.P->SetOnAfterWait([&](TObject*) { collected = pool.P->GetResource(); });
  EXPECT_EQ(Raised([&] { pool.P->Acquire(0); }), "EQxResourceAlreadyRetrieved: Resource has already been retrieved");
  EXPECT_EQ(collected, pool[1]);  // the first given back is the first handed out again
  pool.P->SetOnAfterWait(nullptr);
  Thread([&] {
    TObject* other = pool.P->Acquire(0);
    EXPECT_EQ(other, pool[0]);
    pool.P->Release(other);
  });
  pool.P->Release(collected);
  EXPECT_EQ(pool.P->AvailableCount(), 2);
}

// In a wait for all, a pool whose hook fails gives its slot back, and the members the wait took
// before it are given back too.
TEST_F(ExtSync, FailedHookInAWaitForAllGivesEverythingBack) {
  Pool full(1), empty(0);
  auto sem = Make<TQxSemaphore>();
  EXPECT_EQ(Raised([&] { sem->WaitAll({full.P.get(), empty.P.get()}, 0); }),
            "EQxResourceNotDefined: Resource is not defined");
  EXPECT_EQ(sem->Count(), 1u);
  EXPECT_EQ(full.P->Count(), 1u);
  EXPECT_EQ(empty.P->Count(), 1u);
  // Everything is free for another thread.
  TObject* got = nullptr;
  Thread([&] {
    EXPECT_TRUE(sem->Acquire(0));
    got = full.P->Acquire(0);
    full.P->Release(got);
    sem->Release();
  });
  EXPECT_EQ(got, full[0]);
}

// Eight threads share four objects: each one is held by one thread at a time, and all return.
TEST_F(ExtSync, ManyThreadsShareFewObjects) {
  Pool pool(4);
  std::atomic<int> holders[4] = {};
  std::atomic<int> overlaps{0};
  {
    std::vector<std::unique_ptr<Thread>> threads;
    for (int t = 0; t < 8; ++t)
      threads.push_back(std::make_unique<Thread>([&] {
        for (int i = 0; i < 200; ++i) {
          TObject* o = pool.P->Acquire(LongMs);
          const int id = IdOf(o) - 1;
          if (holders[id].fetch_add(1) != 0) ++overlaps;
          std::this_thread::yield();
          holders[id].fetch_sub(1);
          pool.P->Release(o);
        }
      }));
  }
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(pool.P->AvailableCount(), 4);
  EXPECT_EQ(pool.P->Count(), 4u);
}

TEST_F(ExtSync, GateAndPoolsStreamWithAForm) {
  RegisterClasses({TQxGate::StaticClass(), TQxResource::StaticClass(), TQxResourcePool::StaticClass()});
  auto root = Make<TSyncForm>();
  root->SetName("Root");
  auto* g = New<TQxGate>(root.get());
  g->SetName("G");
  auto* g2 = New<TQxGate>(root.get());
  g2->SetName("G2");
  g2->SetAutoClose(false);
  auto* r = New<TQxResource>(root.get());
  r->SetName("R");
  auto* p = New<TQxResourcePool>(root.get());
  p->SetName("P");
  p->SetPoolSize(4);
  auto* p1 = New<TQxResourcePool>(root.get());
  p1->SetName("P1");
  EXPECT_EQ(FormText(root.get()),
            "object Root: TSyncForm\n"
            "  object G: TQxGate\n"
            "    SingleFile = False\n"
            "  end\n"
            "  object G2: TQxGate\n"
            "    AutoClose = False\n"
            "    SingleFile = False\n"
            "  end\n"
            "  object R: TQxResource\n"
            "  end\n"
            "  object P: TQxResourcePool\n"
            "    PoolSize = 4\n"
            "  end\n"
            "  object P1: TQxResourcePool\n"
            "  end\n"
            "end\n");
  TStringStream binary;
  binary.WriteComponent(root.get());
  binary.SetPosition(0);
  auto copy = Make<TSyncForm>();
  binary.ReadComponent(copy.get());
  auto* p2 = dynamic_cast<TQxResourcePool*>(copy->FindComponent("P"));
  EXPECT_EQ(p2->PoolSize(), 4);
  EXPECT_EQ(p2->InitialCount(), 4u) << "every slot starts free";
  EXPECT_FALSE(dynamic_cast<TQxGate*>(copy->FindComponent("G2"))->AutoClose());
}

}  // namespace
