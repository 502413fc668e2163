/*
 * Runs one firmware update over a list of cameras and keeps each camera's outcome in per-camera
 * vectors, indexed by its place in the plan. Each step reads what the one before left: run_passes
 * skips cameras that validate failed, finish restarts only cameras whose uploads succeeded, and
 * verify waits only for cameras that finish restarted. Steps that talk to cameras hand them to up
 * to plan_.parallel worker threads, which take the next camera under lock_ and tell each change
 * through emit or tell_end under events_lock_. report_order, line_of and end_state turn the stored
 * results into report lines and end states.
 */
#include "update/update_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "common/diagnostics.h"
#include "common/printable.h"
#include "update/file_choices.h"
#include "update/report.h"

namespace brenvik::update {

namespace {
// Wall-clock time, used for the start and end times the summary gives as Unix ms.
std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Monotonic time, used for restart send times, the verify deadline and comparisons with
// Sighting::steady_ms, so a clock change can't move them.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
constexpr std::size_t kBinSlot = static_cast<std::size_t>(FileSlot::Bin);

// The flash wait's line with the wait this run makes; none when it makes none.
std::string flash_wait_line(int wait_ms) {
  if (wait_ms <= 0) return {};
  const auto unit = [](int count, const char* name) { return std::to_string(count) + " " + name + (count == 1 ? "" : "s"); };
  // The wait is named in the largest unit that divides it evenly: 120000 gives "2 minutes", 1000
  // gives "1 second" and 1500 gives "1500 ms".
  const std::string wait = wait_ms % 60000 == 0 ? unit(wait_ms / 60000, "minute")
                           : wait_ms % 1000 == 0 ? unit(wait_ms / 1000, "second")
                                                 : std::to_string(wait_ms) + " ms";
  return "Wait " + wait + " for IPCam to write bin to flash\n";
}
}  // namespace

// These names go into the summary's "verification" field and the events; the return after the
// switch covers a value outside the enum.
const char* verification_name(Verification verification) {
  switch (verification) {
    case Verification::None: return "";
    case Verification::Verified: return "verified";
    case Verification::Unchanged: return "unchanged";
    case Verification::NotShown: return "not_shown";
    case Verification::BackElsewhere: return "back_at";
    case Verification::NotSeen: return "not_seen";
    case Verification::Back: return "back";
    case Verification::StillAnswering: return "still_answering";
    case Verification::MacUnknown: return "mac_unknown";
    case Verification::NoHttp: return "no_http";
  }
  return "";
}

const char* end_kind_name(EndKind kind) {
  switch (kind) {
    case EndKind::Done: return "done";
    case EndKind::Failed: return "failed";
    case EndKind::NotAttempted: return "not_attempted";
    case EndKind::NotRestarted: return "not_restarted";
    case EndKind::RestartFailed: return "restart_failed";
    case EndKind::RestartNoAnswer: return "restart_no_answer";
    case EndKind::NotVerified: return "not_verified";
  }
  return "";
}

// Wording for the report, the summary and the events. An empty firmware after the restart reads
// "not shown", while Verified prints before and after as they are.
std::string verification_words(const VerifyResult& result) {
  const auto firmware = [](const std::string& text) { return text.empty() ? std::string("not shown") : printable(text); };
  switch (result.outcome) {
    case Verification::Verified:
      return "verified, firmware " + printable(result.before) + " -> " + printable(result.after);
    case Verification::Unchanged: return "back, firmware unchanged " + printable(result.after);
    case Verification::NotShown: return "back, firmware not shown";
    case Verification::BackElsewhere: return "back at " + printable(result.heard_at) + ", firmware " + firmware(result.after);
    case Verification::NotSeen: return "not seen again";
    case Verification::Back: return "back, firmware " + firmware(result.after);
    case Verification::StillAnswering: return "still answering, did not restart";
    case Verification::MacUnknown: return "not verified: its MAC is not known";
    case Verification::NoHttp: return "answered again, but its HTTP port did not";
    case Verification::None: break;
  }
  return {};
}

const char* state_name(CameraState state) {
  switch (state) {
    case CameraState::Queued: return "queued";
    case CameraState::Validating: return "validating";
    case CameraState::Uploading: return "uploading";
    case CameraState::FlashWait: return "flash_wait";
    case CameraState::Restarting: return "restarting";
    case CameraState::Verifying: return "verifying";
    case CameraState::Done: return "done";
    case CameraState::Failed: return "failed";
    case CameraState::NotAttempted: return "not_attempted";
    case CameraState::RestartFailed: return "restart_failed";
  }
  return "";
}

const char* slot_name(FileSlot slot) { return slot_info(slot).name; }

// One Pass per entry of kFileSlots, in that table's order, with unticked ones included; callers
// skip those, and this order is the order in which files are sent.
std::vector<Pass> passes_of(const FirmwareChoices& choices) {
  std::vector<Pass> passes;
  for (const FileSlotInfo& file : kFileSlots)
    passes.push_back({file.slot, check_value(choices, file.slot) == 1, path_of(choices, file.slot), file.kind,
                      file.text_file});
  return passes;
}

RestartKind restart_kind_of(const FirmwareChoices& choices) {
  // Reset wins when both reset and reboot are ticked.
  if (choices.hardware_reset == 1) return RestartKind::Reset;
  if (choices.hardware_reboot == 1) return RestartKind::Reboot;
  return RestartKind::None;
}

void leave_out_duplicates(JobPlan& plan) {
  std::vector<Target> kept;
  for (std::size_t i = 0; i < plan.targets.size(); ++i) {
    const Target& target = plan.targets[i];
    std::string reason;
    for (std::size_t j = 0; j < plan.targets.size() && reason.empty(); ++j)
      if (j != i && plan.targets[j].address == target.address)
        reason = "another camera of the run has this address" +
                 (plan.targets[j].mac.empty() || plan.targets[j].mac == target.mac ? std::string()
                                                                                   : " (" + plan.targets[j].mac + ")");
    for (std::size_t j = 0; j < i && reason.empty(); ++j)
      if (!target.mac.empty() && plan.targets[j].mac == target.mac)
        reason = "same MAC as " + plan.targets[j].address.str();
    if (reason.empty()) kept.push_back(target);
    else plan.left_out.push_back({target.address, target.mac, target.list_row, std::move(reason)});
  }
  plan.targets = std::move(kept);
}

std::string left_out_lines(const JobPlan& plan) {
  std::vector<const LeftOut*> order;
  for (const LeftOut& camera : plan.left_out) order.push_back(&camera);
  // Sorted by the address bytes exactly as report_order sorts, so left-out lines order like the
  // report's; stable_sort keeps plan order for equal addresses.
  std::stable_sort(order.begin(), order.end(), [](const LeftOut* a, const LeftOut* b) {
    return std::memcmp(a->address.bytes().data(), b->address.bytes().data(), a->address.capacity) < 0;
  });
  std::string text;
  for (const LeftOut* camera : order) text += "IP: " + camera->address.str() + ", left out, " + camera->reason + "\n";
  return text;
}

UpdateEngine::UpdateEngine(JobPlan plan, CameraClient& client, JobEvents& events, const net::StopFlag& stop)
    : plan_(std::move(plan)), client_(client), events_(events), stop_(stop) {
  // A parallel value outside 1..16 is brought into range: 0 becomes 1 and 40 becomes 16.
  plan_.parallel = std::clamp(plan_.parallel, 1, 16);
  for (const Target& target : plan_.targets) {
    CameraResult camera;
    camera.list_row = target.list_row;
    camera.address = target.address;
    results_.push_back(camera);
  }
  // -1 marks a file not sent in this run. A slot the camera took in an earlier run is marked
  // kTakenEarlier, which the passes skip and the summary shows as sent earlier.
  file_results_.assign(results_.size(), {-1, -1, -1, -1, -1, -1});
  for (std::size_t i = 0; i < results_.size(); ++i)
    for (std::size_t slot = 0; slot < 6; ++slot)
      if (plan_.targets[i].taken[slot]) file_results_[i][slot] = kTakenEarlier;
  restart_sent_steady_ms_.assign(results_.size(), 0);
  // -1 until a restart is sent or an earlier one is accepted; the summary leaves the restart out
  // for -1.
  restart_results_.assign(results_.size(), -1);
  restart_outcomes_.assign(results_.size(), {});
  restart_states_.assign(results_.size(), RestartState::None);
  // A MAC may be empty here; learn_mac fills it from sightings later.
  for (const Target& target : plan_.targets) known_macs_.push_back(target.mac);
  verifications_.assign(results_.size(), {});
  started_unix_ms_.assign(results_.size(), 0);
  ended_unix_ms_.assign(results_.size(), 0);
  for (std::size_t i = 0; i < results_.size(); ++i) emit(i, CameraState::Queued);
}

// Copies the camera's current file kind and result into the event, and the verification's name and
// words only when one is given. The callback runs under events_lock_, so calls from several
// workers never overlap.
void UpdateEngine::emit(std::size_t camera, CameraState state, const Pass* pass, std::uint64_t sent,
                        std::uint64_t total, const VerifyResult* verification) {
  CameraEvent event;
  event.camera = camera;
  event.target = &plan_.targets[camera];
  event.state = state;
  if (pass != nullptr) event.file = slot_name(pass->slot);
  event.sent = sent;
  event.total = total;
  event.file_kind = results_[camera].file_kind;
  event.result = results_[camera].result;
  if (verification != nullptr) {
    event.verification = verification_name(verification->outcome);
    event.outcome = verification_words(*verification);
  }
  std::lock_guard lock(events_lock_);
  events_.camera_changed(event);
}

void UpdateEngine::run_workers(const std::function<void()>& work) const {
  // one camera at a time stays on the calling thread, as the serial run always did
  if (plan_.parallel <= 1 || results_.size() <= 1) {
    work();
    return;
  }
  // Every thread runs the same work, which must take its own cameras under lock_. There are never
  // more threads than cameras, e.g. parallel 4 with 3 cameras starts 3, and all of them are joined
  // before this returns.
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(plan_.parallel), results_.size());
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
}

