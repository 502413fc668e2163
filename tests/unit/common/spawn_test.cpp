// Its own executable: it asserts that the process has no child at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>

#include "common/spawn.h"
#include "support/lab.h"

namespace brenvik {
namespace {

bool has_no_child() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string parent_of(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("PPid:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 5));
  return {};
}

// The program blocks on a fifo until the test lets it go: while it runs it must already be no
// child of ours, and it must have run with its own arguments.
TEST(SpawnReparented, TheProgramRunsWithItsArgumentsAndIsNoChildOfOurs) {
  test::TempDir dir;
  const std::string gate = (dir.path() / "gate").string();
  const std::string out = (dir.path() / "out").string();
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ASSERT_TRUE(spawn_reparented(
      {"sh", "-c", "echo \"$1 $$\" > \"$2\"; echo noise; read line < \"$3\"", "sh", "hello", out, gate}));
  EXPECT_TRUE(has_no_child());

  // opening the fifo waits for the program's own open, which comes after its echo
  const int writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::string word, pid;
  std::ifstream(out) >> word >> pid;
  EXPECT_EQ(word, "hello");
  ASSERT_FALSE(pid.empty());
  const std::string parent = parent_of(pid);
  EXPECT_FALSE(parent.empty());
  EXPECT_NE(parent, std::to_string(::getpid()));
  EXPECT_TRUE(has_no_child());
  ASSERT_EQ(::write(writer, "\n", 1), 1);
  ::close(writer);
}

TEST(SpawnReparented, AProgramThatIsNotThereStartsNothing) {
  EXPECT_FALSE(spawn_reparented({"brenvik-no-such-program"}));
  EXPECT_FALSE(spawn_reparented({"/nonexistent/ip"}));
  EXPECT_FALSE(spawn_reparented({}));
  EXPECT_TRUE(has_no_child());
}

}  // namespace
}  // namespace brenvik
