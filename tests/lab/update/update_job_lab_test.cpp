// The update job end to end in the lab, against the camera simulator in the camera namespace:
// what each camera received is read back from the simulator's store and its log.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/camera_access.h"
#include "common/diagnostics.h"
#include "credentials/credential_store.h"
#include "discovery/discovery.h"
#include "session/main_state.h"
#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/recording_frontend.h"
#include "support/replies.h"
#include "support/wait.h"
#include "update/file_choices.h"
#include "update/update_engine.h"
#include "update/update_job.h"

namespace brenvik::update {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One simulated camera, listed in the device list in the order given.
struct Camera {
  // Camera i's position in the vector fixes its simulator MAC and store folder, and also its
  // device-list row when listed.
  std::string address;
  std::vector<std::string> refused_images;  // validation answers "l_SetFail"
  // Written to the simulator file only when zero or more, so the default of -1 leaves the
  // connection open.
  long drop_after_bytes = -1;               // the connection closes once a body reaches this size
  bool web_closed = false;                  // nothing listens on 80
  // Always written as http_delay_ms; 0 asks the simulator for no extra delay.
  int answer_delay_ms = 0;
  // Passed to set_row_checked for listed cameras only; an unlisted camera cannot be ticked.
  bool ticked = true;
  bool listed = true;  // false: in the simulator only, never in the device list
  std::string http_user;      // empty: the simulator's default "admin"
  std::string http_password;  // empty: "vireo"
};

// Counts wait dialogs and records each start-button state in the order posted; a whole run is
// expected to give {false, true}, disabled while it works and enabled after.
class CountingFrontend : public test::RecordingFrontend {
 public:
  void post_update_wait_dialog() override { ++wait_dialogs; }
  void post_update_start_enabled(bool enabled) override { start_enabled.push_back(enabled); }
  std::atomic<int> wait_dialogs{0};
  std::vector<bool> start_enabled;  // job thread writes, the test reads after joining
};

// The simulator's MAC for camera i, and the store folder it names.
std::string mac_of(std::size_t i) {
  // The last byte is i + 1 in two hex digits, so camera 0 is 02:b7:5c:00:00:01; mac_bytes and
  // folder_of use the same offset and must stay in step.
  char text[20];
  std::snprintf(text, sizeof text, "02:b7:5c:00:00:%.2zx", i + 1);
  return text;
}
discovery::MacAddress mac_bytes(std::size_t i) {
  // The same six bytes as mac_of(i), so a reply built with mac_bytes(i) names the same simulator
  // camera.
  return {0x02, 0xb7, 0x5c, 0x00, 0x00, static_cast<std::uint8_t>(i + 1)};
}
std::string folder_of(std::size_t i) {
  char text[16];
  // Camera 0 gives 02b75c-000001, the folder under store() where stored() and raw_body() read its
  // files.
  std::snprintf(text, sizeof text, "02b75c-0000%.2zx", i + 1);
  return text;
}

// Each test lists simulated cameras, ticks files or restart boxes, runs the job and then checks
// the report text, the simulator's event log, the files in its store and the captured diagnostic
// lines.
class UpdateJobLab : public testing::Test {
 protected:
  void SetUp() override {
    const auto lab = test::LabEnvironment::from_environment();
    // Outside the lab, from_environment gives nothing and every test stops here.
    ASSERT_TRUE(lab) << "run inside scripts/lab";
    lab_ = *lab;
    // Short pauses keep each run quick; the flash wait of 200 ms is the value the first test finds
    // in the diagnostics.
    timing_.update_pass_pause_ms = 50;
    timing_.update_flash_wait_ms = 200;
    timing_.cgi_time_limit_ms = 5000;
    // The state is built after the timing is set; tests that change timing_ call make_state again
    // before adding cameras.
    make_state();
    // The job thread writes diagnostics while the test reads them, so the sink appends under the
    // mutex; the earlier sink is kept for TearDown.
    previous_sink_ = Diagnostics::set_sink([this](std::string_view line) {
      std::lock_guard lock(diagnostics_mutex_);
      diagnostics_ += std::string(line) + "\n";
    });
  }
  void TearDown() override {
    // The state is released before the earlier sink is put back, so lines logged while it is torn
    // down still land in diagnostics_.
    state_.reset();
    Diagnostics::set_sink(previous_sink_);
  }

