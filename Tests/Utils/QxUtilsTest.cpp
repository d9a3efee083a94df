/*
 * Checks the last-error helper, the timer, the list keyed by object identity and the
 * reference-counted base class. Most timer tests run on a fake clock with two time sources, so a
 * test can move both together or make just the counter jump, and then compare exact readings. The
 * list and lifetime tests use small classes that report their own destruction through a pointer to
 * a variable of the test. That variable has to outlive the object, because the destructor writes
 * through it.
 */
#include "Utils/QxUtils.h"

#include "Platform/WinApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

// ---------------------------------------------------------------------------------------------
// OSCheck

TEST(QxOSCheck, RaisesTheLastErrorOfAFailedCall) {
  EXPECT_NO_THROW(OSCheck(true));
  const BOOL ok = SetEvent(nullptr);
  // The code is read straight after the failing call, since a later system call could overwrite
  // the thread's last error; OSCheck must then raise this same value.
  const DWORD code = GetLastError();
  ASSERT_FALSE(ok);
  ASSERT_NE(code, 0u);
  try {
    OSCheck(ok);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, code);
    EXPECT_NE(e.Message().find(std::to_string(code)), std::string::npos) << e.Message();
  }
}

// ---------------------------------------------------------------------------------------------
// TQxTimer on a clock the test drives: a nanosecond counter and a millisecond tick count.

