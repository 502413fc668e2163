// The update job end to end in the lab, against cameras' web servers in the camera namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/diagnostics.h"
#include "discovery/discovery.h"
#include "fake_camera.h"
#include "support/lab.h"
#include "support/recording_frontend.h"
#include "update/file_choices.h"
#include "update/update_job.h"

namespace brenvik::update {
namespace {

using Camera = test::FakeCameras::Camera;

class CountingFrontend : public test::RecordingFrontend {
 public:
  void post_update_wait_dialog() override { ++wait_dialogs; }
  void post_update_start_enabled(bool enabled) override { start_enabled.push_back(enabled); }
  std::atomic<int> wait_dialogs{0};
  std::vector<bool> start_enabled;  // job thread writes, the test reads after joining
};

// Runs body on a thread that has entered the cameras' namespace, so sockets it opens live there.
void in_namespace(const std::string& name, const std::function<void()>& body) {
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
    ::close(fd);
    body();
  }).join();
}

class UpdateJobLab : public testing::Test {
 protected:
  void SetUp() override {
    const auto lab = test::LabEnvironment::from_environment();
    ASSERT_TRUE(lab) << "run inside scripts/lab";
    lab_ = *lab;
    timing_.update_pass_pause_ms = 50;
    timing_.update_flash_wait_ms = 200;
    timing_.cgi_time_limit_ms = 5000;
    state_ = std::make_unique<app::MainState>(frontend_, timing_);
    state_->settings.camera_user = "admin";
    state_->settings.camera_password = "vireo";
    state_->update.report_folder = dir_.path();
    state_->seed_random(1234);
    previous_sink_ = Diagnostics::set_sink([this](std::string_view line) {
      std::lock_guard lock(diagnostics_mutex_);
      diagnostics_ += std::string(line) + "\n";
    });
  }
  void TearDown() override {
    state_.reset();
    Diagnostics::set_sink(previous_sink_);
  }

  // Lists the cameras in this order, ticks their rows, and starts their web servers.
  void add_cameras(const std::vector<Camera>& cameras) {
    for (const auto& camera : cameras) {
      if (camera.address.rfind("10.77.", 0) != 0) {
        test::ChildProcess ip({"ip", "-n", lab_.cams_namespace, "addr", "add", camera.address + "/32", "dev",
                               lab_.cams_interface});
        ASSERT_EQ(ip.wait_for_exit(5000), 0);
      }
    }
    in_namespace(lab_.cams_namespace, [&] {
      for (const auto& camera : cameras) ASSERT_TRUE(fake_.add(camera)) << camera.address;
    });
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      {
        std::lock_guard lock(state_->device_table_lock);
        state_->devices[i].ip = cameras[i].address;
        discovery::DeviceListModel::Cells cells{};
        cells[0] = std::to_string(i + 1);
        cells[1] = cameras[i].address;
        state_->device_list.append_row(cells);
        state_->device_count.store(static_cast<int>(i + 1));
      }
      discovery::set_row_checked(*state_, static_cast<int>(i), true);
    }
  }

  std::filesystem::path make_file(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  void tick_file(FileSlot slot, const std::filesystem::path& path) {
    file_chosen(state_->update.choices, slot, path.string(), frontend_);
    check_value(state_->update.choices, slot) = 1;
    file_box_clicked(state_->update.choices, slot);
  }

  std::string run() {
    start_update(*state_);
    wait_for_update_job(*state_);
    if (!state_->update.last_report_written) return {};
    return test::read_file(state_->update.last_report_path);
  }

  std::vector<std::string> requests_matching(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& request : fake_.requests())
      if (request.find(text) != std::string::npos) found.push_back(request);
    return found;
  }

  std::vector<std::string> uploads_as_text() const {
    std::vector<std::string> lines;
    for (const auto& upload : fake_.uploads())
      lines.push_back(upload.address + " " + upload.file_name + " " + std::to_string(upload.content.size()));
    return lines;
  }

  bool ticked(const std::string& address) const {
    const auto found = state_->tick_map.find(address);
    return found != state_->tick_map.end() && found->second == 1;
  }

  std::string diagnostics() {
    std::lock_guard lock(diagnostics_mutex_);
    return diagnostics_;
  }

  test::LabEnvironment lab_;
  test::TempDir dir_;
  test::FakeCameras fake_{"admin", "vireo", dir_.path()};
  CountingFrontend frontend_;
  app::Timing timing_;
  std::unique_ptr<app::MainState> state_;
  std::mutex diagnostics_mutex_;
  std::string diagnostics_;
  Diagnostics::Sink previous_sink_;
};

