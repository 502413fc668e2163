#include "update/update_job.h"

#include <algorithm>
#include <cstring>

#include "common/diagnostics.h"
#include "discovery/discovery.h"
#include "update/file_choices.h"
#include "update/report.h"

namespace brenvik::update {

namespace {
struct Pass {
  std::int32_t ticked;
  std::string path;
  std::int32_t kind;
  bool text_file;
};

std::vector<Pass> passes_of(const FirmwareChoices& choices) {
  std::vector<Pass> passes = {{choices.select_cfg, choices.cfg_path, kFileConfiguration, true}};
  for (std::size_t i = 0; i < choices.select_def.size(); ++i)
    passes.push_back({choices.select_def[i], choices.def_path[i], kFileDefinition, true});
  passes.push_back({choices.select_bin, choices.bin_path, kFileImage, false});
  return passes;
}

// Column 0 holds the device number in decimal; anything else names no camera.
int device_number(const std::string& text) {
  if (text.empty() || text.size() > 3) return 0;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

int upload_to_device(app::MainState& state, std::int32_t device_index, const Pass& pass) {
  std::string address;
  {
    std::lock_guard lock(state.device_table_lock);
    address = state.devices[static_cast<std::size_t>(device_index)].ip.str();
  }
  const http::UploadRequest request{address, pass.path, pass.text_file, state.next_random()};
  return http::upload_file(camera_http_config(state), request, &state.update.stop);
}

void run_job(app::MainState& state) {
  UpdateState& update = state.update;
  bool image_sent = false;
  for (const Pass& pass : passes_of(update.job_choices)) {
    if (pass.ticked != 1) continue;
    if (!update.stop.is_set() && state.update_running.load() == 0) {
      state.update_finished.reset();
      state.update_running.store(1);
      state.frontend.post_update_wait_dialog();
    }
    for (std::size_t i = 0; i < update.camera_results.size(); ++i) {
      CameraResult& camera = update.camera_results[i];
      if (camera.result != 0) continue;
      camera.file_kind = pass.kind;
      if (update.stop.is_set()) {
        // a stopped run never sent this file: the camera must not be reported as having it
        camera.result = http::kResultNetworkError;
        continue;
      }
      camera.result = upload_to_device(state, update.camera_indices[i], pass);
      if (pass.kind == kFileImage) image_sent = true;
    }
    net::sleep_unless_stopped(state.timing.update_pass_pause_ms, update.stop);
  }
  if (image_sent && !update.stop.is_set()) {
    Diagnostics::write("Wait 10 minutes for IPCam to write bin to flash\n");
    net::sleep_unless_stopped(state.timing.update_flash_wait_ms, update.stop);
  }
  // on shutdown the cameras are left as they are: no restart goes out
  finish_update(state, !update.stop.is_set());
}
}  // namespace

http::HttpClientConfig camera_http_config(const app::MainState& state) {
  http::HttpClientConfig config;
  config.user = state.settings.camera_user;
  config.password = state.settings.camera_password;
  config.connect_port = state.update.camera_port;
  config.cgi_time_limit_ms = state.timing.cgi_time_limit_ms;
  return config;
}

int validate_firmware(app::MainState& state, std::string_view address, const std::string& file_name) {
  if (file_name.empty()) return http::kResultFileNotOpened;
  const std::string path = "cgi-bin/checkfirmwareidset.cgi?n=" + std::to_string(state.next_random()) +
                           "&checkfile=" + http::percent_encode(file_name);
  char reply[http::kReplyReadLimit];
  const int code = http::execute_cgi(camera_http_config(state), address, path, reply, sizeof reply);
  if (code != http::kResultSuccess) return code;
  const std::string_view text = http::reply_text(reply, sizeof reply);
  return text.find("l_SetOK") != std::string_view::npos ? http::kResultSuccess : http::kResultInvalidFirmware;
}

void restart_request(app::MainState& state, std::string_view address) {
  const FirmwareChoices& choices = state.update.job_choices;
  std::string path;
  if (choices.hardware_reset == 1)
    path = "cgi-bin/reset.cgi?set=" + std::to_string(state.next_random()) + "&RESETNAME=HWRESET";
  else if (choices.hardware_reboot == 1)
    path = "cgi-bin/rebootset.cgi?n=" + std::to_string(state.next_random());
  else
    return;
  http::execute_cgi(camera_http_config(state), address, path, nullptr, 0, &state.update.stop);
}

void start_update(app::MainState& state) {
  UpdateState& update = state.update;
  if (state.update_running.load() != 0 || update.run_active.load()) {
    state.frontend.show_message({"Reject!!", "Last upgrade firmware is still working!", app::MessageIcon::None,
                                 app::MessageButtons::Ok, app::MessageOwner::None});
    return;
  }
  if (update.job.joinable()) update.job.join();  // the last run's thread, already done
  update.camera_results.clear();
  if (!check_file_paths(update.choices, state.frontend)) return;
  update.job_choices = update.choices;
  if (!take_file_names(update.job_choices, state.frontend)) return;
  state.frontend.post_update_start_enabled(false);
  update.camera_indices.clear();

  {
    std::lock_guard lock(state.device_table_lock);
    const auto& rows = state.device_list.rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const auto tick = state.tick_map.find(rows[row].cells[1]);
      if (tick == state.tick_map.end() || tick->second != 1) continue;
      const int number = device_number(rows[row].cells[0]);
      if (number < 1 || number > discovery::kMaxDevices) continue;
      // the address came in a camera's datagram: anything but dotted IPv4 would reach the report as it is
      if (!http::is_ipv4_address_text(state.devices[static_cast<std::size_t>(number - 1)].ip.view())) continue;
      update.camera_indices.push_back(number - 1);
      CameraResult camera;
      camera.list_row = static_cast<std::int32_t>(row);
      camera.address = state.devices[static_cast<std::size_t>(number - 1)].ip.view();
      update.camera_results.push_back(camera);
    }
  }
  if (update.camera_results.empty()) {
    finish_update(state, false);
    return;
  }