bool UpdateEngine::validate() {
  // With no image ticked there is nothing to ask the cameras, and the run goes on.
  if (plan_.choices.select_bin != 1) return true;
  std::size_t next = 0;
  bool refused = false;
  run_workers([&] {
    for (;;) {
      std::size_t camera = 0;
      {
        std::lock_guard lock(lock_);
        // a camera that took the image in an earlier run is not asked again
        while (next < results_.size() && plan_.targets[next].taken[kBinSlot]) ++next;
        if (next >= results_.size()) return;
        camera = next++;
        // a stop leaves the cameras not yet asked as they are
        if (stop_.is_set()) {
          results_[camera].result = kResultNotAttempted;
          continue;
        }
      }
      emit(camera, CameraState::Validating);
      {
        std::lock_guard lock(lock_);
        started_unix_ms_[camera] = unix_now_ms();
      }
      // The request runs outside lock_, so other workers can ask their cameras at the same time.
      const int code = client_.validate(results_[camera].address.str(), plan_.targets[camera].credentials,
                                        plan_.choices.bin_file_name);
      std::lock_guard lock(lock_);
      results_[camera].result = code;
      ended_unix_ms_[camera] = unix_now_ms();
      // A single refusal is enough to end the whole run.
      refused = refused || code != http::kResultSuccess;
    }
  });
  // Once every worker is done, each camera gets its end of the validation.
  for (std::size_t i = 0; i < results_.size(); ++i) {
    // a stop, not a camera, ended the validation of one that had answered
    if (stop_.is_set() && results_[i].result == http::kResultSuccess) results_[i].result = kResultNotAttempted;
    if (results_[i].result == kResultNotAttempted) {
      emit(i, CameraState::NotAttempted);
      continue;
    }
    // When any camera refused, each camera that passed is marked aborted by validation and told as
    // failed, so no file goes to any of them, and validate returns false.
    if (refused && results_[i].result == http::kResultSuccess) results_[i].result = http::kResultAbortedByValidation;
    emit(i, refused ? CameraState::Failed : CameraState::Queued);
  }
  return !refused;
}

