// brenvik-cli update's opt-in steps in the lab: cameras heard again after their restart
// (--verify), and a run killed halfway taken up again from its journal (--resume).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;

class UpdateVerifyResumeLab : public ::testing::Test {
 protected:
  void start(const std::string& cameras) {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    fs::create_directories(work());
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    std::ofstream(dir.path() / "cameras.json") << cameras;
    simulator = std::make_unique<test::CameraSimulator>(
        *environment, std::vector<std::string>{"--cameras", (dir.path() / "cameras.json").string(), "--store",
                                               (dir.path() / "store").string(), "--restart-ms", "1500"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }

  fs::path work() const { return dir.path() / "work"; }
  fs::path make_file(const std::string& name, const std::string& content) const {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::vector<std::string> command(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "update",
                                     "--pass-pause-ms", "50", "--flash-wait-s", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // Runs the command with the work folder (the report's place) as its current folder.
  test::ProgramRun update(std::vector<std::string> arguments) {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ProgramRun run = test::run_program(command(std::move(arguments)), dir.path());
    fs::current_path(previous);
    return run;
  }
  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }

  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

std::string report_of(const test::ProgramRun& run) {
  const auto line_end = run.out.find('\n');
  return line_end == std::string::npos ? std::string() : run.out.substr(line_end + 1);
}

TEST_F(UpdateVerifyResumeLab, VerifyTellsNewFirmwareFromUnchangedAndFromSilent) {
  start(R"({"cameras": [
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30", "firmware": "V1"},
    {"ip": "10.77.1.31", "mac": "02:a1:b2:c3:d4:31", "firmware": "V1", "firmware_after": "V1"},
    {"ip": "10.77.1.32", "mac": "02:a1:b2:c3:d4:32", "firmware": "V1", "never_returns": true}]})");
  const auto run = update({"--camera", "10.77.1.32", "--camera", "10.77.1.31", "--camera", "10.77.1.30", "--bin",
                           make_file("V2.0.bin", std::string(50000, 'b')).string(), "--reboot", "--verify",
                           "--verify-timeout-s", "8", "--verify-settle-ms", "1000", "--json"});
  EXPECT_EQ(run.status, 1) << "two cameras did not come back with the new firmware\n" << run.err;
  std::vector<nlohmann::json> lines;
  std::istringstream stream(run.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<std::string>> ends;  // the states from the restart on
  for (const auto& event : lines) {
    if (event["event"] != "state") continue;
    const std::string state = event["state"];
    auto& seen = ends[event["camera"]];
    if (state == "restarting" || !seen.empty())
      seen.push_back(state + (event.contains("verification") ? " " + event["verification"].get<std::string>() : ""));
  }
  EXPECT_EQ(ends["10.77.1.30"], (std::vector<std::string>{"restarting", "verifying", "done verified"}));
  EXPECT_EQ(ends["10.77.1.31"], (std::vector<std::string>{"restarting", "verifying", "done unchanged"}));
  EXPECT_EQ(ends["10.77.1.32"], (std::vector<std::string>{"restarting", "verifying", "done not_seen"}));

  const auto& summary = lines.back();
  ASSERT_EQ(summary["event"], "summary") << summary.dump();
  const fs::path report = summary["report"].get<std::string>();
  EXPECT_EQ(read_file(report),
            "IP: 10.77.1.30, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.31, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.32, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.30, verified, firmware V1 -> V2.0\n"
            "IP: 10.77.1.31, back, firmware unchanged V1\n"
            "IP: 10.77.1.32, not seen again\n");
  ASSERT_EQ(summary["cameras"].size(), 3u);
  EXPECT_EQ(summary["cameras"][0]["verification"],
            (nlohmann::json{{"outcome", "verified"}, {"before", "V1"}, {"after", "V2.0"}}));
  EXPECT_EQ(summary["cameras"][1]["verification"]["outcome"], "unchanged");
  EXPECT_EQ(summary["cameras"][2]["verification"]["outcome"], "not_seen");
  EXPECT_EQ(summary["cameras"][2]["mac"], "02a1b2-c3d432");

  const auto usage = update({"--camera", "10.77.1.30", "--cfg", make_file("a.cfg", "x").string(), "--verify"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--verify needs --reset or --reboot"), std::string::npos) << usage.err;
}

TEST_F(UpdateVerifyResumeLab, ResumeAfterAKillSendsEachFileOnceAndFindsAMovedCameraByMac) {
  std::string cameras = R"({"cameras": [)";
  for (int i = 0; i < 4; ++i)
    cameras += std::string(i ? "," : "") + R"({"ip": "10.77.1.4)" + std::to_string(i) + R"(", "mac": "02:a1:b2:c3:d4:4)" +
               std::to_string(i) + R"(", "upload_rate_bytes_per_s": 1500000})";
  start(cameras + "]}");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const std::string definition = make_file("cam.def", std::string(20000, 'd')).string();
  const std::string image = make_file("fw.bin", std::string(6000000, 'b')).string();
  std::vector<std::string> arguments = {"--cfg", config, "--def1", definition, "--bin", image, "--reboot",
                                        "--discover-seconds", "2"};
  for (int i = 0; i < 4; ++i) arguments.insert(arguments.end(), {"--camera", "10.77.1.4" + std::to_string(i)});

  // killed in the middle of the second camera's image, well before its last byte has left: the
  // first camera has all three files, the others two. (A kill after the last byte has left but
  // before the camera's answer can't be told from one before it: such a file is sent again.)
  {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ChildProcess child(command(arguments), dir.path() / "killed.out", dir.path() / "killed.err");
    fs::current_path(previous);
    ASSERT_TRUE(test::wait_until([&] { return events("upload").size() >= 9; }, std::chrono::seconds(60)))
        << read_file(dir.path() / "killed.err");
    // early in the next image's four-second body, with room for a slow poll on a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait_for_exit(5000), 128 + SIGKILL);
  }
  fs::path journal;
  for (const auto& entry : fs::directory_iterator(work()))
    if (entry.path().extension() == ".journal") journal = entry.path();
  ASSERT_FALSE(journal.empty()) << "the killed run's journal stays beside its reports";
  EXPECT_EQ(events("upload").size(), 9u);

  // the first camera moves before the run goes on (the lab answers for every 10.77.1.x: no probe)
  const fs::path previous = fs::current_path();
  fs::current_path(work());
  const auto moved = test::run_program({BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "set", "--mac",
                                        "02a1b2-c3d440", "--ip", "10.77.1.90", "--seconds", "2", "--no-probe"},
                                       dir.path());
  fs::current_path(previous);
  ASSERT_EQ(moved.status, 0) << moved.err;

  const auto resumed = update({"--resume", journal.string(), "--progress"});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(report_of(resumed),
            "IP: 10.77.1.41, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.42, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.43, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.90, upload succeeded, run reboot/reset\n");
  EXPECT_NE(resumed.err.find("journal " + journal.string()), std::string::npos) << resumed.err;

  // every camera took every file, none any file twice
  std::map<std::string, std::multiset<std::string>> taken;
  for (const auto& upload : events("upload")) taken[upload["mac"]].insert(upload["name"].get<std::string>());
  ASSERT_EQ(taken.size(), 4u);
  for (const auto& [mac, names] : taken) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(names, (std::multiset<std::string>{"cam.cfg", "cam.def", "fw.bin"}));
  }
  ASSERT_TRUE(test::wait_until([&] { return events("restart").size() >= 4; }, std::chrono::seconds(5)));
  std::set<std::string> restarted;
  for (const auto& restart : events("restart")) restarted.insert(restart["mac"].get<std::string>());
  EXPECT_EQ(restarted.size(), 4u);

  // the journal now says every pair is done: nothing is sent again
  const auto again = update({"--resume", journal.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("Every camera of the journal took every file"), std::string::npos) << again.err;
  EXPECT_EQ(events("upload").size(), 12u);

  std::ofstream(dir.path() / "bad.journal") << "{\"journal\":\"brenvik-update\",\"version\":7}\n";
  const auto bad = update({"--resume", (dir.path() / "bad.journal").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.journal: line 1: version must be 1"), std::string::npos) << bad.err;
  const auto both = update({"--resume", journal.string(), "--camera", "10.77.1.40"});
  EXPECT_EQ(both.status, 2) << both.err;
}

}  // namespace
}  // namespace brenvik::cli
