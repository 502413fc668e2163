// What is wrong on the segment, from the command line: warnings in discover's list, check's exit
// status, and the list saved as CSV.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "net/neighbour_probe.h"
#include "support/lab.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;

using CliRun = test::ProgramRun;

// Fixture for the fleet tests, where each test starts its own simulator through start() or
// start_with_cameras() before calling cli(). cli() passes the t.ini path that start() writes, and
// the cameras must already be answering.
class FleetLab : public ::testing::Test {
 protected:
  // An ASSERT here returns only from start(), so a test that calls it outside the lab goes on
  // running without a simulator. The ini is written before the simulator comes up, and the test
  // then fails unless the simulator reports ready, printing its log.
  void start(std::vector<std::string> simulator_arguments) {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    // This is the file handed to the program as --tftp-ini: a [LISTEN-ON] section holding the lab
    // PC's address with port 6969.
    std::ofstream(dir.path() / "t.ini") << "[LISTEN-ON]\n" << lab.pc_address << ":6969\n";
    simulator = std::make_unique<test::CameraSimulator>(lab, std::move(simulator_arguments));
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  // The camera list is written as JSON into the temporary folder, and the simulator is started
  // with that path after --cameras.
  void start_with_cameras(const std::string& cameras) {
    std::ofstream(dir.path() / "cameras.json") << cameras;
    start({"--cameras", (dir.path() / "cameras.json").string()});
  }

  // Every run starts with the same prefix: the program, a data folder inside the temporary folder,
  // and the ini from start(). The test's own arguments come after it, and the program runs from
  // the temporary folder with 60000 as its limit.
  CliRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "--tftp-ini",
                                     (dir.path() / "t.ini").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 60000);
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

// Warning codes are gathered into a set, so their order and any repeats don't matter. A camera
// with an empty warnings array gives an empty set, which is how the clean camera is told apart.
std::set<std::string> codes_of(const nlohmann::json& camera) {
  std::set<std::string> codes;
  for (const auto& warning : camera["warnings"]) codes.insert(warning["code"].get<std::string>());
  return codes;
}

TEST_F(FleetLab, TwoCamerasOnOneAddressAndOneOutsideTheSubnetAreNamedAndCheckFails) {
  start_with_cameras(R"({"cameras": [
    {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:01", "host_name": "east"},
    {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:02", "host_name": "west"},
    {"ip": "192.168.0.100", "mac": "02:a1:b2:c3:d4:03", "host_name": "factory"},
    {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:04", "host_name": "north"}]})");
  const auto run = cli({"discover", "--seconds", "3", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto list = nlohmann::json::parse(run.out);
  ASSERT_EQ(list.size(), 4u) << run.out;
  // Rows are keyed by host_name, so the four names given above must stay different or one row
  // would overwrite another.
  std::map<std::string, std::set<std::string>> by_host;
  for (const auto& camera : list) {
    by_host[camera["host_name"]] = codes_of(camera);
    EXPECT_FALSE(camera["last_seen"].get<std::string>().empty());
  }
  EXPECT_EQ(by_host["east"], std::set<std::string>{"duplicate_ip"});
  EXPECT_EQ(by_host["west"], std::set<std::string>{"duplicate_ip"});
  EXPECT_EQ(by_host["factory"], std::set<std::string>{"outside_subnet"});
  EXPECT_TRUE(by_host["north"].empty());

  const auto check = cli({"check", "--seconds", "3"});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  // Check prints each problem as "ip mac code: reason", with the MAC written as 02a1b2-c3d401
  // rather than the colon form the simulator was given.
  EXPECT_NE(check.out.find("10.77.1.20 02a1b2-c3d401 duplicate_ip: "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("192.168.0.100 02a1b2-c3d403 outside_subnet: "), std::string::npos) << check.out;
}

// There are eight simulated cameras: --expect 8 passes silently, and --expect 9 fails with the
// count message.
TEST_F(FleetLab, ACleanSegmentPassesUnlessFewerCamerasAnswerThanExpected) {
  start({"--count", "8"});
  const auto clean = cli({"check", "--seconds", "3", "--expect", "8"});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "");
  const auto missing = cli({"check", "--seconds", "3", "--expect", "9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("8 cameras answered, 9 expected"), std::string::npos) << missing.out;

  // When --output is given, stdout stays empty. The file must begin with the header row ending in
  // CRLF and hold 9 line ends in all, one for the header and one for each of the 8 cameras.
  const fs::path saved = dir.path() / "site.csv";
  const auto save = cli({"discover", "--seconds", "3", "--csv", "--output", saved.string()});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "");
  const std::string csv = read_file(saved);
  EXPECT_EQ(csv.rfind("item,ip,mac,port,http_port,dns1,dns2,mask,gateway,host_name,firmware,form,last_seen,warnings\r\n", 0), 0u);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9) << csv;
  EXPECT_NE(csv.find(",10.77.1.1,"), std::string::npos) << csv;

  // The folder "none" doesn't exist, so the write fails, and that must give exit status 1 and a
  // message on stderr.
  const auto unwritable = cli({"discover", "--seconds", "1", "--csv", "--output", (dir.path() / "none" / "x.csv").string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("could not write"), std::string::npos) << unwritable.err;
}

// "fading" stops answering after 4000 ms, and 5 × 300 ms = 1500 ms later it counts as silent, well
// inside the 8 s run. "steady" must not appear at all, and exactly one line is printed.
TEST_F(FleetLab, ACameraThatFallsSilentIsNamedSilentByCheck) {
  start_with_cameras(R"({"cameras": [
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30", "host_name": "steady"},
    {"ip": "10.77.1.31", "mac": "02:a1:b2:c3:d4:31", "host_name": "fading", "silent_after_ms": 4000}]})");
  // five cycles of 300 ms without an answer make a camera silent
  const auto check = cli({"check", "--seconds", "8", "--search-cycle-ms", "300"});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("10.77.1.31 02a1b2-c3d431 silent: "), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("10.77.1.30 "), std::string::npos) << check.out;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 1) << check.out;
}

TEST_F(FleetLab, AHostThatAnswersArpIsSeenAndAFreeAddressIsNot) {
  start({"--count", "1", "--plain-host", "10.77.9.10"});
  in_addr taken{}, free{}, adapter{};
  ASSERT_EQ(::inet_pton(AF_INET, "10.77.9.10", &taken), 1);
  ASSERT_EQ(::inet_pton(AF_INET, "10.77.9.11", &free), 1);
  ASSERT_EQ(::inet_pton(AF_INET, lab.pc_address.c_str(), &adapter), 1);
  EXPECT_TRUE(net::address_answers(taken, adapter, 1000));
  EXPECT_FALSE(net::address_answers(free, adapter, 1000));
  EXPECT_TRUE(net::address_answers(taken, std::nullopt, 1000));  // the entry is known now
}

}  // namespace
}  // namespace brenvik::cli
