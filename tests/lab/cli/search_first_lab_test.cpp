// brenvik-cli update searches the segment before it sends anything: cameras sharing an address are
// left out, the journal knows each camera by MAC, a signal ends the search at once, and a resume
// follows no MAC that two hosts show.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::read_file;

class SearchFirstLab : public ::testing::Test {
 protected:
  void SetUp() override {
    environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    fs::create_directories(work());
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  }
  // A simulator of its own name (its log and store), for the cameras given as JSON.
  std::unique_ptr<test::CameraSimulator> simulate(const std::string& name, const std::string& cameras) const {
    const fs::path file = dir.path() / (name + ".json");
    std::ofstream(file) << R"({"cameras": )" << cameras << "}";
    auto simulator = std::make_unique<test::CameraSimulator>(
        *environment, std::vector<std::string>{"--cameras", file.string(), "--store", (dir.path() / name).string(),
                                               "--restart-ms", "300"});
    EXPECT_TRUE(simulator->ready()) << simulator->log_text();
    return simulator;
  }
  fs::path work() const { return dir.path() / "work"; }
  std::string make_file(const std::string& name, const std::string& content) const {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::vector<std::string> command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "update",
                                     "--flash-wait-s", "0", "--pass-pause-ms", "50"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // Runs the command to its end in the work folder (the report's place).
  test::ProgramRun update(const std::vector<std::string>& arguments) {
    const test::InFolder in(work());
    return test::run_program(command(arguments), dir.path());
  }
  // The command started in the work folder, its output in name.out and name.err.
  test::ChildProcess start_update(const std::vector<std::string>& arguments, const std::string& name) {
    const test::InFolder in(work());
    return test::ChildProcess(command(arguments), dir.path() / (name + ".out"), dir.path() / (name + ".err"));
  }
  std::vector<fs::path> journals() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(work()))
      if (entry.path().extension() == ".journal") found.push_back(entry.path());
    return found;
  }
  // The cameras of a journal's first line, as "ip mac".
  std::vector<std::string> journal_cameras(const fs::path& journal) const {
    const std::string text = read_file(journal);
    const auto header = nlohmann::json::parse(text.substr(0, text.find('\n')));
    std::vector<std::string> cameras;
    for (const auto& camera : header["cameras"])
      cameras.push_back(camera["ip"].get<std::string>() + " " + camera["mac"].get<std::string>());
    return cameras;
  }
  // How many searches the simulator heard.
  static std::size_t searches_heard(const test::CameraSimulator& simulator) {
    std::size_t count = 0;
    for (const auto& received : test::simulator_events(simulator, "received")) count += received["kind"] == "search";
    return count;
  }
  // The MACs of the cameras that received an upload, in order.
  static std::vector<std::string> uploaded_to(const test::CameraSimulator& simulator) {
    std::vector<std::string> cameras;
    for (const auto& upload : test::simulator_events(simulator, "upload")) cameras.push_back(upload["mac"]);
    return cameras;
  }
  // The addresses the image check was asked at, as the simulator logs them (once answered).
  static std::vector<std::string> checked_at(const test::CameraSimulator& simulator) {
    std::vector<std::string> cameras;
    for (const auto& request : test::simulator_events(simulator, "http_request"))
      if (request["target"].get<std::string>().find("checkfirmwareidset") != std::string::npos)
        cameras.push_back(request["to"]);
    return cameras;
  }

  std::optional<test::LabEnvironment> environment;
  test::TempDir dir;
};

std::string report_of(const test::ProgramRun& run) {
  const auto line_end = run.out.find('\n');
  return line_end == std::string::npos ? std::string() : run.out.substr(line_end + 1);
}