TEST_F(UpdateJobLab, TwoCamerasOnlyImage) {
  add_cameras({{"10.77.1.2"}, {"10.77.1.1"}});
  const std::string image(300000, 'I');
  tick_file(FileSlot::Bin, make_file("fw 1.bin", image));

  EXPECT_EQ(run(),
            "IP: 10.77.1.1, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.2, upload succeeded, run reboot/reset\n");
  const auto validations = requests_matching("checkfirmwareidset");
  ASSERT_EQ(validations.size(), 2u);
  EXPECT_EQ(validations[0].rfind("10.77.1.2 GET /cgi-bin/checkfirmwareidset.cgi?n=", 0), 0u);
  EXPECT_NE(validations[0].find("&checkfile=fw 1.bin"), std::string::npos) << "the camera decodes the same name";
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.2 fw 1.bin 300000", "10.77.1.1 fw 1.bin 300000"}));
  EXPECT_EQ(fake_.uploads()[0].content, image);
  const auto reboots = requests_matching("rebootset.cgi");
  ASSERT_EQ(reboots.size(), 2u);
  EXPECT_EQ(reboots[0].rfind("10.77.1.1 GET /cgi-bin/rebootset.cgi?n=", 0), 0u);
  EXPECT_EQ(reboots[1].rfind("10.77.1.2 GET /cgi-bin/rebootset.cgi?n=", 0), 0u);
  EXPECT_NE(diagnostics().find("Wait 10 minutes for IPCam to write bin to flash"), std::string::npos);
  EXPECT_EQ(frontend_.wait_dialogs.load(), 1);
  EXPECT_FALSE(ticked("10.77.1.1"));
  EXPECT_FALSE(ticked("10.77.1.2"));
  EXPECT_EQ(frontend_.start_enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(state_->update_running.load(), 0);
  EXPECT_TRUE(state_->update_finished.is_set());
}

TEST_F(UpdateJobLab, OnlyConfigurationNoValidationNoFlashWait) {
  add_cameras({{"10.77.1.3"}});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "key=value\n"));
  EXPECT_EQ(run(), "IP: 10.77.1.3, upload succeeded, run reboot/reset\n");
  EXPECT_TRUE(requests_matching("checkfirmwareidset").empty());
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.3 cam.cfg 10"}));
  EXPECT_EQ(diagnostics().find("Wait 10 minutes"), std::string::npos);
}

TEST_F(UpdateJobLab, MiddleCameraFailsItsConfigurationAndGetsNothingMore) {
  Camera middle{"10.77.1.5"};
  middle.drop_uploads = true;
  add_cameras({{"10.77.1.4"}, middle, {"10.77.1.6"}});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", std::string(5000, 'c')));
  tick_file(FileSlot::Bin, make_file("fw.bin", std::string(7000, 'b')));
  EXPECT_EQ(run(),
            "IP: 10.77.1.4, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.5, upload failed, CFG: Encounter network error\n"
            "IP: 10.77.1.6, upload succeeded, run reboot/reset\n");
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.4 cam.cfg 5000", "10.77.1.6 cam.cfg 5000",
                                                         "10.77.1.4 fw.bin 7000", "10.77.1.6 fw.bin 7000"}));
  EXPECT_EQ(requests_matching("rebootset").size(), 2u);
  EXPECT_TRUE(requests_matching("10.77.1.5 GET /cgi-bin/reboot").empty());
}

TEST_F(UpdateJobLab, OneRefusalAtValidationStopsEveryUpload) {
  Camera refusing{"10.77.1.8"};
  refusing.refused_images = {"fw.bin"};
  add_cameras({{"10.77.1.7"}, refusing});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "x"));
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  EXPECT_EQ(run(),
            "IP: 10.77.1.7, upload failed, Abort by firmware validation process\n"
            "IP: 10.77.1.8, upload failed, Invalid firmware\n");
  EXPECT_TRUE(fake_.uploads().empty());
  EXPECT_TRUE(requests_matching("reboot").empty());
  EXPECT_EQ(frontend_.wait_dialogs.load(), 0);
  EXPECT_FALSE(ticked("10.77.1.7"));
}