bool UpdateEngine::upload_pass(const Pass& pass) {
  std::size_t next = 0;
  bool uploaded = false;
  // The next camera to send this file to, in list order; the ones passed over are settled here.
  const auto take = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(lock_);
    while (next < results_.size()) {
      const std::size_t camera = next++;
      CameraResult& result = results_[camera];
      // A camera that failed or was passed over in an earlier pass gets no more files.
      if (result.result != 0) continue;
      // The kind is set before the taken test, so a camera that skips this file still shows it as
      // its current kind.
      result.file_kind = pass.kind;
      if (plan_.targets[camera].taken[static_cast<std::size_t>(pass.slot)]) continue;
      if (stop_.is_set()) {
        // a stopped run never sent this file: the camera must not be reported as having it
        result.result = kResultNotAttempted;
        emit(camera, CameraState::NotAttempted, &pass);
        continue;
      }
      // With max_failures 3, once failures_ reaches 3 every camera not yet handed out is not
      // attempted; 0 means no limit.
      if (plan_.max_failures > 0 && failures_ >= plan_.max_failures) {
        result.result = kResultNotAttempted;
        emit(camera, CameraState::NotAttempted, &pass);
        continue;
      }
      uploaded = true;
      // The start time is kept from the camera's first file; later passes leave it as it is.
      if (started_unix_ms_[camera] == 0) started_unix_ms_[camera] = unix_now_ms();
      return camera;
    }
    return std::nullopt;
  };
  run_workers([&] {
    while (const auto camera = take()) {
      using Clock = std::chrono::steady_clock;
      const auto interval = std::chrono::milliseconds(plan_.timing.progress_interval_ms);
      Clock::time_point last_told = Clock::now();
      emit(*camera, CameraState::Uploading, &pass, 0, 0);
      // Progress goes out at most once per progress_interval_ms, except for the call where sent
      // reaches total. With 500 ms, calls 100 ms apart are mostly dropped, but the final one is
      // always told. Each camera has its own last_told.
      const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
        const auto now = Clock::now();
        if (sent < total && now - last_told < interval) return;
        last_told = now;
        emit(*camera, CameraState::Uploading, &pass, sent, total);
      };
      // The file's expected details, when the plan has them, go to the client as a pointer, and
      // null otherwise.
      const auto& expected = plan_.files[static_cast<std::size_t>(pass.slot)];
      const int code = client_.upload(results_[*camera].address.str(), plan_.targets[*camera].credentials, pass.path,
                                      pass.text_file, progress, expected ? &*expected : nullptr);
      std::lock_guard lock(lock_);
      results_[*camera].result = code;
      file_results_[*camera][static_cast<std::size_t>(pass.slot)] = code;
      ended_unix_ms_[*camera] = unix_now_ms();
      if (record_ != nullptr) record_->file_ended(*camera, pass.slot, code);
      // A failure counts toward max_failures and keeps its code as the camera's result, which
      // takes the camera out of later passes.
      if (code != http::kResultSuccess) {
        ++failures_;
        emit(*camera, CameraState::Failed, &pass);
      } else {
        emit(*camera, CameraState::Queued);
      }
    }
  });
  // True when at least one camera was handed this file, whatever the uploads' results.
  return uploaded;
}

