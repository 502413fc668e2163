#include <arpa/inet.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/settings.h"
#include "app/timing.h"
#include "common/printable.h"
#include "update/discovery_sightings.h"
#include "update/journal.h"

#include "cli/cli_frontend.h"
#include "cli/camera_arguments.h"
#include "cli/credential_lookup.h"
#include "discovery/discovery.h"
#include "update/file_choices.h"
#include "update/file_slots.h"
#include "update/report.h"
#include "update/update_engine.h"
#include "update/update_job.h"
#include "update/run_summary.h"
#include "session/session.h"

namespace brenvik::cli {

namespace {
constexpr double kSearchSeconds = 3;

struct UpdateOptions {
  std::vector<std::string> cameras;
  std::array<std::string, update::kFileSlots.size()> files;  // by slot; empty: not sent
  bool reset = false;
  bool reboot = false;
  int pass_pause_ms = app::Timing{}.update_pass_pause_ms;
  int flash_wait_s = app::Timing{}.update_flash_wait_ms / 1000;
  std::optional<int> parallel;      // else the settings file's
  std::optional<int> max_failures;  // else the settings file's
  bool progress = false;
  bool json = false;
  bool verify = false;
  std::optional<int> verify_timeout_s;  // else the settings file's
  int verify_settle_ms = app::Timing{}.update_verify_settle_ms;
  double discover_seconds = kSearchSeconds;  // the search before the run
  bool no_search = false;  // the cameras are taken by address alone
  std::string resume;  // a journal
  bool follow_moved = false;  // a resumed camera heard only at another address is followed there
  bool journal_addresses = false;  // a resumed camera without a MAC is sent to at its journal address unsearched
};

using nlohmann::json;

// SIGINT and SIGTERM raise the run's stop: it ends within seconds and still writes its report.
net::StopFlag* update_stop = nullptr;
std::atomic<int> stop_signal{0};
// A store to a lock-free atomic and the flag's own set (an atomic store and a pipe write) are
// safe in a signal handler.
extern "C" void on_update_signal(int signal_number) {
  stop_signal.store(signal_number);
  if (update_stop != nullptr) update_stop->set();
}

// Installed for the life of the object.
class StopOnSignals {
 public:
  explicit StopOnSignals(net::StopFlag& stop) {
    update_stop = &stop;
    struct sigaction action {};
    action.sa_handler = on_update_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
  }
  ~StopOnSignals() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    update_stop = nullptr;
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
  // 128 + the signal when one came, else 0
  static int exit_code() { return stop_signal.load() != 0 ? 128 + stop_signal.load() : 0; }

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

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
      if (*event.verification != '\0') line["verification"] = event.verification;
      // a camera's last event carries its end state, as the summary names it
      if (*event.end != '\0') line["end"] = event.end;
      std::printf("%s\n", line.dump().c_str());
      std::fflush(stdout);
    }
    if (progress_) {
      std::string text = address + " " + update::state_name(event.state);
      if (*event.file != '\0') text += std::string(" ") + event.file;
      if (event.total > 0) text += " " + std::to_string(event.sent) + "/" + std::to_string(event.total);
      if (event.state == update::CameraState::Failed) text += " " + update::result_text_of(event.result);
      if (*event.verification != '\0') text += std::string(" ") + event.verification;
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
  void journal_opened(const std::filesystem::path& path) override {
    if (progress_) std::fprintf(stderr, "%sjournal %s\n", redrawing_ ? "\r\033[K" : "", printable(path.string()).c_str());
    redrawing_ = false;
  }

 private:
  bool progress_;
  bool json_;
  bool terminal_;
  bool redrawing_ = false;
};

// Discovery in a state of its own, running for the whole run: it finds the cameras by MAC and
// hears them again after their restart.
struct Watch {
  EventLoop loop;
  CliFrontend frontend{loop};
  session::Session session;
  std::unique_ptr<update::DiscoverySightings> sightings;

