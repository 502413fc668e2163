// brenvik-cli update with files and folders that can't be trusted to stay as they were: a file
// changed under the run or between a run and its resume, a report folder that is read-only, full,
// or fills up during the run, and a run killed before its summary. The simulator's log shows what
// each camera took.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Each test can replace the simulator, and stores_ picks which store folder a new simulator writes
// into.
class UpdateFilesLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is looked up again in simulate, so only its presence is checked here.
    ASSERT_TRUE(test::LabEnvironment::from_environment()) << "run inside scripts/lab";
    fs::create_directories(work());
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  }
  // A simulator of its own (and an empty store) for each case.
  void simulate(const std::string& cameras) {
    // The old simulator is destroyed before the new one is made, so two never run at once.
    simulator.reset();
    const fs::path file = dir.path() / "cameras.json";
    std::ofstream(file) << cameras;
    simulator = std::make_unique<test::CameraSimulator>(
        *test::LabEnvironment::from_environment(),
        std::vector<std::string>{"--cameras", file.string(), "--store", store().string(), "--restart-ms", "300"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  fs::path work() const { return dir.path() / "work"; }
  // Increasing stores_ before simulate gives the next simulator an empty store; leaving it as it
  // is keeps the previous one.
  fs::path store() const { return dir.path() / ("store" + std::to_string(stores_)); }
  fs::path make_file(const std::string& name, const std::string& content) const {
    const fs::path path = dir.path() / name;
    // make_file is also used to rewrite a file the test made earlier, replacing its whole content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // pause_ms sets the pause between passes; a long one leaves time to change a file between the
  // cfg pass and the image pass.
  std::vector<std::string> command(std::vector<std::string> arguments, const char* pause_ms = "50") const {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "update",
                                     "--pass-pause-ms", pause_ms, "--flash-wait-s", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // Runs argv with the work folder (the report's place) as its current folder.
  test::ProgramRun run(const std::vector<std::string>& argv) {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ProgramRun result = test::run_program(argv, dir.path());
    fs::current_path(previous);
    return result;
  }
  // The child starts in the work folder and keeps it after the test's folder is restored.
  test::ChildProcess start(const std::vector<std::string>& argv, const std::string& name) {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ChildProcess child(argv, dir.path() / (name + ".out"), dir.path() / (name + ".err"));
    fs::current_path(previous);
    return child;
  }
  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }
  // Requests of the cameras' web servers: validation, uploads, restarts.
  std::size_t camera_requests() const { return events("http_request").size() + events("http_dropped").size(); }
  // This gives the MACs of the cameras that took a whole file with that name, in upload order.
  std::vector<std::string> uploads_of(const std::string& name) const {
    std::vector<std::string> cameras;
    for (const auto& upload : events("upload"))
      if (upload["name"] == name) cameras.push_back(upload["mac"]);
    return cameras;
  }
  std::vector<fs::path> in_work(const std::string& extension) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(work()))
      if (entry.path().extension() == extension) found.push_back(entry.path());
    return found;
  }

  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
  int stores_ = 0;
};

std::string report_of(const test::ProgramRun& run) {
  const auto line_end = run.out.find('\n');
  // Unlike the other report helpers, this one returns the whole output when there is no newline.
  return line_end == std::string::npos ? run.out : run.out.substr(line_end + 1);
}

const char* kTwoCameras = R"({"cameras": [
  {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20"},
  {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21"}]})";

// The image must be read again before it is sent; any change since the start fails every camera's
// image upload, and no camera is restarted.
TEST_F(UpdateFilesLab, ImageChangedAfterStartReachesNoCameraAndRestartsNone) {
  const std::string image(300000, 'b');
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"replaced by a rename",
       [&](const fs::path& path) {
         std::ofstream(path.string() + ".new", std::ios::binary) << std::string(300000, 'c');
         fs::rename(path.string() + ".new", path);
       }},
      {"truncated", [](const fs::path& path) { fs::resize_file(path, 1000); }},
      {"overwritten in place", [](const fs::path& path) {
         // Opening with ios::in as well keeps the file from being truncated, so it keeps its size
         // and inode and only its bytes change.
         std::ofstream(path, std::ios::binary | std::ios::in) << std::string(300000, 'c');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++stores_;
    // A new store and simulator for each case keep the events of one case from counting in the
    // next.
    simulate(kTwoCameras);
    // The image is written again in each case, because the previous case changed it.
    const fs::path bin = make_file("fw.bin", image);
    const fs::path cfg = make_file("cam.cfg", "x=1\n");
    // the image changes in the pause after the configuration pass
    auto child = start(command({"--camera", "10.77.1.20", "--camera", "10.77.1.21", "--cfg", cfg.string(), "--bin",
                                bin.string(), "--reboot"},
                               "4000"),
                       "changed");
    // Both cfg uploads are done once this holds, so the change falls in the 4000 ms pause before
    // the image pass.
    ASSERT_TRUE(test::wait_until([&] { return uploads_of("cam.cfg").size() == 2; }, std::chrono::seconds(30)));
    c.change(bin);
    EXPECT_EQ(child.wait_for_exit(60000), 1);
    EXPECT_EQ(read_file(dir.path() / "changed.out").substr(read_file(dir.path() / "changed.out").find('\n') + 1),
              "IP: 10.77.1.20, upload failed, BIN: the file changed since Start\n"
              "IP: 10.77.1.21, upload failed, BIN: the file changed since Start\n");
    EXPECT_TRUE(uploads_of("fw.bin").empty()) << "no camera took an image";
    // Only the two cfg uploads may complete their bodies; the image upload must not reach its end.
    EXPECT_TRUE(events("body_end").size() == 2) << "only the two configuration bodies ended";
    EXPECT_TRUE(events("restart").empty());
    EXPECT_FALSE(fs::exists(store() / "02a1b2-c3d420" / "uploads" / "fw.bin"));
  }
}

// At 3000000 bytes per second, the 12000000-byte image takes about 4 s to send, which leaves time
// to change its last byte mid-upload.
TEST_F(UpdateFilesLab, ImageWrittenDuringItsUploadIsCutShortOfAWholeBody) {
  // slow enough, and with buffers small enough, that most of the file is still to be read when it changes
  simulate(R"({"cameras": [{"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "upload_rate_bytes_per_s": 3000000,
                            "receive_buffer_bytes": 65536}]})");
  const fs::path bin = make_file("fw.bin", std::string(12000000, 'b'));
  auto child = start(command({"--camera", "10.77.1.20", "--bin", bin.string(), "--reboot"}), "during");
  // The first received body bytes show that the image upload has begun.
  ASSERT_TRUE(test::wait_until([&] { return !events("body_received").empty(); }, std::chrono::seconds(30)));
  {
    // the last byte, still to be read: what has gone already was the file of Start
    std::ofstream file(bin, std::ios::binary | std::ios::in);
    // Only the last byte changes, and the size stays the same, so the change can only be found by
    // reading the data.
    file.seekp(12000000 - 1);
    file << "c";
  }
  EXPECT_EQ(child.wait_for_exit(60000), 1);
  const std::string out = read_file(dir.path() / "during.out");
  EXPECT_EQ(out.substr(out.find('\n') + 1), "IP: 10.77.1.20, upload failed, BIN: the file changed since Start\n");
  // No upload event is logged, since the camera never got a whole body.
  EXPECT_TRUE(uploads_of("fw.bin").empty()) << "the camera got no whole form";
  EXPECT_TRUE(events("body_end").empty());
  EXPECT_TRUE(events("restart").empty());
}

