// brenvik-cli update end to end in the lab: the files reach the simulated cameras, the report is
// written in the current folder and printed, and the exit status tells success from failure.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const char* kCameras = R"({"cameras": [
  {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20"},
  {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21", "refuse_firmware": ["old.bin"]},
  {"ip": "10.77.1.22", "mac": "02:a1:b2:c3:d4:22", "closed_ports": [80]}]})";

using CliRun = test::ProgramRun;

// Each test gets a fresh temp folder and one simulator of kCameras, started in SetUp and writing
// what the cameras receive under store().
class UpdateCliLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is only needed here to start the simulator, so it is not kept.
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    fs::create_directories(work());
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    // The simulator reads its cameras from this file, so it must be written before the simulator
    // starts.
    std::ofstream(dir.path() / "cameras.json") << kCameras;
    simulator = std::make_unique<test::CameraSimulator>(
        *environment, std::vector<std::string>{"--cameras", (dir.path() / "cameras.json").string(), "--store",
                                               store().string(), "--restart-ms", "300"});
    // A simulator that never gets ready stops the test here, with its log as the message.
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }

  fs::path work() const { return dir.path() / "work"; }
  fs::path store() const { return dir.path() / "store"; }
  // The file is written in binary mode so that the bytes the test compares are exactly the ones
  // given.
  fs::path make_file(const std::string& name, const std::string& content) const {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Runs the command in folder (the report's place), with short pauses.
  CliRun update(std::vector<std::string> arguments, const fs::path& folder) {
    // The test's arguments go after "update" and the short pauses, so they are all options of that
    // subcommand; a zero flash wait and 50 ms between passes keep each run short.
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "update",
                                     "--pass-pause-ms", "50", "--flash-wait-s", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // the report goes into the current folder of the program
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole test process, so it is set only for the run and
    // restored right after.
    fs::current_path(folder);
    CliRun run = test::run_program(argv, dir.path());
    fs::current_path(previous);
    return run;
  }

  // These are the simulator's logged events of one kind, read fresh on each call.
  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }

  // dir is declared before simulator, so it is destroyed after it, and the store outlives the
  // simulator that writes into it.
  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

// The configuration and the image must arrive byte for byte, the report must appear both in the
// file and on stdout, and both cameras must be restarted.
TEST_F(UpdateCliLab, FilesReachTheCamerasAndTheReportIsPrinted) {
  const std::string config = "brightness=40\n";
  std::string image;
  // The image uses varied bytes, including zero and values above 127: byte i is i*7 mod 251, so
  // byte 37 is 259 mod 251 = 8.
  for (int i = 0; i < 100000; ++i) image += static_cast<char>(i * 7 % 251);
  const auto run = update({"--camera", "10.77.1.20", "--camera", "10.77.1.21", "--cfg",
                           make_file("cam.cfg", config).string(), "--bin", make_file("new fw.bin", image).string(),
                           "--reboot"},
                          work());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string report =
      "IP: 10.77.1.20, upload succeeded, run reboot/reset\n"
      "IP: 10.77.1.21, upload succeeded, run reboot/reset\n";
  // The first output line is the path of the report file, and the rest is the report text.
  const auto line_end = run.out.find('\n');
  ASSERT_NE(line_end, std::string::npos) << run.out;
  const fs::path path = run.out.substr(0, line_end);
  EXPECT_EQ(path.parent_path(), work());
  // rfind with position 0 only matches at the start, so this checks that the file name begins with
  // FWUpload_.
  EXPECT_EQ(path.filename().string().rfind("FWUpload_", 0), 0u) << path;
  EXPECT_EQ(read_file(path), report);
  EXPECT_EQ(run.out.substr(line_end + 1), report);
  // The simulator stores each camera's files under its MAC, written as 02a1b2-c3d420 for
  // 02:a1:b2:c3:d4:20.
  for (const char* folder : {"02a1b2-c3d420", "02a1b2-c3d421"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(read_file(store() / folder / "uploads" / "cam.cfg"), config);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing 100000 bytes.
    EXPECT_TRUE(read_file(store() / folder / "uploads" / "new fw.bin") == image);
  }
  std::vector<std::string> checked;
  for (const auto& check : events("firmware_check")) checked.push_back(check["file"]);
  EXPECT_EQ(checked, (std::vector<std::string>{"new fw.bin", "new fw.bin"}));
  // Restarts can be logged after the program has exited, so they are polled for up to 2 s.
  ASSERT_TRUE(test::wait_until([&] { return events("restart").size() >= 2; }, std::chrono::seconds(2)));
  EXPECT_EQ(events("restart")[0]["cause"], "reboot");
}

// A camera that fails gives exit status 1, and bad arguments give 2.
TEST_F(UpdateCliLab, FailuresExitWithOneAndBadUsageWithTwo) {
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    const char* out;  // the report's text after the path line, or the whole output when no report
    const char* err;
  };
  const Case cases[] = {
      {"image refused by one camera",
       {"--camera", "10.77.1.20", "--camera", "10.77.1.21", "--bin", make_file("old.bin", "old").string()}, 1,
       "IP: 10.77.1.20, upload failed, Abort by firmware validation process\n"
       "IP: 10.77.1.21, upload failed, Invalid firmware\n",
       ""},
      {"web server not there", {"--camera", "10.77.1.22", "--cfg", config}, 1,
       "IP: 10.77.1.22, upload failed, CFG: Encounter network error\n", ""},
      {"file missing", {"--camera", "10.77.1.20", "--cfg", (dir.path() / "absent.cfg").string()}, 1,
       "IP: 10.77.1.20, upload failed, CFG: Failed to open file\n", ""},
      {"image name with &", {"--camera", "10.77.1.20", "--bin", make_file("a&b.bin", "b").string()}, 1, "",
       "Error: File name contains '&' character, not supported !"},
      {"not an address", {"--camera", "10.77.1", "--cfg", config}, 2, "", "not an IPv4 address"},
      {"no camera", {"--cfg", config}, 2, "", "--camera"},
  };
  // Each case's err is a substring to look for; an empty one matches any stderr, since find("")
  // returns 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = update(c.arguments, work());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // An empty expected report means the run must stop before any report is made, so stdout must
    // be empty.
    if (std::string(c.out).empty()) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    const auto line_end = run.out.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_TRUE(fs::exists(run.out.substr(0, line_end))) << run.out;
    EXPECT_EQ(run.out.substr(line_end + 1), c.out);
  }
  EXPECT_TRUE(events("upload").empty()) << "no case sent a file";
}

