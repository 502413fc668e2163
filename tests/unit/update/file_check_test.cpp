// The files of a run as Start found them: what is taken then, what a resume holds against the
// journal, and the record's files (the journal's plan line, the report's summary).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/lab.h"
#include "support/quiet.h"
#include "support/recording_frontend.h"
#include "update/file_choices.h"
#include "update/journal.h"
#include "update/report.h"

namespace brenvik::update {
namespace {

namespace fs = std::filesystem;

// Expected hex SHA-256 for a file holding exactly the three bytes the tests write. The journal
// tests below expect this same text in the plan line and in the parsed checks.
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Runs three cases through take_start_files. A ticked, readable cfg gets a fingerprint. A ticked
// but missing cfg is still accepted, with only a diagnostic. A ticked bin of 2^32 bytes makes the
// whole call return false and raises a single "Error" box.
TEST(StartFiles, EachTickedFileIsTakenAndOneTooLargeIsRefusedWithItsSize) {
  test::TempDir dir;
  const fs::path cfg = dir.path() / "cam.cfg";
  std::ofstream(cfg) << "abc";
  const fs::path huge = dir.path() / "huge.bin";
  // sparse: its size is what counts, and it is never read
  std::ofstream(huge).close();
  // Truncating to 0x100000000 gives 4294967296 bytes, one more than the 4294967295 the message
  // names as the upload's maximum. The file stays sparse, so the case costs no disk space and no
  // read time.
  ASSERT_EQ(::truncate(huge.c_str(), 0x100000000ll), 0);
  struct Case {
    const char* label;
    std::string cfg_path;  // empty: cfg not ticked
    std::string bin_path;  // empty: bin not ticked
    bool accepted;
    const char* message;  // of the one box, or "" for none
  };
  const Case cases[] = {
      {"a file is fingerprinted", cfg.string(), "", true, ""},
      {"a missing file is left to the uploads", (dir.path() / "absent.cfg").string(), "", true, ""},
      {"an image over 4 GiB is refused before anything", cfg.string(), huge.string(), false,
       "is 4294967296 bytes: the upload sends at most 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FirmwareChoices choices;
    // The select flags are ints, with 1 meaning ticked. An empty path in the table leaves the slot
    // unticked, so take_start_files must leave that slot empty.
    choices.select_cfg = c.cfg_path.empty() ? 0 : 1;
    choices.cfg_path = c.cfg_path;
    choices.select_bin = c.bin_path.empty() ? 0 : 1;
    choices.bin_path = c.bin_path;
    test::RecordingFrontend frontend;
    StartFiles files;
    // The capture must exist before the call, so the "can't open" line of the missing-file case
    // lands in it rather than on the test's output.
    test::DiagnosticsCapture diagnostics;
    EXPECT_EQ(take_start_files(choices, files, frontend), c.accepted);
    // Only the second case ticks a cfg other than the written file. Its open failure goes to
    // diagnostics with the system's reason, not to a box, which is why messages stay empty for it.
    if (c.cfg_path != cfg.string())
      EXPECT_TRUE(diagnostics.contains("CFG: can't open " + c.cfg_path + ": No such file or directory"));
    const auto messages = frontend.messages();
    // An empty message means no box at all. A missing cfg is not raised at Start; it is left for
    // the upload pass to report.
    if (*c.message == '\0') {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].caption, "Error");
      // rfind with position 0 is a prefix test. The box text must begin with the slot tag, the bin
      // path and a space, before the size wording checked next.
      EXPECT_EQ(messages[0].text.rfind("BIN: " + c.bin_path + " ", 0), 0u) << messages[0].text;
      EXPECT_NE(messages[0].text.find(c.message), std::string::npos) << messages[0].text;
    }
    // Slot contents are checked only for accepted cases. The refused case is judged by its return
    // value and its single box alone.
    if (!c.accepted) continue;
    // slot_index maps a FileSlot to its position in StartFiles. The cfg slot holds an entry even
    // for a missing file, marked as not readable.
    const auto& taken = files[slot_index(FileSlot::Cfg)];
    ASSERT_TRUE(taken);
    // readable is true only when the ticked path is the file written above. So the missing-file
    // case yields an entry with readable false, and its digest is not compared.
    EXPECT_EQ(taken->readable, c.cfg_path == cfg.string());
    if (taken->readable) EXPECT_EQ(hex_text(taken->sha256), kAbcSha256);
    // No accepted case ticks bin, so its slot must stay empty.
    EXPECT_FALSE(files[slot_index(FileSlot::Bin)]) << "not ticked, not taken";
  }
}

// Builds choices that tick the cfg slot alone, leaving every other select flag at its default.
FirmwareChoices cfg_only(const fs::path& path) {
  FirmwareChoices choices;
  choices.select_cfg = 1;
  choices.cfg_path = path.string();
  return choices;
}

// Each case writes a fresh three-byte file with mode 0644 and lets prepare alter it. It then takes
// the file at Start and asks check_resumed_files to hold that snapshot against the journal's check
// for the cfg slot. The case with root ownership runs only when the test runs as root.
TEST(ResumedFiles, OnlyTheJournalsOwnFileOfOursThatNobodyElseMayWrite) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> prepare;
    std::optional<JournalFileCheck> check;
    const char* refusal;  // "" when accepted
  };
  // Size 3 plus the known digest: exactly what the file holds before prepare runs. "other bytes"
  // keeps the size at 3, so only the digest can catch it. The message gives the journal's size
  // first and the size now second.
  const JournalFileCheck same{3, kAbcSha256};
  const Case cases[] = {
      {"the same file", [](const fs::path&) {}, same, ""},
      {"a journal of an older build has no check", [](const fs::path&) {}, std::nullopt, ""},
      {"other bytes", [](const fs::path& path) { std::ofstream(path) << "abd"; }, same,
       "the file changed since the journal's run (size 3, now 3)"},
      {"another size", [](const fs::path& path) { std::ofstream(path) << "abcd"; }, same,
       "the file changed since the journal's run (size 3, now 4)"},
      {"group may write it", [](const fs::path& path) { ::chmod(path.c_str(), 0620); }, same,
       "it is writable by group or others"},
      {"others may write it", [](const fs::path& path) { ::chmod(path.c_str(), 0602); }, same,
       "it is writable by group or others"},
      {"gone", [](const fs::path& path) { fs::remove(path); }, same, "can't open it: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const fs::path path = dir.path() / "cam.cfg";
    std::ofstream(path) << "abc";
    ::chmod(path.c_str(), 0644);
    // prepare runs before take_start_files, so the Start snapshot is of the altered file. Any
    // refusal comes from comparing that snapshot with the journal's check, or from the file's
    // mode.
    c.prepare(path);
    const FirmwareChoices choices = cfg_only(path);
    test::RecordingFrontend frontend;
    StartFiles files;
    // Start accepts every case, even the removed file, so each refusal below comes from the resume
    // check alone.
    ASSERT_TRUE(take_start_files(choices, files, frontend));
    // Six entries, one per FileSlot. Only cfg gets a value; std::nullopt stands for a journal
    // written without checks, and such a journal must still pass.
    std::array<std::optional<JournalFileCheck>, 6> checks;
    checks[slot_index(FileSlot::Cfg)] = c.check;
    const bool accepted = check_resumed_files(choices, files, checks, frontend);
    // A refusal text of "" marks a case that must be accepted.
    EXPECT_EQ(accepted, *c.refusal == '\0');
    const auto messages = frontend.messages();
    if (accepted) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    // Compared whole, not as a substring. The box carries the slot tag and path, the reason, and
    // the closing words saying nothing was sent.
    EXPECT_EQ(messages[0].text, "CFG: " + path.string() + ": " + c.refusal + "; nothing was sent");
  }
  // Handing a file to another uid needs root, so this case runs only under effective uid 0. Under
  // any other user it is silently left out.
  if (::geteuid() == 0) {
    // root may hand a file to another user; a file of someone else is theirs to change
    test::TempDir dir;
    const fs::path path = dir.path() / "cam.cfg";
    std::ofstream(path) << "abc";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const FirmwareChoices choices = cfg_only(path);
    test::RecordingFrontend frontend;
    StartFiles files;
    ASSERT_TRUE(take_start_files(choices, files, frontend));
    // Passes no checks at all. The ownership refusal must come even without a journal check, so it
    // does not depend on size or digest.
    EXPECT_FALSE(check_resumed_files(choices, files, {}, frontend));
    ASSERT_EQ(frontend.messages().size(), 1u);
    EXPECT_NE(frontend.messages()[0].text.find("it belongs to another user (uid 65534)"), std::string::npos);
  }
}

