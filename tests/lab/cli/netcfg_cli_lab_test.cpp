// brenvik-cli's network-settings commands end to end in the lab: set, auto-assign, web-url and
// factory-default against the camera simulator, judged by exit status, output and what the cameras saw.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/lab.h"
#include "support/simulator_events.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const char* kCameras = R"({"cameras": [
  {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "host_name": "gate-east", "mask": "255.255.0.0"},
  {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21", "form": 1, "http_port": 8080},
  {"ip": "10.77.1.22", "mac": "02:a1:b2:c3:d4:22", "closed_ports": [80]},
  {"ip": "10.77.1.100", "mac": "02:a1:b2:c3:d4:30"},
  {"ip": "10.77.1.100", "mac": "02:a1:b2:c3:d4:31", "form": 1},
  {"ip": "10.77.1.101", "mac": "02:a1:b2:c3:d4:32"},
  {"ip": "10.77.1.150", "mac": "02:a1:b2:c3:d4:40"},
  {"ip": "10.77.6.23", "mac": "02:a1:b2:c3:d4:50", "http_errors": {"dhcp": 500, "factory_default": 403}}]})";

using CliRun = test::ProgramRun;

// Each test gets a new simulator loaded with kCameras, and XDG_CONFIG_HOME is pointed into the
// temporary folder so the program reads its settings file only from there.
class NetcfgCliLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    std::ofstream(dir.path() / "cameras.json") << kCameras;
    simulator = std::make_unique<test::CameraSimulator>(
        lab, std::vector<std::string>{"--cameras", (dir.path() / "cameras.json").string(), "--restart-ms", "200"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }

  // This is the same prefix as in the other labs, without a TFTP ini, and the limit is raised to
  // 120000.
  CliRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 120000);
  }
  // Returns the simulator's logged events of one kind, in the order they were logged.
  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }

  test::LabEnvironment lab;
  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

// The settings event names the camera by its dashed MAC. The later web-url call shows port 80,
// which is the camera's own HTTP port kept because set wasn't given one.
TEST_F(NetcfgCliLab, SetMovesTheCameraAndPrintsItsNewAddress) {
  // an address nobody answers for: the lab's 10.77.1.x all answer ARP
  const auto run = cli({"set", "--mac", "02:a1:b2:c3:d4:20", "--ip", "10.77.2.60", "--host-name", "gate-west",
                        "--seconds", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "02a1b2-c3d420 10.77.2.60\n");
  const auto settings = events("settings");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.front()["mac"], "02a1b2-c3d420") << settings.front();
  // the values not given stay the camera's own
  const auto web = cli({"web-url", "--camera", "10.77.2.60", "--seconds", "2"});
  EXPECT_EQ(web.status, 0) << web.err;
  EXPECT_EQ(web.out, "http://10.77.2.60:80/\n");
}