namespace {

// The clock's callbacks get this object through the stored this pointer, so it must stay alive and
// in place as long as a timer uses it. The members are atomic because the concurrent test moves
// the clock while other threads read it.
struct TFakeClock {
  std::atomic<std::int64_t> CounterNs{1'000'000'000};
  // Kept in 64 bits and cut to a DWORD only when read, so the timer sees a count that wraps at
  // 2^32 while the test can go on adding.
  std::atomic<std::uint64_t> TickMs{5'000};
  qx::internal::TimerClock Clock{
      [](void* c) { return static_cast<TFakeClock*>(c)->CounterNs.load(); },
      [](void* c) { return static_cast<DWORD>(static_cast<TFakeClock*>(c)->TickMs.load()); },
      1'000'000'000, this};

  // Both clocks move on together.
  void Advance(std::int64_t ms) {
    // The counter runs at 1,000,000,000 per second, so one millisecond is 1,000,000 counts. The
    // two additions are separate steps, and a reader on another thread may run between them.
    CounterNs += ms * 1'000'000;
    TickMs += static_cast<std::uint64_t>(ms);
  }
};

}  // namespace

// The start value is subtracted in units of the resolution: with trMilli and 100 the first reading
// is -100, and one second later it is 1000 - 100 = 900. Start(0) then makes the current moment the
// new zero.
TEST(QxTimer, ResolutionsAndStartValue) {
  struct TCase {
    TQxTimerResolution Resolution;
    int Value;
    std::int64_t AtOnce, AfterOneSecond;
  } cases[] = {
      {trMilli, 0, 0, 1000},
      {trMicro, 0, 0, 1000000},
      {tr100Nano, 0, 0, 10000000},
      {trMilli, 100, -100, 900},
      {trMicro, 250, -250, 999750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "resolution " << int(c.Resolution) << " value " << c.Value);
    TFakeClock fake;
    TQxTimer timer(c.Value, c.Resolution, fake.Clock);
    EXPECT_EQ(timer.Elapsed(), c.AtOnce);
    fake.Advance(1000);
    EXPECT_EQ(timer.Elapsed(), c.AfterOneSecond);
    timer.Start(0);
    EXPECT_EQ(timer.Elapsed(), 0);
  }
}

// A counter that runs ahead of the tick count by more than 500 ms is corrected by the whole
// difference. With a leap of 3000 the counter has moved 4000 ms and the ticks 1000, so Elapsed
// gives 1000. A leap of exactly 500 stays in and gives 1500, while 501 is taken out.
TEST(QxTimer, TakesOutLeapsOverHalfASecondOnly) {
  struct TCase {
    std::int64_t LeapMs;
    std::int64_t Expected;  // Elapsed after 1 s of normal running plus the leap
  } cases[] = {{3000, 1000}, {400, 1400}, {500, 1500}, {501, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LeapMs);
    TFakeClock fake;
    TQxTimer timer(0, trMilli, fake.Clock);
    fake.Advance(1000);
    fake.CounterNs += c.LeapMs * 1'000'000;  // the counter jumps; the tick count does not
    EXPECT_EQ(timer.Elapsed(), c.Expected);
    fake.Advance(250);
    EXPECT_EQ(timer.Elapsed(), c.Expected + 250);  // taken out once, not again
  }
}

TEST(QxTimer, FollowsTheTickCountAcrossWraps) {
  TFakeClock fake;
  // Starts 300 ms before the 32-bit wrap, so the second step of 200 ms crosses it and ends 100 ms
  // beyond.
  fake.TickMs = (std::uint64_t{1} << 32) - 300;
  TQxTimer timer(0, trMilli, fake.Clock);
  std::int64_t expected = 0;
  // Three wraps, each crossed in steps, with readings on both sides.
  for (int wrap = 0; wrap < 3; ++wrap) {
    for (int step = 0; step < 4; ++step) {
      fake.Advance(200);
      expected += 200;
      ASSERT_EQ(timer.Elapsed(), expected) << "wrap " << wrap << " step " << step;
    }
    // After four steps the count is 500 ms past the wrap, so this comes to 2^32 - 500 - 300 ms and
    // stops 300 ms short of the next one, as at the start. The jump stays below a full turn, which
    // a 32-bit count could not show.
    const std::int64_t toNextWrap = static_cast<std::int64_t>((std::uint64_t{1} << 32) - (fake.TickMs % (std::uint64_t{1} << 32))) - 300;
    fake.Advance(toNextWrap);
    expected += toNextWrap;
    ASSERT_EQ(timer.Elapsed(), expected) << "before wrap " << wrap + 1;
  }
}

// Many threads read while the counter leaps: the leap is taken out exactly once, no thread's
// readings go backwards, and every reading after the leap is consistent.
TEST(QxTimer, ConcurrentReadersApplyACorrectionOnce) {
  TFakeClock fake;
  TQxTimer timer(0, trMilli, fake.Clock);
  std::atomic<int> ready{0};
  std::atomic<bool> leapt{false}, stop{false};
  std::atomic<bool> backwards{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      std::int64_t last = timer.Elapsed();
      // Counted only after a first reading, so each thread has a value from before the leap to
      // compare with.
      ready.fetch_add(1);
      while (!stop.load()) {
        const std::int64_t now = timer.Elapsed();
        // Each thread compares only with its own previous reading; no order is expected between
        // threads.
        if (now < last) backwards = true;
        last = now;
      }
    });
  }
  while (ready.load() < 4) std::this_thread::yield();
  fake.Advance(100);
  fake.CounterNs += 5'000'000'000;  // a 5 s leap while everyone reads
  leapt = true;
  for (int i = 0; i < 50; ++i) {
    fake.Advance(1);
    std::this_thread::yield();
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_FALSE(backwards.load());
  // A reader may see the counter and the tick count one step of the main thread apart, so the
  // leap it measures is exact to the tick count's millisecond; a correction applied twice would
  // be 5 s off.
  EXPECT_NEAR(timer.Elapsed(), 150, 1);
}

TEST(QxTimer, RefusesAClockWithoutFrequency) {
  // The third field is the counter's frequency; zero must make the constructor raise, as there is
  // nothing to scale the counts by.
  qx::internal::TimerClock none{[](void*) -> std::int64_t { return 0; }, [](void*) -> DWORD { return 0; }, 0, nullptr};
  try {
    TQxTimer timer(0, trMilli, none);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No High Resolution Timer support");
  }
}

TEST(QxTimer, SystemClockRunsForward) {
  ASSERT_GT(TQxTimer::Frequency(), 0);
  TQxTimer timer(0, trMicro);
  const std::int64_t first = timer.Elapsed();
  EXPECT_GE(first, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t second = timer.Elapsed();
  EXPECT_GE(second, first + 15000);       // the 20 ms slept, with room for a coarse clock
  EXPECT_LT(second, first + 60'000'000);  // and nothing absurd
}

// ---------------------------------------------------------------------------------------------
// TQxIndexedObjectList

namespace {

// Adds one to the given counter when destroyed; with nullptr the destruction goes uncounted.
class TTracked : public TObject {
  QX_CLASS(TTracked, TObject)
 public:
  explicit TTracked(int* freed = nullptr) : FFreed(freed) {}
  ~TTracked() override {
    if (FFreed) ++*FFreed;
  }

 private:
  int* FFreed;
};

}  // namespace

TEST(QxIndexedObjectList, MapsKeysToItemsByIdentity) {
  // Keys and items live on the stack, so this test relies on the list not freeing them when it
  // replaces, removes or is itself freed.
  TTracked k1, k2, k3, i1, i2, i3;
  auto* list = New<TQxIndexedObjectList>();
  list->SetItem(&k1, &i1);
  list->SetItem(&k2, &i2);
  list->SetItem(&k1, &i3);  // replaces
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(&k1), &i3);
  EXPECT_EQ(list->GetItem(&k2), &i2);
  EXPECT_EQ(list->GetItem(&k3), nullptr);
  EXPECT_TRUE(list->Exists(&k2));
  EXPECT_FALSE(list->Exists(&k3));
  // Replacing the item of k1 kept its place, so k2 is still second.
  EXPECT_EQ(list->IndexOf(&k2), 1);
  EXPECT_EQ(list->IndexOf(&k3), -1);

  // An unknown key gives nullptr, whereas an index out of range raises; neither may change the
  // list.
  EXPECT_EQ(list->Remove(&k3), nullptr);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_THROW(list->Remove(5), EListError);
  EXPECT_THROW(list->Remove(-1), EListError);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(&k2), &i2);  // still in step