  void make_state() {
    state_ = std::make_unique<session::MainState>(frontend_, timing_);
    // These match the simulator defaults, so only tests that change them, such as setting the
    // password to "wrong", see a 401.
    state_->settings.camera_user = "admin";
    state_->settings.camera_password = "vireo";
    // Reports go into the temporary folder, where NoCameraTicked looks for FWUpload_ files.
    state_->update.report_folder = dir_.path();
    // A fixed seed makes the request numbers the job draws repeat from run to run.
    state_->seed_random(1234);
  }

  // Starts the simulator with these cameras, lists them in this order and ticks the ticked ones.
  void add_cameras(const std::vector<Camera>& cameras) {
    // Kept so restarts() can turn a simulator camera index back into its address.
    cameras_ = cameras;
    json file = {{"cameras", json::array()}};
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const Camera& camera = cameras[i];
      json entry = {{"ip", camera.address}, {"mac", mac_of(i)}, {"refuse_firmware", camera.refused_images},
                    {"http_delay_ms", camera.answer_delay_ms}};
      // Optional keys are written only when set, so the simulator's own defaults apply otherwise.
      if (camera.drop_after_bytes >= 0) entry["http_drop_after_bytes"] = camera.drop_after_bytes;
      if (camera.web_closed) entry["closed_ports"] = json::array({80});
      if (!camera.http_user.empty()) entry["http_user"] = camera.http_user;
      if (!camera.http_password.empty()) entry["http_password"] = camera.http_password;
      file["cameras"].push_back(entry);
    }
    const auto file_path = dir_.path() / "cameras.json";
    std::ofstream(file_path) << file.dump();
    // The store path given here is the one stored(), raw_body() and the folder checks read back
    // later.
    simulator_ = std::make_unique<test::CameraSimulator>(
        lab_, std::vector<std::string>{"--cameras", file_path.string(), "--store", store().string(), "--store-raw",
                                       "--restart-ms", "300"});
    // On failure the simulator's stderr is shown.
    ASSERT_TRUE(simulator_->ready()) << test::read_file(simulator_->log_file().parent_path() / "stderr");
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      // Rows use the camera's own index i, so tests with an unlisted camera put it last to keep
      // the listed rows contiguous.
      if (!cameras[i].listed) continue;
      {
        // The device entry, its list row and the count change together under the table lock.
        std::lock_guard lock(state_->device_table_lock);
        state_->devices[i].ip = cameras[i].address;
        state_->devices[i].mac = mac_bytes(i);
        discovery::DeviceListModel::Cells cells{};
        cells[0] = std::to_string(i + 1);
        cells[1] = cameras[i].address;
        state_->device_list.append_row(cells);
        // After each row the count is i + 1, the number of rows so far.
        state_->device_count.store(static_cast<int>(i + 1));
      }
      discovery::set_row_checked(*state_, static_cast<int>(i), cameras[i].ticked);
    }
  }

  std::filesystem::path store() const { return dir_.path() / "store"; }

  std::filesystem::path make_file(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Chooses the file, sets its check value to 1 and then reports the box click, in that order;
  // ticking a file also ticks the reboot, as OnlyConfiguration shows.
  void tick_file(FileSlot slot, const std::filesystem::path& path) {
    file_chosen(state_->update.choices, slot, path.string(), frontend_);
    check_value(state_->update.choices, slot) = 1;
    file_box_clicked(state_->update.choices, slot);
  }

  // Blocks until the job thread ends; gives an empty string when the run wrote no report, as when
  // no camera is ticked.
  std::string run() {
    start_update(*state_);
    wait_for_update_job(state_->update);
    if (!state_->update.last_report_written) return {};
    return test::read_file(state_->update.last_report_path);
  }

  // Gives no events when no simulator was started.
  std::vector<json> events(const std::string& event) const {
    return simulator_ ? test::simulator_events(*simulator_, event) : std::vector<json>{};
  }

  // "ADDRESS METHOD TARGET" per answered request, in order of arrival (target as sent).
  std::vector<std::string> requests_matching(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& request : events("http_request")) {
      const std::string line = request["to"].get<std::string>() + " " + request["method"].get<std::string>() + " " +
                               request["target"].get<std::string>();
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // "ADDRESS NAME SIZE" per file the cameras took in, in order of arrival.
  std::vector<std::string> uploads_as_text() const {
    std::vector<std::string> lines;
    for (const auto& request : events("http_request")) {
      // Only requests answered 200 that carried files count, so an upload refused with 401 or
      // dropped mid-body is not listed.
      if (request["status"] != 200 || !request.contains("files")) continue;
      for (const auto& file : request["files"])
        lines.push_back(request["to"].get<std::string>() + " " + file["name"].get<std::string>() + " " +
                        std::to_string(file["size"].get<long long>()));
    }
    return lines;
  }

  // The file as camera i stored it, and the k-th whole upload body it received (from 1).
  std::string stored(std::size_t i, const std::string& name) const {
    return test::read_file(store() / folder_of(i) / "uploads" / name);
  }
  std::string raw_body(std::size_t i, int k) const {
    // k counts from 1, so the first upload a camera received is upload-1.raw.
    return test::read_file(store() / folder_of(i) / "uploads" / ("upload-" + std::to_string(k) + ".raw"));
  }
  static std::string form_of(const std::string& name, const std::string& content, bool text) {
    // The expected body is the multipart head, marked as text or as octets, then the content and
    // the tail, compared byte for byte with raw_body.
    return http::multipart_head(name, text) + content + http::multipart_tail();
  }

  // "ADDRESS CAUSE" per restart, in order; the simulator logs them just after answering.
  std::vector<std::string> restarts(std::size_t expected) const {
    // Restart events are logged just after the answer, so this waits up to 2 s for the expected
    // count, then returns whatever is logged and lets the comparison show any shortfall.
    test::wait_until([&] { return events("restart").size() >= expected; }, 2000ms);
    std::vector<std::string> lines;
    for (const auto& event : events("restart"))
      lines.push_back(cameras_.at(event["camera"].get<std::size_t>()).address + " " + event["cause"].get<std::string>());
    return lines;
  }

  bool ticked(const std::string& address) const {
    const auto found = state_->tick_map.find(address);
    // An address missing from the tick map counts as unticked.
    return found != state_->tick_map.end() && found->second == 1;
  }

  std::string diagnostics() {
    std::lock_guard lock(diagnostics_mutex_);
    return diagnostics_;
  }

  test::LabEnvironment lab_;
  test::TempDir dir_;
  std::vector<Camera> cameras_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  CountingFrontend frontend_;
  app::Timing timing_;
  std::unique_ptr<session::MainState> state_;
  std::mutex diagnostics_mutex_;
  std::string diagnostics_;
  Diagnostics::Sink previous_sink_;
};

TEST_F(UpdateJobLab, TwoCamerasOnlyImage) {
  add_cameras({{"10.77.1.2"}, {"10.77.1.1"}});
  std::string image;
  // 300000 bytes in a pattern that changes from byte to byte, so a truncated or shifted body would
  // not compare equal.
  for (int i = 0; i < 300000; ++i) image += static_cast<char>(i * 13 % 251);
  tick_file(FileSlot::Bin, make_file("fw 1.bin", image));

  EXPECT_EQ(run(),
            "IP: 10.77.1.1, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.2, upload succeeded, run reboot/reset\n");
  const auto validations = requests_matching("checkfirmwareidset");
  ASSERT_EQ(validations.size(), 2u);
  EXPECT_EQ(validations[0].rfind("10.77.1.2 GET /cgi-bin/checkfirmwareidset.cgi?n=", 0), 0u);
  EXPECT_EQ(validations[1].rfind("10.77.1.1 GET /cgi-bin/checkfirmwareidset.cgi?n=", 0), 0u);
  // The space in the file name goes out percent-encoded as %20.
  EXPECT_NE(validations[0].find("&checkfile=fw%201.bin"), std::string::npos) << validations[0];
  const auto checks = events("firmware_check");
  ASSERT_EQ(checks.size(), 2u);
  for (const auto& check : checks) {
    EXPECT_EQ(check["file"], "fw 1.bin") << "the camera decodes the same name";
    EXPECT_EQ(check["accepted"], true);
  }
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.2 fw 1.bin 300000", "10.77.1.1 fw 1.bin 300000"}));
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cameras_[i].address);
    EXPECT_TRUE(stored(i, "fw 1.bin") == image);
    EXPECT_TRUE(raw_body(i, 1) == form_of("fw 1.bin", image, false)) << "an image goes as octets";
  }
  const auto reboots = requests_matching("rebootset.cgi");
  ASSERT_EQ(reboots.size(), 2u);
  // Reboots follow the report's order, not the list's.
  EXPECT_EQ(reboots[0].rfind("10.77.1.1 GET /cgi-bin/rebootset.cgi?n=", 0), 0u);
  EXPECT_EQ(reboots[1].rfind("10.77.1.2 GET /cgi-bin/rebootset.cgi?n=", 0), 0u);
  EXPECT_EQ(restarts(2), (std::vector<std::string>{"10.77.1.1 reboot", "10.77.1.2 reboot"}));
  EXPECT_NE(diagnostics().find("Wait 200 ms for IPCam to write bin to flash"), std::string::npos) << "the wait it makes";
  EXPECT_EQ(frontend_.wait_dialogs.load(), 1);
  EXPECT_FALSE(ticked("10.77.1.1"));
  EXPECT_FALSE(ticked("10.77.1.2"));
  // Both cameras end unticked and the start button went off and back on once.
  EXPECT_EQ(frontend_.start_enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(state_->update.phase.get(), RunPhase::Idle);
}

