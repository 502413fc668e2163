#include "update/update_job.h"

#include "app/camera_access.h"

#include <atomic>
#include <optional>

#include "common/diagnostics.h"
#include "discovery/discovery.h"
#include "net/socket.h"
#include "update/discovery_sightings.h"
#include "update/file_choices.h"
#include "update/journal.h"
#include "update/report.h"
#include "update/run_summary.h"
#include "update/update_engine.h"

namespace brenvik::update {

// What one run keeps from Start to the end of its Finish.
struct RunContext final : JobEvents {
  RunContext(const Context& ctx, JobPlan plan)
      : ctx(ctx),
        client(app::camera_http_config(ctx.settings, ctx.timing), ctx.next_random, &ctx.update.stop),
        engine(std::move(plan), client, *this, ctx.update.stop) {}

  void first_file() override {
    if (ctx.update.phase.get() != RunPhase::Starting) return;
    ctx.update.phase.set(RunPhase::Uploading);
    ctx.frontend.post_update_wait_dialog();
  }
  void camera_changed(const CameraEvent& event) override {
    if (ctx.update.events != nullptr) ctx.update.events->camera_changed(event);
  }

  // Before anything is sent: the journal, new or resumed, takes its plan line and keeps room for
  // the run's records; false with the path and the reason.
  bool open_journal(std::string& error) {
    UpdateState& update = ctx.update;
    if (update.resume_journal_file) {
      journal = std::move(update.resume_journal_file);
      if (!journal->continue_with(engine.plan(), error) || !journal->reserve_for(engine.results().size(), error))
        journal.reset();
    } else {
      journal = JournalFile::create(update.report_folder, engine.plan(), error);
    }
    if (!journal) {
      error = "Journal: " + error;
      return false;
    }
    update.last_journal_path = journal->path();
    engine.set_record(journal.get());
    if (update.events != nullptr) update.events->journal_opened(journal->path());
    return true;
  }

  // The report's file, with room for all of it, before anything is sent; false with the reason.
  bool open_report(std::string& error) {
    report.emplace(ctx.update.report_folder);
    if (report->reserve(report_room(engine.results().size() + engine.plan().left_out.size()))) return true;
    // the Part's words for a report that can't be made, then where and why
    error = "CreateFile Error: " + report->error();
    report->discard();
    report.reset();
    return false;
  }

  Context ctx;
  CurlCameraClient client;
  UpdateEngine engine;
  std::shared_ptr<JournalFile> journal;  // held, and so locked, until the run's end
  std::optional<ReportFile> report;      // made at Start, so that its folder can take it
  // the state's own discovery, when the front end gave none: from Start to the end of Finish
  std::unique_ptr<DiscoverySightings> own_sightings;
  std::atomic<bool> verify_stopped{false};  // the user ended the wait for the restarted cameras
};

namespace {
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

// The ticked rows from the top, each with what its camera's record holds now: the run keeps
// these addresses, whatever discovery hears later.
std::vector<Target> ticked_targets(discovery::Directory& directory) {
  std::vector<Target> targets;
  std::lock_guard lock(directory.device_table_lock);
  const auto& rows = directory.device_list.rows();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto tick = directory.tick_map.find(rows[row].cells[1]);
    if (tick == directory.tick_map.end() || tick->second != 1) continue;
    const int number = device_number(rows[row].cells[0]);
    if (number < 1 || number > discovery::kMaxDevices) continue;
    const discovery::DeviceRecord& record = directory.devices[static_cast<std::size_t>(number - 1)];
    // the address came in a camera's datagram: anything but dotted IPv4 would reach the report as it is
    if (!net::is_ipv4_text(record.ip.view())) continue;
    Target target;
    target.address = record.ip.view();
    // a camera named by address alone (the command line) has no MAC yet
    if (record.mac != discovery::MacAddress{}) target.mac = discovery::mac_list_text(record.mac);
    target.firmware = record.firmware_version.str();
    target.device_number = number;
    target.list_row = static_cast<std::int32_t>(row);
    targets.push_back(target);
  }
  return targets;
}

void run_job(Context ctx) {
  RunContext& run = *ctx.update.run;
  UpdateEngine& engine = run.engine;
  if (ctx.update.phase.get() == RunPhase::Validating) {
    // each camera may take the CGI time limit: asked here, not on the window's thread
    const bool accepted = engine.validate();
    // a refusal sends nothing: there is nothing to resume
    if (!accepted && run.journal && run.journal->remove_if_unused()) ctx.update.last_journal_path.clear();
    ctx.update.phase.set(RunPhase::Starting);
    if (ctx.update.stop.is_set()) {
      // shutdown: the window is going and waits for this thread; nothing may be left to it
      if (!accepted) {
        finish_update(ctx, false);
        return;
      }
    } else {
      // the refusal's boxes come from the window's thread, as when it asked the cameras itself
      ctx.frontend.post_to_window_thread([ctx, accepted] {
        ctx.frontend.update_validation_ended();
        if (!accepted) finish_update(ctx, false);
      });
      if (!accepted) return;
    }
  }
  engine.run_passes();
  // on shutdown the cameras are left as they are: no restart goes out
  finish_update(ctx, !ctx.update.stop.is_set());
}
}  // namespace

