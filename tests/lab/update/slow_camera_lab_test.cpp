// A camera that takes its upload at 20 KB/s through a small receive buffer, then a quick one, in
// one serial run with a reboot: what the simulator logs as it arrives is held against what the run
// told and when it sent its next requests.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/quiet.h"
#include "support/wait.h"
#include "update/camera_client.h"
#include "update/update_engine.h"

namespace brenvik::update {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSlow = "10.77.1.20";
constexpr const char* kQuick = "10.77.1.21";

double mono_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Each upload step told for the slow camera, with the moment (the simulator's clock) it was told.
class ToldBytes : public JobEvents {
 public:
  struct Step {
    double mono;
    std::uint64_t sent;
    std::uint64_t total;
  };
  void camera_changed(const CameraEvent& event) override {
    if (event.state != CameraState::Uploading || event.total == 0 || event.target->address.str() != kSlow) return;
    std::lock_guard lock(mutex_);
    steps_.push_back({mono_now(), event.sent, event.total});
  }
  std::vector<Step> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<Step> steps_;
};

TEST(SlowCameraLab, NothingFollowsAnUploadBeforeItsLastByteAndProgressKeepsToWhatArrived) {
  const auto lab = test::LabEnvironment::from_environment();
  ASSERT_TRUE(lab) << "run inside scripts/lab";
  test::DiagnosticsCapture quiet;
  test::TempDir dir;
  json slow = json::object();
  slow["ip"] = kSlow;
  slow["mac"] = "02:b7:5c:00:01:01";
  slow["upload_rate_bytes_per_s"] = 20000;
  slow["receive_buffer_bytes"] = 4096;
  json quick = json::object();
  quick["ip"] = kQuick;
  quick["mac"] = "02:b7:5c:00:01:02";
  json cameras = json::object();
  cameras["cameras"] = json::array({slow, quick});
  const auto camera_file = dir.path() / "cameras.json";
  std::ofstream(camera_file) << cameras.dump();
  test::CameraSimulator simulator(*lab, {"--cameras", camera_file.string(), "--restart-ms", "300"});
  ASSERT_TRUE(simulator.ready()) << test::read_file(simulator.log_file().parent_path() / "stderr");

  const auto image = dir.path() / "V9.9.9.bin";
  std::ofstream(image, std::ios::binary) << std::string(160 * 1024, '\x5a');
  JobPlan plan;
  for (const char* address : {kSlow, kQuick}) {
    Target target;
    target.address = address;
    target.device_number = static_cast<int>(plan.targets.size() + 1);
    target.list_row = static_cast<int>(plan.targets.size());
    target.credentials = {"admin", "vireo"};  // what a run's plan gives a camera on the site default
    plan.targets.push_back(target);
  }
  plan.choices.select_bin = 1;
  plan.choices.bin_path = image.string();
  plan.choices.bin_file_name = "V9.9.9.bin";
  plan.choices.hardware_reboot = 1;
  plan.timing.pass_pause_ms = 0;
  plan.timing.flash_wait_ms = 0;
  plan.timing.progress_interval_ms = 0;
  plan.parallel = 1;

  http::HttpClientConfig config;
  config.cgi_time_limit_ms = 5000;
  // a short reply wait: the kernel's buffers would hold seconds of this camera's upload
  config.upload_reply_wait_ms = 200;
  config.upload_send_timeout_ms = 30000;
  net::StopFlag stop;
  int random = 0;
  CurlCameraClient client(config, [&] { return ++random; }, &stop);
  ToldBytes told;
  UpdateEngine engine(std::move(plan), client, told, stop);
  ASSERT_TRUE(engine.validate());
  engine.run_passes();
  EXPECT_EQ(engine.finish(true),
            "IP: 10.77.1.20, upload succeeded, run reboot/reset\nIP: 10.77.1.21, upload succeeded, run reboot/reset\n");
  ASSERT_TRUE(test::wait_until([&] { return test::simulator_events(simulator, "restart").size() >= 2; }, 3000ms));

  // the slow camera's upload as the simulator took it
  const auto events = test::simulator_events(simulator);
  std::optional<double> last_byte;
  std::uint64_t body_length = 0;
  std::optional<std::uint64_t> held;  // what the camera may hold that it has not taken
  std::vector<std::pair<double, std::uint64_t>> received;
  for (const auto& event : events) {
    if (event.value("camera", -1) != 0) continue;
    if (event["event"] == "body_start" && event["target"] == "/upload.cgi")
      held = event["receive_buffer"].get<std::uint64_t>() + event["connection_memory"].get<std::uint64_t>();
    if (event["event"] == "body_received")
      received.emplace_back(event["mono"].get<double>(), event["bytes"].get<std::uint64_t>());
    if (event["event"] == "body_end" && event["target"] == "/upload.cgi") {
      last_byte = event["mono"].get<double>();
      body_length = event["body_length"].get<std::uint64_t>();
    }
  }
  ASSERT_TRUE(last_byte) << "the slow camera never had its whole upload";
  ASSERT_TRUE(held);
  // nothing reached either camera after the slow upload began and before its last byte: not the
  // quick camera's upload, not a restart request
  for (const auto& event : events) {
    if (event["event"] != "body_start" && event["event"] != "http_request") continue;
    const std::string target = event["target"].get<std::string>();
    if (target == "/upload.cgi" && event.value("camera", -1) == 0) continue;
    if (target.find("checkfirmwareidset") != std::string::npos) continue;
    EXPECT_GT(event["mono"].get<double>(), *last_byte) << event.dump();
  }
  EXPECT_EQ(test::simulator_events(simulator, "body_start").size(), 2u);

  // each step told: never ahead of what the camera had taken by then by more than it may hold
  const auto steps = told.steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().sent, body_length);
  EXPECT_EQ(steps.back().total, body_length);
  std::size_t ahead_of_buffers = 0;
  for (const auto& step : steps) {
    std::uint64_t taken = 0;
    for (const auto& [mono, bytes] : received)
      if (mono <= step.mono) taken = bytes;
    if (step.sent > taken + *held) {
      ++ahead_of_buffers;
      ADD_FAILURE() << "told " << step.sent << " of " << step.total << " while the camera had taken " << taken
                    << " (it may hold " << *held << ")";
    }
  }
  std::printf("slow camera: %zu steps told, %zu ahead of its buffers; the last byte in at %.3f, it may hold %llu\n",
              steps.size(), ahead_of_buffers, *last_byte, static_cast<unsigned long long>(*held));
}

}  // namespace
}  // namespace brenvik::update
