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
std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
constexpr std::size_t kBinSlot = static_cast<std::size_t>(FileSlot::Bin);

// The flash wait's line with the wait this run makes; none when it makes none.
std::string flash_wait_line(int wait_ms) {
  if (wait_ms <= 0) return {};
  const auto unit = [](int count, const char* name) { return std::to_string(count) + " " + name + (count == 1 ? "" : "s"); };
  const std::string wait = wait_ms % 60000 == 0 ? unit(wait_ms / 60000, "minute")
                           : wait_ms % 1000 == 0 ? unit(wait_ms / 1000, "second")
                                                 : std::to_string(wait_ms) + " ms";
  return "Wait " + wait + " for IPCam to write bin to flash\n";
}
}  // namespace

const char* verification_name(Verification verification) {
  switch (verification) {
    case Verification::None: return "";
    case Verification::Verified: return "verified";
    case Verification::Unchanged: return "unchanged";
    case Verification::NotShown: return "not_shown";
    case Verification::BackElsewhere: return "back_at";
    case Verification::NotSeen: return "not_seen";
  }
  return "";
}

std::string verification_words(const VerifyResult& result) {
  const auto firmware = [](const std::string& text) { return text.empty() ? std::string("not shown") : printable(text); };
  switch (result.outcome) {
    case Verification::Verified:
      return "verified, firmware " + printable(result.before) + " -> " + printable(result.after);
    case Verification::Unchanged: return "back, firmware unchanged " + printable(result.after);
    case Verification::NotShown: return "back, firmware not shown";
    case Verification::BackElsewhere: return "back at " + printable(result.heard_at) + ", firmware " + firmware(result.after);
    case Verification::NotSeen: return "not seen again";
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

std::vector<Pass> passes_of(const FirmwareChoices& choices) {
  std::vector<Pass> passes;
  for (const FileSlotInfo& file : kFileSlots)
    passes.push_back({file.slot, check_value(choices, file.slot) == 1, path_of(choices, file.slot), file.kind,
                      file.text_file});
  return passes;
}

RestartKind restart_kind_of(const FirmwareChoices& choices) {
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
  std::stable_sort(order.begin(), order.end(), [](const LeftOut* a, const LeftOut* b) {
    return std::memcmp(a->address.bytes().data(), b->address.bytes().data(), a->address.capacity) < 0;
  });
  std::string text;
  for (const LeftOut* camera : order) text += "IP: " + camera->address.str() + ", left out, " + camera->reason + "\n";
  return text;
}

UpdateEngine::UpdateEngine(JobPlan plan, CameraClient& client, JobEvents& events, const net::StopFlag& stop)
    : plan_(std::move(plan)), client_(client), events_(events), stop_(stop) {
  plan_.parallel = std::clamp(plan_.parallel, 1, 16);
  for (const Target& target : plan_.targets) {
    CameraResult camera;
    camera.list_row = target.list_row;
    camera.address = target.address;
    results_.push_back(camera);
  }
  file_results_.assign(results_.size(), {-1, -1, -1, -1, -1, -1});
  for (std::size_t i = 0; i < results_.size(); ++i)
    for (std::size_t slot = 0; slot < 6; ++slot)
      if (plan_.targets[i].taken[slot]) file_results_[i][slot] = kTakenEarlier;
  restart_sent_steady_ms_.assign(results_.size(), 0);
  restart_results_.assign(results_.size(), -1);
  verifications_.assign(results_.size(), {});
  started_unix_ms_.assign(results_.size(), 0);
  ended_unix_ms_.assign(results_.size(), 0);
  for (std::size_t i = 0; i < results_.size(); ++i) emit(i, CameraState::Queued);
}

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
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(plan_.parallel), results_.size());
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
}