// A configuration alone skips firmware validation and the flash wait, yet the camera is still
// rebooted.
TEST_F(UpdateJobLab, OnlyConfigurationNoValidationNoFlashWait) {
  add_cameras({{"10.77.1.3"}});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "key=value\n"));
  EXPECT_EQ(run(), "IP: 10.77.1.3, upload succeeded, run reboot/reset\n");
  EXPECT_TRUE(requests_matching("checkfirmwareidset").empty());
  EXPECT_TRUE(events("firmware_check").empty());
  // "key=value\n" is 10 bytes, the size the simulator logs.
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.3 cam.cfg 10"}));
  EXPECT_EQ(stored(0, "cam.cfg"), "key=value\n");
  EXPECT_EQ(raw_body(0, 1), form_of("cam.cfg", "key=value\n", true)) << "a configuration goes as text";
  EXPECT_EQ(diagnostics().find("Wait 10 minutes"), std::string::npos);
  EXPECT_EQ(restarts(1), (std::vector<std::string>{"10.77.1.3 reboot"})) << "ticking a file ticks the reboot";
}

TEST_F(UpdateJobLab, MiddleCameraFailsItsConfigurationAndGetsNothingMore) {
  Camera middle{"10.77.1.5"};
  // The connection closes after 1000 of the 5000 configuration bytes, so this camera fails its
  // first file.
  middle.drop_after_bytes = 1000;
  add_cameras({{"10.77.1.4"}, middle, {"10.77.1.6"}});
  const std::string config(5000, 'c');
  const std::string image(7000, 'b');
  tick_file(FileSlot::Cfg, make_file("cam.cfg", config));
  tick_file(FileSlot::Bin, make_file("fw.bin", image));
  EXPECT_EQ(run(),
            "IP: 10.77.1.4, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.5, upload failed, CFG: Encounter network error\n"
            "IP: 10.77.1.6, upload succeeded, run reboot/reset\n");
  // Files go one pass at a time: the configuration to every camera, then the image; the failed
  // camera gets neither the image nor a reboot.
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.4 cam.cfg 5000", "10.77.1.6 cam.cfg 5000",
                                                         "10.77.1.4 fw.bin 7000", "10.77.1.6 fw.bin 7000"}));
  for (const std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(cameras_[i].address);
    EXPECT_TRUE(stored(i, "cam.cfg") == config);
    EXPECT_TRUE(stored(i, "fw.bin") == image);
    EXPECT_TRUE(raw_body(i, 1) == form_of("cam.cfg", config, true));
    EXPECT_TRUE(raw_body(i, 2) == form_of("fw.bin", image, false));
  }
  // the middle camera was validated like the others, then tried once and left alone
  EXPECT_EQ(requests_matching("10.77.1.5 GET /cgi-bin/checkfirmwareidset").size(), 1u);
  const auto drops = events("http_dropped");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0]["camera"], 1);
  // The drop came at the set 1000 bytes.
  EXPECT_EQ(drops[0]["body_length"], 1000);
  EXPECT_FALSE(std::filesystem::exists(store() / folder_of(1) / "uploads" / "fw.bin"));
  EXPECT_EQ(requests_matching("rebootset").size(), 2u);
  EXPECT_TRUE(requests_matching("10.77.1.5 GET /cgi-bin/reboot").empty());
  EXPECT_EQ(restarts(2), (std::vector<std::string>{"10.77.1.4 reboot", "10.77.1.6 reboot"}));
}