namespace {
void start_with(Context ctx, const std::function<std::vector<Target>()>& collect) {
  UpdateState& update = ctx.update;
  if (update.phase.active()) {
    ctx.frontend.show_message({"Reject!!", "Last upgrade firmware is still working!", app::MessageIcon::None,
                                 app::MessageButtons::Ok, app::MessageOwner::None});
    return;
  }
  update.job.stop_wait(std::chrono::seconds(30));  // the last run's thread, already done
  if (update.stop.value() == UpdateState::kStopByUser) update.stop.clear();
  update.run.reset();
  update.result_text.clear();
  update.last_journal_path.clear();
  if (!check_file_paths(update.choices, ctx.frontend)) return;
  update.job_choices = update.choices;
  if (!take_file_names(update.job_choices, ctx.frontend)) return;
  // the files as they are now are what every camera gets, or none of it
  StartFiles files;
  if (!take_start_files(update.job_choices, files, ctx.frontend)) return;
  if (update.resume_journal_file && !check_resumed_files(update.job_choices, files, update.resume_checks, ctx.frontend))
    return;
  ctx.frontend.post_update_start_enabled(false);

  JobPlan plan;
  plan.targets = collect();
  // looked up once, on this thread: the job's threads never ask the store
  const http::CredentialsOf credentials_of = app::camera_credentials(ctx.settings, ctx.own_credentials);
  for (Target& target : plan.targets) target.credentials = credentials_of(target.mac);
  leave_out_duplicates(plan);
  if (!plan.left_out.empty())
    ctx.frontend.show_message({"Left out of the run:\n" + left_out_lines(plan), "Upload firmware"});
  plan.choices = update.job_choices;
  plan.files = std::move(files);
  plan.timing.pass_pause_ms = ctx.timing.update_pass_pause_ms;
  plan.timing.flash_wait_ms = ctx.timing.update_flash_wait_ms;
  plan.parallel = update.parallel;
  plan.max_failures = update.max_failures;
  plan.verify = update.verify;
  plan.timing.verify_timeout_ms = update.verify_timeout_s * 1000;
  plan.timing.verify_settle_ms = ctx.timing.update_verify_settle_ms;
  // gone: more than one of this session's search cycles without a reply
  plan.timing.search_cycle_ms = ctx.timing.search_steps * ctx.timing.search_step_ms;
  plan.timing.verify_gone_ms = plan.timing.search_cycle_ms * 3 / 2;
  const bool verify = plan.verify && restart_kind_of(plan.choices) != RestartKind::None;
  update.run = std::make_shared<RunContext>(ctx, std::move(plan));
  RunContext& run = *update.run;
  // listening from Start: the text each camera shows before its restart, and no answer of a
  // quick camera missed after it
  if (verify && update.sightings == nullptr) run.own_sightings = std::make_unique<DiscoverySightings>(ctx.directory, run.engine.plan().timing.verify_gone_ms);
  if (verify) {
    CameraSightings* sightings = update.sightings != nullptr ? update.sightings : run.own_sightings.get();
    run.engine.set_sightings(sightings);
    // the run's own cameras are all it listens for: a flood of other MACs costs nothing
    std::vector<std::string> macs, addresses;
    for (const Target& target : run.engine.plan().targets) {
      macs.push_back(target.mac);
      addresses.push_back(target.address.str());
    }
    sightings->keep_only(macs, addresses);
  }
  if (run.engine.results().empty()) {
    finish_update(ctx, false);
    return;
  }
  // no camera is asked anything unless the run's record can be kept
  std::string error;
  if (!run.open_report(error) || !run.open_journal(error)) {
    ctx.frontend.show_message({error + "\nNothing was sent.", "Error", app::MessageIcon::None, app::MessageButtons::Ok,
                               app::MessageOwner::None});
    if (run.report) run.report->discard();
    update.run.reset();
    ctx.frontend.post_update_start_enabled(true);
    return;
  }
  // with an image, every camera is asked before anything is sent: on the job's thread, which
  // uploads nothing unless all of them accept
  update.phase.set(update.job_choices.select_bin == 1 ? RunPhase::Validating : RunPhase::Starting);
  update.job.start("update job", [ctx] { run_job(ctx); });
}
}  // namespace