void UpdateEngine::run_passes() {
  bool first = true;
  bool image_sent = false;
  for (const Pass& pass : passes_of(plan_.choices)) {
    if (!pass.ticked) continue;
    // first_file is told once, before the first ticked pass, and not at all on a stopped run.
    if (first && !stop_.is_set()) {
      std::lock_guard lock(events_lock_);
      events_.first_file();
    }
    first = false;
    // the flash wait follows any image upload made, whatever its result
    if (upload_pass(pass) && pass.kind == kFileImage) image_sent = true;
    // The pause follows every ticked pass, the last one included, and a stop cuts it short.
    net::sleep_unless_stopped(plan_.timing.pass_pause_ms, stop_);
  }
  // an image taken in an earlier run that was cut short may still be on its way to the flash:
  // what is left of the wait it began then
  std::int64_t wait_ms = image_sent ? plan_.timing.flash_wait_ms : 0;
  bool earlier_image = false;
  // Only when nothing was sent now: each camera that took the image earlier, still has result 0
  // and whose wait is not marked ended gives what is left of its wait. E.g. a 60000 ms wait begun
  // 20000 ms ago leaves 40000. One begun 90000 ms ago gives -30000, which neither sets
  // earlier_image nor lowers wait_ms below 0. The longest remainder over these cameras is waited.
  for (std::size_t i = 0; i < results_.size() && !image_sent; ++i) {
    const Target& target = plan_.targets[i];
    if (!target.taken[kBinSlot] || results_[i].result != 0 || target.flash_wait_ended) continue;
    const std::int64_t left = target.flash_wait_began_unix_ms > 0
                                  ? target.flash_wait_began_unix_ms + plan_.timing.flash_wait_ms - unix_now_ms()
                                  : plan_.timing.flash_wait_ms;
    // a wait whose start is unknown is waited whole; one begun long enough ago is over
    if (target.flash_wait_began_unix_ms == 0 || left > 0) earlier_image = true;
    wait_ms = std::max<std::int64_t>(wait_ms, std::min<std::int64_t>(left, plan_.timing.flash_wait_ms));
  }
  // A stop skips the wait entirely; the cameras still at result 0 are shown as in the flash wait.
  if ((image_sent || earlier_image) && !stop_.is_set()) {
    for (std::size_t i = 0; i < results_.size(); ++i)
      if (results_[i].result == 0) emit(i, CameraState::FlashWait);
    if (const std::string line = flash_wait_line(static_cast<int>(wait_ms)); !line.empty()) Diagnostics::write(line);
    // The journal gets the wait's start before it and its end only when no stop cut it short, so a
    // stopped wait stays open there.
    if (record_ != nullptr) record_->flash_wait(true, unix_now_ms());
    net::sleep_unless_stopped(static_cast<int>(wait_ms), stop_);
    if (record_ != nullptr && !stop_.is_set()) record_->flash_wait(false, unix_now_ms());
  }
}

// Indices sorted by the raw bytes of each address text, with stable_sort keeping list order for
// equal addresses. The report, the summary, the restarts and the verification all go in this
// order.
std::vector<std::size_t> UpdateEngine::report_order() const {
  std::vector<std::size_t> order(results_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const AddressText& left = results_[a].address;
    const AddressText& right = results_[b].address;
    return std::memcmp(left.bytes().data(), right.bytes().data(), left.capacity) < 0;
  });
  return order;
}

