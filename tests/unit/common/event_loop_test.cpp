/*
 * Checks that EventLoop runs a task posted from another thread and then its timers in due order
 * within one run_for, leaves out a stopped timer, and lets a restarted timer id replace its
 * earlier due time.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/event_loop.h"

namespace brenvik {
namespace {

TEST(EventLoop, RunsPostedTasksAndTimersInDueOrderAndHonoursStop) {
  EventLoop loop;
  std::vector<int> order;
  loop.start_timer(2, 60, [&] { order.push_back(2); });
  // Started after timer 2 but due sooner, so 1 fires before 2.
  loop.start_timer(1, 20, [&] { order.push_back(1); });
  loop.start_timer(3, 40, [&] { order.push_back(3); });
  loop.stop_timer(3);
  std::thread poster([&] { loop.post([&] { order.push_back(0); }); });
  poster.join();
  loop.run_for(std::chrono::milliseconds(150));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(EventLoop, RestartingATimerReplacesItsDueTime) {
  EventLoop loop;
  int fired = 0;
  loop.start_timer(7, 10, [&] { ++fired; });
  // Same id 7 again: the 10 due time is gone, and neither callback fires within the 60 ms run.
  loop.start_timer(7, 10000, [&] { fired += 100; });
  loop.run_for(std::chrono::milliseconds(60));
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace brenvik