// A resume must refuse a file whose bytes differ from the first run's, or that group or others may
// write, before it contacts any camera.
TEST_F(UpdateFilesLab, ResumeRefusesAFileThatChangedOrThatOthersMayWrite) {
  // the second camera's web server is away for the first run: it is left for the resume
  ++stores_;
  simulate(R"({"cameras": [{"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20"},
                           {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21", "closed_ports": [80]}]})");
  const fs::path cfg = make_file("cam.cfg", "x=1\n");
  ::chmod(cfg.c_str(), 0644);
  const auto first = run(command({"--camera", "10.77.1.20", "--camera", "10.77.1.21", "--cfg", cfg.string(),
                                  "--discover-seconds", "2"}));
  ASSERT_EQ(first.status, 1) << first.err;
  const auto journals = in_work(".journal");
  ASSERT_EQ(journals.size(), 1u);
  // The journal stores a SHA-256 of each file, which is what catches a change that keeps the size.
  EXPECT_NE(read_file(journals[0]).find("\"checks\":{\"cfg\":{\"sha256\":\""), std::string::npos);
  // The new simulator keeps stores_ as it was, so it writes to the first run's store, and its
  // fresh log only shows the resumes.
  simulate(kTwoCameras);  // it is back
  const std::vector<std::string> resume = {BRENVIK_CLI_PATH,   "--data-dir",          (dir.path() / "data").string(),
                                           "update",           "--resume",            journals[0].string(),
                                           "--pass-pause-ms",  "50"};
  struct Case {
    const char* label;
    std::function<void()> prepare;
    const char* refusal;
  };
  const Case cases[] = {
      {"other bytes of the same size", [&] { make_file("cam.cfg", "x=2\n"); },
       ": the file changed since the journal's run (size 4, now 4); nothing was sent"},
      {"the same bytes, but the group may write it",
       [&] {
         // Writing to an existing file keeps its mode, so the content is back to the original
         // before the group write bit is set.
         make_file("cam.cfg", "x=1\n");
         ::chmod(cfg.c_str(), 0664);
       },
       ": it is writable by group or others; nothing was sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare();
    const auto refused = run(resume);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("Error: CFG: " + cfg.string() + c.refusal), std::string::npos) << refused.err;
    EXPECT_EQ(camera_requests(), 0u) << "nothing went to any camera";
  }
  ::chmod(cfg.c_str(), 0644);
  const auto resumed = run(resume);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(uploads_of("cam.cfg"), (std::vector<std::string>{"02a1b2-c3d421"}));
}

// Runs the command in a folder on a small file system of its own (a private mount namespace),
// prepared as mode says; what the folder holds at the end is copied to copy_to.
test::ProgramRun run_on_small_disk(const std::vector<std::string>& argv, const std::string& mode,
                                   const fs::path& folder, const fs::path& copy_to, const fs::path& logs,
                                   const std::string& size = "64k") {
  fs::create_directories(folder);
  fs::create_directories(copy_to);
  // The shell script mounts a tmpfs of the given size on the folder and makes it read-only, or
  // fills it with dd until it has no space left. In fills-later mode it fills the disk once the
  // report has content, then copies what is left out before the private mount disappears.
  const char* script = R"sh(
set -e
folder=$1 mode=$2 copy_to=$3 size=$4; shift 4
mount -t tmpfs -o size=$size,mode=0700 brenvik-report "$folder"
cd "$folder"
fill() { dd if=/dev/zero of=fill bs=4k 2>/dev/null || true; }
case $mode in
  read-only) mount -o remount,ro "$folder" ;;
  full) fill ;;