std::string UpdateEngine::line_of(std::size_t camera, bool restart) const {
  const CameraResult& result = results_[camera];
  // For a camera not attempted, names the last ticked file that reached it in this run or an
  // earlier one, e.g. "IP: <address>, not attempted after <label>, not restarted"; with none, it
  // gets the plain result line.
  if (result.result == kResultNotAttempted) {
    // what it holds, so that nobody takes it for a camera left as it was or as one finished
    const char* last = nullptr;
    for (const Pass& pass : passes_of(plan_.choices)) {
      const std::int32_t code = file_results_[camera][static_cast<std::size_t>(pass.slot)];
      if (pass.ticked && (code == http::kResultSuccess || code == kTakenEarlier))
        last = kind_label(pass.kind);
    }
    if (last == nullptr) return result_line(result, restart);
    return "IP: " + result.address.str() + ", not attempted after " + last + ", not restarted\n";
  }
  std::string line = result_line(result, restart);
  // A failed camera's line is already complete.
  if (result.result != 0) return line;
  const RestartState state = restart_states_[camera];
  const bool restart_named = restart_kind_of(plan_.choices) != RestartKind::None;
  // a camera that took its files and got no restart, or one not known to have restarted, says so
  std::string words;
  // For a failed restart, a non-2xx status the camera answered with becomes e.g. ", restart
  // failed, HTTP 503". Otherwise the reason is cut from the upload-failure wording for the
  // restart's code by skipping the 17 characters of ", upload failed, ".
  if (state == RestartState::Failed) {
    const RestartOutcome& outcome = restart_outcomes_[camera];
    // a refused login keeps its own words; any other status than 2xx is named as it came
    if (outcome.result != http::kResultUnauthorized && outcome.answered && outcome.http_status != 0 &&
        (outcome.http_status < 200 || outcome.http_status > 299)) {
      words = ", restart failed, HTTP " + std::to_string(outcome.http_status);
    } else {
      CameraResult failed;
      failed.result = outcome.result;
      std::string reason = result_line(failed, false);
      const auto at = reason.find(", upload failed, ");
      reason = at == std::string::npos ? std::string("\n") : reason.substr(at + 17);
      words = ", restart failed, " + reason;
    }
  } else if (state == RestartState::NoAnswer) {
    words = ", restart sent, no answer\n";
  } else if (state == RestartState::None && restart_named) {
    words = ", not restarted\n";
  } else {
    // A restart that was sent, one from an earlier run, or no restart chosen keeps the plain line.
    return line;
  }
  // The ending ", run reboot/reset\n", or else just the newline, is replaced by the restart words,
  // so "..., run reboot/reset\n" with no answer becomes "..., restart sent, no answer\n".
  if (words.back() != '\n') words += '\n';
  const std::string done = ", run reboot/reset\n";
  if (line.ends_with(done)) line.resize(line.size() - done.size());
  else if (!line.empty() && line.back() == '\n') line.pop_back();
  return line + words;
}

std::string UpdateEngine::finish(bool restart, const std::function<void(std::size_t camera)>& after_camera) {
  const RestartKind kind = restart_kind_of(plan_.choices);
  // Kept so that end_state can rebuild the lines later with the same flag.
  finished_with_restart_ = restart;
  const std::vector<std::size_t> order = report_order();
  std::vector<std::size_t> to_restart;
  for (const std::size_t camera : order) {
    // Only successful cameras restart, only when a restart is asked for, and none after a stop;
    // the others keep RestartState::None.
    if (results_[camera].result != http::kResultSuccess || !restart || stop_.is_set()) continue;
    const Target& target = plan_.targets[camera];
    // The MAC is learned here from all sightings so far, so that shown_before_restart can read the
    // camera's latest reply.
    if (sightings_ != nullptr) learn_mac(camera, *sightings_, 0);
    // The firmware before is what the camera last showed in this run when no restart went out
    // earlier, and the target's recorded firmware otherwise; verify compares against it.
    verifications_[camera].before =
        target.restart_earlier == Target::EarlierRestart::None ? shown_before_restart(camera) : target.firmware;
    // With no restart ticked, the firmware before is still recorded, but nothing is sent.
    if (kind == RestartKind::None) continue;
    // a restart that went out before: once is enough when the camera shows it took it
    if (target.restart_earlier == Target::EarlierRestart::Sent ||
        (target.restart_earlier == Target::EarlierRestart::Unconfirmed && restarted_already(camera))) {
      restart_states_[camera] = RestartState::SentEarlier;
      restart_results_[camera] = 0;
      continue;
    }
    to_restart.push_back(camera);
  }
  // All restarts finish before any line is built, so the lines carry their outcomes.
  send_restarts(to_restart, kind);
  std::string text;
  for (const std::size_t camera : order) {
    text += line_of(camera, restart);
    const RestartState state = restart_states_[camera];
    // a camera to be verified ends there; failures and cameras passed over were told as they happened
    const bool verifying = plan_.verify && kind != RestartKind::None && restart &&
                           (state == RestartState::Sent || state == RestartState::NoAnswer ||
                            state == RestartState::SentEarlier);
    // A camera awaiting verification gets its end from verify instead, and a failed upload was
    // told when it failed.
    if (state == RestartState::Failed) tell_end(camera, CameraState::RestartFailed);
    else if (results_[camera].result == http::kResultSuccess && !verifying) tell_end(camera, CameraState::Done);
    if (after_camera) after_camera(camera);
  }
  return text;
}

