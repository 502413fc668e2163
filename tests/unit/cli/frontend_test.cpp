#include <gtest/gtest.h>

#include <thread>

#include "cli/cli_frontend.h"

namespace brenvik::cli {
namespace {

// The job's window tasks (a refused run's Finish, the unticks) write the tick map, which belongs
// to the command's thread: they must run there, in order, and the wait ends with the run.
TEST(CliFrontend, TasksPostedByTheJobRunOnTheCommandsThreadUntilTheRunIsOver) {
  EventLoop loop;
  CliFrontend frontend(loop);
  update::RunPhaseValue phase;
  phase.set(update::RunPhase::Uploading);
  std::vector<std::thread::id> ran_on;
  std::vector<int> order;
  std::thread job([&] {
    for (int task = 0; task < 3; ++task)
      frontend.post_to_window_thread([&, task] {
        ran_on.push_back(std::this_thread::get_id());
        order.push_back(task);
      });
    frontend.post_update_start_enabled(true);
    phase.set(update::RunPhase::Idle);
  });
  frontend.run_until_idle(phase);
  job.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

}  // namespace
}  // namespace brenvik::cli