// The failure to create the report must come before any camera is contacted.
TEST_F(UpdateCliLab, ReportThatCannotBeWrittenStopsTheRunBeforeAnything) {
  // the command runs in a current folder that has been removed: no report can be created there
  std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "update",
                                   "--camera", "10.77.1.20"};
  const auto out = dir.path() / "out.txt";
  const auto err = dir.path() / "err.txt";
  const fs::path gone = dir.path() / "gone";
  const fs::path previous = fs::current_path();
  fs::create_directories(gone);
  fs::current_path(gone);
  // The folder is removed while it is still the current one, so the child starts in a folder that
  // no longer exists.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  test::ChildProcess child(argv, out, err);
  // The child has already taken the removed folder as its own, so the test's folder can be
  // restored at once.
  fs::current_path(previous);
  EXPECT_EQ(child.wait_for_exit(60000), 1);
  EXPECT_EQ(read_file(out), "") << "no run, no outcome";
  EXPECT_NE(read_file(err).find("Error: CreateFile Error: can't create ./FWUpload_"), std::string::npos) << read_file(err);
  EXPECT_NE(read_file(err).find(": No such file or directory\nNothing was sent."), std::string::npos) << read_file(err);
  EXPECT_TRUE(events("http_request").empty()) << "no camera was asked anything";
}

}  // namespace
}  // namespace brenvik::cli

