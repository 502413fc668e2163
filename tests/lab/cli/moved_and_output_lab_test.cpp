// The command line on the lab's segment: a camera that answers from a new address by itself is not
// followed without --follow-moved, and discover's --output never writes through a name another
// user left beside the file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/lab.h"
#include "support/netns.h"
#include "support/replies.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstSeen = "10.77.1.40";
constexpr const char* kNow = "10.77.1.41";
const discovery::MacAddress kMac = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x40};

class MovedAndOutputLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  }

  test::ProgramRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--no-log", "--data-dir", (dir.path() / "data").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 60000);
  }

  test::LabEnvironment lab;
  test::TempDir dir;
};

// A camera answers its first search from one address and every later one from another, as when a
// host on the segment answers with the camera's MAC address.
class MovingCamera {
 public:
  explicit MovingCamera(const test::LabEnvironment& lab) : camera_(lab.cams_namespace, lab.cams_interface) {
    thread_ = std::thread([this] {
      int searches = 0;
      while (!stop_.load()) {
        if (!camera_.receive(100)) continue;
        const char* from = searches++ == 0 ? kFirstSeen : kNow;
        camera_.send_from(from, test::full_reply(from, kMac));
      }
    });
  }
  ~MovingCamera() {
    stop_.store(true);
    thread_.join();
  }
  bool ok() const { return camera_.ok(); }

 private:
  test::FakeCamera camera_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(MovedAndOutputLab, AMovedCameraIsRefusedNamingBothAddressesUnlessFollowed) {
  struct Case {
    const char* asked;
    bool follow;
  };
  for (const Case c : {Case{kFirstSeen, false}, Case{kNow, false}, Case{kFirstSeen, true}, Case{kNow, true}}) {
    SCOPED_TRACE(std::string(c.asked) + (c.follow ? " --follow-moved" : ""));
    MovingCamera camera(lab);
    ASSERT_TRUE(camera.ok());
    std::vector<std::string> arguments = {"web-url", "--camera", c.asked, "--seconds", "4"};
    if (c.follow) arguments.push_back("--follow-moved");
    const auto run = cli(arguments);
    if (c.follow) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, std::string("http://") + kNow + ":80/\n");
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "");
    const auto start = run.err.find("Error: ");
    ASSERT_NE(start, std::string::npos) << run.err;
    const auto line = run.err.substr(start, run.err.find('\n', start) - start);
    EXPECT_NE(line.find(std::string("first seen at ") + kFirstSeen), std::string::npos) << run.err;
    EXPECT_NE(line.find(std::string("now answers from ") + kNow), std::string::npos) << run.err;
    EXPECT_NE(line.find("--follow-moved"), std::string::npos) << run.err;
  }
}

TEST_F(MovedAndOutputLab, OutputNeverGoesThroughANameLeftBesideTheFile) {
  const fs::path output = dir.path() / "site.json";
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me\n";
  // the names a writer with a fixed temporary name would use, each a link to the victim
  for (const char* suffix : {".part", ".tmp", "~", ".new"}) fs::create_symlink(victim, output.string() + suffix);
  const auto run = cli({"discover", "--seconds", "1", "--json", "--output", output.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::read_file(victim), "keep me\n");
  EXPECT_EQ(nlohmann::json::parse(test::read_file(output)), nlohmann::json::array());
  EXPECT_FALSE(fs::is_symlink(output));
  // nothing of the write is left behind
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".site.json", 0), std::string::npos) << entry.path();

  // a link planted as the output itself is replaced, not written through
  fs::remove(output);
  fs::create_symlink(victim, output);
  const auto again = cli({"discover", "--seconds", "1", "--csv", "--output", output.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(test::read_file(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(output));
}

}  // namespace
}  // namespace brenvik::cli
