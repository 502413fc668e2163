// The command line at the Device table's limit of 256 cameras and with names the settings datagram
// can't hold: check, discover, set, auto-assign and a verified update.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/lab.h"
#include "support/simulator_events.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;

class FullTableLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
  }
  void start(std::vector<std::string> simulator_arguments) {
    simulator.reset();  // the addresses of the last one go first
    simulator = std::make_unique<test::CameraSimulator>(lab, std::move(simulator_arguments));
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  void start_with_cameras(const std::string& cameras) {
    std::ofstream(dir.path() / "cameras.json") << cameras;
    start({"--cameras", (dir.path() / "cameras.json").string(), "--restart-ms", "1500"});
  }
  test::ProgramRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 120000);
  }
  nlohmann::json discover_json() {
    const auto run = cli({"discover", "--seconds", "3", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

// Below, at and past the limit: every listed camera keeps answering (none silent), and what the
// list can't hold is told once, in check and on stderr.
TEST_F(FullTableLab, CheckAt255And256IsCleanAndThe257thIsTold) {
  struct Case {
    int cameras;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {255, 0, ""},
      {256, 0, ""},
      {257, 1, "table_full: 1 camera answers that the list can't hold\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameras);
    start({"--count", std::to_string(c.cameras)});
    // five cycles of 600 ms without an answer would make a camera silent: 8 s is plenty of them
    const auto check = cli({"check", "--seconds", "8", "--search-cycle-ms", "600", "--expect",
                            std::to_string(std::min(c.cameras, 256))});
    EXPECT_EQ(check.status, c.status) << check.out.substr(0, 2000) << check.err;
    EXPECT_EQ(check.out, c.out) << check.out.substr(0, 2000);
    EXPECT_EQ(check.err.find("list can't hold"), std::string::npos) << "told twice: " << check.err;
  }
  // the last simulator still runs 257 cameras
  const auto run = cli({"discover", "--seconds", "3", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("1 camera answers that the list can't hold"), std::string::npos) << run.err;
  const auto list = nlohmann::json::parse(run.out);
  ASSERT_EQ(list.size(), 256u);
  for (const auto& camera : list) EXPECT_EQ(camera["table_full"], 1);
}

// A camera command names its cameras instead of listing them: past the list's 256 too, each one
// given is asked, in the given order.
TEST_F(FullTableLab, DhcpAsksEveryOneOf257GivenCameras) {
  start({"--count", "257"});
  std::vector<std::string> arguments = {"dhcp", "off"};
  std::vector<std::string> addresses;
  std::string expected;
  for (int i = 0; i < 257; ++i) {
    addresses.push_back("10.77." + std::to_string(1 + i / 254) + "." + std::to_string(1 + i % 254));
    arguments.insert(arguments.end(), {"--camera", addresses.back()});
    expected += addresses.back() + " 0\n";
  }
  const auto run = cli(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  std::vector<std::string> arrived;
  for (const auto& request : test::simulator_events(*simulator, "http_request")) arrived.push_back(request["to"]);
  EXPECT_EQ(arrived, addresses);
}

TEST_F(FullTableLab, SetAndAutoAssignAreConfirmedWith256Listed) {
  start({"--count", "256"});
  const auto list = discover_json();
  ASSERT_EQ(list.size(), 256u);
  const std::string mac = list[199]["mac"];
  const auto set = cli({"set", "--mac", mac, "--ip", "10.77.3.1", "--no-probe"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, mac + " 10.77.3.1\n") << set.err;

  const std::string device = list[9]["ip"];
  const std::string device_mac = list[9]["mac"];
  const auto assign = cli({"auto-assign", "--device", device, "--start", "10.77.3.10", "--no-probe"});
  EXPECT_EQ(assign.status, 0) << assign.err;
  EXPECT_NE(assign.out.find(device_mac + " 10.77.3.10\n"), std::string::npos) << assign.out.substr(0, 2000);
  EXPECT_EQ(assign.err.find("Set IP fail!"), std::string::npos) << assign.err;
}

TEST_F(FullTableLab, AVerifiedUpdateHearsItsCameraBackWhileTheTableIsFull) {
  std::string cameras = R"({"cameras": [)";
  for (int i = 0; i < 257; ++i) {
    char camera[160];
    // no zero byte in a MAC: it would end the reply's text for the parser
    std::snprintf(camera, sizeof camera, R"(%s{"ip": "10.77.%d.%d", "mac": "02:a1:b2:c3:%02x:%02x", "firmware": "V1"})",
                  i ? "," : "", 1 + i / 254, 1 + i % 254, 1 + i / 200, 1 + i % 200);
    cameras += camera;
  }
  cameras += "]}";
  start_with_cameras(cameras);
  fs::create_directories(dir.path() / "work");
  const fs::path image = dir.path() / "V2.0.bin";
  std::ofstream(image, std::ios::binary) << std::string(20000, 'b');
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path() / "work");  // the report's folder
  const auto run = cli({"update", "--pass-pause-ms", "50", "--flash-wait-s", "0", "--camera", "10.77.1.5", "--bin",
                        image.string(), "--reboot", "--verify", "--verify-timeout-s", "15", "--verify-settle-ms", "1000"});
  fs::current_path(previous);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("1 camera answers that the list can't hold"), std::string::npos) << run.err;
}

// A name longer than the datagram's 31 characters is listed whole and never sent cut.
TEST_F(FullTableLab, AFortyCharacterHostNameIsListedWholeAndSetNeverSendsItCut) {
  const std::string name = "warehouse-loading-dock-east-0017-north-x";  // 40
  ASSERT_EQ(name.size(), 40u);
  start_with_cameras(R"({"cameras": [{"ip": "10.77.1.40", "mac": "02:a1:b2:c3:d4:40", "host_name": ")" + name +
                     R"("}]})");
  const auto list = discover_json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["host_name"], name);
  const auto table = cli({"discover", "--seconds", "3"});
  EXPECT_NE(table.out.find(" " + name + " "), std::string::npos) << table.out;

  const auto refused = cli({"set", "--mac", "02a1b2-c3d440", "--ip", "10.77.1.41", "--no-probe"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("--host-name"), std::string::npos) << refused.err;
  const auto too_long = cli({"set", "--mac", "02a1b2-c3d440", "--ip", "10.77.1.41", "--no-probe", "--host-name", name});
  EXPECT_EQ(too_long.status, 2) << too_long.err;
  EXPECT_TRUE(test::simulator_events(*simulator, "settings").empty()) << "a settings datagram went out";

  const auto renamed = cli({"set", "--mac", "02a1b2-c3d440", "--ip", "10.77.1.41", "--no-probe", "--host-name", "dock-east-17"});
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  const auto settings = test::simulator_events(*simulator, "settings");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.front()["applied"]["host_name"], "dock-east-17") << settings.front().dump();
}

}  // namespace
}  // namespace brenvik::cli