// Builds one target with both cfg and bin ticked. Callers pass a bin path that does not exist, so
// its slot is taken as unreadable and gets no check. take_start_files' result and its frontend
// messages are ignored.
JobPlan plan_with_files(const fs::path& cfg, const fs::path& missing_bin) {
  JobPlan plan;
  Target target;
  target.address = "10.77.1.20";
  target.mac = "02a1b2-c3d420";
  plan.targets.push_back(target);
  plan.choices.select_cfg = 1;
  plan.choices.cfg_path = cfg.string();
  plan.choices.select_bin = 1;
  plan.choices.bin_path = missing_bin.string();
  plan.choices.bin_file_name = missing_bin.filename().string();
  test::RecordingFrontend frontend;
  take_start_files(plan.choices, plan.files, frontend);
  return plan;
}

// Creating a journal writes the plan line with a "checks" object for each slot read at Start. The
// reader must give back the same size and digest, and no entry for the missing bin.
TEST(JournalChecks, ThePlanLineCarriesEachReadFileAndTheReaderTakesThemBack) {
  test::TempDir dir;
  std::ofstream(dir.path() / "cam.cfg") << "abc";
  std::string error;
  auto journal = JournalFile::create(dir.path(), plan_with_files(dir.path() / "cam.cfg", dir.path() / "no.bin"), error);
  ASSERT_TRUE(journal) << error;
  const std::string text = test::read_file(journal->path());
  // Matching this exact fragment pins the layout: sha256 before size, and the checks object
  // closing after cfg because the bin could not be read.
  EXPECT_NE(text.find(std::string(R"("checks":{"cfg":{"sha256":")") + kAbcSha256 + R"(","size":3}})"),
            std::string::npos)
      << text;
  const auto parsed = parse_journal(text);
  ASSERT_TRUE(parsed.journal) << parsed.error;
  const auto& check = parsed.journal->checks[slot_index(FileSlot::Cfg)];
  ASSERT_TRUE(check);
  EXPECT_EQ(check->size, 3u);
  EXPECT_EQ(check->sha256, kAbcSha256);
  EXPECT_FALSE(parsed.journal->checks[slot_index(FileSlot::Bin)]) << "a file not read at Start has none";
}

// Splices each malformed "checks" value into an otherwise valid version 1 header whose "files"
// names only cfg. Any error found must therefore come from the checks value.
TEST(JournalChecks, BadChecksSayWhereAndWhy) {
  const auto with_checks = [](const std::string& checks) {
    return R"({"journal":"brenvik-update","version":1,"files":{"cfg":"/f/a.cfg"},"checks":)" + checks +
           R"(,"restart":"none","cameras":[{"ip":"10.77.1.20","mac":"","firmware":""}]})" "\n";
  };
  // A valid sha256 member, reused so that each case breaks just one thing. The failing cases are:
  // a bin check while files lacks bin, a negative size, a missing digest, 63 digits, and
  // upper-case hex.
  const std::string good = std::string(R"("sha256":")") + kAbcSha256 + "\"";
  struct Case {
    std::string checks;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "\"checks\" must be an object"},
      {R"({"bin":{"size":3,)" + good + "}}", "\"checks\" has a file not in \"files\": \"bin\""},
      {R"({"cfg":3})", "\"checks\".cfg must be an object"},
      {R"({"cfg":{"size":-3,)" + good + "}}", "\"checks\".cfg.size must be a byte count"},
      {R"({"cfg":{"size":3}})", "\"checks\".cfg.sha256 must be 64 lower-case hex digits"},
      {R"({"cfg":{"size":3,"sha256":")" + std::string(kAbcSha256).substr(1) + "\"}}", "sha256 must be 64"},
      {R"({"cfg":{"size":3,"sha256":"BA)" + std::string(kAbcSha256).substr(2) + "\"}}", "sha256 must be 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    const auto parsed = parse_journal(with_checks(c.checks));
    EXPECT_FALSE(parsed.journal);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
  // The same header with a complete cfg check parses. This shows each failure above comes from its
  // spliced value alone.
  EXPECT_TRUE(parse_journal(with_checks(R"({"cfg":{"size":3,)" + good + "}}")).journal);
}

