#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/cli_frontend.h"
#include "cli/commands.h"
#include "discovery/discovery.h"
#include "update/file_choices.h"
#include "update/report.h"
#include "update/update_engine.h"
#include "update/update_job.h"
#include "update/run_summary.h"
#include "update/update_settings.h"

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
  std::optional<int> parallel;      // else the settings file's, else 1
  std::optional<int> max_failures;  // else the settings file's, else none
  bool progress = false;
  bool json = false;
};

using nlohmann::json;

// Each camera's changes as lines on stderr (--progress) and JSON lines on stdout (--json). The
// engine calls it from one thread at a time.
class CliEvents final : public update::JobEvents {
 public:
  CliEvents(bool progress, bool json) : progress_(progress), json_(json), terminal_(::isatty(STDERR_FILENO) == 1) {}
  void camera_changed(const update::CameraEvent& event) override {
    const std::string address = event.target->address.str();
    const bool bytes_only = event.state == update::CameraState::Uploading && event.sent > 0 && event.sent < event.total;
    if (json_) {
      json line = {{"event", "state"}, {"camera", address}, {"mac", event.target->mac},
                   {"state", update::state_name(event.state)}};
      if (*event.file != '\0') line["file"] = event.file;
      if (event.state == update::CameraState::Uploading) {
        line["sent"] = event.sent;
        line["total"] = event.total;
      }
      if (event.state == update::CameraState::Failed) {
        line["result"] = event.result;
        line["text"] = update::result_text_of(event.result);
      }
      std::printf("%s\n", line.dump().c_str());
      std::fflush(stdout);
    }
    if (progress_) {
      std::string text = address + " " + update::state_name(event.state);
      if (*event.file != '\0') text += std::string(" ") + event.file;
      if (event.total > 0) text += " " + std::to_string(event.sent) + "/" + std::to_string(event.total);
      if (event.state == update::CameraState::Failed) text += " " + update::result_text_of(event.result);
      // on a terminal the byte counts of an upload redraw one line; elsewhere each is a line of its own
      if (terminal_ && bytes_only) {
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        redrawing_ = true;
      } else {
        std::fprintf(stderr, "%s%s\n", redrawing_ ? "\r\033[K" : "", text.c_str());
        redrawing_ = false;
      }
    }
  }

 private:
  bool progress_;
  bool json_;
  bool terminal_;
  bool redrawing_ = false;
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
  const update::UpdateSettings run_settings = update::load_update_settings(app::settings_path(state.path_overrides));
  for (const auto& warning : run_settings.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  state.update.parallel = options.parallel.value_or(run_settings.parallel);
  state.update.max_failures = options.max_failures.value_or(run_settings.max_failures);
  CliEvents events(options.progress, options.json);
  if (options.progress || options.json) state.update.events = &events;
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
  if (options.json) {
    const update::UpdateEngine* engine = update::last_run(state);
    if (engine != nullptr)
      std::printf("%s\n", update::run_summary_json(*engine, update.last_report_written ? update.last_report_path
                                                                                       : std::filesystem::path())
                               .c_str());
  } else {
    // the path only of a report that is there; the text either way
    if (update.last_report_written) std::printf("%s\n", update.last_report_path.c_str());
    std::fwrite(update.result_text.data(), 1, update.result_text.size(), stdout);
  }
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
  command->add_option("--parallel", options->parallel, "cameras served at once within each file (1 to 16; default 1)")
      ->check(CLI::Range(1, 16));
  command->add_option("--max-failures", options->max_failures,
                      "start no further camera once this many have failed (default none)")
      ->check(CLI::Range(1, 256));
  command->add_flag("--progress", options->progress, "each camera's state changes on stderr");
  command->add_flag("--json", options->json, "state changes and a final summary as JSON lines on stdout");
  command->callback([&globals, options] { globals.exit_code = run_update(globals, *options); });
}

}  // namespace brenvik::cli