// Sized by this list rather than by the run: with no cameras, or one worker, the work runs on the
// calling thread.
void UpdateEngine::send_restarts(const std::vector<std::size_t>& cameras, RestartKind kind) {
  std::size_t next = 0;
  // one hanging camera holds only its own worker: the others go on
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(plan_.parallel), cameras.size());
  const auto work = [&] {
    for (;;) {
      std::size_t camera = 0;
      {
        std::lock_guard lock(lock_);
        // A stop ends the handing out, and cameras not yet taken keep RestartState::None.
        if (next >= cameras.size() || stop_.is_set()) return;
        camera = cameras[next++];
        // The request is recorded before it is sent.
        if (record_ != nullptr) record_->restart_requested(camera);
      }
      emit(camera, CameraState::Restarting);
      const std::int64_t sent_at = steady_ms();
      const RestartOutcome outcome =
          client_.restart(results_[camera].address.str(), plan_.targets[camera].credentials, kind);
      std::lock_guard lock(lock_);
      ended_unix_ms_[camera] = unix_now_ms();
      restart_outcomes_[camera] = outcome;
      restart_results_[camera] = outcome.result;
      // A request that went out but got no answer is kept apart from Failed, and it is still
      // verified.
      if (outcome.result == http::kResultSuccess) restart_states_[camera] = RestartState::Sent;
      else if (outcome.request_sent && !outcome.answered) restart_states_[camera] = RestartState::NoAnswer;
      else restart_states_[camera] = RestartState::Failed;
      // the camera may go down as soon as the request is in: its silence counts from the send
      if (restart_states_[camera] != RestartState::Failed) restart_sent_steady_ms_[camera] = sent_at;
      if (record_ != nullptr) record_->restart_ended(camera, outcome);
    }
  };
  if (workers <= 1) {
    work();
    return;
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
}

// A camera whose earlier request went out unanswered: back at its address, its HTTP port open,
// showing another firmware than before that request after taking an image.
bool UpdateEngine::restarted_already(std::size_t camera) {
  // Needs sightings, a known MAC, an image sent to the camera and the firmware from before the
  // earlier request; without any of them the restart is sent again.
  const Target& target = plan_.targets[camera];
  if (sightings_ == nullptr || known_macs_[camera].empty() || !image_went_to(camera) || target.firmware.empty())
    return false;
  std::optional<Sighting> latest;
  for (const Sighting& heard : sightings_->heard_since(known_macs_[camera], 0))
    if (heard.address == target.address.str() && (!latest || heard.steady_ms > latest->steady_ms)) latest = heard;
  return latest && !latest->firmware.empty() && latest->firmware != target.firmware &&
         client_.answers_http(target.address.str());
}

void UpdateEngine::learn_mac(std::size_t camera, CameraSightings& sightings, std::int64_t since_steady_ms) {
  if (!known_macs_[camera].empty()) return;
  // one MAC at its address, and only one: two would be two hosts on one address
  const std::vector<std::string> macs = sightings.macs_at(results_[camera].address.str(), since_steady_ms);
  // No MAC, or several, leaves it unknown, and verify later ends such a camera as MacUnknown.
  if (macs.size() == 1) known_macs_[camera] = macs.front();
}

