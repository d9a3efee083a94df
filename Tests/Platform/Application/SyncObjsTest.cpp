// The re-entrant critical section and the multi-reader synchroniser, with real threads. Data races
// that a broken lock lets through are what the race detector build reports.
#include "Platform/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace qx;

namespace {

bool TryEnterFromOtherThread(TCriticalSection& cs) {
  bool entered = false;
  std::thread([&] {
    entered = cs.TryEnter();
    if (entered) cs.Leave();
  }).join();
  return entered;
}

TEST(CriticalSection, OwnerReentersAndMustLeaveAsOftenAsEntered) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter()) << "the owner's TryEnter succeeds and counts";
  cs.Acquire();
  EXPECT_FALSE(TryEnterFromOtherThread(cs));
  cs.Leave();
  cs.Release();
  EXPECT_FALSE(TryEnterFromOtherThread(cs)) << "still entered once";
  cs.Leave();
  EXPECT_TRUE(TryEnterFromOtherThread(cs));
}

// Short holds are mostly won by spinning; holds that now and then last long send the others to
// sleep on the section, so every leave must wake one of them (a lost wake hangs the test).
TEST(CriticalSection, ScopedLockExcludesOtherThreads) {
  for (const int longHoldEvery : {0, 500}) {
    TCriticalSection cs;
    long counter = 0;  // plain: only the lock orders the increments
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          std::scoped_lock lock(cs);
          std::scoped_lock nested(cs);
          ++counter;
          if (longHoldEvery && i % longHoldEvery == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 6 * 20000) << "long hold every " << longHoldEvery;
  }
}

// Runs fn on another thread and waits for it.
template <class Fn>
void OnOtherThread(Fn fn) {
  std::thread(fn).join();
}

TEST(Synchronizer, OneThreadNestsReadsWritesAndPromotion) {
  TMREWSync lock;
  lock.BeginRead();
  lock.BeginRead();
  EXPECT_TRUE(lock.BeginWrite()) << "promotion with no other thread about";
  lock.BeginRead();  // a read inside the write
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
  lock.EndRead();
  lock.EndWrite();
  const std::uint32_t revision = lock.RevisionLevel();
  EXPECT_EQ(revision, 1u) << "nested writes do not count as new grants";
  lock.EndRead();
  lock.EndRead();
  // Everything was given back: another thread writes at once.
  OnOtherThread([&] {
    EXPECT_TRUE(lock.BeginWrite());
    lock.EndWrite();
  });
  EXPECT_EQ(lock.RevisionLevel(), revision + 1);
}

TEST(Synchronizer, ReadsKeptAfterTheWriteEndsHoldOtherWritersOff) {
  TMREWSync lock;
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndWrite();  // now an ordinary reader
  int value = 0;  // plain: a writer that got in now would race with the reads below
  std::atomic<bool> written{false};
  std::latch waiting(1);
  std::thread writer([&] {
    waiting.count_down();
    lock.BeginWrite();
    value = 1;
    written = true;
    lock.EndWrite();
  });
  waiting.wait();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(value, 0);
    std::this_thread::yield();
  }
  EXPECT_FALSE(written.load());
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(written.load());
}

TEST(Synchronizer, TwoPromotingReadersBothGetTheWriteOneAfterTheOther) {
  TMREWSync lock;
  std::latch reading(2);
  std::atomic<int> undisturbed{0}, disturbed{0};
  int inside = 0;  // plain: the write lock alone guards it
  auto promoter = [&] {
    lock.BeginRead();
    reading.arrive_and_wait();  // both hold a read before either promotes
    if (lock.BeginWrite())
      ++undisturbed;
    else
      ++disturbed;
    EXPECT_EQ(++inside, 1);
    --inside;
    lock.EndWrite();
    lock.EndRead();
  };
  std::thread a(promoter), b(promoter);
  a.join();
  b.join();
  EXPECT_EQ(undisturbed.load(), 1);
  EXPECT_EQ(disturbed.load(), 1) << "the second promoter must learn that the data changed";
}

// Writers keep two plain fields equal and the sum of a small array constant; readers check both
// under the read lock, some nesting reads and some promoting. Any reader that overlaps a writer sees
// a broken invariant, and the race detector sees the unsynchronised access.
TEST(Synchronizer, ManyReadersAndWritersNeverOverlap) {
  TMREWSync lock;
  long a = 0, b = 0;
  int cells[8] = {100, 0, 0, 0, 0, 0, 0, 0};
  std::atomic<int> readersInside{0}, maxReadersInside{0}, violations{0};
  std::atomic<bool> stop{false};

  auto check = [&] {
    int sum = 0;
    for (int c : cells) sum += c;
    if (a != b || sum != 100) ++violations;
  };
  auto mutate = [&](int seed) {
    ++a;
    cells[seed % 8] -= 1;
    std::this_thread::yield();
    cells[(seed + 3) % 8] += 1;
    ++b;
  };

  std::vector<std::thread> threads;
  for (int r = 0; r < 6; ++r)
    threads.emplace_back([&, r] {
      for (int i = 0; !stop; ++i) {
        lock.BeginRead();
        int now = ++readersInside;
        for (int m = maxReadersInside; now > m && !maxReadersInside.compare_exchange_weak(m, now);) {
        }
        check();
        if (i % 7 == 0) {
          lock.BeginRead();
          check();
          lock.EndRead();
        }
        if (r == 0 && i % 50 == 0) {
          --readersInside;
          lock.BeginWrite();  // promotion
          check();
          mutate(i);
          lock.EndWrite();
          ++readersInside;
        }
        --readersInside;
        lock.EndRead();
      }
    });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        lock.BeginWrite();
        if (readersInside != 0) ++violations;
        mutate(i + w);
        if (i % 5 == 0) {
          lock.BeginRead();
          check();
          lock.EndRead();
        }
        lock.EndWrite();
      }
    });
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(a, b);
  EXPECT_GE(a, 4000);
  EXPECT_GT(maxReadersInside.load(), 0);
}

}  // namespace
