#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/timing.h"
#include "net/waker.h"
#include "update/camera_client.h"
#include "update/update_state.h"

namespace brenvik::update {

// One camera of a run, as it stood when the run started: later discovery replies change none of it.
struct Target {
  AddressText address;
  std::string mac;  // as the list shows it, "00a1b2-c3d4e5"
  std::int32_t device_number = 0;
  std::int32_t list_row = -1;
  std::string firmware;  // the firmware text its last reply showed, for verification
  // Files it took in an earlier run of the same journal: never sent again.
  std::array<bool, 6> taken{};
  std::int32_t journal_camera = -1;  // its index in the journal; -1: its index in this run
  // A resumed camera's restart: none yet, one the camera answered, or one that went out (or was
  // about to) with no answer known; firmware is then the text it showed before that restart.
  enum class EarlierRestart { None, Sent, Unconfirmed };
  EarlierRestart restart_earlier = EarlierRestart::None;
  bool verified_earlier = false;
  // For an image taken earlier: when its flash wait began (Unix ms, 0: unknown) and whether it ended.
  std::int64_t flash_wait_began_unix_ms = 0;
  bool flash_wait_ended = false;
  // What its requests carry: its own credentials or the site default. Never journalled or reported.
  http::BasicCredentials credentials;
};

enum class CameraState {
  Queued, Validating, Uploading, FlashWait, Restarting, Verifying, Done, Failed, NotAttempted,
  RestartFailed  // took its files; the restart request was refused or did not reach it
};
const char* state_name(CameraState state);

inline constexpr std::int32_t kTakenEarlier = -2;

// One file of the fixed send order.
struct Pass {
  FileSlot slot;
  bool ticked;
  std::string path;
  std::int32_t kind;
  bool text_file;
};
std::vector<Pass> passes_of(const FirmwareChoices& choices);
// "cfg", "def1" ... "def4", "bin".
const char* slot_name(FileSlot slot);
RestartKind restart_kind_of(const FirmwareChoices& choices);

struct CameraEvent {
  std::size_t camera = 0;  // index in the run's targets
  const Target* target = nullptr;
  CameraState state = CameraState::Queued;
  const char* file = "";   // slot name while uploading
  std::uint64_t sent = 0;  // while uploading
  std::uint64_t total = 0;
  std::int32_t file_kind = kFileNone;
  std::int32_t result = 0;  // with Failed
  // with Done after Verifying: "verified", "unchanged", "not_shown", "back_at", "not_seen"
  const char* verification = "";
  // with a camera's last event (Done, Failed, RestartFailed...): its end state's words, as the
  // report and the summary give them ("back, firmware unchanged V1", "restart failed, HTTP 500")
  std::string outcome;
  const char* end = "";  // and its end state's name ("done", "not_verified")
};

// Told of a run's changes. The engine calls it from one thread at a time.
class JobEvents {
 public:
  virtual ~JobEvents() = default;
  // The first ticked file's pass begins (the wait dialog goes up).
  virtual void first_file() {}
  virtual void camera_changed(const CameraEvent&) {}
  // The run's journal is open (a resumed run's: the one it goes on with).
  virtual void journal_opened(const std::filesystem::path&) {}
};

// Told of each camera and file pair as it ends and of each restart request sent, at once, so that
// a run cut short can be resumed without sending a camera a file twice.
struct VerifyResult;
class JobRecord {
 public:
  virtual ~JobRecord() = default;
  virtual void file_ended(std::size_t camera, FileSlot slot, std::int32_t code) = 0;
  // Before the request goes out: a run killed now can't tell whether the camera got it.
  virtual void restart_requested(std::size_t) {}
  // only result 0 (a 2xx answer) counts as restarted
  virtual void restart_ended(std::size_t camera, const RestartOutcome& outcome) = 0;
  virtual void verified(std::size_t, const VerifyResult&) {}
  // The flash wait began, or ran its course (not told when a stop cut it short).
  virtual void flash_wait(bool /*began*/, std::int64_t /*unix_ms*/) {}
};

// A camera heard in discovery: where it answered from and the firmware text it showed (empty:
// none shown, as in a basic-form reply).
struct Sighting {
  std::string address;
  std::string firmware;
  std::int64_t steady_ms = 0;  // when (app::steady_now_ms)
  // The latest reply from this address after a silence (no reply for the listener's gone time):
  // when it came, and the reply (or the start of listening) before that silence. 0: none.
  std::int64_t returned_ms = 0;
  std::int64_t silent_from_ms = 0;
};

// Where cameras are heard: the program's discovery, a script in tests.
class CameraSightings {
 public:
  virtual ~CameraSightings() = default;
  // Per address it came from, the latest reply carrying this MAC heard at or after since_steady_ms.
  // Any host can send a reply with any MAC: the address is what tells the camera from another.
  virtual std::vector<Sighting> heard_since(const std::string& mac, std::int64_t since_steady_ms) = 0;
  // The MACs whose latest reply from this address was heard at or after since_steady_ms.
  virtual std::vector<std::string> macs_at(const std::string&, std::int64_t) { return {}; }
  // From now on only these MACs, and any MAC answering from these addresses, are kept.
  virtual void keep_only(const std::vector<std::string>& /*macs*/, const std::vector<std::string>& /*addresses*/) {}
};

enum class Verification {
  None, Verified, Unchanged, NotShown, BackElsewhere, NotSeen,
  Back,            // a run without an image: gone, then back at its address
  StillAnswering,  // answered from its address the whole time: it did not restart
  MacUnknown,      // nothing tells its replies from another host's
  NoHttp,          // back in discovery, but its HTTP port took no connection
};
// "", "verified", "unchanged", "not_shown", "back_at", "not_seen", "back", "still_answering",
// "mac_unknown", "no_http"
const char* verification_name(Verification verification);

struct VerifyResult {
  Verification outcome = Verification::None;
  std::string before;  // empty: the camera showed none
  std::string after;
  std::string heard_at;  // with BackElsewhere: the address its MAC answered from
};
// The report's words after "IP: <address>, ": "verified, firmware V1 -> V2", "not seen again".
std::string verification_words(const VerifyResult& result);

// Defaults: the production values of app::Timing and of the settings' verify time-out.
struct JobTiming {
  int pass_pause_ms = app::Timing{}.update_pass_pause_ms;
  int flash_wait_ms = app::Timing{}.update_flash_wait_ms;
  int progress_interval_ms = 250;  // bytes are told at most this often per camera
  // how long restarted cameras are waited for
  int verify_timeout_ms = app::kUpdateVerifyTimeout.fallback * 1000;
  // A reply with the old firmware text counts as the camera back only this long after its
  // restart request: before that it may be the camera still going down.
  int verify_settle_ms = app::Timing{}.update_verify_settle_ms;
  int verify_poll_ms = 250;
  // The search's cycle: a camera that answered none for longer than this missed a search.
  int search_cycle_ms = app::Timing{}.search_steps * app::Timing{}.search_step_ms;
  // A camera counts as gone after its restart request only when it did not answer for this long
  // (more than one search cycle), of which a whole cycle came after the request.
  int verify_gone_ms = search_cycle_ms * 3 / 2;
};

// A camera the run does not serve, and why: "IP: <address>, left out, <reason>" in the report.
struct LeftOut {
  AddressText address;
  std::string mac;
  std::int32_t list_row = -1;
  std::string reason;
};

struct JobPlan {
  std::vector<Target> targets;  // in list order
  std::vector<LeftOut> left_out;
  FirmwareChoices choices;      // the job choices, file names taken
  JobTiming timing;
  int parallel = app::kUpdateParallel.fallback;  // cameras served at once within a pass (and at validation)
  // 0: no limit; else no camera starts once this many have failed
  int max_failures = app::kUpdateMaxFailures.fallback;
  bool verify = app::kUpdateVerify.fallback;  // after the restarts, wait for each restarted camera to be heard again
  // Per slot: each ticked file as Start found it; every upload is held against it. None: unchecked.
  std::array<std::optional<FileFingerprint>, 6> files;
};

// What a camera's restart request came to.
enum class RestartState { None, Sent, NoAnswer, Failed, SentEarlier };

// A camera's one end state: the report, the summary, the window's Status column and its result
// box all take it from here.
enum class EndKind { Done, Failed, NotAttempted, NotRestarted, RestartFailed, RestartNoAnswer, NotVerified };
// "done", "failed", "not_attempted", "not_restarted", "restart_failed", "restart_no_answer", "not_verified"
const char* end_kind_name(EndKind kind);
struct EndState {
  EndKind kind = EndKind::Done;
  std::string words;  // "done", "verified, firmware V1 -> V2", "upload succeeded, restart failed, HTTP 500"
};

// Leaves out every target whose address another target has (a request to that address reaches
// whichever of them answers it) and every later target with an earlier one's MAC.
void leave_out_duplicates(JobPlan& plan);
// The left-out cameras' report lines, in address order.
std::string left_out_lines(const JobPlan& plan);

// The firmware update over a fixed set of cameras: validation, the passes with their pause, the
// flash wait and the finish. It knows nothing of the window, the device table or sockets.
class UpdateEngine {
 public:
  UpdateEngine(JobPlan plan, CameraClient& client, JobEvents& events, const net::StopFlag& stop);