EndState UpdateEngine::end_state(std::size_t camera) const {
  EndState end;
  // The words are the camera's report line without "IP: <address>, " and its newline.
  std::string line = line_of(camera, finished_with_restart_);
  const std::string lead = "IP: " + results_[camera].address.str() + ", ";
  line = line.starts_with(lead) ? line.substr(lead.size()) : std::string();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  end.words = line;
  const std::int32_t result = results_[camera].result;
  // Kinds are tried in order: not attempted (aborted by validation included), failed, a ticked
  // file never tried (-1), no restart though one was ticked, restart failed, the stored verdict,
  // and then awaiting verification or an unanswered restart. Anything left keeps EndState's
  // default kind with the words "done".
  if (result == kResultNotAttempted || result == http::kResultAbortedByValidation) {
    end.kind = EndKind::NotAttempted;
    return end;
  }
  if (result != 0) {
    end.kind = EndKind::Failed;
    return end;
  }
  for (const Pass& pass : passes_of(plan_.choices))
    if (pass.ticked && file_results_[camera][static_cast<std::size_t>(pass.slot)] == -1) {
      end.kind = EndKind::NotAttempted;
      return end;
    }
  const bool restart_named = restart_kind_of(plan_.choices) != RestartKind::None;
  const RestartState state = restart_states_[camera];
  const VerifyResult& verification = verifications_[camera];
  if (restart_named && state == RestartState::None) {
    end.kind = EndKind::NotRestarted;
    return end;
  }
  if (state == RestartState::Failed) {
    end.kind = EndKind::RestartFailed;
    return end;
  }
  if (verification.outcome != Verification::None) {
    end.words = verification_words(verification);
    // A camera that got no image only had to come back; one that got an image is done only when
    // Verified.
    const bool back = verification.outcome == Verification::Verified ||
                      (!image_went_to(camera) &&
                       (verification.outcome == Verification::Back || verification.outcome == Verification::NotShown));
    end.kind = back ? EndKind::Done : EndKind::NotVerified;
    return end;
  }
  // Verification is planned, but no verdict is stored yet.
  if (plan_.verify && restart_named) {
    end.kind = EndKind::NotVerified;
    if (state == RestartState::NoAnswer) end.kind = EndKind::RestartNoAnswer;
    return end;
  }
  if (state == RestartState::NoAnswer) {
    end.kind = EndKind::RestartNoAnswer;
    return end;
  }
  end.words = "done";
  return end;
}

// Like emit, but with no file or progress, and carrying end_state's words and kind.
void UpdateEngine::tell_end(std::size_t camera, CameraState state, const VerifyResult* verification) {
  CameraEvent event;
  event.camera = camera;
  event.target = &plan_.targets[camera];
  event.state = state;
  event.file_kind = results_[camera].file_kind;
  event.result = results_[camera].result;
  if (verification != nullptr) event.verification = verification_name(verification->outcome);
  const EndState end = end_state(camera);
  event.outcome = end.words;
  event.end = end_kind_name(end.kind);
  std::lock_guard lock(events_lock_);
  events_.camera_changed(event);
}

bool UpdateEngine::image_went_to(std::size_t camera) const {
  return plan_.targets[camera].taken[kBinSlot] || file_results_[camera][kBinSlot] == http::kResultSuccess;
}

std::string UpdateEngine::shown_before_restart(std::size_t camera) const {
  const Target& target = plan_.targets[camera];
  // Without sightings or a MAC, the firmware recorded in the target stands.
  if (sightings_ == nullptr || known_macs_[camera].empty()) return target.firmware;
  std::optional<Sighting> latest;
  for (const Sighting& heard : sightings_->heard_since(known_macs_[camera], 0))
    if (heard.address == target.address.str() && (!latest || heard.steady_ms > latest->steady_ms)) latest = heard;
  // a reply of the run that showed no text (the basic form) leaves what the camera showed at Start
  return latest && !latest->firmware.empty() ? latest->firmware : target.firmware;
}

