// The update engine's scheduling rules against a fake camera client: no sockets, no window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "update/run_summary.h"
#include "update/update_engine.h"
#include <nlohmann/json.hpp>

namespace brenvik::update {
namespace {

using namespace std::chrono_literals;

// Records every call as "ADDRESS verb [file]" with start and end, and answers from a table.
class FakeClient : public CameraClient {
 public:
  // Records the call with the image name and runs on_validate, which tests use to set the stop. It
  // then returns the code set for "ADDRESS validate", or 0 when none is set.
  int validate(const std::string& address, const Credentials& credentials, const std::string& image_name) override {
    record(address + " validate " + image_name, credentials);
    if (on_validate) on_validate(address);
    return code_for(address, "validate");
  }
  // Counts uploads in flight and keeps the highest count. Each upload is held until in_flight_
  // reaches the cap or the number of this file's uploads still to come, whichever is less. For
  // example, with a cap of 3 and 8 cfg uploads, the first three wait for each other, and the last
  // two need only each other.
  int upload(const std::string& address, const Credentials& credentials, const std::filesystem::path& path, bool,
             const UploadProgress& progress, const FileFingerprint*) override {
    const std::string file = path.filename().string();
    record(address + " upload " + file, credentials);
    {
      std::unique_lock lock(mutex_);
      ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
      in_flight_changed_.notify_all();
      // hold every upload until as many run as may, so that a cap too low or too high shows
      if (hold_until_in_flight_ > 0)
        in_flight_changed_.wait_for(lock, 5s, [&] { return in_flight_ >= std::min(hold_until_in_flight_, left_[file]); });
    }
    // Progress reports half, then all, of 200 bytes; these are the 100/200 and 200/200 events the
    // event tests expect.
    if (progress) {
      progress(100, 200);
      progress(200, 200);
    }
    if (on_upload) on_upload(address);
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
      --left_[file];
      in_flight_changed_.notify_all();
    }
    record(address + " end " + file, credentials);
    // The code is looked up by the file name, for example "ADDRESS cam.cfg", so a test can fail
    // one camera's cfg alone.
    return code_for(address, file);
  }
  // An outcome set in restarts wins over codes, so a test can give any status and flags.
  RestartOutcome restart(const std::string& address, const Credentials& credentials, RestartKind kind) override {
    record(address + (kind == RestartKind::Reset ? " reset" : kind == RestartKind::Reboot ? " reboot" : " none"),
           credentials);
    if (on_restart) on_restart(address);
    if (const auto found = restarts.find(address); found != restarts.end()) return found->second;
    // by code: 0 answered 200, 2 never reached the camera, 4 answered 401
    const int code = code_for(address, "restart");
    // Example: code 4 gives {4, 401, true, true}, and code 2 gives {2, 0, false, false}.
    return {code, code == 0 ? 200 : code == 4 ? 401 : 0, code != 2, code != 2};
  }
  // Logs "connect" with no credentials, and is false only for addresses in closed.
  bool answers_http(const std::string& address) override {
    record(address + " connect");
    return !closed.contains(address);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Every call as "ADDRESS verb [file] as USER:PASSWORD".
  std::vector<std::string> calls_with_credentials() {
    std::lock_guard lock(mutex_);
    return credential_calls_;
  }
  std::map<std::string, int> codes;  // "ADDRESS what" -> code; absent: 0
  // 0 turns the hold off; a test sets it to the plan's parallel.
  int hold_until_in_flight_ = 0;
  std::map<std::string, int> left_;  // per file: uploads still to come, for the hold
  // Read after the run. It equals the cap only if the engine keeps exactly that many uploads in
  // flight.
  int max_in_flight_ = 0;
  std::function<void(const std::string&)> on_upload;
  std::function<void(const std::string&)> on_restart;
  std::map<std::string, RestartOutcome> restarts;  // by address, over codes
  std::set<std::string> closed;                    // addresses whose HTTP port takes no connection
  std::function<void(const std::string&)> on_validate;

 private:
  // Both logs are filled under one lock, so their entries line up one to one.
  void record(const std::string& call, const Credentials& credentials = {}) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    credential_calls_.push_back(call + " as " + credentials.user + ":" + std::string(credentials.password.view()));
  }
  int code_for(const std::string& address, const std::string& what) {
    const auto found = codes.find(address + " " + what);
    return found == codes.end() ? 0 : found->second;
  }
  std::mutex mutex_;
  std::condition_variable in_flight_changed_;
  int in_flight_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::string> credential_calls_;
};

// Writes one line per event. Each line has the address and state name, then the file if named,
// sent/total if total is above 0, the code only for Failed, and the verification if named.
class EventLog : public JobEvents {
 public:
  void first_file() override { lines.push_back("first file"); }
  void camera_changed(const CameraEvent& event) override {
    std::string line = event.target->address.str() + " " + state_name(event.state);
    if (*event.file != '\0') line += std::string(" ") + event.file;
    if (event.total > 0) line += " " + std::to_string(event.sent) + "/" + std::to_string(event.total);
    if (event.state == CameraState::Failed) line += " code " + std::to_string(event.result);
    if (*event.verification != '\0') line += std::string(" ") + event.verification;
    lines.push_back(line);
  }
  // Keeps the lines of one address, without the prefix. The space after the address stops a short
  // address from matching a longer one that starts with it.
  std::vector<std::string> of(const std::string& address) const {
    std::vector<std::string> found;
    for (const auto& line : lines)
      if (line.rfind(address + " ", 0) == 0) found.push_back(line.substr(address.size() + 1));
    return found;
  }
  std::vector<std::string> lines;
};

// Device numbers count from 1 and list rows from 0, and hardware_reboot is set. The flags choose
// which files are ticked, though both paths are always filled. All pauses are zero, so tests do
// not wait.
JobPlan plan_for(const std::vector<std::string>& addresses, bool cfg, bool bin) {
  JobPlan plan;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    Target target;
    target.address = addresses[i];
    target.device_number = static_cast<int>(i + 1);
    target.list_row = static_cast<int>(i);
    plan.targets.push_back(target);
  }
  plan.choices.select_cfg = cfg ? 1 : 0;
  plan.choices.cfg_path = "/files/cam.cfg";
  plan.choices.select_bin = bin ? 1 : 0;
  plan.choices.bin_path = "/files/fw.bin";
  plan.choices.bin_file_name = "fw.bin";
  plan.choices.hardware_reboot = 1;
  plan.timing.pass_pause_ms = 0;
  plan.timing.flash_wait_ms = 0;
  plan.timing.progress_interval_ms = 0;
  return plan;
}