  // The search ends early when stop is raised (a signal): nothing has been sent yet.
  Watch(const GlobalOptions& globals, const app::ProgramSettings& settings, double seconds, const net::StopFlag& stop)
      : session(frontend, app::Timing{}, globals.paths(), settings) {
    frontend.attach(session);
    session.state().selected_adapter = globals.adapter;
    session.start({});
    sightings = std::make_unique<update::DiscoverySightings>(session.state());
    run_loop_unless_stopped(loop, std::chrono::milliseconds(static_cast<long>(seconds * 1000)), stop);
  }
  ~Watch() {
    sightings.reset();
    session.stop();
    tell_table_full(session.state());
  }
};

// Usage errors that need no file and no network.
std::optional<int> check_usage(const UpdateOptions& options) {
  const bool resuming = !options.resume.empty();
  if (!resuming && options.cameras.empty()) {
    std::fprintf(stderr, "Error: --camera is required (or --resume JOURNAL)\n");
    return kExitUsage;
  }
  if (options.no_search && (resuming || options.verify)) {
    std::fprintf(stderr, "Error: --no-search can't go with %s: it finds the cameras by MAC\n",
                 resuming ? "--resume" : "--verify");
    return kExitUsage;
  }
  if (options.verify && !resuming && !options.reset && !options.reboot) {
    std::fprintf(stderr, "Error: --verify needs --reset or --reboot: only restarted cameras are verified\n");
    return kExitUsage;
  }
  return std::nullopt;
}

struct Resume {
  update::Journal journal;
  std::shared_ptr<update::JournalFile> file;  // locked from here to the run's end
};

// The journal of --resume, opened, locked and parsed; its warnings on stderr.
std::optional<int> open_resume(const UpdateOptions& options, std::optional<Resume>& resume) {
  std::string error;
  std::string text;
  auto file = update::JournalFile::open_for_resume(options.resume, text, error);
  update::JournalParse parsed;
  if (file) parsed = update::parse_journal(text);
  if (!file || !parsed.journal) {
    std::fprintf(stderr, "Error: %s: %s\n", printable(options.resume).c_str(),
                 printable(file ? parsed.error : error).c_str());
    return kExitFailed;
  }
  for (const auto& warning : parsed.journal->warnings)
    std::fprintf(stderr, "%s: %s\n", printable(options.resume).c_str(), warning.c_str());
  if (options.verify && update::restart_kind_of(parsed.journal->choices) == update::RestartKind::None) {
    std::fprintf(stderr, "Error: --verify needs a restart, and the journal's run has none\n");
    return kExitUsage;
  }
  resume = Resume{std::move(*parsed.journal), std::move(file)};
  return std::nullopt;
}

// The run's options from the arguments, else the settings file, else the defaults; whether it verifies.
bool configure_run(session::MainState& state, const GlobalOptions& globals, const UpdateOptions& options) {
  const app::ProgramSettings& settings = state.settings;  // as the session read them
  for (const auto& warning : settings.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  state.update.parallel = options.parallel.value_or(settings.update_parallel);
  state.update.max_failures = options.max_failures.value_or(settings.update_max_failures);
  // the settings file may ask for it; without a restart there is simply nothing to verify
  const bool verify = options.verify || settings.update_verify;
  state.update.verify = verify;
  state.update.verify_timeout_s = options.verify_timeout_s.value_or(settings.update_verify_timeout_s);
  state.timing.update_verify_settle_ms = options.verify_settle_ms;
  apply_camera_options(state.settings, globals);
  state.seed_random(static_cast<std::uint32_t>(std::time(nullptr)));
  return verify;
}

// The firmware text the camera with this MAC last showed from this address; empty if none.
std::string firmware_shown_at(update::DiscoverySightings& sightings, const std::string& mac,
                              const std::string& address) {
  std::string firmware;
  std::int64_t latest = -1;
  for (const auto& heard : sightings.heard_since(mac, 0))
    if (heard.address == address && heard.steady_ms > latest) {
      latest = heard.steady_ms;
      firmware = heard.firmware;
    }
  return firmware;
}

// The addresses other than the journal's that the camera's MAC answered from, in text order.
std::vector<update::Sighting> other_addresses(const update::JournalCamera& camera,
                                              update::DiscoverySightings& sightings) {
  std::vector<update::Sighting> others;
  for (const auto& heard : sightings.heard_since(camera.mac, 0)) {
    if (heard.address == camera.address) continue;
    auto same = std::find_if(others.begin(), others.end(),
                             [&](const update::Sighting& other) { return other.address == heard.address; });
    if (same == others.end()) others.push_back(heard);
    else if (heard.steady_ms > same->steady_ms) *same = heard;
  }
  std::sort(others.begin(), others.end(),
            [](const update::Sighting& a, const update::Sighting& b) { return a.address < b.address; });
  return others;
}

// Where an unfinished camera of the journal with a MAC is sent to now; none (and why, on stderr)
// when it is left for a later resume.
std::optional<std::string> resumed_address(const update::JournalCamera& camera, const UpdateOptions& options,
                                           update::DiscoverySightings& sightings) {
  for (const auto& heard : sightings.heard_since(camera.mac, 0))
    if (heard.address == camera.address) return camera.address;
  const auto others = other_addresses(camera, sightings);
  if (others.empty()) {
    std::fprintf(stderr, "Error: camera %s (%s in the journal) did not answer; it is left for a later resume\n",
                 camera.mac.c_str(), camera.address.c_str());
    return std::nullopt;
  }
  // any host can answer with a camera's MAC: when two do, nothing tells the camera from the
  // claimer, so neither gets its files or its credentials
  if (others.size() > 1) {
    std::string where;
    for (const auto& other : others) where += (where.empty() ? "" : " and ") + printable(other.address);
    std::fprintf(stderr,
                 "Error: camera %s answered from %s, not from %s of the journal: it is followed to neither and "
                 "left for a later resume\n",
                 camera.mac.c_str(), where.c_str(), camera.address.c_str());
    return std::nullopt;
  }
  // the files and the credentials go only where the camera was, unless the user says to follow it
  if (options.follow_moved) return others.front().address;
  std::fprintf(stderr,
               "Error: camera %s answered from %s, not from %s of the journal: it is left for a later resume "
               "(--follow-moved sends to it there)\n",
               camera.mac.c_str(), printable(others.front().address).c_str(), camera.address.c_str());
  return std::nullopt;
}

// One target at address, or one for each MAC the search heard there (two MACs: the plan leaves
// both out); a warning when none answered.
void add_targets_at(std::vector<update::Target>& targets, update::Target target,
                    update::DiscoverySightings* sightings) {
  const std::string address = target.address.str();
  if (sightings == nullptr) {
    targets.push_back(std::move(target));
    return;
  }
  const auto macs = sightings->macs_at(address, 0);
  if (macs.empty()) {
    std::fprintf(stderr, "Warning: no camera answered from %s: its MAC is not known\n", address.c_str());
    targets.push_back(target);
  }
  // two cameras on one address: both are targets, and the plan leaves both out
  for (const std::string& mac : macs) {
    target.mac = mac;
    // after an earlier restart, a verification compares with what it showed before that
    if (target.restart_earlier == update::Target::EarlierRestart::None)
      target.firmware = firmware_shown_at(*sightings, mac, address);
    targets.push_back(target);
  }
}

struct Targets {
  std::vector<update::Target> targets;
  bool left_behind = false;  // an unfinished camera of the journal that this run can't serve
};

// Whether a resume with --verify still has to verify the camera: restarted, no outcome recorded.
bool verification_left(const update::Journal& journal, const update::JournalCamera& camera, bool verify) {
  return verify && update::restart_kind_of(journal.choices) != update::RestartKind::None &&
         (camera.restarted || camera.restart_unconfirmed) && !camera.verified;
}

// What the journal says of a resumed camera's restart and flash wait: a request that went out is
// checked before another is sent, a restarted camera is only verified, and an image's flash wait
// goes on from when it began.
void take_earlier_restart(update::Target& target, const update::Journal& journal, const update::JournalCamera& camera) {
  using Earlier = update::Target::EarlierRestart;
  target.restart_earlier = camera.restarted ? Earlier::Sent : camera.restart_unconfirmed ? Earlier::Unconfirmed : Earlier::None;
  target.verified_earlier = camera.verified;
  // what it showed before that restart is what a verification compares with
  if (target.restart_earlier != Earlier::None) target.firmware = camera.firmware;
  target.flash_wait_began_unix_ms = journal.flash_wait_began_unix_ms;
  target.flash_wait_ended = journal.flash_wait_ended;
}

// The journal's unfinished cameras: those with a MAC found again by it, those without (a run
// without a search) at the journal's address, as that run sent to them.
Targets targets_from_journal(const update::Journal& journal, const UpdateOptions& options,
                             update::DiscoverySightings& sightings) {
  Targets result;
  for (std::size_t i = 0; i < journal.cameras.size(); ++i) {
    const update::JournalCamera& camera = journal.cameras[i];
    if (!update::unfinished(journal, camera) && !verification_left(journal, camera, options.verify)) continue;
    update::Target target;
    target.taken = camera.taken;
    target.journal_camera = static_cast<std::int32_t>(i);
    if (camera.mac.empty()) {
      target.address = camera.address;
      target.firmware = camera.firmware;
      take_earlier_restart(target, journal, camera);
      add_targets_at(result.targets, std::move(target), options.journal_addresses ? nullptr : &sightings);
      continue;
    }
    const auto address = resumed_address(camera, options, sightings);
    if (!address) {
      result.left_behind = true;
      continue;
    }
    target.address = *address;
    target.mac = camera.mac;
    target.firmware = firmware_shown_at(sightings, camera.mac, target.address.str());
    take_earlier_restart(target, journal, camera);
    result.targets.push_back(std::move(target));
  }
  for (std::size_t i = 0; i < result.targets.size(); ++i)
    result.targets[i].device_number = static_cast<std::int32_t>(i + 1);
  return result;
}

// The --camera addresses in their order, each with the MACs a search heard there (when it ran).
std::vector<update::Target> targets_from_arguments(const UpdateOptions& options,
                                                   update::DiscoverySightings* sightings) {
  std::vector<update::Target> targets;
  for (const std::string& address : options.cameras) {
    update::Target target;
    target.address = address;
    add_targets_at(targets, std::move(target), sightings);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) targets[i].device_number = static_cast<std::int32_t>(i + 1);
  return targets;
}

// What a journal makes this run do, before it does any of it.
void print_resume_plan(const std::string& journal_path, const update::FirmwareChoices& choices,
                       const std::vector<update::Target>& targets) {
  std::fprintf(stderr, "Resuming %s:\n", printable(journal_path).c_str());
  for (const update::Pass& pass : update::passes_of(choices))
    if (pass.ticked) std::fprintf(stderr, "  file %s %s\n", update::slot_name(pass.slot), printable(pass.path).c_str());
  for (const update::Target& target : targets)
    std::fprintf(stderr, "  camera %s %s\n", target.address.c_str(), target.mac.empty() ? "(no MAC)" : target.mac.c_str());
}

// The same clicks a user makes in the group, in the same order; false when a file was refused.
bool choose_files(update::FirmwareChoices& choices, const UpdateOptions& options, app::Frontend& frontend) {
  bool chosen = true;
  for (const update::FileSlotInfo& file : update::kFileSlots) {
    const std::string& path = options.files[update::slot_index(file.slot)];
    if (path.empty()) continue;
    update::file_chosen(choices, file.slot, path, frontend);
    if (update::path_of(choices, file.slot).empty()) {
      chosen = false;
      continue;
    }
    update::check_value(choices, file.slot) = 1;
  }
  return chosen;
}

// The run's cameras, from the journal or the arguments; an exit code instead when the journal
// leaves none to serve.
std::optional<int> collect_targets(const UpdateOptions& options, const std::optional<Resume>& resume, Watch* watch,
                                   Targets& run) {
  if (!resume) {
    run.targets = targets_from_arguments(options, watch ? watch->sightings.get() : nullptr);
    return std::nullopt;
  }
  run = targets_from_journal(resume->journal, options, *watch->sightings);
  if (!run.targets.empty()) return std::nullopt;
  if (run.left_behind) return kExitFailed;
  std::fprintf(stderr, "Every camera of the journal took every file\n");
  return kExitOk;
}

// The journal's choices or the arguments' restart, then the files given; false when a file was refused.
bool set_choices(update::FirmwareChoices& choices, const UpdateOptions& options,
                 const update::FirmwareChoices* journal_choices, app::Frontend& frontend) {
  if (journal_choices != nullptr) choices = *journal_choices;
  if (!choose_files(choices, options, frontend)) return false;
  // a restart only when asked for: the command line does not reboot cameras by implication
  if (journal_choices == nullptr) {
    choices.hardware_reset = options.reset ? 1 : 0;
    choices.hardware_reboot = options.reboot ? 1 : 0;
  }
  return true;
}

void print_run_result(session::MainState& state, bool as_json) {
  const auto& update = state.update;
  if (as_json) {
    const update::UpdateEngine* engine = update::last_run(state.update);
    if (engine != nullptr)
      std::printf("%s\n", update::run_summary_json(*engine,
                                                   update.last_report_written ? update.last_report_path
                                                                              : std::filesystem::path(),
                                                   update.last_journal_path)
                               .c_str());
    return;
  }
  // the path only of a report that is there; the text either way
  if (update.last_report_written) std::printf("%s\n", update.last_report_path.c_str());
  std::fwrite(update.result_text.data(), 1, update.result_text.size(), stdout);
}

// Success only when every camera took every file, restarted when asked and came back verified.
int exit_code_of_run(session::MainState& state, bool left_behind) {
  const update::UpdateEngine* engine = update::last_run(state.update);
  if (engine == nullptr || engine->results().empty() || !engine->plan().left_out.empty() || left_behind)
    return kExitFailed;
  // every camera's one end state: its files, its restart, and, when verified, back as it should be
  for (std::size_t camera = 0; camera < engine->results().size(); ++camera)
    if (engine->end_state(camera).kind != update::EndKind::Done) return kExitFailed;
  return state.update.last_report_written ? kExitOk : kExitFailed;
}

int run_update(const GlobalOptions& globals, const UpdateOptions& options) {
  if (const auto usage = check_usage(options)) return *usage;
  std::optional<Resume> resume;
  if (!options.resume.empty())
    if (const auto failed = open_resume(options, resume)) return *failed;
  if (options.cameras.size() > static_cast<std::size_t>(discovery::kMaxDevices)) {
    std::fprintf(stderr, "Error: at most %d cameras\n", discovery::kMaxDevices);
    return kExitUsage;
  }
  if (!check_camera_addresses(options.cameras)) return kExitUsage;

  EventLoop loop;
  CliFrontend frontend(loop);
  app::Timing timing;
  timing.update_pass_pause_ms = options.pass_pause_ms;
  timing.update_flash_wait_ms = options.flash_wait_s * 1000;
  // the run's own state: its job thread is the only worker
  session::Session session(frontend, timing, globals.paths());
  session::MainState& state = session.state();
  frontend.attach(session);
  const bool verify = configure_run(state, globals, options);
  if (verify && options.no_search) {
    std::fprintf(stderr, "Error: the settings ask for verification, which finds the cameras by MAC: --no-search "
                         "can't go with it\n");
    return kExitUsage;
  }
  CliEvents events(options.progress, options.json);
  if (options.progress || options.json) state.update.events = &events;
  const StopOnSignals signals(state.update.stop);
  CredentialLookup credentials;
  state.own_credentials = credentials.own_credentials();

  // Cameras found by MAC (a resumed run, cameras with their own credentials) or by address (a
  // verified one) with what they show now.
  // A list before the run, as the window has: cameras sharing an address are left out and the
  // journal knows every camera by MAC. --no-search takes the addresses on trust.
  std::unique_ptr<Watch> watch;
  if (!options.no_search)
    watch = std::make_unique<Watch>(globals, state.settings, options.discover_seconds, state.update.stop);
  if (StopOnSignals::exit_code() != 0) return StopOnSignals::exit_code();  // stopped before anything was sent
  Targets run;
  if (const auto done = collect_targets(options, resume, watch.get(), run)) return *done;
  if (watch) state.update.sightings = watch->sightings.get();
  if (resume) {
    state.update.resume_journal = options.resume;
    state.update.resume_journal_file = resume->file;
    state.update.resume_checks = resume->journal.checks;
    print_resume_plan(options.resume, resume->journal.choices, run.targets);
  }
  if (!set_choices(state.update.choices, options, resume ? &resume->journal.choices : nullptr, frontend))
    return kExitFailed;

  update::start_update(state, std::move(run.targets));
  // what the run posts for the window's thread (a refusal's Finish, unticks) runs here
  frontend.run_until_idle(state.update.phase);
  update::wait_for_update_job(state.update);
  print_run_result(state, options.json);
  if (StopOnSignals::exit_code() != 0) return StopOnSignals::exit_code();
  return exit_code_of_run(state, run.left_behind);
}
}  // namespace

void register_update_command(CLI::App& app, GlobalOptions& globals) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = app.add_subcommand("update", "send firmware, configuration and definition files to cameras");
  auto* resume = command->add_option("--resume", options->resume,
                                     "go on with the run of this journal: only the camera and file pairs not done, "
                                     "the cameras found again by MAC");
  command->add_flag("--follow-moved", options->follow_moved,
                    "with --resume: a camera whose MAC answers only from one other address than the journal's is "
                    "sent its files and its credentials there (else it is left for a later resume). This trusts "
                    "any host that shows the MAC; when two addresses show it, neither is followed")
      ->needs(resume);
  command->add_flag("--use-journal-addresses", options->journal_addresses,
                    "with --resume: a camera the journal names without a MAC is sent its files at the journal's "
                    "address without looking (else the search learns the MAC there first, and two cameras answering "
                    "from it are both left out)")
      ->needs(resume);
  command->add_option("--camera", options->cameras, "camera address, in the order the rows are ticked")->excludes(resume);
  for (const update::FileSlotInfo& file : update::kFileSlots)
    command
        ->add_option(std::string("--") + file.name, options->files[update::slot_index(file.slot)], file.option_help)
        ->excludes(resume);
  auto* reset = command->add_flag("--reset", options->reset, "hardware reset of each camera that took its files");
  auto* reboot = command->add_flag("--reboot", options->reboot, "reboot each camera that took its files")->excludes(reset);
  reset->excludes(resume);
  reboot->excludes(resume);
  command->add_flag("--verify", options->verify,
                    "after the restarts, wait for each restarted camera to answer discovery again and report its firmware");
  const auto with_default = [](const char* text, int value) {
    return std::string(text) + " (default " + std::to_string(value) + ")";
  };
  const app::Timing timing;
  using app::kUpdateMaxFailures, app::kUpdateParallel, app::kUpdateVerifyTimeout;
  command->add_option("--verify-timeout-s", options->verify_timeout_s,
                      with_default("how long to wait for them", kUpdateVerifyTimeout.fallback))
      ->check(CLI::Range(kUpdateVerifyTimeout.lowest, kUpdateVerifyTimeout.highest));
  command->add_option("--verify-settle-ms", options->verify_settle_ms,
                      with_default("an answer with the old firmware counts only this long after the restart",
                                   timing.update_verify_settle_ms))
      ->check(CLI::Range(0, 600000));
  auto* search_seconds = command->add_option(
      "--discover-seconds", options->discover_seconds,
      "search this long before the run: cameras that share an address are left out, and the journal and the "
      "verification know each camera's MAC (default 3)")->check(CLI::Range(1.0, 600.0));
  command->add_flag("--no-search", options->no_search,
                    "no search before the run: each --camera address is taken on trust, cameras sharing it are not "
                    "seen, the journal has no MACs and cameras get the site credentials (a resume sends to the "
                    "journal's addresses)")
      ->excludes(search_seconds);
  command->add_option("--pass-pause-ms", options->pass_pause_ms,
                      with_default("pause after each file", timing.update_pass_pause_ms))
      ->check(CLI::Range(0, 3600000));
  command->add_option("--flash-wait-s", options->flash_wait_s,
                      with_default("wait after the image", timing.update_flash_wait_ms / 1000))
      ->check(CLI::Range(0, 86400));
  command->add_option("--parallel", options->parallel,
                      "cameras served at once within each file (" + std::to_string(kUpdateParallel.lowest) + " to " +
                          std::to_string(kUpdateParallel.highest) + "; default " +
                          std::to_string(kUpdateParallel.fallback) + ")")
      ->check(CLI::Range(kUpdateParallel.lowest, kUpdateParallel.highest));
  // 0 is the settings' "no limit", and what leaving the option out gives
  static_assert(kUpdateMaxFailures.fallback == 0 && kUpdateMaxFailures.lowest == 0);
  command->add_option("--max-failures", options->max_failures,
                      "start no further camera once this many have failed (0, the default: no limit)")
      ->check(CLI::Range(kUpdateMaxFailures.lowest, kUpdateMaxFailures.highest));
  command->add_flag("--progress", options->progress, "each camera's state changes on stderr");
  command->add_flag("--json", options->json, "state changes and a final summary as JSON lines on stdout");
  command->callback([&globals, options] { globals.exit_code = run_update(globals, *options); });
}

}  // namespace brenvik::cli