// Failures at run time exit with 1, and bad arguments exit with 2 before anything is sent. In
// every case stdout stays empty and the reason goes to stderr.
TEST_F(NetcfgCliLab, SetFailuresExitWithTheirStatusAndReason) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* error;
  };
  const Case cases[] = {
      // the camera takes the mask, which no confirmation shows: "Set IP fail!" is a failure
      {{"set", "--mac", "02a1b2-c3d420", "--mask", "255.255.255.0", "--seconds", "2"}, 1, "Error: Set IP fail!"},
      {{"set", "--mac", "02a1b2-c3d4ff", "--ip", "10.77.1.61", "--seconds", "2"}, 1, "no camera with MAC"},
      {{"set", "--mac", "02a1b2", "--ip", "10.77.1.61"}, 2, "not a MAC address"},
      {{"set", "--mac", "02a1b2-c3d420", "--ip", "10.77.1.61", "--seconds", "0.5"}, 2, "delay before the first search"},
  };
  for (const auto& row : cases) {
    // Elements 2 and 3 are the MAC and the option after it, which is enough to tell the rows
    // apart.
    SCOPED_TRACE(row.arguments[2] + " " + row.arguments[3]);
    const auto run = cli(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(NetcfgCliLab, AutoAssignGivesFreeAddressesAndFailsForCamerasItCouldNotServe) {
  // the list alone decides here: every 10.77.1.x of the lab answers ARP
  auto run = cli({"auto-assign", "--device", "10.77.1.100", "--start", "10.77.1.101", "--seconds", "2", "--no-probe"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("02a1b2-c3d430 10.77.1.102\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("02a1b2-c3d431 10.77.1.103\n"), std::string::npos) << run.out;
  std::set<std::string> moved;
  for (const auto& change : events("settings")) moved.insert(change["mac"]);
  EXPECT_EQ(moved, (std::set<std::string>{"02a1b2-c3d430", "02a1b2-c3d431"}));

  struct Case {
    const char* start;
    const char* error;
  };
  // no free candidate; a candidate the camera refuses (it keeps its address: no confirmation)
  for (const Case c : {Case{"10.77.1.255", "No available IP !"}, Case{"224.0.0.1", "got no new address"}}) {
    SCOPED_TRACE(c.start);
    run = cli({"auto-assign", "--device", "10.77.1.150", "--start", c.start, "--seconds", "2", "--no-probe"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("02a1b2-c3d440 10.77.1.150\n"), std::string::npos) << run.out;
  }
  // Here only the delay is wrong: 0.9 s is refused with usage status 2, as 0.5 s was for set.
  run = cli({"auto-assign", "--device", "10.77.1.150", "--start", "10.77.1.151", "--seconds", "0.9"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("delay before the first search"), std::string::npos) << run.err;
}

TEST_F(NetcfgCliLab, SetToAListedCamerasAddressIsRefusedAndNothingIsSent) {
  for (const bool probe : {true, false}) {
    SCOPED_TRACE(probe ? "probe on" : "--no-probe");
    std::vector<std::string> arguments = {"set", "--mac", "02:a1:b2:c3:d4:20", "--ip", "10.77.1.21", "--seconds", "2"};
    if (!probe) arguments.push_back("--no-probe");
    const auto run = cli(arguments);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Error: IP address already used by 02a1b2-c3d421\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Checking that searches were logged shows that the empty settings log is real and not just a
  // log that never filled.
  EXPECT_FALSE(events("received").empty());  // the searches arrived: the log was live
  for (const auto& received : events("received")) EXPECT_NE(received["kind"], "settings") << received;
  EXPECT_TRUE(events("settings").empty());
}

// Rows give an address, an exit status, the expected stdout and an error fragment. An empty
// fragment always matches, because find("") returns 0.
TEST_F(NetcfgCliLab, WebUrlPrintsTheListedAddressAndPort) {
  struct Case {
    const char* camera;
    int status;
    const char* out;
    const char* error;
  };
  const Case cases[] = {{"10.77.1.21", 0, "http://10.77.1.21:8080/\n", ""},
                        {"10.77.1.99", 1, "", "no camera at 10.77.1.99"},
                        {"10.77.1", 2, "", "not an IPv4 address"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    const auto run = cli({"web-url", "--camera", c.camera, "--seconds", "2"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

// Each request must carry the same reset target and arrive in the order the --camera options were
// given, not in list order.
TEST_F(NetcfgCliLab, FactoryDefaultReachesTheCamerasInTheGivenOrder) {
  auto run = cli({"factory-default", "--camera", "10.77.1.21", "--camera", "10.77.1.20"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "10.77.1.21 0\n10.77.1.20 0\n");
  std::vector<std::string> arrived;
  for (const auto& request : events("http_request")) {
    EXPECT_EQ(request["target"], "/cgi-bin/reset.cgi?&RESETNAME=FactoryDefault");
    arrived.push_back(request["to"]);
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{"10.77.1.21", "10.77.1.20"}));
  EXPECT_EQ(events("factory_default").size(), 2u);

  // a camera without a web server: the others are still served, and the exit says so
  run = cli({"factory-default", "--camera", "10.77.1.22", "--camera", "10.77.1.100"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out.rfind("10.77.1.22 ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("10.77.1.100 0\n"), std::string::npos) << run.out;
  EXPECT_EQ(events("factory_default").size(), 3u);

  // A name that isn't an IPv4 address is rejected with status 2.
  run = cli({"factory-default", "--camera", "camera-one"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("not an IPv4 address"), std::string::npos) << run.err;
}

TEST_F(NetcfgCliLab, AnErrorPageIsAFailureAndTheNextCameraIsServed) {
  struct Case {
    std::vector<std::string> arguments;
    const char* event;  // what the camera that did it logs
  };
  const Case cases[] = {{{"dhcp", "on", "--camera", "10.77.6.23", "--camera", "10.77.1.20"}, "dhcp"},
                        {{"factory-default", "--camera", "10.77.6.23", "--camera", "10.77.1.21"}, "factory_default"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const auto run = cli(c.arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "10.77.6.23 8\n" + c.arguments.back() + " 0\n");
    const auto done = events(c.event);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0]["camera"], 7) << "the camera that answered with an error page did it all the same";
  }
  // Across both cases the simulator logged exactly the two configured errors, in order: 500 for
  // dhcp, then 403 for factory default.
  std::vector<int> statuses;
  for (const auto& line : events("http_error")) statuses.push_back(line["status"]);
  EXPECT_EQ(statuses, (std::vector<int>{500, 403}));
}

}  // namespace
}  // namespace brenvik::cli

namespace brenvik::cli {
namespace {

// Cameras beside plain hosts: addresses that answer ARP with no camera behind them.
class ProbeCliLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    std::ofstream(dir.path() / "cameras.json") << R"({"cameras": [
      {"ip": "10.77.3.100", "mac": "02:a1:b2:c3:d4:50"},
      {"ip": "10.77.4.100", "mac": "02:a1:b2:c3:d4:51"}]})";
    simulator = std::make_unique<test::CameraSimulator>(
        *environment, std::vector<std::string>{"--cameras", (dir.path() / "cameras.json").string(), "--plain-host",
                                               "10.77.3.101", "--plain-host", "10.77.4.101", "--plain-host", "10.77.5.10"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  test::ProgramRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 120000);
  }
  // Counts the datagrams the simulator received whose kind is "settings", so a refused set can be
  // shown to have sent nothing.
  std::size_t settings_received() const {
    std::size_t count = 0;
    for (const auto& received : test::simulator_events(*simulator, "received")) count += received["kind"] == "settings";
    return count;
  }

  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

TEST_F(ProbeCliLab, AutoAssignSkipsACandidateAHostAnswersForUnlessTheProbeIsOff) {
  auto run = cli({"auto-assign", "--device", "10.77.3.100", "--start", "10.77.3.101", "--seconds", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("02a1b2-c3d450 10.77.3.102\n"), std::string::npos) << run.out;
  run = cli({"auto-assign", "--device", "10.77.4.100", "--start", "10.77.4.101", "--seconds", "2", "--no-probe"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("02a1b2-c3d451 10.77.4.101\n"), std::string::npos) << run.out;
}

// The first set must be refused before any settings datagram is sent. After that, the settings
// file turns the probe off, so the same command succeeds.
TEST_F(ProbeCliLab, SetToAnAddressAHostAnswersForIsRefusedUnlessProbeFreeIsOff) {
  auto run = cli({"set", "--mac", "02a1b2-c3d450", "--ip", "10.77.5.10", "--seconds", "2"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Error: IP address already used by "), std::string::npos) << run.err;
  EXPECT_EQ(settings_received(), 0u);

  // [netcfg] probe_free = 0 in the program's settings: the list alone decides
  std::filesystem::create_directories(dir.path() / "config" / "brenvik");
  const auto file = dir.path() / "config" / "brenvik" / "brenvik.conf";
  std::ofstream(file) << "[netcfg]\nprobe_free = 0\n";
  // The settings file is left readable and writable by its owner only before the second run reads
  // it.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  run = cli({"set", "--mac", "02a1b2-c3d450", "--ip", "10.77.5.10", "--seconds", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "02a1b2-c3d450 10.77.5.10\n");
  EXPECT_GE(settings_received(), 1u);
}

}  // namespace
}  // namespace brenvik::cli