TEST_F(UpdateJobLab, NoFileWithRebootRestartsEachCameraWithItsOwnNumber) {
  add_cameras({{"10.77.1.9"}, {"10.77.1.10"}});
  state_->update.choices.hardware_reboot = 1;
  EXPECT_EQ(run(), "IP: 10.77.1.10, run reboot/reset\nIP: 10.77.1.9, run reboot/reset\n");
  const auto reboots = requests_matching("rebootset.cgi?n=");
  ASSERT_EQ(reboots.size(), 2u);
  EXPECT_NE(reboots[0].substr(reboots[0].find("n=")), reboots[1].substr(reboots[1].find("n=")));
  EXPECT_TRUE(fake_.uploads().empty());
  EXPECT_EQ(frontend_.wait_dialogs.load(), 0);
}

TEST_F(UpdateJobLab, AddressesReportedAndRestartedAsBytes) {
  add_cameras({{"192.168.0.9"}, {"192.168.0.10"}});
  state_->update.choices.hardware_reset = 1;
  EXPECT_EQ(run(), "IP: 192.168.0.10, run reboot/reset\nIP: 192.168.0.9, run reboot/reset\n");
  const auto resets = requests_matching("RESETNAME=HWRESET");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0].rfind("192.168.0.10 GET /cgi-bin/reset.cgi?set=", 0), 0u);
  EXPECT_EQ(resets[1].rfind("192.168.0.9 GET /cgi-bin/reset.cgi?set=", 0), 0u);
}

TEST_F(UpdateJobLab, NoCameraTicked) {
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "x"));
  EXPECT_EQ(run(), "");
  ASSERT_EQ(frontend_.messages().size(), 1u);
  EXPECT_EQ(frontend_.messages()[0].text, "No IPCam is updated");
  EXPECT_EQ(frontend_.messages()[0].caption, "Upload firmware result");
  EXPECT_EQ(frontend_.start_enabled, (std::vector<bool>{false, true}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "cam.cfg") == false);
  int reports = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    reports += entry.path().filename().string().rfind("FWUpload_", 0) == 0;
  EXPECT_EQ(reports, 0);
}

TEST_F(UpdateJobLab, WrongCredentialsAtValidation) {
  add_cameras({{"10.77.1.11"}});
  state_->settings.camera_password = "wrong";
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  EXPECT_EQ(run(), "IP: 10.77.1.11, upload failed, Unauthorized, might be wrong user/password\n");
  EXPECT_EQ(diagnostics().find("wrong"), std::string::npos) << "the password never reaches the log";
}

TEST_F(UpdateJobLab, ShutdownEndsTheFlashWaitAndSendsNothingMore) {
  timing_.update_flash_wait_ms = 600000;
  state_ = std::make_unique<app::MainState>(frontend_, timing_);
  state_->settings.camera_user = "admin";
  state_->settings.camera_password = "vireo";
  state_->update.report_folder = dir_.path();
  add_cameras({{"10.77.1.12"}});
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  start_update(*state_);
  for (int i = 0; i < 200 && fake_.uploads().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(fake_.uploads().size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  state_->update.stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(requests_matching("reboot").empty());
  EXPECT_EQ(state_->update_running.load(), 0);
  EXPECT_TRUE(state_->update_finished.is_set());
}

TEST_F(UpdateJobLab, ExecutorRefusedAndUnreachable) {
  Camera refusing{"10.77.1.13"};
  refusing.refuse_connections = true;
  add_cameras({refusing});
  const auto config = camera_http_config(*state_);
  char buffer[4] = "abc";
  EXPECT_EQ(http::execute_cgi(config, "10.77.1.13", "cgi-bin/a.cgi", buffer, sizeof buffer), http::kResultNetworkError);
  EXPECT_STREQ(buffer, "abc");
  // no one holds this address: the neighbour lookup fails
  EXPECT_EQ(http::execute_cgi(config, "10.77.200.1", "cgi-bin/a.cgi", buffer, sizeof buffer), http::kResultNetworkError);
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
}  // namespace brenvik::update