// The target directory does not exist, so creation fails. The error must start with "can't
// create", the would-be path under that directory beginning "FWUpload_", and then the system's
// reason.
TEST(JournalChecks, AJournalThatCannotBeCreatedLeavesNothingAndSaysWhy) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(JournalFile::create(dir.path() / "missing", plan_with_files(dir.path() / "a", dir.path() / "b"), error));
  EXPECT_EQ(error.rfind("can't create " + (dir.path() / "missing").string() + "/FWUpload_", 0), 0u) << error;
  EXPECT_NE(error.find(": No such file or directory"), std::string::npos) << error;
}

// remove_if_unused deletes a journal that holds nothing but its plan line. One file_ended record
// makes it a journal a resume needs, so it is kept and the call returns false.
TEST(JournalChecks, OnlyAJournalWithNothingButItsPlanIsRemoved) {
  test::TempDir dir;
  std::string error;
  const JobPlan plan = plan_with_files(dir.path() / "a.cfg", dir.path() / "b.bin");
  auto unused = JournalFile::create(dir.path(), plan, error);
  ASSERT_TRUE(unused) << error;
  EXPECT_TRUE(unused->remove_if_unused());
  EXPECT_FALSE(fs::exists(unused->path()));
  auto used = JournalFile::create(dir.path(), plan, error);
  ASSERT_TRUE(used) << error;
  // Records camera 0's cfg with result 0; this is enough to make the journal count as used.
  used->file_ended(0, FileSlot::Cfg, 0);
  EXPECT_FALSE(used->remove_if_unused());
  EXPECT_TRUE(fs::exists(used->path()));
}