TEST_F(SearchFirstLab, CamerasSharingAnAddressAreLeftOutAndTheJournalKnowsTheMacs) {
  const auto cameras = simulate("cameras", R"([
    {"ip": "10.77.1.80", "mac": "02:a1:b2:c3:d4:8a"},
    {"ip": "10.77.1.80", "mac": "02:a1:b2:c3:d4:8b"},
    {"ip": "10.77.1.81", "mac": "02:a1:b2:c3:d4:81"}])");
  const auto run = update({"--camera", "10.77.1.80", "--camera", "10.77.1.81", "--cfg", make_file("cam.cfg", "a=1\n"),
                           "--reboot"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string report = report_of(run);
  for (const char* line : {"IP: 10.77.1.80, left out, another camera of the run has this address (02a1b2-c3d48b)\n",
                           "IP: 10.77.1.80, left out, another camera of the run has this address (02a1b2-c3d48a)\n",
                           "IP: 10.77.1.81, upload succeeded, run reboot/reset\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  EXPECT_EQ(uploaded_to(*cameras), (std::vector<std::string>{"02a1b2-c3d481"}));
  ASSERT_EQ(journals().size(), 1u);
  EXPECT_EQ(journal_cameras(journals()[0]), (std::vector<std::string>{"10.77.1.81 02a1b2-c3d481"}));
}

// --no-search takes the addresses on trust; its journal has no MACs, and a resume goes on at the
// journal's addresses without being told to.
TEST_F(SearchFirstLab, AResumeOfARunWithoutSearchWorksOnTheJournalsAddresses) {
  const auto cameras = simulate("cameras", R"([
    {"ip": "10.77.1.82", "mac": "02:a1:b2:c3:d4:82", "closed_ports": [80]},
    {"ip": "10.77.1.83", "mac": "02:a1:b2:c3:d4:83"}])");
  const std::string config = make_file("cam.cfg", "b=2\n");
  const auto first = update({"--no-search", "--camera", "10.77.1.82", "--camera", "10.77.1.83", "--cfg", config,
                             "--parallel", "1", "--max-failures", "1"});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_EQ(report_of(first),
            "IP: 10.77.1.82, upload failed, CFG: Encounter network error\nIP: 10.77.1.83, not attempted\n");
  EXPECT_EQ(searches_heard(*cameras), 0u) << "nothing searched";
  ASSERT_EQ(journals().size(), 1u);
  const fs::path journal = journals()[0];
  EXPECT_EQ(journal_cameras(journal), (std::vector<std::string>{"10.77.1.82 ", "10.77.1.83 "}));

  const auto resumed = update({"--resume", journal.string()});
  EXPECT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_EQ(report_of(resumed),
            "IP: 10.77.1.82, upload failed, CFG: Encounter network error\n"
            "IP: 10.77.1.83, upload succeeded, run reboot/reset\n");
  EXPECT_EQ(uploaded_to(*cameras), (std::vector<std::string>{"02a1b2-c3d483"}));
}

TEST_F(SearchFirstLab, ASignalEndsTheSearchBeforeTheRunAtOnce) {
  const auto cameras = simulate("cameras", R"([{"ip": "10.77.1.84", "mac": "02:a1:b2:c3:d4:84"}])");
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const std::size_t searches = searches_heard(*cameras);
    auto child = start_update({"--camera", "10.77.1.84", "--discover-seconds", "30", "--cfg", make_file("c.cfg", "c=3\n")},
                              "signal");
    // the search is under way once the camera has heard it
    ASSERT_TRUE(test::wait_until([&] { return searches_heard(*cameras) > searches; }, std::chrono::seconds(10)));
    const auto signalled = std::chrono::steady_clock::now();
    child.signal(signal_number);
    const auto status = child.wait_for_exit(15000);
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(status, 128 + signal_number);
    EXPECT_LT(took.count(), 5000) << "a 30 s search, stopped";
  }
  EXPECT_TRUE(uploaded_to(*cameras).empty());
  EXPECT_TRUE(journals().empty()) << "nothing was sent";
}

// The second camera takes its time over the image check; the stop comes while it does.
TEST_F(SearchFirstLab, AStopDuringValidationLeavesTheCamerasNotAskedNotAttempted) {
  const auto cameras = simulate("cameras", R"([
    {"ip": "10.77.1.85", "mac": "02:a1:b2:c3:d4:85"},
    {"ip": "10.77.1.86", "mac": "02:a1:b2:c3:d4:86", "validation_delay_ms": 4000},
    {"ip": "10.77.1.87", "mac": "02:a1:b2:c3:d4:87"}])");
  auto child = start_update({"--camera", "10.77.1.85", "--camera", "10.77.1.86", "--camera", "10.77.1.87", "--bin",
                             make_file("fw.bin", "image"), "--reboot", "--parallel", "1", "--progress"},
                            "validation");
  // the first camera's answer is in once the second is being asked (one at a time); the
  // simulator logs a check before the answer reaches the program
  ASSERT_TRUE(test::wait_until(
      [&] { return read_file(dir.path() / "validation.err").find("10.77.1.86 validating") != std::string::npos; },
      std::chrono::seconds(15)));
  child.signal(SIGINT);
  ASSERT_EQ(child.wait_for_exit(15000), 130);
  const std::string out = read_file(dir.path() / "validation.out");
  for (const char* line : {"IP: 10.77.1.85, not attempted\n", "IP: 10.77.1.87, not attempted\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("Abort by firmware validation process"), std::string::npos) << out;
  // the third camera answers at once: a check of it would be logged before the run's end
  for (const auto& address : checked_at(*cameras)) EXPECT_NE(address, "10.77.1.87") << "asked after the stop";
  EXPECT_TRUE(uploaded_to(*cameras).empty());
  EXPECT_TRUE(test::simulator_events(*cameras, "restart").empty());
}

// The camera moved from the journal's address, and a second host shows its MAC from a third one:
// nothing tells which is the camera, so neither gets a file or a password.
TEST_F(SearchFirstLab, AMacShownFromTwoAddressesIsFollowedToNeither) {
  const auto camera = simulate("camera", R"([{"ip": "10.77.1.89", "mac": "02:a1:b2:c3:d4:88"}])");
  const auto claimer = simulate("claimer", R"([{"ip": "10.77.1.90", "mac": "02:a1:b2:c3:d4:88"}])");
  const fs::path journal = work() / "FWUpload_20261216_000000.journal";
  std::ofstream(journal) << R"({"journal":"brenvik-update","version":1,"files":{"cfg":")" << make_file("d.cfg", "d=4\n")
                         << R"("},"restart":"none","cameras":[{"ip":"10.77.1.88","mac":"02a1b2-c3d488","firmware":""}]})"
                         << "\n";
  fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
  const auto run = update({"--resume", journal.string(), "--follow-moved"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Error: camera 02a1b2-c3d488 answered from 10.77.1.89 and 10.77.1.90"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("followed to neither"), std::string::npos) << run.err;
  EXPECT_TRUE(test::simulator_events(*claimer, "http_request").empty()) << "nothing went to the claimer";
  EXPECT_TRUE(test::simulator_events(*camera, "http_request").empty());
}

}  // namespace
}  // namespace brenvik::cli
