// A run killed with SIGKILL at each of its phases and taken up again with --resume --verify:
// every camera ends with every file once, one restart and one verification.
#include <iostream>

#include "update_lab_fixture.h"

namespace brenvik::cli {
namespace {

// One phase to kill a run in. It holds the simulator faults given to that phase's two cameras, the
// values passed as --pass-pause-ms and --flash-wait-s, and the test that tells the run has reached
// the phase.
struct Phase {
  const char* name;
  const char* camera_faults;  // JSON members added to both cameras
  // The "pause" phase uses 6000 here so the run stays between its cfg pass and its bin pass long
  // enough to be killed there.
  int pass_pause_ms;
  // Replaces the "0" that command() puts after --flash-wait-s; the "flash wait" phase uses 6 so
  // the kill lands inside the wait.
  int flash_wait_s;
  // the run is in this phase: read from its journal, its progress lines and the simulator's log
  std::function<bool(const UpdateLab& lab, const std::string& progress)> reached;
};

class UpdateKillResumeLab : public UpdateLab {
 protected:
  // command() always puts "--flash-wait-s", "0" near the front, so the element after the first
  // match is that value; only that first occurrence is rewritten.
  std::vector<std::string> with_flash_wait(std::vector<std::string> argv, int seconds) const {
    const auto found = std::find(argv.begin(), argv.end(), "--flash-wait-s");
    *(found + 1) = std::to_string(seconds);
    return argv;
  }
  // The current folder is switched to work() only while the child starts, so its journal and
  // reports land in the phase's folder; its stdout and stderr go to name.out and name.err in the
  // temporary directory.
  test::ChildProcess start_with_flash_wait(std::vector<std::string> arguments, int flash_wait_s,
                                           const std::string& name) {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ChildProcess child(with_flash_wait(command(std::move(arguments)), flash_wait_s),
                             dir.path() / (name + ".out"), dir.path() / (name + ".err"));
    fs::current_path(previous);
    return child;
  }
  // Matches the MAC in the simulator's dashed form, for example "02a1b2-c3d460".
  std::size_t events_for(const std::string& event, const std::string& mac) const {
    std::size_t count = 0;
    for (const auto& found : events(event))
      if (found["mac"] == mac) ++count;
    return count;
  }
};

// An empty b means only a must appear on the line.
std::size_t lines_with(const std::string& text, const std::string& a, const std::string& b = {}) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(a) != std::string::npos && (b.empty() || line.find(b) != std::string::npos)) ++count;
  return count;
}