// Validation, the passes and the finish as one serial run makes them.
std::string run(UpdateEngine& engine) {
  // A refused validation still gets a report, written by finish(false).
  if (!engine.validate()) return engine.finish(false);
  engine.run_passes();
  return engine.finish(true);
}

// Validation asks every camera first, then uploads run in list order. The camera whose cfg fails
// gets no image and no restart. The report and the restarts are ordered by address text, so an
// address ending .10 sorts before one ending .9.
TEST(UpdateEngine, SerialRunCallsInListOrderAndRestartsInAddressOrder) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  // Code 2 on its cfg fails this camera in the first pass. It is left out of the image pass and of
  // the restarts.
  client.codes["10.0.0.9 cam.cfg"] = 2;
  UpdateEngine engine(plan_for({"10.0.0.9", "10.0.0.10", "10.0.0.1"}, true, true), client, events, stop);
  EXPECT_EQ(run(engine),
            "IP: 10.0.0.1, upload succeeded, run reboot/reset\n"
            "IP: 10.0.0.10, upload succeeded, run reboot/reset\n"
            "IP: 10.0.0.9, upload failed, CFG: Encounter network error\n");
  EXPECT_EQ(client.calls(), (std::vector<std::string>{
                                "10.0.0.9 validate fw.bin", "10.0.0.10 validate fw.bin", "10.0.0.1 validate fw.bin",
                                "10.0.0.9 upload cam.cfg", "10.0.0.9 end cam.cfg",
                                "10.0.0.10 upload cam.cfg", "10.0.0.10 end cam.cfg",
                                "10.0.0.1 upload cam.cfg", "10.0.0.1 end cam.cfg",
                                "10.0.0.10 upload fw.bin", "10.0.0.10 end fw.bin",
                                "10.0.0.1 upload fw.bin", "10.0.0.1 end fw.bin",
                                "10.0.0.1 reboot", "10.0.0.10 reboot"}));
}

// Parallel uploads and the restarts in address order must not mix cameras up: each call carries
// its own camera's credentials, also for a camera resumed with files it took before.
TEST(UpdateEngine, EveryRequestCarriesItsOwnCamerasCredentials) {
  // With parallel 3, calls interleave, so they are sorted before comparing. The third target took
  // its cfg before, so it gets validate, the image and a reboot, all with its own credentials.
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  JobPlan plan = plan_for({"10.0.0.9", "10.0.0.10", "10.0.0.1"}, true, true);
  plan.parallel = 3;
  plan.targets[0].credentials = {"admin", "vireo"};
  plan.targets[1].credentials = {"installer", "own-10"};
  plan.targets[2].credentials = {"root", "own-1"};
  plan.targets[2].taken[static_cast<std::size_t>(FileSlot::Cfg)] = true;  // resumed: took its cfg before
  UpdateEngine engine(std::move(plan), client, events, stop);
  run(engine);
  std::vector<std::string> calls = client.calls_with_credentials();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "10.0.0.1 end fw.bin as root:own-1",
                       "10.0.0.1 reboot as root:own-1",
                       "10.0.0.1 upload fw.bin as root:own-1",
                       "10.0.0.1 validate fw.bin as root:own-1",
                       "10.0.0.10 end cam.cfg as installer:own-10",
                       "10.0.0.10 end fw.bin as installer:own-10",
                       "10.0.0.10 reboot as installer:own-10",
                       "10.0.0.10 upload cam.cfg as installer:own-10",
                       "10.0.0.10 upload fw.bin as installer:own-10",
                       "10.0.0.10 validate fw.bin as installer:own-10",
                       "10.0.0.9 end cam.cfg as admin:vireo",
                       "10.0.0.9 end fw.bin as admin:vireo",
                       "10.0.0.9 reboot as admin:vireo",
                       "10.0.0.9 upload cam.cfg as admin:vireo",
                       "10.0.0.9 upload fw.bin as admin:vireo",
                       "10.0.0.9 validate fw.bin as admin:vireo",
                   }));
}

// A code 1 from one camera's validation stops the whole job with no upload. That camera reads
// "Invalid firmware". The camera that validated cleanly reads "Abort by firmware validation
// process".
TEST(UpdateEngine, OneRefusalAtValidationSendsNothing) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  client.codes["10.0.0.2 validate"] = 1;
  UpdateEngine engine(plan_for({"10.0.0.1", "10.0.0.2"}, true, true), client, events, stop);
  EXPECT_EQ(run(engine),
            "IP: 10.0.0.1, upload failed, Abort by firmware validation process\n"
            "IP: 10.0.0.2, upload failed, Invalid firmware\n");
  for (const auto& call : client.calls()) EXPECT_EQ(call.find("upload"), std::string::npos) << call;
}

// Each stage of one camera starts from "queued". The "first file" event comes once in the whole
// run.
TEST(UpdateEngine, EventsOfOneCameraInOrder) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  UpdateEngine engine(plan_for({"10.0.0.1"}, true, true), client, events, stop);
  run(engine);
  EXPECT_EQ(events.of("10.0.0.1"),
            (std::vector<std::string>{"queued", "validating", "queued", "uploading cfg", "uploading cfg 100/200",
                                      "uploading cfg 200/200", "queued", "uploading bin", "uploading bin 100/200",
                                      "uploading bin 200/200", "queued", "flash_wait", "restarting", "done"}));
  EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(), "first file"), 1);
}