  const JobPlan& plan() const { return plan_; }
  // In target order.
  const std::vector<CameraResult>& results() const { return results_; }
  // Per camera and file slot (in send order): the upload's result code, -1 when not sent, or
  // kTakenEarlier when the camera took it in an earlier run.
  const std::vector<std::array<std::int32_t, 6>>& file_results() const { return file_results_; }
  // Per camera: wall-clock milliseconds of its first request and of its last, 0 when none.
  const std::vector<std::int64_t>& started_unix_ms() const { return started_unix_ms_; }
  const std::vector<std::int64_t>& ended_unix_ms() const { return ended_unix_ms_; }
  // Per camera: the restart request's result code, -1 when none was sent.
  const std::vector<std::int32_t>& restart_results() const { return restart_results_; }
  const std::vector<RestartOutcome>& restart_outcomes() const { return restart_outcomes_; }
  const std::vector<RestartState>& restart_states() const { return restart_states_; }
  // After the finish (and the verification): what became of the camera.
  EndState end_state(std::size_t camera) const;
  // The MAC the run knows the camera by: its target's, or the one learned at its address.
  const std::string& mac_of(std::size_t camera) const { return known_macs_[camera]; }
  // Target indices by address text, byte by byte: the order of the report and the restarts.
  std::vector<std::size_t> report_order() const;