bool UpdateEngine::validate() {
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
      const int code = client_.validate(results_[camera].address.str(), plan_.targets[camera].credentials,
                                        plan_.choices.bin_file_name);
      std::lock_guard lock(lock_);
      results_[camera].result = code;
      ended_unix_ms_[camera] = unix_now_ms();
      refused = refused || code != http::kResultSuccess;
    }
  });
  for (std::size_t i = 0; i < results_.size(); ++i) {
    // a stop, not a camera, ended the validation of one that had answered
    if (stop_.is_set() && results_[i].result == http::kResultSuccess) results_[i].result = kResultNotAttempted;
    if (results_[i].result == kResultNotAttempted) {
      emit(i, CameraState::NotAttempted);
      continue;
    }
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
      if (result.result != 0) continue;
      result.file_kind = pass.kind;
      if (plan_.targets[camera].taken[static_cast<std::size_t>(pass.slot)]) continue;
      if (stop_.is_set()) {
        // a stopped run never sent this file: the camera must not be reported as having it
        result.result = kResultNotAttempted;
        emit(camera, CameraState::NotAttempted, &pass);
        continue;
      }
      if (plan_.max_failures > 0 && failures_ >= plan_.max_failures) {
        result.result = kResultNotAttempted;
        emit(camera, CameraState::NotAttempted, &pass);
        continue;
      }
      uploaded = true;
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
      const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
        const auto now = Clock::now();
        if (sent < total && now - last_told < interval) return;
        last_told = now;
        emit(*camera, CameraState::Uploading, &pass, sent, total);
      };
      const int code = client_.upload(results_[*camera].address.str(), plan_.targets[*camera].credentials, pass.path,
                                      pass.text_file, progress);
      std::lock_guard lock(lock_);
      results_[*camera].result = code;
      file_results_[*camera][static_cast<std::size_t>(pass.slot)] = code;
      ended_unix_ms_[*camera] = unix_now_ms();
      if (record_ != nullptr) record_->file_ended(*camera, pass.slot, code);
      if (code != http::kResultSuccess) {
        ++failures_;
        emit(*camera, CameraState::Failed, &pass);
      } else {
        emit(*camera, CameraState::Queued);
      }
    }
  });
  return uploaded;
}

void UpdateEngine::run_passes() {
  bool first = true;
  bool image_sent = false;
  for (const Pass& pass : passes_of(plan_.choices)) {
    if (!pass.ticked) continue;
    if (first && !stop_.is_set()) {
      std::lock_guard lock(events_lock_);
      events_.first_file();
    }
    first = false;
    // the flash wait follows any image upload made, whatever its result
    if (upload_pass(pass) && pass.kind == kFileImage) image_sent = true;
    net::sleep_unless_stopped(plan_.timing.pass_pause_ms, stop_);
  }
  // an image taken in an earlier run that was cut short may still be on its way to the flash
  for (std::size_t i = 0; i < results_.size(); ++i)
    if (plan_.targets[i].taken[kBinSlot] && results_[i].result == 0) image_sent = true;
  if (image_sent && !stop_.is_set()) {
    for (std::size_t i = 0; i < results_.size(); ++i)
      if (results_[i].result == 0) emit(i, CameraState::FlashWait);
    if (const std::string line = flash_wait_line(plan_.timing.flash_wait_ms); !line.empty()) Diagnostics::write(line);
    net::sleep_unless_stopped(plan_.timing.flash_wait_ms, stop_);
  }
}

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
  const std::int32_t code = restart_results_[camera];
  if (code > 0) {
    // the request was refused or never reached the camera: it runs what it ran
    const std::string done = ", run reboot/reset\n";
    if (line.ends_with(done)) line.resize(line.size() - done.size());
    else if (!line.empty() && line.back() == '\n') line.pop_back();
    CameraResult failed;
    failed.result = code;
    std::string reason = result_line(failed, false);
    reason = reason.substr(reason.find(", upload failed, ") + 17);
    line += ", restart failed, " + reason;
  }
  return line;
}

std::string UpdateEngine::finish(bool restart, const std::function<void(std::size_t camera)>& after_camera) {
  std::string text;
  const RestartKind kind = restart_kind_of(plan_.choices);
  for (const std::size_t camera : report_order()) {
    const CameraResult& result = results_[camera];
    bool restart_failed = false;
    if (result.result == http::kResultSuccess && restart && !stop_.is_set()) {
      verifications_[camera].before = shown_before_restart(camera);
      if (kind != RestartKind::None) emit(camera, CameraState::Restarting);
      const int code = client_.restart(result.address.str(), plan_.targets[camera].credentials, kind);
      if (kind != RestartKind::None) {
        ended_unix_ms_[camera] = unix_now_ms();
        restart_results_[camera] = code;
        if (code == http::kResultSuccess) restart_sent_steady_ms_[camera] = steady_ms();
        restart_failed = code != http::kResultSuccess;
        if (record_ != nullptr) record_->restart_ended(camera, code);
      }
    }
    text += line_of(camera, restart);
    if (restart_failed) emit(camera, CameraState::RestartFailed);
    // failures and cameras passed over were told as they happened; a camera to be verified ends there
    const bool verifying = plan_.verify && restart_sent_steady_ms_[camera] != 0;
    if (result.result == http::kResultSuccess && !verifying && !restart_failed) emit(camera, CameraState::Done);
    if (after_camera) after_camera(camera);
  }
  return text;
}