// For caps 1, 3 and 8 with eight cameras, every upload is held until the cap's worth is in flight.
// A cap set too low makes the held uploads wait until the hold times out. A cap set too high lets
// max_in_flight_ pass the cap. Only an exact cap keeps the maximum equal to it.
TEST(UpdateEngine, ParallelUploadsAreCappedAndFilled) {
  for (const int parallel : {1, 3, 8}) {
    SCOPED_TRACE("parallel " + std::to_string(parallel));
    std::vector<std::string> addresses;
    for (int i = 1; i <= 8; ++i) addresses.push_back("10.0.0." + std::to_string(i));
    FakeClient client;
    client.hold_until_in_flight_ = parallel;
    client.left_ = {{"cam.cfg", 8}, {"fw.bin", 8}};
    EventLog events;
    net::StopFlag stop;
    JobPlan plan = plan_for(addresses, true, true);
    plan.parallel = parallel;
    UpdateEngine engine(std::move(plan), client, events, stop);
    const std::string text = run(engine);
    EXPECT_EQ(client.max_in_flight_, parallel);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_EQ(text.find("failed"), std::string::npos);
    // the pass barrier: no image goes out before every configuration upload has ended
    const auto calls = client.calls();
    // The index of the last cfg end, against the first image upload start. The first must be
    // smaller for every cap.
    std::size_t last_cfg_end = 0, first_image = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].find("end cam.cfg") != std::string::npos) last_cfg_end = i;
      if (calls[i].find("upload fw.bin") != std::string::npos) first_image = std::min(first_image, i);
    }
    EXPECT_LT(last_cfg_end, first_image);
    // restarts come after every upload, one per camera, taken in address order (a serial run's
    // one after another in that order; a parallel run's up to its cap at once)
    std::vector<std::string> tail(calls.end() - 8, calls.end());
    // Restarts run alongside each other when parallel is above 1, so their order is sorted away.
    // The single-digit last octets make text order match numeric order.
    if (parallel > 1) std::sort(tail.begin(), tail.end());
    std::vector<std::string> expected;
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7",
                                "10.0.0.8"})
      expected.push_back(std::string(address) + " reboot");
    EXPECT_EQ(tail, expected);
  }
}

TEST(UpdateEngine, PauseFollowsEachPassBeforeTheNext) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  JobPlan plan = plan_for({"10.0.0.1", "10.0.0.2"}, true, true);
  // Two passes, cfg then image, at 150 ms each. Run_passes must take at least 300 ms even though
  // the two cameras upload side by side.
  plan.timing.pass_pause_ms = 150;
  plan.parallel = 2;
  UpdateEngine engine(std::move(plan), client, events, stop);
  ASSERT_TRUE(engine.validate());
  const auto before = std::chrono::steady_clock::now();
  engine.run_passes();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms) << "a pause after each of the two passes";
}