  // Every camera asked whether it takes the image; on one refusal the others get code 5 and
  // false comes back: nothing may be sent.
  bool validate();
  // The passes in order, each to every camera still without error, a pause after each, then the
  // flash wait when an image went out.
  void run_passes();
  // Sorts the results by address, builds the result text and, with restart, restarts each camera
  // that took everything (up to the plan's parallel at once). after_camera runs for each camera in
  // that order.
  std::string finish(bool restart, const std::function<void(std::size_t camera)>& after_camera = {});
  // Waits, bounded by the plan's verify timeout and the stop flag, for each camera whose restart
  // request went out to be gone and then back by its MAC at its address, its HTTP port taking a
  // connection, and returns one line per such camera in report order: "IP: a, verified, firmware
  // b -> c", "IP: a, back, firmware unchanged b", "IP: a, still answering, did not restart",
  // "IP: a, not seen again".
  std::string verify(CameraSightings& sightings);
  // Per camera: its verification (None for a camera that got no restart request).
  const std::vector<VerifyResult>& verifications() const { return verifications_; }

  // Told of each end of a camera and file pair and of each restart request from now on.
  void set_record(JobRecord* record) { record_ = record; }
  // Where the cameras are heard during the run: the firmware text each showed last from its own
  // address before its restart request is what its verification compares with.
  void set_sightings(CameraSightings* sightings) { sightings_ = sightings; }

 private:
  bool upload_pass(const Pass& pass);  // true when an upload was made
  void emit(std::size_t camera, CameraState state, const Pass* pass = nullptr, std::uint64_t sent = 0,
            std::uint64_t total = 0, const VerifyResult* verification = nullptr);
  bool image_went_to(std::size_t camera) const;
  std::string shown_before_restart(std::size_t camera) const;
  std::string line_of(std::size_t camera, bool restart) const;
  void run_workers(const std::function<void()>& work) const;
  void send_restarts(const std::vector<std::size_t>& cameras, RestartKind kind);
  bool restarted_already(std::size_t camera);
  void learn_mac(std::size_t camera, CameraSightings& sightings, std::int64_t since_steady_ms);
  void tell_end(std::size_t camera, CameraState state, const VerifyResult* verification = nullptr);

  JobPlan plan_;
  CameraClient& client_;
  JobEvents& events_;
  const net::StopFlag& stop_;
  std::vector<CameraResult> results_;
  std::vector<std::array<std::int32_t, 6>> file_results_;
  std::vector<std::int64_t> started_unix_ms_;
  std::vector<std::int64_t> ended_unix_ms_;
  std::vector<std::int64_t> restart_sent_steady_ms_;  // 0: no restart request went out, or it failed
  std::vector<std::int32_t> restart_results_;
  std::vector<RestartOutcome> restart_outcomes_;
  std::vector<RestartState> restart_states_;
  std::vector<std::string> known_macs_;
  std::vector<VerifyResult> verifications_;
  bool finished_with_restart_ = false;  // the finish was to restart and the choices name a restart
  JobRecord* record_ = nullptr;
  CameraSightings* sightings_ = nullptr;
  std::mutex events_lock_;
  std::mutex lock_;  // results_ while workers run
  int failures_ = 0;
};

}  // namespace brenvik::update
