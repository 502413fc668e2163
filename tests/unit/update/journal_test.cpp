// The run's journal: what a run writes is what a resumed run reads back, and anything else is
// refused with its line and reason.
#include "update/journal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/lab.h"

namespace brenvik::update {
namespace {

namespace fs = std::filesystem;

// Two targets with consecutive addresses and MACs differing in the last digit, both showing V1.
// cfg and bin are ticked, the bin name contains a space, and hardware_reboot is 1; each journal
// test below round-trips these values.
JobPlan two_cameras() {
  JobPlan plan;
  for (int i = 0; i < 2; ++i) {
    Target target;
    target.address = "10.77.1." + std::to_string(20 + i);
    target.mac = "02a1b2-c3d42" + std::to_string(i);
    target.firmware = "V1";
    target.list_row = i;
    plan.targets.push_back(target);
  }
  plan.choices.select_cfg = 1;
  plan.choices.cfg_path = "/files/cam.cfg";
  plan.choices.select_bin = 1;
  plan.choices.bin_path = "/files/new fw.bin";
  plan.choices.bin_file_name = "new fw.bin";
  plan.choices.hardware_reboot = 1;
  return plan;
}

std::string journal_text(const fs::path& path) { return test::read_file(path); }

// Records written through the journal come back from parse_journal. file_ended becomes taken
// flags, and restart_ended becomes restarted. unfinished then tells which camera still has work.
TEST(Journal, WhatARunWritesIsWhatAResumeReads) {
  test::TempDir dir;
  std::string error;
  auto journal = JournalFile::create(dir.path(), two_cameras(), error);
  ASSERT_TRUE(journal) << error;
  EXPECT_EQ(journal->path().parent_path(), dir.path());
  EXPECT_EQ(journal->path().extension(), ".journal");
  // file_ended(camera, slot, code): code 0 marks the file taken. Camera 1's cfg with code 2 is
  // written but does not count as taken.
  journal->file_ended(0, FileSlot::Cfg, 0);
  journal->file_ended(1, FileSlot::Cfg, 2);
  journal->file_ended(0, FileSlot::Bin, 0);
  // The four values follow the fake client's order: result code, HTTP status, whether the request
  // went out, and whether it was answered. A 200 here marks camera 0 as restarted.
  journal->restart_ended(0, {0, 200, true, true});
  journal->restart_ended(1, {2, 0, false, false});  // unreachable: still to be sent
  const auto parsed = parse_journal(journal_text(journal->path()));
  ASSERT_TRUE(parsed.journal) << parsed.error;
  const Journal& read = *parsed.journal;
  EXPECT_EQ(read.choices.select_cfg, 1);
  EXPECT_EQ(read.choices.cfg_path, "/files/cam.cfg");
  EXPECT_EQ(read.choices.select_bin, 1);
  EXPECT_EQ(read.choices.bin_path, "/files/new fw.bin");
  EXPECT_EQ(read.choices.bin_file_name, "new fw.bin");
  EXPECT_EQ(read.choices.hardware_reboot, 1);
  EXPECT_EQ(read.choices.select_def, (std::array<std::int32_t, 4>{}));
  ASSERT_EQ(read.cameras.size(), 2u);
  EXPECT_EQ(read.cameras[1].address, "10.77.1.21");
  EXPECT_EQ(read.cameras[1].mac, "02a1b2-c3d421");
  EXPECT_EQ(read.cameras[1].firmware, "V1");
  // Six slots, with cfg first and bin last. Camera 0 took both.
  EXPECT_EQ(read.cameras[0].taken, (std::array<bool, 6>{true, false, false, false, false, true}));
  EXPECT_TRUE(read.cameras[0].restarted);
  // Code 2 on its cfg leaves camera 1 with nothing taken, and its unanswered restart leaves it
  // unrestarted.
  EXPECT_EQ(read.cameras[1].taken, (std::array<bool, 6>{}));
  EXPECT_FALSE(read.cameras[1].restarted) << "a failed restart is sent again";
  // Camera 0 has both files and a restart, so nothing is left. Camera 1 has neither, so a resume
  // must redo it.
  EXPECT_FALSE(unfinished(read, read.cameras[0]));
  EXPECT_TRUE(unfinished(read, read.cameras[1]));

  // a second journal in the same second does not replace the first
  auto second = JournalFile::create(dir.path(), two_cameras(), error);
  ASSERT_TRUE(second) << error;
  // The names must differ even when both journals are created within the same second.
  EXPECT_NE(second->path(), journal->path());
}

// What a resume needs of restarts, verifications and the flash wait, as the run writes it.
TEST(Journal, RestartsVerificationsAndTheFlashWaitAreReadBack) {
  test::TempDir dir;
  std::string error;
  auto journal = JournalFile::create(dir.path(), two_cameras(), error);
  ASSERT_TRUE(journal) << error;
  // Two flash_wait lines with different times: first began, then ended. The reader keeps the began
  // time and only a flag for the end.
  journal->flash_wait(true, 1765929600000);
  journal->flash_wait(false, 1765930200000);
  // restart_requested with no restart_ended after it: a resume sees restart_unconfirmed true and
  // restarted false for camera 0.
  journal->restart_requested(0);  // killed here: the camera may have it
  journal->restart_requested(1);
  // Camera 1's request went out and got no answer. So it stays unconfirmed rather than restarted,
  // just like camera 0.
  journal->restart_ended(1, {2, 0, true, false});  // went out, no answer
  // Sets verified for camera 1, although the reader never counts that camera as restarted.
  journal->verified(1, {Verification::Verified, "V1", "V2", ""});
  const auto parsed = parse_journal(journal_text(journal->path()));
  ASSERT_TRUE(parsed.journal) << parsed.error;
  const Journal& read = *parsed.journal;
  EXPECT_EQ(read.flash_wait_began_unix_ms, 1765929600000);
  EXPECT_TRUE(read.flash_wait_ended);
  for (const auto& camera : read.cameras) {
    EXPECT_FALSE(camera.restarted) << camera.address << ": not known to have restarted";
    EXPECT_TRUE(camera.restart_unconfirmed) << camera.address;
  }
  EXPECT_FALSE(read.cameras[0].verified);
  EXPECT_TRUE(read.cameras[1].verified);

  // an answer refused with a status is failed and sent again; a later 2xx stays
  journal->restart_ended(0, {6, 500, true, true});
  journal->restart_ended(1, {0, 200, true, true});
  journal->restart_requested(1);
  const auto again = parse_journal(journal_text(journal->path()));
  ASSERT_TRUE(again.journal) << again.error;
  // The status of the refused answer is itself written into the record line.
  EXPECT_NE(journal_text(journal->path()).find(R"("http_status":500)"), std::string::npos);
  EXPECT_FALSE(again.journal->cameras[0].restarted);
  EXPECT_FALSE(again.journal->cameras[0].restart_unconfirmed);
  EXPECT_TRUE(again.journal->cameras[1].restarted);
  EXPECT_FALSE(again.journal->cameras[1].restart_unconfirmed);
}

TEST(Journal, AResumedRunGoesOnAtTheEndAndDropsALineCutShort) {
  test::TempDir dir;
  std::string error;
  JobPlan plan = two_cameras();
  fs::path path;
  {
    auto journal = JournalFile::create(dir.path(), plan, error);
    ASSERT_TRUE(journal) << error;
    journal->file_ended(0, FileSlot::Cfg, 0);
    path = journal->path();
  }
  // A partial record with no closing brace and no line feed, as a kill in mid-write would leave
  // it.
  std::ofstream(path, std::ios::app) << R"({"camera":1,"mac":"02a1b2-c3d421","ip":"10.77.1.21","file":"cf)";
  const auto cut = parse_journal(journal_text(path));
  ASSERT_TRUE(cut.journal) << cut.error;
  ASSERT_EQ(cut.journal->warnings.size(), 1u);
  EXPECT_EQ(cut.journal->warnings[0], "line 3 was cut short and is left out");
  // The cut line was camera 1's cfg, so that file does not count as taken.
  EXPECT_FALSE(cut.journal->cameras[1].taken[0]);