// Both cases fail the first two cameras on their cfg, with codes 2 and 4. The first case sets a
// limit of two failures. The second sets max_failures 0 and stops during the second camera's
// upload. Both must give the same report and leave the rest unsent and not rebooted.
TEST(UpdateEngine, FailureLimitAndStopLeaveTheRestNotAttempted) {
  struct Case {
    const char* label;
    int parallel;
    bool stop_during_second;
    const char* report;
  };
  const Case cases[] = {
      {"limit of two, serial", 1, false,
       "IP: 10.0.0.1, upload failed, CFG: Encounter network error\n"
       "IP: 10.0.0.2, upload failed, CFG: Unauthorized, might be wrong user/password\n"
       "IP: 10.0.0.3, not attempted\n"
       "IP: 10.0.0.4, not attempted\n"},
      {"stopped while the second camera uploads", 1, true,
       "IP: 10.0.0.1, upload failed, CFG: Encounter network error\n"
       "IP: 10.0.0.2, upload failed, CFG: Unauthorized, might be wrong user/password\n"
       "IP: 10.0.0.3, not attempted\n"
       "IP: 10.0.0.4, not attempted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClient client;
    EventLog events;
    net::StopFlag stop;
    client.codes["10.0.0.1 cam.cfg"] = 2;
    client.codes["10.0.0.2 cam.cfg"] = 4;
    if (c.stop_during_second)
      client.on_upload = [&](const std::string& address) {
        // Set while that camera's upload is still running, so the engine sees the stop before its
        // next step.
        if (address == "10.0.0.2") stop.set();
      };
    JobPlan plan = plan_for({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, true, true);
    plan.parallel = c.parallel;
    plan.max_failures = c.stop_during_second ? 0 : 2;
    UpdateEngine engine(std::move(plan), client, events, stop);
    ASSERT_TRUE(engine.validate());
    engine.run_passes();
    // A stopped run passes false to finish, as the window would after a stop.
    EXPECT_EQ(engine.finish(!stop.is_set()), c.report);
    for (const auto& call : client.calls()) {
      EXPECT_EQ(call.find("10.0.0.3 upload"), std::string::npos) << call;
      EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
    }
    // The last event of an untouched camera names the file it never got.
    EXPECT_EQ(events.of("10.0.0.3").back(), "not_attempted cfg");
  }
}

// Each MAC's answer after its restart, as a function of the time of the restart request.
// A stop, not a camera, ended the validation: nobody is asked after it and nobody is told that
// the image was refused.
TEST(UpdateEngine, AStopDuringValidationLeavesTheRestNotAttempted) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  // Code 2 stands in for a request the stop cut short.
  client.codes["10.0.0.2 validate"] = 2;  // its request cut by the stop
  client.on_validate = [&](const std::string& address) {
    if (address == "10.0.0.2") stop.set();
  };
  UpdateEngine engine(plan_for({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, true, true), client, events, stop);
  // validate returns false. The cut camera's line shows a network error; the others read "not
  // attempted", not the validation abort text.
  EXPECT_FALSE(engine.validate());
  EXPECT_EQ(engine.finish(false),
            "IP: 10.0.0.1, not attempted\n"
            "IP: 10.0.0.2, upload failed, Encounter network error\n"
            "IP: 10.0.0.3, not attempted\n");
  // No camera is asked after the stop, so the third camera has no call at all.
  EXPECT_EQ(client.calls(), (std::vector<std::string>{"10.0.0.1 validate fw.bin", "10.0.0.2 validate fw.bin"}));
  // No file is named, since the stop came before any pass.
  EXPECT_EQ(events.of("10.0.0.3").back(), "not_attempted");
}

// A query from 0 returns the before map: the camera's replies during the run. Any other time calls
// the MAC's Answer with that time, so a test can place replies relative to the restart request.
class FakeSightings : public CameraSightings {
 public:
  using Answer = std::function<std::vector<Sighting>(std::int64_t since_steady_ms)>;
  std::vector<Sighting> heard_since(const std::string& mac, std::int64_t since_steady_ms) override {
    // asked from 0 before the restart request: what the camera showed during the run
    if (since_steady_ms == 0) return before.contains(mac) ? before[mac] : std::vector<Sighting>{};
    const auto found = answers.find(mac);
    if (found == answers.end()) return {};
    return found->second(since_steady_ms);
  }
  std::vector<std::string> macs_at(const std::string& address, std::int64_t) override {
    // Returns the MACs listed for an address. An empty list, one MAC or two decide whether the run
    // learns a MAC it did not know.
    return at.contains(address) ? at[address] : std::vector<std::string>{};
  }
  std::map<std::string, Answer> answers;
  std::map<std::string, std::vector<Sighting>> before;
  std::map<std::string, std::vector<std::string>> at;
};

// A reply of that firmware text from that address heard 2 s + offset_ms after the restart request;
// gone: after a silence from just before the request, else it never went silent.
FakeSightings::Answer heard(const std::string& firmware, std::int64_t offset_ms, const std::string& from = "10.0.0.1",
                            bool gone = true) {
  // Example: asked from 1000 with offset 1, the reply is at 3001, after a silence that began at
  // 900 and a return at 3000.
  return [=](std::int64_t since) {
    // back after a silence of two seconds from the request, longer than the gone time
    Sighting sighting{from, firmware, since + 2000 + offset_ms};
    if (gone) {
      sighting.returned_ms = since + 2000;
      sighting.silent_from_ms = since - 100;
    }
    return std::vector<Sighting>{sighting};
  };
}
// The same reply, but the camera answered all along.
FakeSightings::Answer answering(const std::string& firmware, std::int64_t offset_ms) {
  return heard(firmware, offset_ms, "10.0.0.1", false);
}

// mac_of(0) matches the default MAC in the verification cases.
std::string mac_of(std::size_t i) { return "02a1b2-c3d40" + std::to_string(i); }

// Every case runs one camera with verify on, a 3000 ms settle, a 300 ms timeout and 10 ms polls.
// The upload report is always the same. Verify then gives the case's line, the outcome name, the
// summary state and text, and the last three events.
TEST(UpdateEngine, VerificationEndsEachRestartedCamera) {
  struct Case {
    const char* label;
    bool image;
    FakeSightings::Answer answer;
    const char* line;  // after the Part's line
    const char* outcome;
    const char* at_start = "V1";  // the text the camera's row showed at Start
    std::vector<Sighting> shown_in_run = {};  // its replies during the run, before its restart request
    bool http_open = true;                    // its HTTP port takes a connection
    const char* mac = "02a1b2-c3d400";        // the MAC the run knows it by ("": none)
    std::vector<std::string> macs_at_address = {};
  };
  // A reply with no return after silence reads "still answering", whatever its text. A silence
  // that ended 500 ms after the request does too. Start text is replaced by the camera's latest
  // reply in the run from its own address. Escape and line feed are shown as hex escapes.
  const Case cases[] = {
      {"back with the new image's text", true, heard("V2", 1), "IP: 10.0.0.1, verified, firmware V1 -> V2\n",
       "verified"},
      {"back with the old text once settled", true, heard("V1", 1000), "IP: 10.0.0.1, back, firmware unchanged V1\n",
       "unchanged"},
      {"back with the old text before the settle time: it was seen", true, heard("V1", 10),
       "IP: 10.0.0.1, back, firmware unchanged V1\n", "unchanged"},
      {"answering with the old text all along", true, answering("V1", 10),
       "IP: 10.0.0.1, still answering, did not restart\n", "still_answering"},
      {"answering with a new text but never gone", true, answering("V2", 10),
       "IP: 10.0.0.1, still answering, did not restart\n", "still_answering"},
      {"silent", true, nullptr, "IP: 10.0.0.1, not seen again\n", "not_seen"},
      {"a silence that ended soon after the request: no search missed since", true,
       [](std::int64_t since) {
         Sighting sighting{"10.0.0.1", "V2", since + 500};
         sighting.returned_ms = since + 500;
         sighting.silent_from_ms = since - 3000;
         return std::vector<Sighting>{sighting};
       },
       "IP: 10.0.0.1, still answering, did not restart\n", "still_answering"},
      {"no image: back is all", false, heard("V1", 1000), "IP: 10.0.0.1, back, firmware V1\n", "back"},
      {"no image, never gone", false, answering("V1", 1000), "IP: 10.0.0.1, still answering, did not restart\n",
       "still_answering"},
      {"back in discovery from its address, but no handshake on its HTTP port (a forged source)", true,
       heard("V2", 1), "IP: 10.0.0.1, answered again, but its HTTP port did not\n", "no_http", "V1", {}, false},
      {"its MAC not known, nothing at its address", true, heard("V2", 1),
       "IP: 10.0.0.1, not verified: its MAC is not known\n", "mac_unknown", "V1", {}, true, ""},
      {"its MAC learned at its address", true, heard("V2", 1), "IP: 10.0.0.1, verified, firmware V1 -> V2\n",
       "verified", "V1", {}, true, "", {"02a1b2-c3d400"}},
      {"two MACs at its address: neither is learned", true, heard("V2", 1),
       "IP: 10.0.0.1, not verified: its MAC is not known\n", "mac_unknown", "V1", {}, true, "",
       {"02a1b2-c3d400", "02a1b2-c3d499"}},
      {"texts from the camera are escaped", true, heard("V2\x1b[2J\n", 1),
       "IP: 10.0.0.1, verified, firmware V1 -> V2\\x1B[2J\\x0A\n", "verified"},
      {"texts that are not UTF-8", true, heard("V\xff", 1), "IP: 10.0.0.1, verified, firmware V1 -> V\\xFF\n",
       "verified"},
      {"no text at Start, its own reply in the run shows it", true, heard("V1", 1000),
       "IP: 10.0.0.1, back, firmware unchanged V1\n", "unchanged", "", {{"10.0.0.1", "V1", 5}}},
      {"a stale text at Start: the run's latest reply counts", true, heard("V2", 1),
       "IP: 10.0.0.1, verified, firmware V1 -> V2\n", "verified", "V0", {{"10.0.0.1", "V0", 5}, {"10.0.0.1", "V1", 6}}},
      {"a reply from another address tells nothing of before", true, heard("V1", 1000),
       "IP: 10.0.0.1, back, firmware not shown\n", "not_shown", "", {{"10.0.0.99", "V1", 5}}},
      {"no text before (basic form): unknown, not unchanged", true, heard("V2", 1000),
       "IP: 10.0.0.1, back, firmware not shown\n", "not_shown", ""},
      {"no text before: a new text is no proof of a restart", true, answering("V2", 10),
       "IP: 10.0.0.1, still answering, did not restart\n", "still_answering", ""},
      {"back without a text", true, heard("", 1000), "IP: 10.0.0.1, back, firmware not shown\n", "not_shown"},
      {"its MAC heard only from another address", true, heard("V2", 1, "10.0.0.99"),
       "IP: 10.0.0.1, back at 10.0.0.99, firmware V2\n", "back_at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClient client;
    EventLog events;
    net::StopFlag stop;
    FakeSightings sightings;
    // Without an answer function the camera is never heard, and verify runs to the 300 ms timeout.
    if (c.answer) sightings.answers[mac_of(0)] = c.answer;
    // several replies from one address: the fake hands them all, the latest must win
    sightings.before[mac_of(0)] = c.shown_in_run;
    sightings.at["10.0.0.1"] = c.macs_at_address;
    // Closing the HTTP port makes answers_http false, so a return in discovery alone is not
    // believed.
    if (!c.http_open) client.closed.insert("10.0.0.1");
    JobPlan plan = plan_for({"10.0.0.1"}, true, c.image);
    plan.targets[0].mac = c.mac;
    plan.targets[0].firmware = c.at_start;
    plan.verify = true;
    plan.timing.verify_settle_ms = 3000;
    plan.timing.verify_timeout_ms = 300;
    plan.timing.verify_poll_ms = 10;
    UpdateEngine engine(std::move(plan), client, events, stop);
    engine.set_sightings(&sightings);
    const std::string report = run(engine);
    EXPECT_EQ(report, "IP: 10.0.0.1, upload succeeded, run reboot/reset\n");
    EXPECT_EQ(engine.verify(sightings), c.line);
    EXPECT_EQ(verification_name(engine.verifications()[0].outcome), std::string(c.outcome));
    const auto summary = nlohmann::json::parse(run_summary_json(engine), nullptr, false);
    ASSERT_FALSE(summary.is_discarded());
    EXPECT_EQ(summary["cameras"][0]["verification"]["outcome"], c.outcome);
    // one end state: only a camera back as it should be is done
    const bool done = std::string(c.outcome) == "verified" || (!c.image && std::string(c.outcome) == "back");
    EXPECT_EQ(summary["cameras"][0]["state"], done ? "done" : "not_verified");
    // Strips the line's first 14 characters, "IP: " with the eight-character address and ", ", and
    // the final line feed.
    const std::string words = std::string(c.line).substr(14, std::string(c.line).size() - 15);
    EXPECT_EQ(summary["cameras"][0]["text"], done ? "done" : words);
    const auto of = events.of("10.0.0.1");
    ASSERT_GE(of.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(of.end() - 3, of.end()),
              (std::vector<std::string>{"restarting", "verifying", std::string("done ") + c.outcome}));
  }
}

// The middle camera fails its cfg, so only the other two restart and are verified. Both answer at
// once, so verify must end as soon as both are back, not at the 600 s timeout.
TEST(UpdateEngine, OnlyRestartedCamerasAreVerifiedAndTheWaitEndsWhenAllAreBack) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  client.codes["10.0.0.3 cam.cfg"] = 2;
  FakeSightings sightings;
  const std::vector<std::string> addresses = {"10.0.0.2", "10.0.0.3", "10.0.0.1"};
  for (std::size_t i = 0; i < 3; ++i) sightings.answers[mac_of(i)] = heard("V2", 1, addresses[i]);
  JobPlan plan = plan_for(addresses, true, true);
  for (std::size_t i = 0; i < 3; ++i) {
    plan.targets[i].mac = mac_of(i);
    plan.targets[i].firmware = "V1";
  }
  plan.verify = true;
  plan.timing.verify_timeout_ms = 600000;  // every answer is there: the wait must not run its course
  plan.timing.verify_poll_ms = 10;
  UpdateEngine engine(std::move(plan), client, events, stop);
  run(engine);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.verify(sightings),
            "IP: 10.0.0.1, verified, firmware V1 -> V2\n"
            "IP: 10.0.0.2, verified, firmware V1 -> V2\n");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300s);
  // verifications() follows the plan's order, so entry 1 is the camera that failed its cfg.
  EXPECT_EQ(engine.verifications()[1].outcome, Verification::None) << "the failed camera got no restart";
}

