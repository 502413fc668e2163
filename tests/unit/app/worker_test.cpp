/*
 * Tests for Worker, a named thread with a timed stop_wait, and for net::StopFlag, which cuts short
 * net::sleep_unless_stopped and net::wait_readable. stop_wait reports whether the thread ended
 * within the time it was given, and it joins the thread even when that time is missed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/worker.h"
#include "net/waker.h"

namespace brenvik::app {
namespace {

using namespace std::chrono_literals;

TEST(Worker, StopWaitEndsAsSoonAsAWokenWorkerReturns) {
  net::StopFlag stop;
  Worker worker;
  // The sleep is far longer than the one-second bound, so only the stop flag can end it that soon.
  worker.start("sleeper", [&] { net::sleep_unless_stopped(20000, stop); });
  EXPECT_TRUE(worker.exists());
  const auto begin = std::chrono::steady_clock::now();
  stop.set();
  // Returns true once the woken thread has returned and been joined.
  EXPECT_TRUE(worker.stop_wait(5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_FALSE(worker.exists());
}

TEST(Worker, AMissedWaitIsReportedAndTheThreadIsStillJoinedNotKilled) {
  std::atomic<bool> finished{false};
  Worker worker;
  worker.start("slow", [&] {
    std::this_thread::sleep_for(150ms);
    finished = true;
  });
  // 10 ms is shorter than the thread's 150 ms, so this returns false, yet it still blocks until
  // the thread ends.
  EXPECT_FALSE(worker.stop_wait(10ms));
  EXPECT_TRUE(finished);  // joined: it ran to its end
  EXPECT_FALSE(worker.exists());
}

TEST(Worker, WaitOnAWorkerNeverStartedIsANoOp) {
  Worker worker;
  // Without a started thread there is nothing to wait for, and the result is true.
  EXPECT_TRUE(worker.stop_wait(1ms));
}

TEST(StopFlag, WakesAPollingWaitAtOnceAndClearsAgain) {
  net::StopFlag stop;
  int fds[2];
  // Nothing is ever written to the pipe, so only the stop flag or the timeout can end a wait on
  // its read end.
  ASSERT_EQ(pipe(fds), 0);
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    stop.set();
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(net::wait_readable(fds[0], 20000, &stop), net::WaitResult::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  setter.join();
  // Once the flag is cleared, it no longer ends waits, so the next wait times out.
  stop.clear();
  EXPECT_EQ(net::wait_readable(fds[0], 30, &stop), net::WaitResult::Timeout);
  // An invalid descriptor gives Error rather than Timeout.
  EXPECT_EQ(net::wait_readable(-1, 30, &stop), net::WaitResult::Error);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace brenvik::app