// Lines go into the report file as they are added. The summary file appears only at finish. So a
// kill between the two leaves the lines and no summary at all.
TEST(ReportSummary, AppearsOnlyWholeAndLinesStayWhenAWriteFails) {
  test::TempDir dir;
  {
    ReportFile report(dir.path());
    ASSERT_TRUE(report.ok()) << report.error();
    // Keeps room for two cameras before any line is written. The read just below shows the report
    // then holds only the added line.
    ASSERT_TRUE(report.reserve(report_room(2)));
    ASSERT_TRUE(report.add("IP: 10.0.0.1, run reboot/reset\n"));
    // a kill now leaves the lines and no summary at all, rather than an empty one
    EXPECT_EQ(test::read_file(report.path()), "IP: 10.0.0.1, run reboot/reset\n");
    EXPECT_FALSE(fs::exists(report.summary_path()));
    ASSERT_TRUE(report.finish("{\"event\":\"summary\"}\n"));
    EXPECT_EQ(test::read_file(report.summary_path()), "{\"event\":\"summary\"}\n");
    // finish gives back whatever room reserve kept. The report ends at 31 bytes, exactly its one
    // line: "IP: " and an eight-character address, a comma, " run reboot/reset" and a line feed.
    EXPECT_EQ(fs::file_size(report.path()), 31u) << "the room kept is given back";
    // Every entry left in the directory must start with "FWUpload_". So any scratch file used for
    // the room or for the summary is gone once finish returns.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().rfind("FWUpload_", 0), 0u) << "no temporary file stays: " << entry.path();
  }
  {
    // a summary name taken by someone else: the report takes the next name, whose summary is free
    test::TempDir other;
    ReportFile first(other.path());
    // The name first would write its summary to is filled by a foreign file before second is made.
    const fs::path taken = first.summary_path();
    std::ofstream(taken) << "theirs";
    // discard drops first's report so second chooses its own names. The foreign summary must still
    // read "theirs" afterwards.
    first.discard();
    ReportFile second(other.path());
    EXPECT_NE(second.summary_path(), taken);
    EXPECT_EQ(test::read_file(taken), "theirs");
  }
}

}  // namespace
}  // namespace brenvik::update