  if (update.job_choices.select_bin == 1) {
    bool refused = false;
    for (CameraResult& camera : update.camera_results) {
      camera.result = validate_firmware(state, camera.address.view(), update.job_choices.bin_file_name);
      refused = refused || camera.result != http::kResultSuccess;
    }
    if (refused) {
      for (CameraResult& camera : update.camera_results)
        if (camera.result == http::kResultSuccess) camera.result = http::kResultAbortedByValidation;
      finish_update(state, false);
      return;
    }
  }

  update.run_active.store(true);
  update.job = std::thread([&state] { run_job(state); });
}

void finish_update(app::MainState& state, bool restart) {
  UpdateState& update = state.update;
  std::stable_sort(update.camera_results.begin(), update.camera_results.end(),
                   [](const CameraResult& a, const CameraResult& b) {
                     return std::memcmp(a.address.bytes().data(), b.address.bytes().data(), a.address.capacity) < 0;
                   });
  update.result_text.clear();
  for (const CameraResult& camera : update.camera_results) {
    update.result_text += result_line(camera, restart);
    if (camera.result == http::kResultSuccess && restart && !update.stop.is_set())
      restart_request(state, camera.address.view());
    const int row = camera.list_row;
    state.frontend.post_to_window_thread([&state, row] { discovery::set_row_checked(state, row, false); });
  }
  state.update_running.store(0);
  state.update_finished.set();

  const bool stopping = update.stop.is_set();
  if (!update.result_text.empty()) {
    // on shutdown nobody can answer a box: keep the record of what reached the cameras, quietly
    app::Frontend& frontend = state.frontend;
    struct Silent : app::Frontend {
      app::MessageResult show_message(const app::MessageBoxRequest&) override { return app::MessageResult::Ok; }
      void post_list_change(const app::ListChange&) override {}
      void post_controls_enabled(app::ControlGroup, bool) override {}
      void start_timer(int, int) override {}
      void stop_timer(int) override {}
    } silent;
    const ReportOutcome outcome =
        write_report(update.result_text, update.report_folder, stopping ? static_cast<app::Frontend&>(silent) : frontend);
    update.last_report_path = outcome.path;
    update.last_report_written = outcome.written;
  } else if (!stopping) {
    state.frontend.show_message({"No IPCam is updated", "Upload firmware result"});
  }
  state.frontend.post_update_start_enabled(true);
  update.run_active.store(false);
}

void wait_for_update_job(app::MainState& state) {
  if (state.update.job.joinable()) state.update.job.join();
}

}  // namespace brenvik::update
