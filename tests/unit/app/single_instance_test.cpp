/*
 * Tests for SingleInstanceGuard, which reports whether some other holder already has the lock for
 * a name within a folder. The tests show that the lock is taken per guard object, that another
 * process counts as a holder, and that the lock is freed when its guard is destroyed. The second
 * test relies on the lock file being the name followed by ".lock".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/single_instance.h"
#include "support/lab.h"

namespace brenvik::app {
namespace {

TEST(SingleInstance, SecondHolderOfTheNameSeesAnotherInstanceUntilTheFirstEnds) {
  test::TempDir dir;
  {
    SingleInstanceGuard first(dir.path(), kSingleInstanceName);
    EXPECT_FALSE(first.another_instance_runs());
    // A second guard in the same process also counts as another instance.
    SingleInstanceGuard second(dir.path(), kSingleInstanceName);
    EXPECT_TRUE(second.another_instance_runs());
  }
  // Both earlier guards were destroyed at the closing brace, so the lock is free again.
  SingleInstanceGuard after(dir.path(), kSingleInstanceName);
  EXPECT_FALSE(after.another_instance_runs());
}

TEST(SingleInstance, AnotherProcessHoldingTheLockCounts) {
  test::TempDir dir;
  const auto lock_file = dir.path() / (std::string(kSingleInstanceName) + ".lock");
  // The flock tool holds an exclusive lock on the guard's file for five seconds.
  test::ChildProcess holder({"flock", "--exclusive", lock_file.string(), "sleep", "5"});
  // Waits up to 200 × 10 ms = 2 s for flock to create the file, then another 100 ms for it to take
  // the lock.
  for (int i = 0; i < 200 && !std::filesystem::exists(lock_file); ++i) usleep(10000);
  usleep(100000);
  SingleInstanceGuard guard(dir.path(), kSingleInstanceName);
  EXPECT_TRUE(guard.another_instance_runs());
}

TEST(SingleInstance, ProcessWideGuardReportsNoOtherInstanceOnASecondCall) {
  test::TempDir dir;
  // The process-wide function does not count the process's own earlier call as another instance,
  // so the second call also gives false.
  EXPECT_FALSE(another_instance_runs(dir.path()));
  EXPECT_FALSE(another_instance_runs(dir.path()));
}

}  // namespace
}  // namespace brenvik::app
