// The window program as a user starts it: a second start while one runs ends at once, silently,
// and leaves the first alone; once the first has ended a new start runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/lab.h"
#include "support/wait.h"

namespace brenvik::test {
namespace {

using namespace std::chrono_literals;

class SecondStartLab : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LabEnvironment::from_environment()) << "run inside scripts/lab"; }

  ChildProcess start(const std::string& name) {
    return ChildProcess({BRENVIK_GUI_PATH, "--data-dir", (dir.path() / "data").string(), "--tftp-ini",
                         (dir.path() / "brenvik.ini").string()},
                        dir.path() / (name + ".out"), dir.path() / (name + ".err"));
  }
  std::string output(const std::string& name) const { return read_file(dir.path() / (name + ".out")); }
  // The TFTP server starts after the instance check, so its banner means the lock is held.
  bool serving(const std::string& name) const {
    return wait_until([&] { return output(name).find("Accepting requests") != std::string::npos; }, 15s);
  }

  TempDir dir;
};

TEST_F(SecondStartLab, SecondStartEndsSilentlyAndLeavesTheFirstRunning) {
  ChildProcess first = start("first");
  ASSERT_TRUE(serving("first")) << output("first") << read_file(dir.path() / "first.err");

  ChildProcess second = start("second");
  EXPECT_EQ(second.wait_for_exit(5000), std::optional<int>(0));
  EXPECT_EQ(output("second"), "");
  EXPECT_TRUE(first.running());

  first.stop();
  ChildProcess third = start("third");
  EXPECT_TRUE(serving("third")) << read_file(dir.path() / "third.err");
}

}  // namespace
}  // namespace brenvik::test
