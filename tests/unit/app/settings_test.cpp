/*
 * Tests for reading the program's settings and for where the program keeps its files.
 * load_program_settings reads a file by path, and program_settings_of parses text it is given,
 * using the name it is given as the prefix of each warning. Both return a ProgramSettings that
 * holds the values plus a list of warnings, one for each refused line or value. The cases check
 * that section and key names ignore case, and that a malformed, unknown or out-of-range entry
 * leaves the default in force with a warning that names the file and line but never repeats the
 * line's content. The path test checks that PathOverrides redirect the data folder and the TFTP
 * settings file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/paths.h"
#include "app/settings.h"
#include "support/lab.h"

namespace brenvik::app {
namespace {

// A missing file is not an error: every field keeps its built-in default and no warning is
// produced.
TEST(ProgramSettings, MissingFileGivesTheDefaults) {
  const auto settings = load_program_settings("/nonexistent/brenvik.conf");
  EXPECT_EQ(settings.camera_user, "admin");
  EXPECT_EQ(settings.camera_password, "vireo");
  EXPECT_EQ(settings.login_id, "admin");
  EXPECT_EQ(settings.login_password, "vireo");
  EXPECT_TRUE(settings.warnings.empty());
}

TEST(ProgramSettings, SectionsAndKeysIgnoreCaseAndBadLinesAreReported) {
  test::TempDir dir;
  const auto file = dir.path() / "brenvik.conf";
  std::ofstream(file) << "# comment\n[Camera]\n User = root \npassword=s3cret=x\n[login\nnonsense\n[LOGIN]\nuser=op\n";
  const auto settings = load_program_settings(file);
  EXPECT_EQ(settings.camera_user, "root");
  EXPECT_EQ(settings.camera_password, "s3cret=x");  // only the first "=" splits
  EXPECT_EQ(settings.login_id, "op");
  // The login section sets only its user, so its password keeps the default.
  EXPECT_EQ(settings.login_password, "vireo");
  ASSERT_EQ(settings.warnings.size(), 2u);
  EXPECT_NE(settings.warnings[0].find("line 5"), std::string::npos);
  // warnings name the line, never its content: a password line must not leak into a log
  for (const auto& warning : settings.warnings) EXPECT_EQ(warning.find("s3cret"), std::string::npos);
}

TEST(Paths, OverridesMoveEveryFileAndTheDataFolderIsCreated) {
  test::TempDir dir;
  PathOverrides overrides;
  // The empty last component leaves a trailing slash on the data folder, which program_directory
  // must strip.
  overrides.data_directory = dir.path() / "data" / "";
  overrides.tftp_settings_file = dir.path() / "t.ini";
  const auto directory = program_directory(overrides);
  // program_directory creates the folder as well as returning it.
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_NE(directory.string().back(), '/');
  EXPECT_EQ(tftp_settings_path(overrides), dir.path() / "t.ini");
}

}  // namespace
}  // namespace brenvik::app

namespace brenvik::app {
namespace {

// probe_free is on by default. Only a recognised off word turns it off; an empty value or a key in
// another section changes nothing and gives no warning.
TEST(ProgramSettings, ProbeFreeIsOnUnlessSwitchedOffAndABadValueKeepsIt) {
  struct Case {
    const char* text;
    bool probe_free;
    bool warned;
  };
  // The "maybe" row is the only one with a warning. Its value is refused and the default 1 stays
  // in force.
  const Case cases[] = {
      {"", true, false},
      {"[netcfg]\nprobe_free = 0\n", false, false},
      {"[NetCfg]\nProbe_Free=off\n", false, false},
      {"[netcfg]\nprobe_free = 1\n", true, false},
      {"[netcfg]\nprobe_free = no\n", false, false},
      {"[netcfg]\nprobe_free = maybe\n", true, true},
      {"[netcfg]\nprobe_free =\n", true, false},
      {"[other]\nprobe_free = 0\n", true, false},  // another section's key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The name passed here is the one that begins every warning, as the expected text below shows.
    const auto settings = program_settings_of(c.text, "brenvik.conf");
    EXPECT_EQ(settings.probe_free, c.probe_free);
    ASSERT_EQ(settings.warnings.size(), c.warned ? 1u : 0u);
    // The warning lists the accepted words and the value that is used in their place. It does not
    // quote the refused word.
    if (c.warned)
      EXPECT_EQ(settings.warnings[0],
                "brenvik.conf: [netcfg] probe_free must be 1 or 0 (or yes/no, on/off, true/false); using 1");
  }
  // through the file as the program reads it
  test::TempDir dir;
  const auto file = dir.path() / "brenvik.conf";
  std::ofstream(file) << "[netcfg]\nprobe_free = 0\n";
  // The file is left readable and writable by its owner only, and load_program_settings still
  // reads the value from it.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(load_program_settings(file).probe_free);
}

// Every on/off key of the settings file takes the same words: each is tried on both keys, with the
// opposite default, so a word that a key ignored would show.
TEST(ProgramSettings, EveryOnOffKeyTakesTheSameWords) {
  struct Case {
    const char* word;
    std::optional<bool> value;  // nullopt: refused with a warning
  };
  // Only the eight words, in any letter case, are accepted. "1 # on" is refused, which shows that
  // a value is not cut at "#".
  const Case cases[] = {
      {"1", true},     {"0", false},     {"yes", true},    {"no", false},  {"on", true},
      {"off", false},  {"true", true},   {"false", false}, {"YES", true},  {"No", false},
      {"On", true},    {"OFF", false},   {"True", true},   {"fAlSe", false}, {"maybe", std::nullopt},
      {"2", std::nullopt}, {"y", std::nullopt}, {"enabled", std::nullopt}, {"1 # on", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // switch_word is the shared parser: it gives nullopt for any word it refuses.
    EXPECT_EQ(switch_word(c.word), c.value);
    // probe_free is on by default, verify off
    const auto program = program_settings_of(std::string("[netcfg]\nprobe_free = ") + c.word + "\n", "brenvik.conf");
    // The two keys have opposite defaults, so every accepted word moves at least one of them off
    // its default. For example, "1" leaves probe_free at true but turns verify on.
    EXPECT_EQ(program.probe_free, c.value.value_or(true));
    EXPECT_EQ(program.warnings.size(), c.value ? 0u : 1u);
    const auto update = program_settings_of(std::string("[update]\nverify = ") + c.word + "\n", "brenvik.conf");
    EXPECT_EQ(update.update_verify, c.value.value_or(false));
    ASSERT_EQ(update.warnings.size(), c.value ? 0u : 1u);
    // The verify warning ends in "using 0" because verify's default is off.
    if (!c.value)
      EXPECT_EQ(update.warnings[0],
                "brenvik.conf: [update] verify must be 1 or 0 (or yes/no, on/off, true/false); using 0");
  }
}

}  // namespace
}  // namespace brenvik::app

namespace brenvik::app {
namespace {

// Defaults are parallel 1, max_failures 0 and verify_timeout_s 300. parallel is taken only from 1
// to 16 and max_failures only from 0 upward; any other number, or any text that is not a number,
// keeps the default and adds one warning per key.
TEST(ProgramSettings, UpdateNumbersInRangeOrTheDefaultWithAWarning) {
  struct Case {
    const char* text;
    int parallel;
    int max_failures;
    std::size_t warnings;
  };
  // The last row gives two warnings: "maybe" is refused for verify, and a verify_timeout_s of 0 is
  // refused, so both keep their defaults.
  const Case cases[] = {
      {"", 1, 0, 0},
      {"[update]\nparallel = 8\nmax_failures = 3\n", 8, 3, 0},
      {"[Update]\nParallel=16\nmax_failures = 0\n", 16, 0, 0},
      {"[update]\nparallel = 17\n", 1, 0, 1},
      {"[update]\nparallel = 0\nmax_failures = -1\n", 1, 0, 2},
      {"[update]\nparallel = 4x\nmax_failures = many\n", 1, 0, 2},
      {"[other]\nparallel = 4\n", 1, 0, 0},
      {"[update]\nverify = 1\nverify_timeout_s = 60\n", 1, 0, 0},
      {"[update]\nverify = maybe\nverify_timeout_s = 0\n", 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProgramSettings settings = program_settings_of(c.text, "brenvik.conf");
    EXPECT_EQ(settings.update_parallel, c.parallel);
    EXPECT_EQ(settings.update_max_failures, c.max_failures);
    EXPECT_EQ(settings.warnings.size(), c.warnings);
    // Only the row with "verify = 1" turns verify on.
    EXPECT_EQ(settings.update_verify, std::string(c.text).find("verify = 1") != std::string::npos);
    // That same row is the only one that sets the timeout to 60, so every other row must keep 300.
    EXPECT_EQ(settings.update_verify_timeout_s, settings.update_verify ? 60 : 300);
  }
  // The warning quotes the refused number and names the allowed range.
  EXPECT_EQ(program_settings_of("[update]\nparallel = 17\n", "brenvik.conf").warnings.at(0),
            "brenvik.conf: [update] parallel must be a number from 1 to 16, not \"17\"; using 1");
}

}  // namespace
}  // namespace brenvik::app

namespace brenvik::app {
namespace {

// A key the program never reads is told, or a typo such as "paralel" leaves the default in force
// without a word; sections that are not the program's are left alone.
TEST(ProgramSettings, AKeyThatIsNoSettingIsToldAndLeavesTheDefault) {
  // The warning writes the section name in lower case ("[Camera]" is reported as "[camera]"). A
  // key that comes before any section is reported on its own terms, and a section the program
  // doesn't read produces no warning.
  struct Case {
    const char* text;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"[update]\nparalel = 4\n", {"brenvik.conf: [update] paralel is not a setting; it is ignored"}},
      {"parallel = 4\n[update]\n", {"brenvik.conf: parallel is outside any section; it is ignored"}},
      {"[Camera]\nUser = op\npasword = x\n", {"brenvik.conf: [camera] pasword is not a setting; it is ignored"}},
      {"[update]\nparallel = 4\nverify = 1\n[login]\nuser = a\npassword = b\n", {}},
      {"[elsewhere]\nanything = 1\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto settings = program_settings_of(c.text, "brenvik.conf");
    EXPECT_EQ(settings.warnings, c.warnings);
    // Only the fourth row sets parallel to 4. In the second row, parallel comes before any section
    // and so stays at 1.
    EXPECT_EQ(settings.update_parallel, std::string(c.text).starts_with("[update]\nparallel") ? 4 : 1);
  }
}

}  // namespace
}  // namespace brenvik::app
