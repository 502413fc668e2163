#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/worker.h"
#include "common/fixed_text.h"
#include "net/waker.h"
#include "update/file_slots.h"
#include "update/run_phase.h"

namespace brenvik::update {

// What the "Update Firmware" group holds: eight check values (1 ticked, 0 not) and the paths.
struct FirmwareChoices {
  std::int32_t select_cfg = 0;
  std::array<std::int32_t, 4> select_def{};
  std::int32_t select_bin = 0;
  std::int32_t hardware_reset = 0;
  std::int32_t hardware_reboot = 0;
  std::string cfg_path;
  std::array<std::string, 4> def_path;
  std::string bin_path;
  // set by the image's file dialog; "Start" takes the job's from the image path itself
  std::string bin_file_name;
};

// A file as a journal's run found it at its Start.
struct JournalFileCheck {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// A camera's result when the run's failure limit came before its turn ("IP: <address>, not attempted").
inline constexpr std::int32_t kResultNotAttempted = 6;

struct CameraResult {
  std::int32_t list_row = -1;
  AddressText address;
  std::int32_t result = 0;
  std::int32_t file_kind = kFileNone;
};

class JobEvents;
class CameraSightings;
class JournalFile;
struct JobPlan;
struct RunContext;  // the running job's client and engine (update_job.cpp)

// The firmware update's part of the main window state.
struct UpdateState {
  FirmwareChoices choices;      // window's thread
  FirmwareChoices job_choices;  // copied at Start; the run reads only this
  // The last run's report text (its cameras, results and verification are the run's own, in `run`).
  std::string result_text;

  // Where reports go; empty: the current folder at the time of writing.
  std::filesystem::path report_folder;
  // The last report, for front ends that print it (read after the job has been joined).
  std::filesystem::path last_report_path;
  bool last_report_written = false;

  // The run's options; the front end sets them from the program's settings (app/settings.h says
  // what each means) and, in the command line, from its arguments.
  int parallel = app::kUpdateParallel.fallback;
  int max_failures = app::kUpdateMaxFailures.fallback;
  bool verify = app::kUpdateVerify.fallback;
  int verify_timeout_s = app::kUpdateVerifyTimeout.fallback;
  // Where restarted cameras are heard; none: this state's own discovery. Outlives the run.
  CameraSightings* sightings = nullptr;
  // A resumed run: its journal, to go on at its end; empty: a new journal beside the report.
  std::filesystem::path resume_journal;
  // That journal, opened and locked by the front end before anything is sent; the run takes it.
  std::shared_ptr<JournalFile> resume_journal_file;
  // Per slot: the resumed journal's size and SHA-256 of each file; the run refuses a file that differs.
  std::array<std::optional<JournalFileCheck>, 6> resume_checks;
  // The journal of the last run that started its job (read after the job has been joined).
  std::filesystem::path last_journal_path;
  // Told of each camera's changes, from the job's threads; set before Start, outlives the run.
  JobEvents* events = nullptr;
  std::shared_ptr<RunContext> run;

  // The job's thread, kept until joined so that shutdown can stop it and wait.
  app::Worker job;
  RunPhaseValue phase;
  net::StopFlag stop;  // kStopShutdown or kStopByUser

  static constexpr std::int32_t kStopShutdown = 1;
  // The user stopped the run: it ends without restarts and reports as usual; the next Start clears it.
  static constexpr std::int32_t kStopByUser = 2;

  // Ends the pause or flash wait at once, lets nothing more be sent, and joins the job (from its
  // own thread it can't: that is left to the owner).
  void stop_and_join() {
    stop.set(kStopShutdown);
    // a request under way ends within the CGI time limit; a wait past this is logged
    job.stop_wait(std::chrono::seconds(30));
  }
};

}  // namespace brenvik::update