// A single refusal at validation fails every ticked camera; the one that accepted reports the
// abort instead of its own result.
TEST_F(UpdateJobLab, OneRefusalAtValidationStopsEveryUpload) {
  Camera refusing{"10.77.1.8"};
  refusing.refused_images = {"fw.bin"};
  add_cameras({{"10.77.1.7"}, refusing});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "x"));
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  EXPECT_EQ(run(),
            "IP: 10.77.1.7, upload failed, Abort by firmware validation process\n"
            "IP: 10.77.1.8, upload failed, Invalid firmware\n");
  std::vector<std::string> verdicts;
  for (const auto& check : events("firmware_check"))
    verdicts.push_back(check["file"].get<std::string>() + (check["accepted"] == true ? " accepted" : " refused"));
  EXPECT_EQ(verdicts, (std::vector<std::string>{"fw.bin accepted", "fw.bin refused"}));
  EXPECT_TRUE(uploads_as_text().empty());
  EXPECT_TRUE(requests_matching("upload.cgi").empty());
  EXPECT_TRUE(events("http_aborted").empty());
  EXPECT_FALSE(std::filesystem::exists(store() / folder_of(0) / "uploads"));
  EXPECT_FALSE(std::filesystem::exists(store() / folder_of(1) / "uploads"));
  EXPECT_TRUE(requests_matching("reboot").empty());
  EXPECT_TRUE(requests_matching("reset.cgi").empty());
  EXPECT_EQ(frontend_.wait_dialogs.load(), 0);
  // The camera is unticked even though nothing was sent to it.
  EXPECT_FALSE(ticked("10.77.1.7"));
}