// Records the journal calls as "camera file code" and "camera restart".
class RecordLog : public JobRecord {
 public:
  // Appends "camera slot code" under the lock; calls may come from several upload threads.
  void file_ended(std::size_t camera, FileSlot slot, std::int32_t code) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::to_string(camera) + " " + slot_name(slot) + " " + std::to_string(code));
  }
  void restart_requested(std::size_t camera) override {
    std::lock_guard lock(mutex);
    requested.push_back(camera);
  }
  void restart_ended(std::size_t camera, const RestartOutcome& outcome) override {
    std::lock_guard lock(mutex);
    // a request told ended must have been told requested first
    EXPECT_NE(std::find(requested.begin(), requested.end(), camera), requested.end());
    const int code = outcome.result;
    // An empty code part means result 0; any other result is appended.
    lines.push_back(std::to_string(camera) + " restart" + (code == 0 ? "" : " " + std::to_string(code)));
  }
  void verified(std::size_t camera, const VerifyResult& result) override {
    std::lock_guard lock(mutex);
    others.push_back(std::to_string(camera) + " " + verification_name(result.outcome));
  }
  void flash_wait(bool began, std::int64_t) override {
    std::lock_guard lock(mutex);
    others.push_back(began ? "flash wait began" : "flash wait ended");
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::size_t> requested;
  std::vector<std::string> others;  // verifications and flash waits
};