  // i1 was replaced by i3 and is no longer in the list. Removing i3 takes its key k1 along, which
  // moves k2 down to index 0.
  EXPECT_FALSE(list->RemoveObject(&i1));
  EXPECT_TRUE(list->RemoveObject(&i3));
  EXPECT_FALSE(list->Exists(&k1));
  EXPECT_EQ(list->Remove(0), &i2);
  EXPECT_EQ(list->GetCount(), 0);
  list->Free();
}

TEST(QxIndexedObjectList, FreeObjectsFreesItemsButNotKeys) {
  int itemsFreed = 0, keysFreed = 0;
  TTracked k1(&keysFreed), k2(&keysFreed), k3(&keysFreed);
  auto* list = New<TQxIndexedObjectList>();
  list->SetItem(&k1, New<TTracked>(&itemsFreed));
  list->SetItem(&k2, New<TTracked>(&itemsFreed));
  list->SetItem(&k3, New<TTracked>(&itemsFreed));
  list->FreeObjects();
  EXPECT_EQ(itemsFreed, 3);
  EXPECT_EQ(keysFreed, 0);
  EXPECT_EQ(list->GetCount(), 0);
  list->Free();
}

// ---------------------------------------------------------------------------------------------
// TMyInterfacedObject

namespace {

// The protected destructor prevents a delete through the interface, so the object's end is left to
// its reference count.
class IProbe : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C0F6E2A-8D51-4E55-9C7B-2F0D9B1A3E44}");
  virtual int Value() = 0;

 protected:
  ~IProbe() = default;
};

class TProbe : public TMyInterfacedObject, public IProbe {
  QX_CLASS(TProbe, TMyInterfacedObject)
  QX_INTERFACES(TMyInterfacedObject, IProbe)
 public:
  explicit TProbe(bool* destroyed) : FDestroyed(destroyed) {
    // A reference taken and dropped while the object is built must not end it.
    TInterfacePtr<IProbe> self(static_cast<IProbe*>(this));
  }
  ~TProbe() override { *FDestroyed = true; }
  int Value() override { return 7; }

 private:
  bool* FDestroyed;
};

}  // namespace

TEST(QxMyInterfacedObject, LivesAsLongAsItsReferences) {
  bool destroyed = false;
  auto* probe = New<TProbe>(&destroyed);
  EXPECT_FALSE(destroyed);
  // The reference taken in the constructor is gone again, and New itself adds none.
  EXPECT_EQ(probe->RefCount(), 0);
  {
    TInterfacePtr<IProbe> ref(static_cast<IProbe*>(probe));
    IInterfacePtr base = Supports<IInterface>(ref);
    ASSERT_TRUE(base);
    // One reference is held by ref and one by base; when both leave the scope the count drops to
    // zero and the object ends.
    EXPECT_EQ(probe->RefCount(), 2);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(probe->QueryInterface(TGUID::Parse("{11111111-2222-3333-4444-555555555555}"), &none),
              E_NOINTERFACE);
    EXPECT_EQ(ref->Value(), 7);
  }
  EXPECT_TRUE(destroyed);
}

// An object that still has references must refuse Free with an exception and remain usable, until
// its last reference goes and ends it.
TEST(QxMyInterfacedObject, DirectFreeWhileReferencedRaises) {
  bool destroyed = false;
  auto* probe = New<TProbe>(&destroyed);
  TInterfacePtr<IProbe> ref(static_cast<IProbe*>(probe));
  try {
    probe->Free();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TMyInterfacedObject: Invalid Pointer");
  }
  if (destroyed) {
    ref.Detach();  // it is gone: do not release it again
    FAIL() << "Free ended an object whose BeforeDestruction raised; its references now dangle";
  }
  EXPECT_EQ(ref->Value(), 7);  // still whole
  ref.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(QxMyInterfacedObject, CountsReferencesFromManyThreads) {
  bool destroyed = false;
  auto* probe = New<TProbe>(&destroyed);
  TInterfacePtr<IProbe> ref(static_cast<IProbe*>(probe));
  // The totals already include the references from construction and from ref, so the test compares
  // differences: 4 threads with 1000 copies each give 4000. Since ref is held throughout, the
  // count cannot reach zero while the threads run.
  const int addRefsBefore = probe->AddRefCount();
  const int releasesBefore = probe->ReleaseCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) TInterfacePtr<IProbe> copy = ref;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(probe->RefCount(), 1);
  EXPECT_EQ(probe->AddRefCount() - addRefsBefore, 4000);
  EXPECT_EQ(probe->ReleaseCount() - releasesBefore, 4000);
  ref.Reset();
  EXPECT_TRUE(destroyed);
}