  // the resumed run knows camera 1 at a new address, as the second camera of the journal
  JobPlan resumed = plan;
  // The resumed plan holds only camera 1, now at a new address. journal_camera ties target 0 of
  // this plan to camera 1 of the journal, so file_ended(0, ...) lands on camera 1.
  resumed.targets.erase(resumed.targets.begin());
  resumed.targets[0].address = "10.77.1.99";
  resumed.targets[0].journal_camera = 1;
  {
    std::string text;
    // open_for_resume hands back the text it read, which must equal the file as it stands, for the
    // caller to parse.
    auto journal = JournalFile::open_for_resume(path, text, error);
    ASSERT_TRUE(journal) << error;
    EXPECT_EQ(text, journal_text(path));
    // After continue_with and one more record, the file parses with no warning. The cut fragment
    // no longer spoils any line, and the new record counts.
    ASSERT_TRUE(journal->continue_with(resumed, error)) << error;
    journal->file_ended(0, FileSlot::Cfg, 0);
  }
  const auto after = parse_journal(journal_text(path));
  ASSERT_TRUE(after.journal) << after.error;
  EXPECT_TRUE(after.journal->warnings.empty());
  // Camera 0's cfg comes from the first run; camera 1's comes from the resumed target through
  // journal_camera. The record also carries that target's new address.
  EXPECT_TRUE(after.journal->cameras[0].taken[0]);
  EXPECT_TRUE(after.journal->cameras[1].taken[0]);
  EXPECT_NE(journal_text(path).find(R"("ip":"10.77.1.99")"), std::string::npos);
}

// A last line whole but without its line feed: the reader takes it, so the writer must keep it.
TEST(Journal, ALastLineWithoutItsLineFeedCountsForTheReaderAndTheWriter) {
  test::TempDir dir;
  std::string error;
  fs::path path;
  {
    auto journal = JournalFile::create(dir.path(), two_cameras(), error);
    ASSERT_TRUE(journal) << error;
    path = journal->path();
  }
  // A complete record written with no line feed after it, as the last thing in the file.
  std::ofstream(path, std::ios::app) << R"({"camera":1,"mac":"02a1b2-c3d421","ip":"10.77.1.21","file":"cfg","result":0})";
  const auto read = parse_journal(journal_text(path));
  ASSERT_TRUE(read.journal) << read.error;
  EXPECT_TRUE(read.journal->cameras[1].taken[0]);
  {
    std::string text;
    auto journal = JournalFile::open_for_resume(path, text, error);
    ASSERT_TRUE(journal) << error;
    // Uses the full two-camera plan with no journal_camera mapping, so target 0 is journal camera
    // 0.
    ASSERT_TRUE(journal->continue_with(two_cameras(), error)) << error;
    journal->file_ended(0, FileSlot::Cfg, 0);
  }
  const auto after = parse_journal(journal_text(path));
  ASSERT_TRUE(after.journal) << after.error;
  // The writer must treat the unterminated line as whole, not as cut. Otherwise a second resume
  // would see camera 1's cfg as never taken and send it again.
  EXPECT_TRUE(after.journal->cameras[1].taken[0]) << "the second resume must not send that file again";
  EXPECT_TRUE(after.journal->cameras[0].taken[0]);
}

// File names are bytes: a name that is not UTF-8 comes back as it was written.
TEST(Journal, PathsThatAreNotUtf8ComeBackByteForByte) {
  test::TempDir dir;
  std::string error;
  JobPlan plan = two_cameras();
  // Paths and a name holding bytes that do not form valid UTF-8. The journal must store them and
  // read them back unchanged, not reject or replace them.
  plan.choices.cfg_path = "/files/caf\xe9.cfg";
  plan.choices.bin_path = "/files/\xff\xfe fw.bin";
  plan.choices.bin_file_name = "\xff\xfe fw.bin";
  auto journal = JournalFile::create(dir.path(), plan, error);
  ASSERT_TRUE(journal) << error;
  const auto read = parse_journal(journal_text(journal->path()));
  ASSERT_TRUE(read.journal) << read.error;
  EXPECT_EQ(read.journal->choices.cfg_path, plan.choices.cfg_path);
  EXPECT_EQ(read.journal->choices.bin_path, plan.choices.bin_path);
  EXPECT_EQ(read.journal->choices.bin_file_name, plan.choices.bin_file_name);
}

// A journal names files to send and where to send them with the credentials: only ours, only one
// run at a time.
TEST(Journal, AResumeOpensOnlyAJournalOfOursThatNoOtherRunHolds) {
  // Covers each reason open_for_resume refuses a journal: it is still held by the run that created
  // it or by another resume, it is writable by group or others, it belongs to another user, or it
  // is reached through a symbolic link.
  test::TempDir dir;
  std::string error;
  std::string text;
  auto running = JournalFile::create(dir.path(), two_cameras(), error);
  ASSERT_TRUE(running) << error;
  EXPECT_FALSE(JournalFile::open_for_resume(running->path(), text, error)) << "the first run holds it";
  EXPECT_EQ(error, "another run is using this journal");
  const fs::path path = running->path();
  // Releasing the creating run frees the journal for exactly one resume. A second open is refused
  // while that resume holds it.
  running.reset();
  auto first = JournalFile::open_for_resume(path, text, error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(JournalFile::open_for_resume(path, text, error));
  EXPECT_EQ(error, "another run is using this journal");
  first.reset();

  // Adding group write alone is enough to refuse. The bit is removed again so the later checks see
  // only their own cause.
  fs::permissions(path, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(JournalFile::open_for_resume(path, text, error));
  EXPECT_EQ(error, path.string() + " is writable by group or others: it is not used");
  fs::permissions(path, fs::perms::group_write, fs::perm_options::remove);
  if (::geteuid() == 0) {
    // Only root can hand the file to another uid, so this check runs only under effective uid 0.
    ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(JournalFile::open_for_resume(path, text, error));
    EXPECT_EQ(error, path.string() + " belongs to another user (uid 4321): it is not used");
  }
  const fs::path link = dir.path() / "link.journal";
  // The link points at a journal that would otherwise open, so the refusal must come from the link
  // itself.
  fs::create_symlink(path, link);
  EXPECT_FALSE(JournalFile::open_for_resume(link, text, error)) << "a link is not followed";
}

// Each bad text yields no journal and an error giving the place, a line or a camera index, and the
// reason. Cases are matched by substring.
TEST(Journal, BadJournalsSayWhereAndWhy) {
  // A valid one-camera plan line. Cases built on it fail only on what follows it.
  const std::string header =
      R"({"journal":"brenvik-update","version":1,"files":{"cfg":"/f/a.cfg"},"restart":"none",)"
      R"("cameras":[{"ip":"10.77.1.20","mac":"02a1b2-c3d420","firmware":"V1"}]})";
  const auto with_cameras = [](const std::string& cameras) {
    return R"({"journal":"brenvik-update","version":1,"files":{"cfg":"/f/a.cfg"},"restart":"none","cameras":)" +
           cameras + "}\n";
  };
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "the journal is empty"},
      {"hello\n", "line 1: not a JSON object"},
      {"{\"journal\":\"other\"}\n", "line 1: not an update journal"},
      {R"({"journal":"brenvik-update","version":2})" "\n", "line 1: version must be 1"},
      {R"({"journal":"brenvik-update","version":1,"files":{"exe":"/x"},"restart":"none","cameras":[]})" "\n",
       "line 1: \"files\" has an unknown file \"exe\""},
      {R"({"journal":"brenvik-update","version":1,"files":{"bin":"/x.bin"},"restart":"none","cameras":[]})" "\n",
       "line 1: \"image_name\" is missing"},
      {R"({"journal":"brenvik-update","version":1,"files":{"cfg":""},"restart":"none","cameras":[]})" "\n",
       "line 1: \"files\".cfg must be a path"},
      {R"({"journal":"brenvik-update","version":1,"files":{},"restart":"soon","cameras":[]})" "\n",
       "line 1: \"restart\" must be none, reset or reboot"},
      {with_cameras("[]"), "line 1: \"cameras\" must be an array of 1 to 256"},
      {with_cameras(R"([{"ip":"10.77.1","mac":"","firmware":""}])"), "cameras[0]: \"ip\" is not a dotted IPv4"},
      {with_cameras(R"([{"ip":"10.77.1.1","mac":"02:a1:b2:c3:d4:20","firmware":""}])"), "cameras[0]: \"mac\" is not like"},
      {with_cameras(R"([{"ip":"10.77.1.1","mac":""}])"), "cameras[0]: \"firmware\" is missing"},
      {header + "\n" + R"({"camera":1,"file":"cfg","result":0})" "\n", "line 2: \"camera\" must be the number"},
      {header + "\n" + R"({"camera":0,"file":"bin","result":0})" "\n", "line 2: \"file\" must be one of the files"},
      {header + "\n" + R"({"camera":0,"file":"cfg","result":9})" "\n", "line 2: \"result\" must be a result code"},
      {header + "\n" + R"({"camera":0,"restart":"maybe"})" "\n", "line 2: \"restart\" must be \"requested\", \"sent\""},
      {header + "\n" + R"({"flash_wait":"maybe","unix_ms":1})" "\n", "line 2: \"flash_wait\" must be"},
      {header + "\n" + R"({"flash_wait":"began"})" "\n", "line 2: \"unix_ms\" must be a time"},
      {header + "\n" + R"({"camera":0,"verification":7})" "\n", "line 2: \"verification\" must be a string"},
      {header + "\n\n" + R"({"camera":0,"file":"cfg","result":0})" "\n", "line 2: not a JSON object"},
      {header + "\n" + std::string(100, '[') + std::string(100, ']') + "\n" + R"({"camera":0,"file":"cfg","result":0})",
       "line 2: not a JSON object"},
  };
  for (const Case& c : cases) {
    // Limits the trace to 160 characters so the nested-bracket case stays readable.
    SCOPED_TRACE(c.text.substr(0, 160));
    const auto parsed = parse_journal(c.text);
    EXPECT_FALSE(parsed.journal);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

}  // namespace
}  // namespace brenvik::update

#include "session/main_state.h"
#include "discovery/discovery.h"
#include "support/recording_frontend.h"
#include "support/replies.h"
#include "update/discovery_sightings.h"

namespace brenvik::update {
namespace {

// A known camera's record keeps the firmware text of its first reply, so the verification hears
// the text of each later reply through the receiver's listener.
TEST(DiscoverySightings, HearTheFirmwareOfEachLaterReplyByMac) {
  // The first reply makes the camera known before any listener exists. After that, sightings must
  // hear only the replies that follow, both from the known address and from a new one.
  test::RecordingFrontend frontend;
  session::MainState state{frontend};
  // Heard in text form as six hex pairs split into two groups of three, as the heard_since calls
  // spell it.
  const discovery::MacAddress mac = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x20};
  // apply_reply is called with the device table lock held, as the receiver would hold it.
  const auto reply = [&](const std::string& ip, const std::string& firmware) {
    test::FullValues values;
    values.firmware = firmware;
    std::lock_guard lock(state.device_table_lock);
    discovery::apply_reply(state, test::full_reply(ip, mac, values));
  };
  reply("10.77.1.20", "V1");
  // The restart time is read on the steady clock after the first reply, so that reply lies before
  // it.
  const std::int64_t restart = app::steady_now_ms();
  {
    DiscoverySightings sightings(state);
    // The reply made before the sightings existed is not among the sightings.
    EXPECT_TRUE(sightings.heard_since("02a1b2-c3d420", restart).empty());
    reply("10.77.1.21", "V2");
    // The first address answers again with a new text, so its entry must show this latest text.
    reply("10.77.1.20", "V1b");
    const auto heard = sightings.heard_since("02a1b2-c3d420", restart);
    // One entry per address. The first address holds its latest text, V1b, not V1.
    ASSERT_EQ(heard.size(), 2u) << "one reply per address the MAC was heard from";
    EXPECT_EQ(heard[0].address, "10.77.1.20");
    EXPECT_EQ(heard[0].firmware, "V1b");
    EXPECT_EQ(heard[1].address, "10.77.1.21");
    EXPECT_EQ(heard[1].firmware, "V2");
    EXPECT_EQ(sightings.macs_at("10.77.1.21", restart), std::vector<std::string>{"02a1b2-c3d420"});
    // Asking from a second into the future gives nothing, since every reply is older than that.
    EXPECT_TRUE(sightings.heard_since("02a1b2-c3d420", app::steady_now_ms() + 1000).empty()) << "only replies since then";
    EXPECT_TRUE(sightings.heard_since("02a1b2-c3d421", restart).empty());
  }
  // The device table still takes each reply for a listed camera, independent of the sightings.
  EXPECT_EQ(state.devices[0].firmware_version.str(), "V1b") << "a listed camera's reply refreshes its firmware";
  // Destroying the sightings clears the listener it set on the state, so later replies call
  // nothing.
  EXPECT_FALSE(state.reply_heard) << "the listener goes with the sightings";
  reply("10.77.1.21", "V3");  // nobody listens: nothing to call
}

}  // namespace
}  // namespace brenvik::update