// A camera the limit stops after some of its files holds them and gets no restart: its line says
// so, and the journal keeps what it took for a resume.
TEST(UpdateEngine, ACameraStoppedByTheLimitSaysWhatItHoldsAndThatItWasNotRestarted) {
  // A limit of one failure with the first camera's image failing. Every camera had already taken
  // its cfg in the first pass. So the other two hold it, get no image and no reboot, and the
  // record keeps all three cfg lines for a resume.
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  RecordLog record;
  client.codes["10.0.0.1 fw.bin"] = 2;
  JobPlan plan = plan_for({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, true, true);
  plan.max_failures = 1;
  UpdateEngine engine(std::move(plan), client, events, stop);
  engine.set_record(&record);
  EXPECT_EQ(run(engine),
            "IP: 10.0.0.1, upload failed, BIN: Encounter network error\n"
            "IP: 10.0.0.2, not attempted after CFG, not restarted\n"
            "IP: 10.0.0.3, not attempted after CFG, not restarted\n");
  for (const auto& call : client.calls()) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
  EXPECT_EQ(record.lines, (std::vector<std::string>{"0 cfg 0", "1 cfg 0", "2 cfg 0", "0 bin 2"}));
}

// A restart request's result is kept: a refused or unreachable one is no "run reboot/reset".
TEST(UpdateEngine, ARestartThatFailsIsItsOwnEnd) {
  // Restart codes 2 and 4 give their own texts in place of "run reboot/reset". The third camera's
  // restart succeeds. The record and restart_results keep each result in list order.
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  RecordLog record;
  client.codes["10.0.0.1 restart"] = 2;
  client.codes["10.0.0.2 restart"] = 4;
  UpdateEngine engine(plan_for({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, true, false), client, events, stop);
  engine.set_record(&record);
  EXPECT_EQ(run(engine),
            "IP: 10.0.0.1, upload succeeded, restart failed, Encounter network error\n"
            "IP: 10.0.0.2, upload succeeded, restart failed, Unauthorized, might be wrong user/password\n"
            "IP: 10.0.0.3, upload succeeded, run reboot/reset\n");
  EXPECT_EQ(events.of("10.0.0.1").back(), "restart_failed");
  EXPECT_EQ(events.of("10.0.0.3").back(), "done");
  EXPECT_EQ(record.lines, (std::vector<std::string>{"0 cfg 0", "1 cfg 0", "2 cfg 0", "0 restart 2", "1 restart 4",
                                                    "2 restart"}));
  EXPECT_EQ(engine.restart_results(), (std::vector<std::int32_t>{2, 4, 0}));
  const auto summary = nlohmann::json::parse(run_summary_json(engine));
  // The restart object holds the result and its text. http_status appears only for a camera that
  // answered.
  EXPECT_EQ(summary["cameras"][0]["restart"], (nlohmann::json{{"result", 2}, {"text", "Encounter network error"}}));
  // a camera that answered carries its status code beside
  EXPECT_EQ(summary["cameras"][2]["restart"], (nlohmann::json{{"result", 0}, {"text", "sent"}, {"http_status", 200}}));
}

// Target 0 still needs its image, so it validates. Target 1 holds cfg and image, so it is neither
// validated nor sent anything and only reboots. Records are written only for what this run sends,
// and file_results marks the earlier image with kTakenEarlier.
TEST(UpdateEngine, FilesTakenInAnEarlierRunAreNeverSentAgain) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  RecordLog record;
  JobPlan plan = plan_for({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, true, true);
  plan.targets[0].taken[static_cast<std::size_t>(FileSlot::Cfg)] = true;  // the image is still to come
  plan.targets[1].taken = {true, false, false, false, false, true};       // only the restart is left
  UpdateEngine engine(std::move(plan), client, events, stop);
  engine.set_record(&record);
  EXPECT_EQ(run(engine),
            "IP: 10.0.0.1, upload succeeded, run reboot/reset\n"
            "IP: 10.0.0.2, upload succeeded, run reboot/reset\n"
            "IP: 10.0.0.3, upload succeeded, run reboot/reset\n");
  EXPECT_EQ(client.calls(), (std::vector<std::string>{
                                "10.0.0.1 validate fw.bin", "10.0.0.3 validate fw.bin",
                                "10.0.0.3 upload cam.cfg", "10.0.0.3 end cam.cfg",
                                "10.0.0.1 upload fw.bin", "10.0.0.1 end fw.bin",
                                "10.0.0.3 upload fw.bin", "10.0.0.3 end fw.bin",
                                "10.0.0.1 reboot", "10.0.0.2 reboot", "10.0.0.3 reboot"}));
  EXPECT_EQ(record.lines, (std::vector<std::string>{"2 cfg 0", "0 bin 0", "2 bin 0", "0 restart", "1 restart",
                                                    "2 restart"}));
  EXPECT_EQ(engine.file_results()[1][static_cast<std::size_t>(FileSlot::Bin)], kTakenEarlier);
}

// The image was taken in an earlier run with no flash wait time recorded. So the camera still
// waits before its restart.
TEST(UpdateEngine, AnImageTakenEarlierStillGetsItsFlashWait) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  JobPlan plan = plan_for({"10.0.0.1"}, true, true);
  plan.targets[0].taken = {true, false, false, false, false, true};
  UpdateEngine engine(std::move(plan), client, events, stop);
  run(engine);
  const auto of = events.of("10.0.0.1");
  EXPECT_NE(std::find(of.begin(), of.end(), "flash_wait"), of.end());
}

// Only a 2xx answer is a restart; a request that went out unanswered is neither sent nor failed.
TEST(UpdateEngine, EachRestartOutcomeHasItsOwnEndState) {
  struct Case {
    const char* label;
    RestartOutcome outcome;
    const char* line;
    const char* state;
    const char* restart_text;
  };
  // 2xx statuses count as sent. Result 6 with a status gives "HTTP" and the status. A request that
  // went out unanswered gets its own state. One that never reached the camera is a failure with
  // the network error text.
  const Case cases[] = {
      {"answered 200", {0, 200, true, true}, "IP: 10.0.0.1, upload succeeded, run reboot/reset\n", "done", "sent"},
      {"answered 204", {0, 204, true, true}, "IP: 10.0.0.1, upload succeeded, run reboot/reset\n", "done", "sent"},
      {"answered 500", {6, 500, true, true}, "IP: 10.0.0.1, upload succeeded, restart failed, HTTP 500\n",
       "restart_failed", "HTTP 500"},
      {"answered 403", {6, 403, true, true}, "IP: 10.0.0.1, upload succeeded, restart failed, HTTP 403\n",
       "restart_failed", "HTTP 403"},
      {"went out, no answer", {2, 0, true, false}, "IP: 10.0.0.1, upload succeeded, restart sent, no answer\n",
       "restart_no_answer", "sent, no answer"},
      {"never reached it", {2, 0, false, false},
       "IP: 10.0.0.1, upload succeeded, restart failed, Encounter network error\n", "restart_failed",
       "Encounter network error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClient client;
    EventLog events;
    net::StopFlag stop;
    RecordLog record;
    client.restarts["10.0.0.1"] = c.outcome;
    UpdateEngine engine(plan_for({"10.0.0.1"}, true, false), client, events, stop);
    engine.set_record(&record);
    EXPECT_EQ(run(engine), c.line);
    EXPECT_EQ(end_kind_name(engine.end_state(0).kind), std::string(c.state));
    // The request is recorded before its outcome in every case, even for a request that never
    // reached the camera.
    EXPECT_EQ(record.requested, (std::vector<std::size_t>{0})) << "journalled before it went out";
    const auto summary = nlohmann::json::parse(run_summary_json(engine));
    EXPECT_EQ(summary["cameras"][0]["state"], c.state);
    EXPECT_EQ(summary["cameras"][0]["restart"]["text"], c.restart_text);
    // "done" only for a camera that is
    EXPECT_EQ(summary["cameras"][0]["text"] == "done", std::string(c.state) == "done");
  }
}

// A restart that went out unanswered is verified like any other: the camera's return decides.
TEST(UpdateEngine, ARestartWithoutAnswerIsVerifiedByTheCamerasReturn) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  // Went out, no answer: the report says so, but verification decides the end state.
  client.restarts["10.0.0.1"] = {2, 0, true, false};
  FakeSightings sightings;
  sightings.answers[mac_of(0)] = heard("V2", 1);
  JobPlan plan = plan_for({"10.0.0.1"}, true, true);
  plan.targets[0].mac = mac_of(0);
  plan.targets[0].firmware = "V1";
  plan.verify = true;
  plan.timing.verify_poll_ms = 10;
  UpdateEngine engine(std::move(plan), client, events, stop);
  engine.set_sightings(&sightings);
  EXPECT_EQ(run(engine), "IP: 10.0.0.1, upload succeeded, restart sent, no answer\n");
  EXPECT_EQ(engine.verify(sightings), "IP: 10.0.0.1, verified, firmware V1 -> V2\n");
  EXPECT_EQ(engine.end_state(0).kind, EndKind::Done);
  EXPECT_EQ(engine.end_state(0).words, "verified, firmware V1 -> V2");
}

// Restarts go out up to the plan's parallel at once: a camera that hangs on its request holds
// no other.
TEST(UpdateEngine, RestartsGoOutInParallelPastAHangingCamera) {
  // With parallel 2, the first camera's restart blocks until three restarts have begun. That can
  // happen only if the second and third go out while the first hangs. If it waited behind the
  // first, the hold would time out after 20 s with others_came false.
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  std::mutex mutex;
  std::condition_variable changed;
  int restarts = 0;
  bool others_came = false;
  client.on_restart = [&](const std::string& address) {
    std::unique_lock lock(mutex);
    ++restarts;
    changed.notify_all();
    // the first camera hangs until the other two were asked, or gives up
    if (address == "10.0.0.1") others_came = changed.wait_for(lock, 20s, [&] { return restarts >= 3; });
  };
  JobPlan plan = plan_for({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, true, false);
  plan.parallel = 2;
  UpdateEngine engine(std::move(plan), client, events, stop);
  run(engine);
  EXPECT_TRUE(others_came) << "the later restarts waited for the hanging one";
  EXPECT_EQ(engine.restart_results(), (std::vector<std::int32_t>{0, 0, 0}));
}

// A stop before the restarts leaves every camera holding its files, not restarted, and says so.
TEST(UpdateEngine, AStopBeforeTheRestartsSaysNotRestarted) {
  FakeClient client;
  EventLog events;
  net::StopFlag stop;
  UpdateEngine engine(plan_for({"10.0.0.1"}, true, true), client, events, stop);
  ASSERT_TRUE(engine.validate());
  engine.run_passes();
  // Set after run_passes and before finish, so the camera holds its files but no restart is sent.
  stop.set();  // in the flash wait
  EXPECT_EQ(engine.finish(false), "IP: 10.0.0.1, upload succeeded, not restarted\n");
  EXPECT_EQ(engine.end_state(0).kind, EndKind::NotRestarted);
  const auto summary = nlohmann::json::parse(run_summary_json(engine));
  EXPECT_EQ(summary["cameras"][0]["state"], "not_restarted");
  EXPECT_EQ(summary["cameras"][0]["text"], "upload succeeded, not restarted");
  for (const auto& call : client.calls()) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
}

// A resumed camera's image is waited for only as long as its earlier flash wait has still to run.
TEST(UpdateEngine, AResumeWaitsOnlyWhatIsLeftOfAnEarlierFlashWait) {
  // Uses the system clock in unix milliseconds, the clock the journal's flash wait times use.
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  struct Case {
    const char* label;
    std::int64_t began_ago_ms;  // 0: unknown
    bool ended;
    bool waits;
  };
  // With a 600000 ms wait, an hour ago leaves nothing. An ended wait is never run again. A start
  // 599950 ms ago leaves 50 ms, which are waited and written as a new began/ended pair.
  const Case cases[] = {
      {"began long ago", 3600000, false, false},
      {"ran its course", 1000, true, false},
      {"began a moment ago: the rest of it", 600000 - 50, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClient client;
    EventLog events;
    net::StopFlag stop;
    RecordLog record;
    JobPlan plan = plan_for({"10.0.0.1"}, true, true);
    plan.timing.flash_wait_ms = 600000;
    plan.targets[0].taken = {true, false, false, false, false, true};
    plan.targets[0].flash_wait_began_unix_ms = now_ms() - c.began_ago_ms;
    plan.targets[0].flash_wait_ended = c.ended;
    UpdateEngine engine(std::move(plan), client, events, stop);
    engine.set_record(&record);
    run(engine);
    const auto of = events.of("10.0.0.1");
    EXPECT_EQ(std::find(of.begin(), of.end(), "flash_wait") != of.end(), c.waits);
    EXPECT_EQ(record.others, c.waits ? (std::vector<std::string>{"flash wait began", "flash wait ended"})
                                     : std::vector<std::string>{});
  }
}

// A resumed camera whose earlier request went out: restarted again only without a sign that it
// took it; one restarted and not verified is verified without a second restart.
TEST(UpdateEngine, AResumeChecksAnEarlierRestartBeforeSendingAnother) {
  // An answered earlier restart is never sent again. An unanswered one is sent again unless the
  // camera now shows the new firmware through an open HTTP port. A new text from a closed port
  // does not count as a sign.
  struct Case {
    const char* label;
    Target::EarlierRestart earlier;
    const char* shown_now;
    bool http_open;
    bool restarted_again;
    const char* verification;
  };
  const Case cases[] = {
      {"answered earlier", Target::EarlierRestart::Sent, "V2", true, false, "IP: 10.0.0.1, verified, firmware V1 -> V2\n"},
      {"unanswered, now shows the new firmware", Target::EarlierRestart::Unconfirmed, "V2", true, false,
       "IP: 10.0.0.1, verified, firmware V1 -> V2\n"},
      {"unanswered, shows the old firmware", Target::EarlierRestart::Unconfirmed, "V1", true, true, nullptr},
      {"unanswered, new text from a forged source", Target::EarlierRestart::Unconfirmed, "V2", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClient client;
    EventLog events;
    net::StopFlag stop;
    FakeSightings sightings;
    // One reply during the run from the camera's own address with the case's text. After a restart
    // it answers with V2.
    sightings.before[mac_of(0)] = {{"10.0.0.1", c.shown_now, 5}};
    sightings.answers[mac_of(0)] = heard("V2", 1);
    if (!c.http_open) client.closed.insert("10.0.0.1");
    JobPlan plan = plan_for({"10.0.0.1"}, false, true);
    plan.choices.select_bin = 0;  // nothing left to send
    plan.targets[0].taken = {false, false, false, false, false, true};
    plan.choices.select_bin = 1;
    plan.targets[0].mac = mac_of(0);
    plan.targets[0].firmware = "V1";
    plan.targets[0].restart_earlier = c.earlier;
    plan.targets[0].flash_wait_ended = true;
    plan.verify = true;
    plan.timing.verify_poll_ms = 10;
    UpdateEngine engine(std::move(plan), client, events, stop);
    engine.set_sightings(&sightings);
    // Validation is skipped: the engine is driven from run_passes, with only the restart step
    // left.
    engine.run_passes();
    engine.finish(true);
    const auto calls = client.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "10.0.0.1 reboot"), c.restarted_again ? 1 : 0);
    // Checked only where no new restart was expected; a verify with no second restart must still
    // report the camera verified.
    if (c.verification != nullptr) EXPECT_EQ(engine.verify(sightings), c.verification);
  }
}

}  // namespace
}  // namespace brenvik::update