TEST_F(UpdateKillResumeLab, AKillAtEveryPhaseThenAResumeEndsEveryCameraOnce) {
  const Phase phases[] = {
      {"validating", R"("validation_delay_ms": 4000)", 50, 1,
       [](const UpdateLab&, const std::string& progress) {
         // At least two progress lines show validation; the 4000 ms validation delay keeps the run
         // there while it is killed.
         return lines_with(progress, " validating") >= 2;
       }},
      {"uploading", R"("upload_rate_bytes_per_s": 400000)", 50, 1,
       [](const UpdateLab&, const std::string& progress) {
         return lines_with(progress, " uploading bin") >= 1;
       }},
      {"pause", "", 6000, 1,
       [](const UpdateLab& lab, const std::string&) {
         // Both cfg records are written and no bin record yet, so the run is in the pause between
         // passes.
         return lab.journal_lines_with(R"("file":"cfg")") >= 2 && lab.journal_lines_with(R"("file":"bin")") == 0;
       }},
      {"flash wait", "", 50, 6,
       [](const UpdateLab& lab, const std::string&) {
         return lab.journal_lines_with(R"("flash_wait":"began")") >= 1;
       }},
      // the first camera holds every answer, the restart's too: the kill comes while it is out
      {"restarting", "", 50, 1,
       [](const UpdateLab& lab, const std::string&) {
         return lab.journal_lines_with(R"("restart":"requested")") >= 2;
       }},
      {"verifying", R"("restart_silent_ms": 5000)", 50, 1,
       [](const UpdateLab& lab, const std::string&) {
         // Both restarts are sent; 5000 ms of silence after the restart keeps the run in its
         // verify wait when it is killed.
         return lab.journal_lines_with(R"("restart":"sent")") >= 2;
       }},
  };
  std::string cameras = R"({"cameras": [)";
  for (std::size_t p = 0; p < std::size(phases); ++p)
    for (int c = 0; c < 2; ++c) {
      // Each phase gets two addresses of its own: for example p = 2 and c = 1 gives 60 + 4 + 1 =
      // 65, so the phases use .60 to .71 and never share a camera.
      const std::string last = std::to_string(60 + p * 2 + c);
      std::string faults = phases[p].camera_faults;
      if (std::string(phases[p].name) == "restarting" && c == 0) faults = R"("http_delay_ms": 3000)";
      // p + c is zero only for the very first entry, so every other entry is preceded by a comma.
      cameras += std::string(p + c ? "," : "") + R"({"ip": "10.77.1.)" + last + R"(", "mac": "02:a1:b2:c3:d4:)" + last +
                 R"(", "firmware": "V1")" + (faults.empty() ? "" : ", " + faults) + "}";
    }
  start(cameras + "]}");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const std::string image = make_file("V2.bin", std::string(2000000, 'b')).string();

  std::ostringstream table;
  table << "phase | cameras | files per camera (cfg, bin) | restarts per camera | verification lines per camera\n";
  for (std::size_t p = 0; p < std::size(phases); ++p) {
    const Phase& phase = phases[p];
    SCOPED_TRACE(phase.name);
    const std::string run_folder = std::string("run") + std::to_string(p);
    std::vector<std::string> addresses, macs;
    std::vector<std::string> arguments = {"--cfg", config, "--bin", image, "--reboot", "--verify", "--verify-timeout-s",
                                          "30", "--discover-seconds", "2", "--parallel", "2", "--progress",
                                          "--pass-pause-ms", std::to_string(phase.pass_pause_ms)};
    for (int c = 0; c < 2; ++c) {
      const std::string last = std::to_string(60 + p * 2 + c);
      addresses.push_back("10.77.1." + last);
      // Same digits as the address, in the MAC form that the simulator events and the journal use.
      macs.push_back("02a1b2-c3d4" + last);
      arguments.insert(arguments.end(), {"--camera", addresses.back()});
    }
    // each phase's run keeps its journal and reports in a folder of its own
    work_folder = dir.path() / "work" / run_folder;
    fs::create_directories(work_folder);
    {
      auto child = start_with_flash_wait(arguments, phase.flash_wait_s, run_folder + "-killed");
      const fs::path progress = dir.path() / (run_folder + "-killed.err");
      // The progress lines are the killed child's stderr file, read afresh on each poll.
      ASSERT_TRUE(test::wait_until([&] { return phase.reached(*this, read_file(progress)); },
                                   std::chrono::seconds(90)))
          << read_file(progress);
      child.signal(SIGKILL);
      // A child ended by a signal is reported as 128 plus the signal number.
      EXPECT_EQ(child.wait_for_exit(10000), 128 + SIGKILL);
      // a camera that took its restart request before the kill is let back first, so that the
      // resume's search finds it
      test::wait_until([&] { return events_for("restarted", macs[0]) + events_for("restarted", macs[1]) >=
                                    events_for("restart", macs[0]) + events_for("restart", macs[1]) &&
                                    (std::string(phase.name) != "restarting" || events_for("restart", macs[0]) > 0); },
                       std::chrono::seconds(15));
      // The result of the wait above is not checked: it only gives a camera that is still
      // restarting up to 15 s to come back before the resume searches.
      const auto journal = journals();
      std::vector<std::string> resume = {"--resume", journal.empty() ? "" : journal[0].string(), "--verify",
                                         "--progress"};
      // killed before its first file, a run has no journal yet: it is simply run again
      if (journal.empty()) resume = arguments;
      const fs::path previous = fs::current_path();
      fs::current_path(work());
      // command() adds --flash-wait-s to the resume as well, so the phase's flash wait applies to
      // it too.
      const auto resumed = test::run_program(with_flash_wait(command(resume), phase.flash_wait_s), dir.path());
      fs::current_path(previous);
      EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      // The message would mean the resume found nothing left to do, so its absence shows the
      // killed run left work undone.
      EXPECT_EQ(resumed.err.find("Every camera of the journal took every file"), std::string::npos) << resumed.err;
      ASSERT_EQ(journals().size(), 1u);
      const std::string journal_text = read_file(journals()[0]);
      table << phase.name << (journal.empty() ? " (no journal: run again)" : "") << " | 2 | ";
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(macs[c]);
        std::size_t cfg = 0, bin = 0;
        // Any upload whose name is not cam.cfg is counted as the image.
        for (const auto& upload : events("upload"))
          if (upload["mac"] == macs[c]) (upload["name"] == "cam.cfg" ? cfg : bin) += 1;
        EXPECT_EQ(cfg, 1u);
        EXPECT_EQ(bin, 1u);
        table << (c ? "; " : "") << cfg << ", " << bin;
      }
      table << " | ";
      for (int c = 0; c < 2; ++c) {
        // Restart events over both the killed run and the resume must total one per camera: a
        // restart is never sent twice.
        const std::size_t restarts = events_for("restart", macs[c]);
        EXPECT_EQ(restarts, 1u) << macs[c];
        table << (c ? "; " : "") << restarts;
      }
      table << " | ";
      for (int c = 0; c < 2; ++c) {
        const std::size_t verifications = lines_with(journal_text, R"("verification":"verified")", macs[c]);
        // Exactly one verification record for this MAC, and the next check makes it a verified
        // one.
        EXPECT_EQ(lines_with(journal_text, R"("verification")", macs[c]), 1u) << journal_text;
        EXPECT_EQ(verifications, 1u) << journal_text;
        table << (c ? "; " : "") << verifications;
      }
      table << "\n";
    }
  }
  // The table goes to stdout so the outcome of each phase shows in the test log.
  std::cout << table.str();
}

}  // namespace
}  // namespace brenvik::cli