// With no file but the reboot box ticked, only the two reboot requests are sent, each carrying a
// different n= value.
TEST_F(UpdateJobLab, NoFileWithRebootRestartsEachCameraWithItsOwnNumber) {
  add_cameras({{"10.77.1.9"}, {"10.77.1.10"}});
  state_->update.choices.hardware_reboot = 1;
  EXPECT_EQ(run(), "IP: 10.77.1.10, run reboot/reset\nIP: 10.77.1.9, run reboot/reset\n");
  const auto reboots = requests_matching("rebootset.cgi?n=");
  ASSERT_EQ(reboots.size(), 2u);
  // Compares each request's query from n= to its end.
  EXPECT_NE(reboots[0].substr(reboots[0].find("n=")), reboots[1].substr(reboots[1].find("n=")));
  EXPECT_EQ(requests_matching("GET").size(), 2u) << "the reboots only";
  EXPECT_TRUE(uploads_as_text().empty());
  EXPECT_EQ(restarts(2), (std::vector<std::string>{"10.77.1.10 reboot", "10.77.1.9 reboot"}));
  EXPECT_EQ(frontend_.wait_dialogs.load(), 0);
}

// With neither a file nor a restart box ticked, the report still lists each camera but nothing
// reaches the simulator.
TEST_F(UpdateJobLab, NoFileAndNoRestartBoxSendsNothing) {
  add_cameras({{"10.77.1.16"}, {"10.77.1.17"}});
  EXPECT_EQ(run(), "IP: 10.77.1.16, run reboot/reset\nIP: 10.77.1.17, run reboot/reset\n");
  EXPECT_TRUE(events("http_request").empty());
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
  EXPECT_EQ(restarts(2), (std::vector<std::string>{"192.168.0.10 reset", "192.168.0.9 reset"}));
}