void start_update(Context ctx) {
  start_with(ctx, [&ctx] { return ticked_targets(ctx.directory); });
}

void start_update(Context ctx, std::vector<Target> targets) {
  start_with(ctx, [&targets] { return std::move(targets); });
}

void finish_update(Context ctx, bool restart) {
  UpdateState& update = ctx.update;
  update.result_text.clear();
  std::optional<ReportFile> own_report;
  ReportFile* report = nullptr;
  if (update.run) {
    RunContext& run = *update.run;
    UpdateEngine& engine = run.engine;
    const bool verify = restart && engine.plan().verify && restart_kind_of(engine.plan().choices) != RestartKind::None;
    update.result_text = engine.finish(restart, [&](std::size_t camera) {
      const int row = engine.results()[camera].list_row;
      if (row >= 0)
        ctx.frontend.post_to_window_thread([ctx, row] { discovery::set_row_checked(ctx.discovery(), row, false); });
    });
    update.result_text += left_out_lines(engine.plan());
    // on disk before the verify wait: a stop or a crash during it keeps what the cameras took
    if (!update.result_text.empty()) {
      report = run.report ? &*run.report : &own_report.emplace(update.report_folder);
      report->add(update.result_text);
    } else if (run.report) {
      run.report->discard();
    }
    if (verify) {
      CameraSightings* sightings = update.sightings != nullptr ? update.sightings : run.own_sightings.get();
      update.phase.set(RunPhase::Verifying);
      const std::string lines = engine.verify(*sightings);
      update.result_text += lines;
      if (report) report->add(lines);
    }
    run.own_sightings.reset();
  }
  // nothing goes out any more: the wait dialog may close (a Finish without a run stays idle)
  if (update.phase.active()) update.phase.set(RunPhase::Reporting);

  const bool stopping = update.stop.value() == UpdateState::kStopShutdown;
  if (!update.result_text.empty()) {
    // on shutdown nobody can answer a box: keep the record of what reached the cameras, quietly
    app::Frontend& frontend = ctx.frontend;
    struct Silent : app::Frontend {
      app::MessageResult show_message(const app::MessageBoxRequest&) override { return app::MessageResult::Ok; }
      void post_list_change(const app::ListChange&) override {}
      void post_controls_enabled(app::ControlGroup, bool) override {}
      void start_timer(int, int) override {}
      void stop_timer(int) override {}
      void post_to_window_thread(std::function<void()> task) override { task(); }  // never asked
    } silent;
    if (report == nullptr) {
      report = &own_report.emplace(update.report_folder);
      report->add(update.result_text);
    }
    bool written = report->ok();
    if (written)
      written = report->finish(run_summary_json(update.run->engine, report->path(), update.last_journal_path) + "\n");
    if (!written) report->discard();
    ReportOutcome outcome = report->outcome();
    outcome.written = written;
    update.last_report_path = outcome.path;
    update.last_report_written = outcome.written;
    tell_report(outcome, update.result_text, stopping ? static_cast<app::Frontend&>(silent) : frontend);
  } else if (!stopping) {
    ctx.frontend.show_message({"No IPCam is updated", "Upload firmware result"});
  }
  ctx.frontend.post_update_start_enabled(true);
  update.phase.set(RunPhase::Idle);
}

bool stop_verification(UpdateState& update) {
  if (update.phase.get() != RunPhase::Verifying || !update.run) return false;
  update.run->verify_stopped.store(true);
  update.stop.set(UpdateState::kStopByUser);
  return true;
}

std::size_t run_camera_count(const UpdateState& update) { return update.run ? update.run->engine.results().size() : 0; }

const UpdateEngine* last_run(const UpdateState& update) { return update.run ? &update.run->engine : nullptr; }

void wait_for_update_job(UpdateState& update) {
  // a run takes as long as its cameras; once it is over its thread only returns
  update.phase.wait_idle();
  update.job.stop_wait(std::chrono::seconds(30));
}

}  // namespace brenvik::update
