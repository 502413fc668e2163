#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/cli_frontend.h"
#include "cli/commands.h"
#include "discovery/discovery.h"
#include "update/file_choices.h"
#include "update/update_job.h"

namespace brenvik::cli {

namespace {
struct UpdateOptions {
  std::vector<std::string> cameras;
  std::string cfg;
  std::array<std::string, 4> defs;
  std::string bin;
  bool reset = false;
  bool reboot = false;
  int pass_pause_ms = 10000;
  int flash_wait_s = 600;
};

// The cameras as the device list would show them after a search, each row ticked.
void list_cameras(app::MainState& state, const std::vector<std::string>& cameras) {
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    {
      std::lock_guard lock(state.device_table_lock);
      state.devices[i].ip = cameras[i];
      state.devices[i].http_port = 80;
      discovery::DeviceListModel::Cells cells{};
      cells[0] = std::to_string(i + 1);
      cells[1] = cameras[i];
      state.device_list.append_row(cells);
      state.device_count.store(static_cast<std::int32_t>(i + 1));
    }
    discovery::set_row_checked(state, static_cast<int>(i), true);
  }
}

int run_update(const GlobalOptions& globals, const UpdateOptions& options) {
  if (options.cameras.size() > static_cast<std::size_t>(discovery::kMaxDevices)) {
    std::fprintf(stderr, "Error: at most %d cameras\n", discovery::kMaxDevices);
    return kExitUsage;
  }
  for (const auto& camera : options.cameras) {
    in_addr parsed{};
    if (camera.size() > 15 || ::inet_pton(AF_INET, camera.c_str(), &parsed) != 1) {
      std::fprintf(stderr, "Error: not an IPv4 address: %s\n", camera.c_str());
      return kExitUsage;
    }
  }

  EventLoop loop;
  CliFrontend frontend(loop);
  app::Timing timing;
  timing.update_pass_pause_ms = options.pass_pause_ms;
  timing.update_flash_wait_ms = options.flash_wait_s * 1000;
  app::MainState state(frontend, timing, globals.paths());
  frontend.attach(state);
  state.settings = app::load_program_settings(app::settings_path(state.path_overrides));
  if (globals.user) state.settings.camera_user = *globals.user;
  if (const char* password = std::getenv("BRENVIK_CAMERA_PASSWORD")) state.settings.camera_password = password;
  state.seed_random(static_cast<std::uint32_t>(std::time(nullptr)));
  list_cameras(state, options.cameras);

  // the same clicks a user makes in the group, in the same order
  update::FirmwareChoices& choices = state.update.choices;
  const auto choose = [&](update::FileSlot slot, const std::string& path) {
    if (path.empty()) return true;
    update::file_chosen(choices, slot, path, frontend);
    if (update::path_of(choices, slot).empty()) return false;
    update::check_value(choices, slot) = 1;
    return true;
  };
  bool chosen = choose(update::FileSlot::Cfg, options.cfg);
  const update::FileSlot def_slots[] = {update::FileSlot::Def1, update::FileSlot::Def2, update::FileSlot::Def3,
                                        update::FileSlot::Def4};
  for (std::size_t i = 0; i < 4; ++i) chosen = choose(def_slots[i], options.defs[i]) && chosen;
  chosen = choose(update::FileSlot::Bin, options.bin) && chosen;
  if (!chosen) return kExitFailed;
  // a restart only when asked for: the command line does not reboot cameras by implication
  choices.hardware_reset = options.reset ? 1 : 0;
  choices.hardware_reboot = options.reboot ? 1 : 0;

  update::start_update(state);
  update::wait_for_update_job(state);

  const auto& update = state.update;
  // the path only of a report that is there; the text either way
  if (update.last_report_written) std::printf("%s\n", update.last_report_path.c_str());
  std::fwrite(update.result_text.data(), 1, update.result_text.size(), stdout);
  if (update.camera_results.empty()) return kExitFailed;
  for (const auto& camera : update.camera_results)
    if (camera.result != 0) return kExitFailed;
  return update.last_report_written ? kExitOk : kExitFailed;
}
}  // namespace

void register_update_command(CLI::App& app, GlobalOptions& globals) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = app.add_subcommand("update", "send firmware, configuration and definition files to cameras");
  command->add_option("--camera", options->cameras, "camera address, in the order the rows are ticked")->required();
  command->add_option("--cfg", options->cfg, "configuration file");
  for (int i = 0; i < 4; ++i)
    command->add_option("--def" + std::to_string(i + 1), options->defs[static_cast<std::size_t>(i)],
                        "definition file " + std::to_string(i + 1));
  command->add_option("--bin", options->bin, "firmware image (validated by every camera first)");
  auto* reset = command->add_flag("--reset", options->reset, "hardware reset of each camera that took its files");
  command->add_flag("--reboot", options->reboot, "reboot each camera that took its files")->excludes(reset);
  command->add_option("--pass-pause-ms", options->pass_pause_ms, "pause after each file (default 10000)")
      ->check(CLI::Range(0, 3600000));
  command->add_option("--flash-wait-s", options->flash_wait_s, "wait after the image (default 600)")
      ->check(CLI::Range(0, 86400));
  command->callback([&globals, options] { globals.exit_code = run_update(globals, *options); });
}

}  // namespace brenvik::cli