esac
set +e
if [ "$mode" = fills-later ]; then
  "$@" & child=$!
  # once the report has its lines (the verify wait has begun), the disk fills up
  until [ -n "$(find . -name 'FWUpload_*.txt' -size +0c)" ] || ! kill -0 $child 2>/dev/null; do sleep 0.02; done
  fill
  wait $child; status=$?
else
  "$@"; status=$?
fi
cp -a . "$copy_to"/ 2>/dev/null
rm -f "$copy_to"/fill
exit $status
)sh";
  // The "sh" after the script becomes $0; the next four words fill folder, mode, copy_to and size,
  // and shift 4 leaves the command itself as "$@".
  std::vector<std::string> full = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                   folder.string(), mode, copy_to.string(), size};
  full.insert(full.end(), argv.begin(), argv.end());
  return test::run_program(full, logs);
}

TEST_F(UpdateFilesLab, ReportFolderReadOnlyOrFullStopsTheRunBeforeAnythingIsSent) {
  simulate(kTwoCameras);
  const fs::path cfg = make_file("cam.cfg", "x=1\n");
  const fs::path bin = make_file("fw.bin", std::string(1000, 'b'));
  struct Case {
    const char* mode;
    const char* reason;
  };
  // These are the system's error texts for a read-only file system and for a full disk, each
  // followed by the program's closing line.
  const Case cases[] = {{"read-only", ": Read-only file system\nNothing was sent."},
                        {"full", ": No space left on device\nNothing was sent."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path folder = dir.path() / (std::string("disk-") + c.mode);
    const auto result = run_on_small_disk(command({"--camera", "10.77.1.20", "--camera", "10.77.1.21", "--cfg",
                                                   cfg.string(), "--bin", bin.string(), "--reboot"}),
                                          c.mode, folder, dir.path() / (std::string("left-") + c.mode), dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("Error: CreateFile Error: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(folder.string() + "/FWUpload_"), std::string::npos) << "the path: " << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(camera_requests(), 0u) << "no camera was asked anything";
    // Everything left on the small disk was copied here, so an empty folder means no report or
    // journal was made.
    EXPECT_TRUE(fs::is_empty(dir.path() / (std::string("left-") + c.mode))) << "no journal or report left behind";
  }
}

// Lines already in the report must survive when the disk fills, and any summary that is written
// must be complete.
TEST_F(UpdateFilesLab, DiskThatFillsAfterTheReportKeepsEveryLine) {
  // enough cameras that the verification lines need more of the disk than the first lines left
  constexpr int kCameras = 100;
  std::string cameras = R"({"cameras": [)";
  std::vector<std::string> arguments;
  for (int i = 0; i < kCameras; ++i) {
    const std::string address = "10.77.1." + std::to_string(100 + i);
    char last[3];
    // The MAC's last byte is i in two hex digits, so 10 gives "0a"; a 3-byte buffer holds two
    // digits and the terminating NUL.
    std::snprintf(last, sizeof last, "%02x", i);
    cameras += std::string(i ? "," : "") + R"({"ip": ")" + address + R"(", "mac": "02:a1:b2:c3:d5:)" + last + "\"" +
               (i == 0 ? R"(, "never_returns": true)" : "") + "}";
    arguments.insert(arguments.end(), {"--camera", address});
  }
  simulate(cameras + "]}");
  const fs::path cfg = make_file("cam.cfg", "x=1\n");
  arguments.insert(arguments.end(), {"--cfg", cfg.string(), "--reboot", "--parallel", "16", "--verify",
                                     "--verify-timeout-s", "5", "--verify-settle-ms", "200"});
  const fs::path left = dir.path() / "left";
  const auto result = run_on_small_disk(command(arguments), "fills-later", dir.path() / "disk", left, dir.path(), "2m");
  EXPECT_EQ(result.status, 1) << "one camera never came back\n" << result.err;
  std::vector<fs::path> reports, summaries;
  for (const auto& entry : fs::directory_iterator(left)) {
    if (entry.path().extension() == ".txt") reports.push_back(entry.path());
    if (entry.path().extension() == ".json") summaries.push_back(entry.path());
  }
  ASSERT_EQ(reports.size(), 1u) << "the report is still there\n" << result.err;
  std::istringstream text(read_file(reports[0]));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // With 100 cameras there should be 200 lines: first each camera's upload line, then each one's
  // verification line.
  ASSERT_EQ(lines.size(), 2u * kCameras) << "a line per camera, then its verification line\n" << result.err;
  EXPECT_EQ(lines[0], "IP: 10.77.1.100, upload succeeded, run reboot/reset");
  // Index kCameras - 1 = 99 is address 100 + 99, so the upload lines run in address order.
  EXPECT_EQ(lines[kCameras - 1], "IP: 10.77.1.199, upload succeeded, run reboot/reset");
  // A summary may be missing, but any that is there must parse as JSON.
  for (const auto& summary : summaries)
    EXPECT_FALSE(nlohmann::json::parse(read_file(summary), nullptr, false).is_discarded()) << "a summary is whole";
}

// The report must keep the lines written before a SIGKILL, and the summary must appear complete or
// not at all.
TEST_F(UpdateFilesLab, KillLeavesTheReportsLinesAndNoEmptySummary) {
  simulate(R"({"cameras": [{"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "never_returns": true}]})");
  const fs::path cfg = make_file("cam.cfg", "x=1\n");
  // A 120 s verify timeout against a camera that never returns keeps the run waiting until it is
  // killed.
  auto child = start(command({"--camera", "10.77.1.20", "--cfg", cfg.string(), "--reboot", "--verify",
                              "--verify-timeout-s", "120"}),
                     "killed");
  // the verify wait: the report has its lines
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto reports = in_work(".txt");
        return !reports.empty() && fs::file_size(reports[0]) > 0;
      },
      std::chrono::seconds(60)))
      << read_file(dir.path() / "killed.err");
  child.signal(SIGKILL);
  // SIGKILL can't be caught, so the exit status is 128 + 9.
  EXPECT_EQ(child.wait_for_exit(5000), 128 + SIGKILL);
  EXPECT_EQ(read_file(in_work(".txt")[0]), "IP: 10.77.1.20, upload succeeded, run reboot/reset\n");
  EXPECT_TRUE(in_work(".json").empty()) << "a summary appears whole or not at all";
  // No file whose name starts with a dot may be left in the work folder.
  for (const auto& entry : fs::directory_iterator(work()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file: " << entry.path();
}

}  // namespace
}  // namespace brenvik::cli
