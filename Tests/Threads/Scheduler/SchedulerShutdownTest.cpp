// The unit's shut-down ends the scheduler for good: lists destroyed or made afterwards neither
// touch it nor make a new one. Its own process, since the shut-down cannot be undone.
#include "Threads/QxScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qx;
using namespace qx::win;

namespace {

TEST(SchedulerShutdown, ListsOutlivingTheUnitLeaveTheSchedulerAlone) {
  TComponent* form = New<TComponent>(nullptr);
  auto* before = New<TQxScheduledActionList>(form);
  before->SetEnabled(true);
  TSchedulerThread* scheduler = SchedulerThread();
  ASSERT_NE(scheduler, nullptr);
  // The loop starts on its host thread within a few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!scheduler->Thread() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_NE(scheduler->Thread(), nullptr);

  qx::internal::FinalizeQxScheduler();
  EXPECT_EQ(SchedulerThread(), nullptr);
  auto* after = New<TQxScheduledActionList>(form);
  EXPECT_EQ(SchedulerThread(), nullptr);
  before->Free();  // would touch the freed scheduler under ASan if it tried
  after->Free();
  form->Free();
  qx::internal::FinalizeQxScheduler();  // a second shut-down does nothing
}

}  // namespace