namespace brenvik::cli {
namespace {

// The report text after the path line.
std::string report_of(const CliRun& run) {
  // Without a newline there is no report, so the result is empty.
  const auto line_end = run.out.find('\n');
  return line_end == std::string::npos ? std::string() : run.out.substr(line_end + 1);
}

// Giving the cameras in reverse order shows that the report is sorted by address, and that four
// workers on three cameras give the same text as one.
TEST_F(UpdateCliLab, ParallelRunReportsWhatTheSerialRunReports) {
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const std::string definition = make_file("cam.def", std::string(200000, 'd')).string();
  const std::vector<std::string> arguments = {"--camera", "10.77.1.22", "--camera", "10.77.1.21", "--camera",
                                              "10.77.1.20", "--cfg", config, "--def1", definition, "--reboot"};
  const auto serial = update(arguments, work());
  auto parallel_arguments = arguments;
  parallel_arguments.insert(parallel_arguments.end(), {"--parallel", "4"});
  // Both runs use the same store, so the 200000-byte definition file checked below is the last
  // copy written there.
  const auto parallel = update(parallel_arguments, work());
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
  EXPECT_EQ(report_of(serial),
            "IP: 10.77.1.20, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.21, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.22, upload failed, CFG: Encounter network error\n");
  EXPECT_EQ(report_of(parallel), report_of(serial));
  for (const char* folder : {"02a1b2-c3d420", "02a1b2-c3d421"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(read_file(store() / folder / "uploads" / "cam.def"), std::string(200000, 'd'));
  }
}

TEST_F(UpdateCliLab, FailureLimitLeavesTheRestNotAttempted) {
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const auto run = update({"--camera", "10.77.1.22", "--camera", "10.77.1.21", "--camera", "10.77.1.20", "--cfg",
                           config, "--max-failures", "1"},
                          work());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(report_of(run),
            "IP: 10.77.1.20, not attempted\n"
            "IP: 10.77.1.21, not attempted\n"
            "IP: 10.77.1.22, upload failed, CFG: Encounter network error\n");
  EXPECT_FALSE(fs::exists(store() / "02a1b2-c3d420" / "uploads" / "cam.cfg"));
  // The store is checked before this second run, because --parallel 17 is refused as a usage error
  // and nothing is sent.
  const auto bad = update({"--camera", "10.77.1.20", "--cfg", config, "--parallel", "17"}, work());
  EXPECT_EQ(bad.status, 2) << bad.err;
}

// With --json, each stdout line is one JSON object: state events for every line but the last, and
// a summary at the end.
TEST_F(UpdateCliLab, JsonEventsOfThreeCamerasOneFailingItsUpload) {
  const std::string config = make_file("cam.cfg", std::string(300000, 'c')).string();
  const auto run = update({"--camera", "10.77.1.20", "--camera", "10.77.1.22", "--camera", "10.77.1.21", "--cfg",
                           config, "--reboot", "--json", "--progress"},
                          work());
  EXPECT_EQ(run.status, 1) << run.err;
  std::map<std::string, std::vector<std::string>> states;
  std::vector<nlohmann::json> lines;
  std::istringstream stream(run.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(lines.empty()) << run.out;
  // The bound i + 1 < size leaves out the last line, which is the summary checked afterwards.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto& event = lines[i];
    ASSERT_EQ(event["event"], "state") << event.dump();
    std::string text = event["state"].get<std::string>();
    if (event.contains("file")) text += " " + event["file"].get<std::string>();
    if (event["state"] == "uploading") {
      // byte counts in between are a matter of timing; the first and the last are not
      if (event["sent"] != 0 && event["sent"] != event["total"]) continue;
      text += event["sent"] == 0 ? " start" : " whole";
    }
    if (event.contains("text")) text += " " + event["text"].get<std::string>();
    // Each event's text is filed under its camera's address, so the order is checked per camera
    // while cameras may interleave.
    states[event["camera"]].push_back(text);
  }
  // A good camera is queued twice: once for the upload pass and once more before its restart.
  const std::vector<std::string> good = {"queued", "uploading cfg start", "uploading cfg whole", "queued",
                                         "restarting", "done"};
  EXPECT_EQ(states["10.77.1.20"], good);
  EXPECT_EQ(states["10.77.1.21"], good);
  EXPECT_EQ(states["10.77.1.22"],
            (std::vector<std::string>{"queued", "uploading cfg start", "failed cfg Encounter network error"}));
  const auto& summary = lines.back();
  ASSERT_EQ(summary["event"], "summary") << summary.dump();
  ASSERT_EQ(summary["cameras"].size(), 3u);
  EXPECT_EQ(summary["cameras"][0]["camera"], "10.77.1.20");
  // As this run reports them, a result of 0 means an upload that succeeded, and 2 the cfg that hit
  // the network error.
  EXPECT_EQ(summary["cameras"][0]["files"]["cfg"]["result"], 0);
  EXPECT_EQ(summary["cameras"][2]["camera"], "10.77.1.22");
  EXPECT_EQ(summary["cameras"][2]["files"]["cfg"]["result"], 2);
  EXPECT_EQ(summary["cameras"][2]["text"], "Encounter network error");
  fs::path beside = summary["report"].get<std::string>();
  EXPECT_TRUE(fs::exists(beside));
  // The summary's JSON file has the report's name with a .json extension.
  beside.replace_extension(".json");
  const auto written = nlohmann::json::parse(read_file(beside), nullptr, false);
  ASSERT_FALSE(written.is_discarded()) << beside;
  EXPECT_EQ(written["cameras"], summary["cameras"]) << "the summary also stands beside the text report";
  // With --progress, state lines also appear on stderr as readable text.
  EXPECT_NE(run.err.find("10.77.1.22 failed cfg Encounter network error"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brenvik::cli