bool UpdateEngine::image_went_to(std::size_t camera) const {
  return plan_.targets[camera].taken[kBinSlot] || file_results_[camera][kBinSlot] == http::kResultSuccess;
}

std::string UpdateEngine::shown_before_restart(std::size_t camera) const {
  const Target& target = plan_.targets[camera];
  if (sightings_ == nullptr || target.mac.empty()) return target.firmware;
  std::optional<Sighting> latest;
  for (const Sighting& heard : sightings_->heard_since(target.mac, 0))
    if (heard.address == target.address.str() && (!latest || heard.steady_ms > latest->steady_ms)) latest = heard;
  // a reply of the run that showed no text (the basic form) leaves what the camera showed at Start
  return latest && !latest->firmware.empty() ? latest->firmware : target.firmware;
}

std::string UpdateEngine::verify(CameraSightings& sightings) {
  std::vector<std::size_t> waiting;
  for (const std::size_t camera : report_order()) {
    if (restart_sent_steady_ms_[camera] == 0) continue;
    waiting.push_back(camera);
    emit(camera, CameraState::Verifying);
  }
  const std::int64_t deadline = steady_ms() + plan_.timing.verify_timeout_ms;
  std::vector<std::size_t> left = waiting;
  // per camera: the latest reply with its MAC from another address, if any
  std::vector<std::optional<Sighting>> elsewhere(results_.size());
  while (!left.empty()) {
    std::vector<std::size_t> still;
    for (const std::size_t camera : left) {
      VerifyResult& result = verifications_[camera];
      const Target& target = plan_.targets[camera];
      std::optional<Sighting> heard;
      if (!target.mac.empty()) {
        for (Sighting& sighting : sightings.heard_since(target.mac, restart_sent_steady_ms_[camera])) {
          std::optional<Sighting>& slot = sighting.address == target.address.str() ? heard : elsewhere[camera];
          if (!slot || sighting.steady_ms > slot->steady_ms) slot = std::move(sighting);
        }
      }
      // a new firmware text proves the restart; the old one, or none, only once the camera had
      // time to go down
      const bool changed = heard && !result.before.empty() && !heard->firmware.empty() && heard->firmware != result.before;
      const bool settled = heard && heard->steady_ms >= restart_sent_steady_ms_[camera] + plan_.timing.verify_settle_ms;
      if (!changed && !settled) {
        still.push_back(camera);
        continue;
      }
      result.after = heard->firmware;
      const bool image = image_went_to(camera);
      if (result.after.empty() || (image && result.before.empty())) result.outcome = Verification::NotShown;
      else if (image && !changed) result.outcome = Verification::Unchanged;
      else result.outcome = Verification::Verified;
      emit(camera, CameraState::Done, nullptr, 0, 0, &result);
    }
    left = std::move(still);
    if (left.empty() || steady_ms() >= deadline || stop_.is_set()) break;
    net::sleep_unless_stopped(static_cast<int>(std::min<std::int64_t>(plan_.timing.verify_poll_ms, deadline - steady_ms())),
                              stop_);
  }
  for (const std::size_t camera : left) {
    VerifyResult& result = verifications_[camera];
    // a reply with its MAC from elsewhere may be the camera moved, or another host using its MAC
    if (elsewhere[camera]) {
      result.outcome = Verification::BackElsewhere;
      result.heard_at = elsewhere[camera]->address;
      result.after = elsewhere[camera]->firmware;
    } else {
      result.outcome = Verification::NotSeen;
    }
    emit(camera, CameraState::Done, nullptr, 0, 0, &result);
  }
  std::string text;
  for (const std::size_t camera : waiting)
    text += "IP: " + results_[camera].address.str() + ", " + verification_words(verifications_[camera]) + "\n";
  return text;
}

}  // namespace brenvik::update