// Waits until each restarted camera has gone quiet and come back at its own address, then judges
// the firmware it shows. Cameras still undecided at the deadline or a stop get a verdict from what
// was last seen of them.
std::string UpdateEngine::verify(CameraSightings& sightings) {
  std::vector<std::size_t> waiting;
  for (const std::size_t camera : report_order()) {
    const RestartState state = restart_states_[camera];
    if (state != RestartState::Sent && state != RestartState::NoAnswer && state != RestartState::SentEarlier) continue;
    // a camera verified by an earlier run of the journal keeps that line
    if (state == RestartState::SentEarlier && plan_.targets[camera].verified_earlier) continue;
    waiting.push_back(camera);
    emit(camera, CameraState::Verifying);
  }
  // One deadline covers all the cameras, counted from the start of the wait.
  const std::int64_t deadline = steady_ms() + plan_.timing.verify_timeout_ms;
  std::vector<std::size_t> left = waiting;
  struct Seen {
    std::optional<Sighting> home;       // the latest reply with its MAC from its own address
    std::optional<Sighting> elsewhere;  // from another address
    bool back = false;                  // gone after the request, then answering from its address
    bool http = false;                  // and its HTTP port took a connection there
  };
  std::vector<Seen> seen(results_.size());
  // The verdict and the firmware after are stored before tell_end, whose end_state reads them;
  // BackElsewhere also records the address the camera was heard at.
  const auto decide = [&](std::size_t camera, Verification outcome, const std::string& after) {
    VerifyResult& result = verifications_[camera];
    result.outcome = outcome;
    result.after = after;
    if (outcome == Verification::BackElsewhere) result.heard_at = seen[camera].elsewhere->address;
    if (record_ != nullptr) record_->verified(camera, result);
    tell_end(camera, CameraState::Done, &result);
  };
  // the verdict on a camera that is back: by the firmware it shows now
  const auto back_outcome = [&](std::size_t camera, bool final) -> std::optional<Verification> {
    const VerifyResult& result = verifications_[camera];
    const Sighting& home = *seen[camera].home;
    const bool image = image_went_to(camera);
    // Without an image no firmware change is expected, so being back is enough.
    if (!image) return home.firmware.empty() ? Verification::NotShown : Verification::Back;
    if (home.firmware.empty() || result.before.empty()) return Verification::NotShown;
    if (home.firmware != result.before) return Verification::Verified;
    // the old text may be the camera on its way down for a second time, as some flash and reboot
    const bool settled = restart_states_[camera] == RestartState::SentEarlier ||
                         home.steady_ms >= restart_sent_steady_ms_[camera] + plan_.timing.verify_settle_ms;
    // E.g. with verify_settle_ms 30000 and a send at 100000, an unchanged firmware seen at 120000
    // keeps the camera waiting, and one seen at 130000 or later is Unchanged. With final, every
    // path returns a verdict.
    if (settled || final) return Verification::Unchanged;
    return std::nullopt;
  };
  while (!left.empty()) {
    std::vector<std::size_t> still;
    for (const std::size_t camera : left) {
      const bool earlier = restart_states_[camera] == RestartState::SentEarlier;
      // Sightings count from the send, so replies from before the restart are ignored; a restart
      // from an earlier run uses all of them.
      const std::int64_t since = earlier ? 0 : restart_sent_steady_ms_[camera];
      // The MAC is tried again on each poll, from all sightings.
      learn_mac(camera, sightings, 0);
      Seen& camera_seen = seen[camera];
      const std::string& mac = known_macs_[camera];
      if (!mac.empty()) {
        for (Sighting& sighting : sightings.heard_since(mac, since)) {
          // The latest reply from its own address and the latest from any other address are kept
          // apart.
          std::optional<Sighting>& slot =
              sighting.address == results_[camera].address.str() ? camera_seen.home : camera_seen.elsewhere;
          if (!slot || sighting.steady_ms > slot->steady_ms) slot = std::move(sighting);
        }
      }
      if (camera_seen.home) {
        // Back means it returned at least search_cycle_ms after the send, after a silence of at
        // least verify_gone_ms. With 5000 and 10000, sent at 100000, silent from 101000 and back
        // at 115000: 15000 and 14000 pass; back at 104000 fails.
        const Sighting& home = *camera_seen.home;
        // a camera restarted long before this run can't be seen going down: answering is enough
        camera_seen.back = earlier || (home.returned_ms - since >= plan_.timing.search_cycle_ms &&
                                       home.returned_ms - home.silent_from_ms >= plan_.timing.verify_gone_ms);
      }
      // The HTTP port is tried only once the camera is back, and not again once it has answered.
      if (camera_seen.back && !camera_seen.http) camera_seen.http = client_.answers_http(results_[camera].address.str());
      if (camera_seen.back && camera_seen.http) {
        // An undecided verdict keeps the camera waiting for the next poll.
        if (const auto outcome = back_outcome(camera, false)) {
          decide(camera, *outcome, camera_seen.home->firmware);
          continue;
        }
      }
      still.push_back(camera);
    }
    left = std::move(still);
    // Polling ends when all cameras are decided, at the deadline or on a stop, and the sleep never
    // runs past the deadline.
    if (left.empty() || steady_ms() >= deadline || stop_.is_set()) break;
    net::sleep_unless_stopped(static_cast<int>(std::min<std::int64_t>(plan_.timing.verify_poll_ms, deadline - steady_ms())),
                              stop_);
  }
  // The rest are judged in this order of what was seen; back_outcome with final always returns a
  // verdict here.
  for (const std::size_t camera : left) {
    const Seen& camera_seen = seen[camera];
    if (known_macs_[camera].empty()) decide(camera, Verification::MacUnknown, {});
    else if (camera_seen.back && camera_seen.http) decide(camera, *back_outcome(camera, true), camera_seen.home->firmware);
    else if (camera_seen.back) decide(camera, Verification::NoHttp, camera_seen.home->firmware);
    // it answered from its address all along: never gone, so never restarted
    else if (camera_seen.home) decide(camera, Verification::StillAnswering, camera_seen.home->firmware);
    // a reply with its MAC from elsewhere may be the camera moved, or another host using its MAC
    else if (camera_seen.elsewhere) decide(camera, Verification::BackElsewhere, camera_seen.elsewhere->firmware);
    else decide(camera, Verification::NotSeen, {});
  }
  std::string text;
  // One line per awaited camera, in report order, including those decided while polling.
  for (const std::size_t camera : waiting)
    text += "IP: " + results_[camera].address.str() + ", " + verification_words(verifications_[camera]) + "\n";
  return text;
}

}  // namespace brenvik::update
