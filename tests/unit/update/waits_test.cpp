// The run's waits (the pause after each file, the flash wait) and the helpers under them: none
// may end before its deadline. Only lower bounds are checked, so a slow machine can't fail them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "net/waker.h"
#include "update/update_engine.h"

namespace brenvik::update {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Answers every call at once with success.
class QuietClient : public CameraClient {
 public:
  int validate(const std::string&, const Credentials&, const std::string&) override { return 0; }
  int upload(const std::string&, const Credentials&, const std::filesystem::path&, bool, const UploadProgress&,
             const FileFingerprint*) override {
    return 0;
  }
  RestartOutcome restart(const std::string&, const Credentials&, RestartKind) override { return {0, 200, true, true}; }
  bool answers_http(const std::string&) override { return true; }
};

TEST(Waits, SleepAndReadableWaitLastAtLeastTheirTime) {
  // a wait of a few milliseconds shows a rounding of the time left at once
  for (const int duration : {1, 2, 3, 7, 20}) {
    SCOPED_TRACE(duration);
    for (int round = 0; round < 20; ++round) {
      net::StopFlag stop;
      auto start = Clock::now();
      EXPECT_FALSE(net::sleep_unless_stopped(duration, stop));
      EXPECT_GE(Clock::now() - start, milliseconds(duration)) << "sleep";

      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      start = Clock::now();
      EXPECT_EQ(net::wait_readable(pipe_fds[0], duration, &stop), net::WaitResult::Timeout);
      EXPECT_GE(Clock::now() - start, milliseconds(duration)) << "readable wait";
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
  }
}

TEST(Waits, EachPauseAndTheFlashWaitLastAtLeastTheirTime) {
  struct Case {
    const char* label;
    bool cfg;
    bool bin;
    int pause_ms;
    int flash_ms;
    int least_ms;  // the sum of the waits the run must make
  };
  const Case cases[] = {
      {"one pass, a pause of 1 ms", true, false, 1, 50, 1},
      {"two passes, pauses of 2 ms", true, true, 2, 0, 4},
      {"image only, pause and flash wait of 1 ms", false, true, 1, 1, 2},
      {"two passes and the flash wait", true, true, 3, 5, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int round = 0; round < 20; ++round) {
      QuietClient client;
      JobEvents events;
      net::StopFlag stop;
      JobPlan plan;
      Target target;
      target.address = "10.0.0.1";
      plan.targets.push_back(target);
      plan.choices.select_cfg = c.cfg ? 1 : 0;
      plan.choices.cfg_path = "/files/cam.cfg";
      plan.choices.select_bin = c.bin ? 1 : 0;
      plan.choices.bin_path = "/files/fw.bin";
      plan.choices.bin_file_name = "fw.bin";
      plan.timing.pass_pause_ms = c.pause_ms;
      plan.timing.flash_wait_ms = c.flash_ms;
      UpdateEngine engine(std::move(plan), client, events, stop);
      ASSERT_TRUE(engine.validate());
      const auto start = Clock::now();
      engine.run_passes();
      EXPECT_GE(Clock::now() - start, milliseconds(c.least_ms));
    }
  }
}

}  // namespace
}  // namespace brenvik::update