// The only listed camera is unticked: a message box instead of a report file, no requests, yet the
// start button is still toggled.
TEST_F(UpdateJobLab, NoCameraTicked) {
  Camera listed{"10.77.1.14"};
  listed.ticked = false;
  add_cameras({listed});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "x"));
  EXPECT_EQ(run(), "");
  ASSERT_EQ(frontend_.messages().size(), 1u);
  EXPECT_EQ(frontend_.messages()[0].text, "No IPCam is updated");
  EXPECT_EQ(frontend_.messages()[0].caption, "Upload firmware result");
  EXPECT_EQ(frontend_.start_enabled, (std::vector<bool>{false, true}));
  EXPECT_FALSE(std::filesystem::exists(store() / folder_of(0) / "uploads")) << "the listed camera stored nothing";
  EXPECT_EQ(frontend_.wait_dialogs.load(), 0);
  int reports = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    reports += entry.path().filename().string().rfind("FWUpload_", 0) == 0;
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(events("http_request").empty()) << "the listed camera heard nothing";
}

// A wrong password stops at the first request, the validation, which the simulator answers 401
// without checking the firmware.
TEST_F(UpdateJobLab, WrongCredentialsAtValidation) {
  add_cameras({{"10.77.1.11"}});
  state_->settings.camera_password = "wrong";
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  EXPECT_EQ(run(), "IP: 10.77.1.11, upload failed, Unauthorized, might be wrong user/password\n");
  EXPECT_EQ(diagnostics().find("wrong"), std::string::npos) << "the password never reaches the log";
  const auto requests = events("http_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["login"], "refused");
  EXPECT_EQ(requests[0]["status"], 401);
  EXPECT_TRUE(events("firmware_check").empty());
}

// A mixed site: the store's entry goes to its own camera only, at every step of a parallel run;
// without it that camera refuses the site default at validation, and nothing is sent to any.
TEST_F(UpdateJobLab, CamerasWithTheirOwnCredentialsGetThemAtEveryStep) {
  Camera own{"10.77.1.31"};
  own.http_user = "installer";
  own.http_password = "own-pass-31";
  add_cameras({{"10.77.1.30"}, own, {"10.77.1.32"}});
  // Three cameras at once; the first run fails because camera 1 refuses the site default.
  state_->update.parallel = 3;
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  state_->update.choices.hardware_reboot = 1;

  const std::string refused = run();
  EXPECT_NE(refused.find("IP: 10.77.1.31, upload failed, Unauthorized, might be wrong user/password\n"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(events("upload").empty());
  const std::size_t asked = events("http_request").size();
  // Each camera was asked once, for validation, and none got an upload.
  EXPECT_EQ(asked, 3u) << "validation only";

  credentials::MemoryCredentialStore store;
  // The entry is keyed by camera 1's MAC in normalized form and holds the credentials the
  // simulator expects from that camera.
  ASSERT_TRUE(store.store({credentials::normalize_mac(mac_of(1)).value(), "installer", "own-pass-31", "", ""}));
  state_->own_credentials = credentials::own_credentials_of(&store);
  // All three rows are ticked again before the second run.
  for (int row = 0; row < 3; ++row) discovery::set_row_checked(*state_, row, true);
  EXPECT_EQ(run(),
            "IP: 10.77.1.30, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.31, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.32, upload succeeded, run reboot/reset\n");
  const auto requests = events("http_request");
  // Three more requests per camera, each accepted.
  ASSERT_EQ(requests.size(), asked + 9) << "validation, upload and reboot for each";
  for (std::size_t i = asked; i < requests.size(); ++i) EXPECT_EQ(requests[i]["login"], "accepted") << requests[i].dump();
  EXPECT_EQ(diagnostics().find("own-pass-31"), std::string::npos) << "the password never reaches the log";
  const auto last = last_run(state_->update);
  ASSERT_NE(last, nullptr);
  // Plan targets follow the list order; only target 1 uses its own credentials, the others keep
  // the site default "vireo".
  EXPECT_FALSE(last->plan().targets[0].credentials.own);
  EXPECT_TRUE(last->plan().targets[1].credentials.own);
  EXPECT_EQ(last->plan().targets[1].credentials.user, "installer");
  EXPECT_EQ(last->plan().targets[2].credentials.password, "vireo");
}

// A configuration upload with a wrong password is refused before any body is kept, so neither the
// file nor its raw copy is stored.
TEST_F(UpdateJobLab, UploadWithWrongCredentialsLeavesNothingStored) {
  add_cameras({{"10.77.1.20"}});
  state_->settings.camera_password = "wrong";
  tick_file(FileSlot::Cfg, make_file("cam.cfg", std::string(3000, 'c')));
  EXPECT_EQ(run(), "IP: 10.77.1.20, upload failed, CFG: Unauthorized, might be wrong user/password\n");
  const auto requests = events("http_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["login"], "refused");
  EXPECT_TRUE(events("upload").empty());
  EXPECT_FALSE(std::filesystem::exists(store() / folder_of(0) / "uploads" / "cam.cfg"));
  EXPECT_FALSE(std::filesystem::exists(store() / folder_of(0) / "uploads" / "upload-1.raw"));
}

TEST_F(UpdateJobLab, ReplyThatComesTooLateCountsAsSent) {
  Camera slow{"10.77.1.15"};
  // The report still counts the upload as succeeded, and the camera stored the whole 20000 bytes.
  slow.answer_delay_ms = 4000;  // past the upload's reply wait
  add_cameras({slow});
  const std::string config(20000, 'k');
  tick_file(FileSlot::Cfg, make_file("late.cfg", config));
  EXPECT_EQ(run(), "IP: 10.77.1.15, upload succeeded, run reboot/reset\n");
  EXPECT_TRUE(stored(0, "late.cfg") == config) << "the camera took the whole file all the same";
}

TEST_F(UpdateJobLab, ShutdownEndsTheFlashWaitAndSendsNothingMore) {
  // A flash wait of ten minutes; make_state picks up the new timing before the cameras are listed.
  timing_.update_flash_wait_ms = 600000;
  make_state();
  add_cameras({{"10.77.1.12"}});
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  start_update(*state_);
  // The image has been taken in, so the job is now in its flash wait.
  ASSERT_TRUE(test::wait_until([&] { return !events("upload").empty(); }, 4000ms));
  ASSERT_EQ(events("upload").size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  state_->update.stop_and_join();
  // Stopping ends the wait within 2 s, sends no reboot and leaves the phase Idle.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(requests_matching("reboot").empty());
  EXPECT_EQ(state_->update.phase.get(), RunPhase::Idle);
  EXPECT_EQ(stored(0, "fw.bin"), "image");
}

TEST_F(UpdateJobLab, RunStoppedBetweenPassesReportsNoSuccessForTheFilesNotSent) {
  // A ten-minute pause between passes; the job is stopped once both cameras hold the
  // configuration.
  timing_.update_pass_pause_ms = 600000;
  make_state();
  add_cameras({{"10.77.1.18"}, {"10.77.1.19"}});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "x=1\n"));
  tick_file(FileSlot::Bin, make_file("fw.bin", "image"));
  start_update(*state_);
  // both cameras have the configuration; the job pauses before the image
  ASSERT_TRUE(test::wait_until([&] { return events("upload").size() == 2; }, 4000ms));
  state_->update.stop_and_join();
  // A stopped run still writes its report, naming the cameras as not attempted after CFG and not
  // restarted.
  ASSERT_TRUE(state_->update.last_report_written);
  EXPECT_EQ(test::read_file(state_->update.last_report_path),
            "IP: 10.77.1.18, not attempted after CFG, not restarted\n"
            "IP: 10.77.1.19, not attempted after CFG, not restarted\n");
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.18 cam.cfg 4", "10.77.1.19 cam.cfg 4"}));
  EXPECT_TRUE(requests_matching("reboot").empty());
}

TEST_F(UpdateJobLab, ExecutorRefusedAndUnreachable) {
  Camera refusing{"10.77.1.13"};
  refusing.web_closed = true;
  add_cameras({refusing});
  const auto config = app::camera_http_config(state_->settings, state_->timing);
  // Three letters and the terminator fill the buffer; a failed call must leave them as they are.
  char buffer[4] = "abc";
  // Port 80 is closed on this camera, so the call gives a network error and no request reaches the
  // simulator.
  EXPECT_EQ(http::execute_cgi(config, "10.77.1.13", "cgi-bin/a.cgi", buffer, sizeof buffer), http::kResultNetworkError);
  EXPECT_STREQ(buffer, "abc");
  // no one holds this address: the neighbour lookup fails
  EXPECT_EQ(http::execute_cgi(config, "10.77.200.1", "cgi-bin/a.cgi", buffer, sizeof buffer), http::kResultNetworkError);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_TRUE(events("http_request").empty());
}

}  // namespace
}  // namespace brenvik::update

namespace brenvik::update {
namespace {

// A host on the segment claims a ticked camera's MAC from its own address while the run is between
// its two files: the run keeps the address it started with, and the list shows the camera moved.
TEST_F(UpdateJobLab, SpoofedReplyMidRunSendsNothingToTheSpoofer) {
  // The 1500 ms pause between configuration and image gives the test time to inject the reply.
  timing_.update_pass_pause_ms = 1500;
  make_state();
  Camera spoofer{"10.77.1.99"};
  spoofer.listed = false;
  add_cameras({{"10.77.1.20"}, spoofer});
  tick_file(FileSlot::Cfg, make_file("cam.cfg", "key=value\n"));
  tick_file(FileSlot::Bin, make_file("fw.bin", std::string(4096, 'x')));

  start_update(*state_);
  // Waits for the first upload, the configuration, before the reply is injected.
  ASSERT_TRUE(test::wait_until([&] { return !uploads_as_text().empty(); }, 5000ms));
  in_addr source{};
  ASSERT_EQ(::inet_pton(AF_INET, "10.77.1.99", &source), 1);
  {
    std::lock_guard lock(state_->device_table_lock);
    discovery::apply_reply(*state_, test::basic_reply("10.77.1.99", mac_bytes(0)), source);
  }
  wait_for_update_job(state_->update);

  EXPECT_EQ(test::read_file(state_->update.last_report_path), "IP: 10.77.1.20, upload succeeded, run reboot/reset\n");
  EXPECT_EQ(uploads_as_text(), (std::vector<std::string>{"10.77.1.20 cam.cfg 10", "10.77.1.20 fw.bin 4096"}));
  EXPECT_EQ(restarts(1), (std::vector<std::string>{"10.77.1.20 reboot"}));
  for (const auto& request : events("http_request")) EXPECT_NE(request["to"], "10.77.1.99") << request.dump();
  std::lock_guard lock(state_->device_table_lock);
  EXPECT_EQ(state_->devices[0].ip.str(), "10.77.1.99") << "the list follows the reply";
  EXPECT_EQ(state_->device_moved_from[0].str(), "10.77.1.20") << "and says the camera moved";
}

}  // namespace
}  // namespace brenvik::update
