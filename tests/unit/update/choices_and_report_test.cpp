/*
 * Tests the update side: how file and restart boxes change the reset and reboot flags, how a
 * browsed or typed path gives the name that is sent and when that name is refused, which ticked
 * files need a path, the line each camera result adds to a report, and how the report file is
 * named and written. Some tests call the free functions directly with a RecordingFrontend that
 * keeps every message shown. Others go through a MainState, call start_update and then
 * wait_for_update_job before reading the job's copy of the choices, the messages or the report.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "discovery/discovery.h"
#include "support/lab.h"
#include "support/recording_frontend.h"
#include "update/file_choices.h"
#include "update/report.h"
#include "session/main_state.h"
#include "update/update_job.h"

namespace brenvik::update {
namespace {

// Each case sets the starting flags, then applies its steps in order and checks both flags after
// every step. For example, "reset clears reboot" starts at 0/0: tick cfg gives reset 0, reboot 1;
// reset gives 1/0; tick bin gives 0/1 again.
TEST(TickRules, FileBoxesAndRestartBoxes) {
  struct Step {
    // "unreset" goes to the reset branch and sets the flag to 0; any action that matches neither
    // branch, including "reboot", goes to the last branch.
    const char* action;  // "tick SLOT", "untick SLOT", "reset", "reboot"
    int reset_after;
    int reboot_after;
  };
  struct Case {
    const char* label;
    int reset_before;
    int reboot_before;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"file tick asks for reboot over reset", 1, 0, {{"tick def2", 0, 1}}},
      {"reset clears reboot, a later file tick brings reboot back", 0, 0,
       {{"tick cfg", 0, 1}, {"reset", 1, 0}, {"tick bin", 0, 1}}},
      {"unticking reset leaves neither", 0, 1, {{"reset", 1, 0}, {"unreset", 0, 0}}},
      {"unticking a file changes nothing", 1, 0, {{"untick def1", 1, 0}}},
      {"reboot clears reset", 1, 0, {{"reboot", 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FirmwareChoices choices;
    choices.hardware_reset = c.reset_before;
    choices.hardware_reboot = c.reboot_before;
    for (const auto& step : c.steps) {
      const std::string action = step.action;
      // Any name that is not cfg, def1 or def2 maps to Bin, so "bin" reaches the final return.
      const auto slot_named = [](const std::string& name) {
        if (name == "cfg") return FileSlot::Cfg;
        if (name == "def1") return FileSlot::Def1;
        if (name == "def2") return FileSlot::Def2;
        return FileSlot::Bin;
      };
      // each click: the front end has read the box's new state into the choices first
      if (action.rfind("tick ", 0) == 0 || action.rfind("untick ", 0) == 0) {
        // Both prefixes were matched at position 0 by rfind, so the first letter is enough to tell
        // "tick" from "untick".
        const bool tick = action[0] == 't';
        const FileSlot slot = slot_named(action.substr(action.find(' ') + 1));
        // check_value is assigned through, so it yields the tick field of that slot. The field is
        // set before the click handler runs, as the front end would set it.
        check_value(choices, slot) = tick ? 1 : 0;
        file_box_clicked(choices, slot);
      } else if (action == "reset" || action == "unreset") {
        choices.hardware_reset = action == "reset" ? 1 : 0;
        reset_box_clicked(choices);
      } else {
        // This branch always ticks reboot; unticking it is not exercised.
        choices.hardware_reboot = 1;
        reboot_box_clicked(choices);
      }
      EXPECT_EQ(choices.hardware_reset, step.reset_after) << action;
      EXPECT_EQ(choices.hardware_reboot, step.reboot_after) << action;
    }
  }
}

// An ampersand in a folder is accepted. The same character in the file name is refused with one
// message owned by the main window.
TEST(ImageChoice, AmpersandInTheNameIsRefusedInAFolderAccepted) {
  test::RecordingFrontend frontend;
  FirmwareChoices choices;
  file_chosen(choices, FileSlot::Bin, "/media/a&b/fw.bin", frontend);
  EXPECT_EQ(choices.bin_path, "/media/a&b/fw.bin");
  EXPECT_EQ(choices.bin_file_name, "fw.bin");
  EXPECT_TRUE(frontend.messages().empty());

  // The refusal also empties the path and name accepted by the first call; it does not leave them
  // unchanged.
  file_chosen(choices, FileSlot::Bin, "/media/fw/a&b.bin", frontend);
  EXPECT_EQ(choices.bin_path, "");
  EXPECT_EQ(choices.bin_file_name, "");
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].text, "File name contains '&' character, not supported !");
  EXPECT_EQ(frontend.messages()[0].caption, "Error");
  EXPECT_EQ(frontend.messages()[0].owner, app::MessageOwner::MainWindow);
}

TEST(ImageChoice, CancelledBrowseEmptiesThePath) {
  test::RecordingFrontend frontend;
  FirmwareChoices choices;
  file_chosen(choices, FileSlot::Cfg, "/srv/a.cfg", frontend);
  // An empty path from a cancelled browse replaces the earlier one rather than being ignored.
  file_chosen(choices, FileSlot::Cfg, "", frontend);
  EXPECT_EQ(choices.cfg_path, "");
}

// The rule the window and the command line share: the name a file is sent and validated under.
TEST(FileNames, NameOfThePathAndItsRefusals) {
  const char* const kAmpersand = "File name contains '&' character, not supported !";
  const char* const kBreaking = "File name contains '\"' or line break character, not supported !";
  struct Case {
    FileSlot slot;
    std::string path;
    std::string name;
    const char* refusal;
  };
  // In these cases the ampersand refusal applies to the Bin slot alone, while a quote or line
  // break is refused in every slot shown. The name is the text after the last '/', or the whole
  // path when there is none. In the last case the quote and newline sit in a folder, so the name
  // "x.cfg" passes.
  const std::vector<Case> cases = {
      {FileSlot::Bin, "/srv/fw/image.bin", "image.bin", nullptr},
      {FileSlot::Bin, "image.bin", "image.bin", nullptr},
      {FileSlot::Bin, "/srv/fw/a&b.bin", "a&b.bin", kAmpersand},
      {FileSlot::Bin, "/srv/a&b/fw.bin", "fw.bin", nullptr},
      {FileSlot::Cfg, "/srv/a&b.cfg", "a&b.cfg", nullptr},  // only the image's name goes into a query
      {FileSlot::Bin, "/srv/fw/say\"hi\".bin", "say\"hi\".bin", kBreaking},
      {FileSlot::Def2, "/srv/x\r\nContent-Type: evil.def", "x\r\nContent-Type: evil.def", kBreaking},
      {FileSlot::Cfg, "/srv/line\nbreak.cfg", "line\nbreak.cfg", kBreaking},
      {FileSlot::Cfg, "/srv/we\"ird\n/x.cfg", "x.cfg", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name_of(c.path), c.name);
    // The refusal is worked out from the name, not the path, so characters in folders never count.
    const char* refusal = file_name_refusal(c.slot, file_name_of(c.path));
    EXPECT_STREQ(refusal, c.refusal);
  }
}

TEST(FileNames, BrowsedNameThatBreaksThePartHeaderIsRefused) {
  test::RecordingFrontend frontend;
  FirmwareChoices choices;
  // Def1 is stored in def_path[0]; a refused name leaves it empty.
  file_chosen(choices, FileSlot::Def1, "/srv/a\"b.def", frontend);
  EXPECT_EQ(choices.def_path[0], "");
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].text, "File name contains '\"' or line break character, not supported !");
  EXPECT_EQ(frontend.messages()[0].caption, "Error");
}

// "Start" takes the image's name from the path that will be sent, typed or browsed.
TEST(FileNames, StartTakesTheNameFromTheImagePath) {
  // The name validated at Start comes from bin_path as it stands at that moment, not from the last
  // browse. With no devices listed, a run that passes validation ends with the message "No IPCam
  // is updated".
  struct Case {
    const char* label;
    std::string browsed;  // empty: never browsed
    std::string typed;    // what the data exchange read from edit 1040 after that
    std::string validated_name;
    const char* message;  // nullptr: no refusal, the run goes on (here to "No IPCam is updated")
  };
  const std::vector<Case> cases = {
      {"typed only", "", "/typed/fw 2.bin", "fw 2.bin", nullptr},
      {"browsed, then another typed", "/srv/a.bin", "/srv/b.bin", "b.bin", nullptr},
      {"browsed only", "/srv/a.bin", "/srv/a.bin", "a.bin", nullptr},
      {"typed name with &", "", "/typed/a&b.bin", "", "File name contains '&' character, not supported !"},
      {"typed name with a quote", "/srv/a.bin", "/typed/a\"b.bin", "",
       "File name contains '\"' or line break character, not supported !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::RecordingFrontend frontend;
    session::MainState state(frontend);
    FirmwareChoices& choices = state.update.choices;
    choices.select_bin = 1;
    if (!c.browsed.empty()) file_chosen(choices, FileSlot::Bin, c.browsed, frontend);
    // Overwriting the path after browsing stands in for the data exchange reading the edit box.
    choices.bin_path = c.typed;
    start_update(state);
    // The job's choices and the messages are read only after this wait.
    wait_for_update_job(state.update);
    ASSERT_EQ(frontend.messages().size(), 1u);
    if (c.message == nullptr) {
      EXPECT_EQ(frontend.messages()[0].text, "No IPCam is updated");
      EXPECT_EQ(state.update.job_choices.bin_file_name, c.validated_name);
      EXPECT_EQ(state.update.job_choices.bin_path, c.typed);
    } else {
      EXPECT_EQ(frontend.messages()[0].text, c.message);
      // A refusal at Start keeps the typed path in the window's choices.
      EXPECT_EQ(choices.bin_path, c.typed) << "a refusal at Start changes nothing";
    }
  }
}

// A camera's address comes from its own datagram: only dotted IPv4 goes into a run, its report and
// the command line's output. No file and no restart box ticked: the run sends nothing.
TEST(RunRows, AddressThatIsNotDottedIpv4IsLeftOut) {
  test::TempDir dir;
  test::RecordingFrontend frontend;
  session::MainState state(frontend);
  state.update.report_folder = dir.path();
  const std::vector<std::string> addresses = {"10.0.0.1\n\x1b[2J", "10.0.0.2", "1.2.3", "10.0.0.3 "};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    {
      // The device, its list row and the count are changed together under device_table_lock. The
      // count is raised only after its row is appended.
      std::lock_guard lock(state.device_table_lock);
      state.devices[i].ip = addresses[i];
      discovery::DeviceListModel::Cells cells{};
      cells[0] = std::to_string(i + 1);
      cells[1] = state.devices[i].ip.str();
      state.device_list.append_row(cells);
      state.device_count.store(static_cast<int>(i + 1));
    }
    discovery::set_row_checked(state, static_cast<int>(i), true);
  }
  start_update(state);
  wait_for_update_job(state.update);
  ASSERT_TRUE(state.update.last_report_written);
  EXPECT_EQ(test::read_file(state.update.last_report_path), "IP: 10.0.0.2, run reboot/reset\n");
}

// Paths are checked in the order cfg, bin, defs, and only for emptiness, so a path that does not
// exist passes. These messages have no owner, unlike the one from file_chosen.
TEST(PathCheck, FirstMissingPathIsNamed) {
  struct Case {
    const char* label;
    FirmwareChoices choices;
    const char* message;  // nullptr: passes
  };
  FirmwareChoices cfg_and_bin;
  cfg_and_bin.select_cfg = 1;
  cfg_and_bin.select_bin = 1;
  FirmwareChoices only_def3;
  // select_def[2] is the third def box, which is why "Def file path is not set" is expected.
  only_def3.select_def[2] = 1;
  FirmwareChoices bin_and_def;
  bin_and_def.select_bin = 1;
  bin_and_def.select_def[0] = 1;
  FirmwareChoices all_set = cfg_and_bin;
  all_set.cfg_path = "/nonexistent/a.cfg";  // only emptiness is checked
  all_set.bin_path = "b.bin";
  const std::vector<Case> cases = {
      {"nothing ticked", {}, nullptr},
      {"cfg before bin", cfg_and_bin, "Config file path is not set"},
      {"only def 3", only_def3, "Def file path is not set"},
      {"bin before defs", bin_and_def, "Bin file path is not set"},
      {"paths given", all_set, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::RecordingFrontend frontend;
    EXPECT_EQ(check_file_paths(c.choices, frontend), c.message == nullptr);
    if (c.message == nullptr) {
      EXPECT_TRUE(frontend.messages().empty());
      continue;
    }
    ASSERT_EQ(frontend.messages().size(), 1u);
    EXPECT_EQ(frontend.messages()[0].text, c.message);
    EXPECT_EQ(frontend.messages()[0].caption, "Error");
    EXPECT_EQ(frontend.messages()[0].owner, app::MessageOwner::None);
  }
}

// In these cases the result code picks the reason: 0 success, 1 invalid firmware, 2 network error,
// 3 open failure, 4 unauthorized, 5 abort, 8 HTTP error, and 9 an empty reason. The file kind adds
// a BIN, CFG or DEF prefix only on failure. The restart text is appended only when the result is
// 0.
TEST(ResultLines, EveryKindAndReason) {
  struct Case {
    const char* address;
    int result;
    int kind;
    bool restart;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"192.168.0.21", 0, kFileImage, true, "IP: 192.168.0.21, upload succeeded, run reboot/reset\n"},
      {"192.168.0.22", 2, kFileImage, true, "IP: 192.168.0.22, upload failed, BIN: Encounter network error\n"},
      {"192.168.0.23", 3, kFileConfiguration, true, "IP: 192.168.0.23, upload failed, CFG: Failed to open file\n"},
      {"192.168.0.24", 1, kFileNone, false, "IP: 192.168.0.24, upload failed, Invalid firmware\n"},
      {"192.168.0.25", 5, kFileNone, false, "IP: 192.168.0.25, upload failed, Abort by firmware validation process\n"},
      {"192.168.0.26", 0, kFileNone, true, "IP: 192.168.0.26, run reboot/reset\n"},
      {"10.0.0.1", 4, kFileDefinition, true,
       "IP: 10.0.0.1, upload failed, DEF: Unauthorized, might be wrong user/password\n"},
      {"10.0.0.2", 3, kFileNone, false, "IP: 10.0.0.2, upload failed, Failed to open file\n"},
      {"10.0.0.3", 9, kFileImage, true, "IP: 10.0.0.3, upload failed, BIN: \n"},
      {"10.0.0.5", 8, kFileNone, false, "IP: 10.0.0.5, upload failed, HTTP error, the camera answered with an error page\n"},
      {"10.0.0.4", 0, kFileDefinition, false, "IP: 10.0.0.4, upload succeeded\n"},
  };
  for (const auto& c : cases) {
    CameraResult camera;
    camera.address = c.address;
    camera.result = c.result;
    camera.file_kind = c.kind;
    EXPECT_EQ(result_line(camera, c.restart), c.line);
  }
}

// tm_year counts from 1900 and tm_mon from 0, so 11 becomes month 12 in the name.
TEST(ReportFile, NameFromLocalTime) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 14;
  time.tm_hour = 9;
  time.tm_min = 30;
  time.tm_sec = 5;
  EXPECT_EQ(report_file_name(time), "FWUpload_20261214_093005.txt");
}

TEST(ReportFile, WrittenExactlyAndItsPathShown) {
  test::TempDir dir;
  test::RecordingFrontend frontend;
  const std::string text = "IP: 10.0.0.1, run reboot/reset\nIP: 10.0.0.2, run reboot/reset\n";
  // A file of another name already in the folder neither blocks the write nor is touched by it.
  std::ofstream(dir.path() / "placeholder");  // an existing file of another name stays
  const ReportOutcome outcome = write_report(text, dir.path(), frontend);
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(outcome.path.parent_path(), dir.path());
  EXPECT_EQ(test::read_file(outcome.path), text);
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].text, outcome.path.string());
  EXPECT_EQ(frontend.messages()[0].caption, "Upload firmware result");
}

// Reports are planted for each second from now-1 to now+3, together with a "_2" symlink to a file
// in another folder. Whichever second write_report reads, its plain name and its "_2" name are
// already taken.
TEST(ReportFile, ReportOfTheSameSecondNeverReplacesAnotherNorFollowsALink) {
  // the reports of the seconds around now are on disk already, and a link to a file elsewhere
  test::TempDir dir;
  test::TempDir elsewhere;
  test::RecordingFrontend frontend;
  const std::string old_text = "IP: 10.0.0.1, run reboot/reset\nIP: 10.0.0.2, run reboot/reset\n";
  std::ofstream(elsewhere.path() / "victim") << "keep";
  const std::time_t now = std::time(nullptr);
  std::vector<std::filesystem::path> earlier;
  for (std::time_t second = now - 1; second <= now + 3; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    earlier.push_back(dir.path() / report_file_name(local));
    std::ofstream(earlier.back()) << old_text;
    auto link = earlier.back();
    link.replace_extension("");
    link += "_2.txt";
    std::filesystem::create_symlink(elsewhere.path() / "victim", link);
  }
  const ReportOutcome outcome = write_report("IP: 10.0.0.3\n", dir.path(), frontend);
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(std::find(earlier.begin(), earlier.end(), outcome.path), earlier.end()) << outcome.path;
  // "FWUpload_" plus eight date digits, "_" and six time digits is 24 characters, so what follows
  // is the suffix: "_3.txt".
  EXPECT_EQ(outcome.path.filename().string().substr(24), "_3.txt") << outcome.path;
  EXPECT_EQ(test::read_file(outcome.path), "IP: 10.0.0.3\n");
  for (const auto& file : earlier) EXPECT_EQ(test::read_file(file), old_text);
  EXPECT_EQ(test::read_file(elsewhere.path() / "victim"), "keep");
  auto summary = outcome.path;
  // replace_extension changes its object, so it works on a copy of the path.
  EXPECT_FALSE(std::filesystem::exists(summary.replace_extension(".json"))) << "a text report alone has no summary";
}

// On either failure the first message gives the reason and the second shows the whole report text
// under the usual caption.
TEST(ReportFile, NotCreatedOrNotWrittenWholeShowsTheText) {
  const std::string text = std::string(4000, 'x') + "\n";
  {
    SCOPED_TRACE("folder missing");
    test::TempDir dir;
    test::RecordingFrontend frontend;
    EXPECT_FALSE(write_report(text, dir.path() / "missing", frontend).written);
    ASSERT_EQ(frontend.messages().size(), 2u);
    // the Part's words first, then the path and the system's reason
    EXPECT_EQ(frontend.messages()[0].text, "CreateFile Error: can't open the folder " +
                                               (dir.path() / "missing").string() + ": No such file or directory");
    EXPECT_EQ(frontend.messages()[1].text, text);
    EXPECT_EQ(frontend.messages()[1].caption, "Upload firmware result");
  }
  {
    SCOPED_TRACE("short write");
    test::TempDir dir;
    test::RecordingFrontend frontend;
    // a file size limit makes the write come up short, as a full disk would
    signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    const ReportOutcome outcome = write_report(text, dir.path(), frontend);
    // The old limit is restored at once so later writes in the run are not capped at 100 bytes.
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_FALSE(outcome.written);
    ASSERT_EQ(frontend.messages().size(), 2u);
    EXPECT_EQ(frontend.messages()[0].text, "CreateFile Error: can't write " + outcome.path.string() +
                                               ": File too large; the lines written before stay in it");
    EXPECT_EQ(frontend.messages()[1].text, text);
    // what reached the disk is never taken back: a full disk must not cost the lines it took
    EXPECT_EQ(test::read_file(outcome.path), text.substr(0, 100));
  }
}

}  // namespace
}  // namespace brenvik::update
