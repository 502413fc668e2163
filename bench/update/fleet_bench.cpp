// A firmware run over 32 simulated cameras that each take uploads at 4 MiB/s: wall time and the
// command line's peak memory one camera after the other against --parallel 8, in the same run.
// Runs inside scripts/lab.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/lab.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kCameras = 32;
constexpr long long kImageBytes = 4ll << 20;
constexpr long long kRateBytesPerSecond = 4ll << 20;

std::string address_of(int i) { return "10.77.1." + std::to_string(i + 1); }

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Times the whole child process, from spawn to reaping, with every camera on one command line.
// stdout is kept in out-<parallel>.txt, stderr is dropped and the child's working directory is the
// run folder.
Run run_cli(const std::filesystem::path& folder, const std::filesystem::path& image, int parallel) {
  std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (folder / "data").string(), "update",
                                   "--pass-pause-ms", "0", "--flash-wait-s", "0", "--bin", image.string(),
                                   "--parallel", std::to_string(parallel)};
  for (int i = 0; i < kCameras; ++i) argv.insert(argv.end(), {"--camera", address_of(i)});
  std::vector<char*> args;
  // The char pointers point into the strings in argv, so argv must stay alive until posix_spawn
  // has copied them.
  for (auto& arg : argv) args.push_back(arg.data());
  // posix_spawn expects a null-terminated argument array.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (folder / ("out-" + std::to_string(parallel) + ".txt")).string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // the reports go to the run's own folder, not wherever the benchmark was started
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  Run run;
  const auto started = Clock::now();
  pid_t pid = -1;
  // If the spawn fails, the Run keeps status -1, which main reports as a failed run.
  if (::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.peak_kib = usage.ru_maxrss;
  // A child killed by a signal also gets -1, the same as a spawn failure.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Whole image uploads the simulator answered with 200, so that a failed run can't pass as fast.
int answered_uploads(const brenvik::test::CameraSimulator& simulator) {
  std::istringstream lines(simulator.log_text());
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON parses to a discarded value and is skipped
    // instead of throwing.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded() && event["event"] == "http_request" && event["status"] == 200 &&
        event.value("body_length", 0ll) > kImageBytes)
      ++count;
  }
  return count;
}
}  // namespace

int main() {
  // Outside scripts/lab this is empty, and the benchmark exits with status 1.
  const auto lab = brenvik::test::LabEnvironment::from_environment();
  if (!lab) {
    std::fprintf(stderr, "run inside scripts/lab\n");
    return 1;
  }
  brenvik::test::TempDir dir;
  nlohmann::json cameras = nlohmann::json::array();
  for (int i = 0; i < kCameras; ++i) {
    char mac[20];
    // The last byte is i + 1 as two hex digits: camera 0 ends in 01 and camera 31 in 20.
    std::snprintf(mac, sizeof mac, "02:b7:5c:00:01:%.2x", i + 1);
    cameras.push_back({{"ip", address_of(i)}, {"mac", mac}, {"upload_rate_bytes_per_s", kRateBytesPerSecond}});
  }
  // The temporary stream is flushed and closed at the end of this statement, before the simulator
  // reads the file.
  std::ofstream(dir.path() / "cameras.json") << nlohmann::json{{"cameras", cameras}}.dump();
  const auto image = dir.path() / "fw.bin";
  {
    // The inner scope closes the image before the command line reads it. Four 1 MiB blocks make
    // exactly the 4 MiB image.
    std::ofstream file(image, std::ios::binary);
    std::string block(1 << 20, 'i');
    for (long long written = 0; written < kImageBytes; written += static_cast<long long>(block.size())) file << block;
  }
  brenvik::test::CameraSimulator simulator(*lab, {"--cameras", (dir.path() / "cameras.json").string()});
  if (!simulator.ready()) {
    std::fprintf(stderr, "the camera simulator did not start\n");
    return 1;
  }
  // Both runs use the same simulator and folder. The simulator's log holds both runs, so 2 *
  // kCameras answered uploads are expected.
  const Run serial = run_cli(dir.path(), image, 1);
  const Run parallel = run_cli(dir.path(), image, 8);
  const int answered = answered_uploads(simulator);
  if (serial.status != 0 || parallel.status != 0 || answered != 2 * kCameras) {
    std::fprintf(stderr, "a run failed: serial exit %d, parallel exit %d, %d of %d uploads answered\n", serial.status,
                 parallel.status, answered, 2 * kCameras);
    return 1;
  }
  std::printf("%d cameras, %lld MiB image, %lld MiB/s per camera\n", kCameras, kImageBytes >> 20,
              kRateBytesPerSecond >> 20);
  std::printf("serial:      %.2f s, peak RSS %ld KiB\n", serial.seconds, serial.peak_kib);
  std::printf("--parallel 8: %.2f s, peak RSS %ld KiB\n", parallel.seconds, parallel.peak_kib);
  // A ratio below the goal means eight parallel uploads save most of the serial wall time.
  std::printf("parallel / serial wall time: %.3f (goal at most 0.167)\n", parallel.seconds / serial.seconds);
  return 0;
}
