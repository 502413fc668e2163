// Streaming upload of a large image to the camera simulator's /upload.cgi: peak memory against a
// small upload, throughput against `curl --data-binary @file` to the same endpoint, in the same run.
// Runs inside scripts/lab.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "http/camera_http.h"
#include "support/lab.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* kCamera = "10.77.1.1";

// The simulator's camera at kCamera; no --store, so its disk stays out of the measurement.
std::unique_ptr<brenvik::test::CameraSimulator> start_simulator(const brenvik::test::LabEnvironment& lab,
                                                                const std::filesystem::path& folder) {
  const auto file = folder / "cameras.json";
  std::ofstream(file) << R"({"cameras": [{"ip": ")" << kCamera << R"(", "mac": "02:b7:5c:00:00:01"}]})";
  return std::make_unique<brenvik::test::CameraSimulator>(lab, std::vector<std::string>{"--cameras", file.string()});
}

// Whole bodies of this length that the simulator answered with 200, so a failed run can't pass as fast.
int answered(const brenvik::test::CameraSimulator& simulator, long long body_length) {
  std::istringstream lines(simulator.log_text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded() && event["event"] == "http_request" && event["status"] == 200 &&
        event["body_length"] == body_length)
      ++count;
  }
  return count;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Run measure(pid_t pid, Clock::time_point started) {
  Run run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Our upload in a process of its own, so its peak memory is its own.
Run ours(const std::filesystem::path& file) {
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    brenvik::Diagnostics::set_sink([](std::string_view) {});  // the figures alone on the output
    brenvik::http::HttpClientConfig config;
    config.user = "admin";
    config.password = "vireo";
    _exit(brenvik::http::upload_file(config, {kCamera, file, false, 1}));
  }
  return measure(pid, started);
}

Run peer(const std::filesystem::path& file) {
  const std::string data = "@" + file.string();
  const std::string url = std::string("http://") + kCamera + "/upload.cgi";
  // -u on the command line: the simulator's default camera login, no secret of anyone's
  std::vector<std::string> argv = {"curl", "-sf", "-o", "/dev/null", "--noproxy", "*", "-u", "admin:vireo",
                                   "-H", "Expect:", "--data-binary", data, url};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const auto started = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) return {};
  return measure(pid, started);
}

std::filesystem::path make_file(const std::filesystem::path& folder, const char* name, std::size_t size) {
  const auto path = folder / name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t written = 0; written < size; written += block.size())
    std::fwrite(block.data(), 1, std::min(block.size(), size - written), file);
  std::fclose(file);
  return path;
}
}  // namespace

int main() {
  const auto lab = brenvik::test::LabEnvironment::from_environment();
  if (!lab) {
    std::fprintf(stderr, "run inside scripts/lab\n");
    return 1;
  }
  brenvik::test::TempDir dir;
  const auto small = make_file(dir.path(), "small.bin", 1 << 20);
  // one byte short of 1 GiB: curl 7.88 refuses a --data-binary file of 1 GiB or more
  const auto large = make_file(dir.path(), "large.bin", (std::size_t{1} << 30) - 1);
  const auto simulator = start_simulator(*lab, dir.path());
  if (!simulator->ready()) {
    std::fprintf(stderr, "the camera simulator did not start\n");
    return 1;
  }

  Run best_small, best_large, best_curl;
  for (int round = 0; round < 3; ++round) {
    const Run s = ours(small);
    const Run l = ours(large);
    const Run c = peer(large);
    if (s.status != 0 || l.status != 0 || c.status != 0) {
      std::fprintf(stderr, "a run failed: ours small %d, ours large %d, curl %d\n", s.status, l.status, c.status);
      return 1;
    }
    if (round == 0 || s.peak_kib > best_small.peak_kib) best_small = s;
    if (round == 0 || l.seconds < best_large.seconds) best_large.seconds = l.seconds;
    best_large.peak_kib = std::max(best_large.peak_kib, l.peak_kib);
    if (round == 0 || c.seconds < best_curl.seconds) best_curl = c;
  }
  const long long form = static_cast<long long>(brenvik::http::multipart_head("large.bin", false).size() +
                                                brenvik::http::multipart_tail().size());
  const int ours_answered = answered(*simulator, (1ll << 30) - 1 + form);
  const int curl_answered = answered(*simulator, (1ll << 30) - 1);
  if (ours_answered != 3 || curl_answered != 3) {
    std::fprintf(stderr, "the simulator answered %d of our 3 large uploads and %d of curl's 3\n", ours_answered,
                 curl_answered);
    return 1;
  }

  const double gib = 1024.0 * 1024.0 * 1024.0;
  std::printf("peak RSS, 1 MiB upload:  %ld KiB\n", best_small.peak_kib);
  std::printf("peak RSS, 1 GiB - 1 B upload:  %ld KiB (difference %.2f MiB)\n", best_large.peak_kib,
              (best_large.peak_kib - best_small.peak_kib) / 1024.0);
  std::printf("1 GiB upload: ours %.3f s (%.0f MiB/s), curl --data-binary %.3f s (%.0f MiB/s, peak %ld KiB)\n",
              best_large.seconds, gib / best_large.seconds / 1048576.0, best_curl.seconds,
              gib / best_curl.seconds / 1048576.0, best_curl.peak_kib);
  std::printf("throughput ratio ours/curl: %.3f\n", best_curl.seconds / best_large.seconds);
  return 0;
}
