/*
 * Tests where the program keeps its private files on a POSIX system and which files and folders it
 * refuses. It covers settings paths without HOME, 0700 program and lock folders owned by the
 * effective user, and lock folders, lock files or symlinks planted by another user being passed
 * over. It also covers settings trusted or refused by owner and mode bits, core dumps being
 * switched off, and the search for the documents folder. ScopedEnvironment sets variables for one
 * scope and restores them in reverse order of declaration. Several tests chown to kOtherUser,
 * which POSIX allows only to a process privileged to change ownership.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/paths.h"
#include "app/private_files.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "support/lab.h"

namespace brenvik::app {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Sets or unsets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  // The old value is copied before any change, because setenv or unsetenv may invalidate the
  // pointer getenv returned. A nullopt value unsets the variable.
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Puts back the value seen at construction, or unsets it. Two objects on one name, as with
  // XDG_DOCUMENTS_DIR at the end, therefore unwind correctly.
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller passes a literal.
  const char* name_;
  std::optional<std::string> old_;
};

// lstat reads a symlink's own mode rather than its target's. Masking with 07777 keeps the
// permission, setuid, setgid and sticky bits, so 0700 compares exactly. On failure the EXPECT
// fails and the zeroed mode 0 is returned.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(PrivateFiles, WithoutHomeTheFilesStayInTheUsersHomeNotTheSharedTemporaryFolder) {
  ScopedEnvironment home("HOME", std::nullopt);
  ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
  ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
  // HOME is unset here, so this path cannot come from the environment; it must still be found.
  const auto from_passwords = home_directory();
  ASSERT_FALSE(from_passwords.empty());
  const auto temporary = std::filesystem::temp_directory_path().string();
  // rfind with position 0 is 0 only when the temporary folder is a prefix, so this checks that the
  // settings do not live under it.
  EXPECT_NE(settings_path({}).string().rfind(temporary, 0), 0u) << settings_path({});
  EXPECT_EQ(settings_path({}), from_passwords / ".config/brenvik/brenvik.conf");
  EXPECT_EQ(tftp_settings_path({}), from_passwords / ".config/brenvik/brenvik.ini");
}

TEST(PrivateFiles, ProgramFolderAndLockFolderAreOursAlone) {
  test::TempDir dir;
  // XDG_DATA_HOME points at a fresh folder, so program_directory must create its folder there with
  // mode 0700.
  ScopedEnvironment data("XDG_DATA_HOME", dir.path().string());
  const auto program = program_directory({});
  EXPECT_EQ(mode_of(program), 0700u);

  ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
  const auto lock_folder = runtime_directory();
  // Without XDG_RUNTIME_DIR the lock folder must not be the shared temporary folder itself.
  EXPECT_NE(lock_folder, std::filesystem::temp_directory_path());
  EXPECT_EQ(mode_of(lock_folder), 0700u);
  struct stat status {};
  ASSERT_EQ(::stat(lock_folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
}

// Without XDG_RUNTIME_DIR the lock goes into brenvik-<uid> of the temporary folder, but only into
// one we made: a folder of that name planted by another user is passed over for a mkdtemp one.
TEST(PrivateFiles, APlantedLockFolderInTheTemporaryFolderIsNotUsed) {
  test::TempDir dir;
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
  // The planted folder is tried open (0777) and private-looking (0700); its owner alone must be
  // enough to refuse it.
  for (const mode_t mode : {0777, 0700}) {
    SCOPED_TRACE(mode);
    const auto temporary = dir.path() / std::to_string(mode);
    std::filesystem::create_directories(temporary);
    // temp_directory_path reads TMPDIR on POSIX, so each pass starts in its own empty folder.
    ScopedEnvironment tmpdir("TMPDIR", temporary.string());
    const auto fixed = temporary / ("brenvik-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(fixed.c_str(), mode), 0);
    ASSERT_EQ(::chown(fixed.c_str(), kOtherUser, kOtherUser), 0);
    const auto lock_folder = runtime_directory();
    ASSERT_FALSE(lock_folder.empty());
    EXPECT_NE(lock_folder, fixed);
    // The replacement is made beside the planted folder, in the same temporary folder.
    EXPECT_EQ(lock_folder.parent_path(), temporary);
    EXPECT_EQ(mode_of(lock_folder), 0700u);
    struct stat status {};
    ASSERT_EQ(::stat(lock_folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(runtime_directory(), lock_folder);  // one folder for the whole run
    // the guard's lock file lands in our folder, nothing in the planted one
    SingleInstanceGuard guard(lock_folder, kSingleInstanceName);
    EXPECT_TRUE(std::filesystem::exists(lock_folder / (std::string(kSingleInstanceName) + ".lock")));
    // The guard wrote nothing into the planted folder.
    EXPECT_TRUE(std::filesystem::is_empty(fixed));
  }
}

TEST(PrivateFiles, AFolderOfAnotherUserIsNotTakenAsPrivate) {
  test::TempDir dir;
  const auto planted = dir.path() / "planted";
  ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
  std::string why;
  // Returns false and puts the reason into why.
  EXPECT_FALSE(private_directory(planted, why));
  EXPECT_NE(why.find("another user"), std::string::npos) << why;
}

TEST(SingleInstance, ALockFileOfAnotherUserIsNotAnotherInstance) {
  test::TempDir dir;
  const auto lock_file = dir.path() / (std::string(kSingleInstanceName) + ".lock");
  std::ofstream(lock_file) << "";
  ASSERT_EQ(::chown(lock_file.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(lock_file.c_str(), 0600), 0);
  // the other user holds it locked for as long as they like
  test::ChildProcess holder({"flock", "--exclusive", lock_file.string(), "sleep", "5"});
  // Gives the child 200 ms to take the lock before the guard looks.
  usleep(200000);
  SingleInstanceGuard guard(dir.path(), kSingleInstanceName);
  EXPECT_FALSE(guard.another_instance_runs());
}

TEST(SingleInstance, ALinkPlantedAsTheLockFileIsNotFollowed) {
  test::TempDir dir;
  const auto target = dir.path() / "victim";
  const auto lock_file = dir.path() / (std::string(kSingleInstanceName) + ".lock");
  // The link points at a path that does not exist; following it would create that file.
  std::filesystem::create_symlink(target, lock_file);
  SingleInstanceGuard guard(dir.path(), kSingleInstanceName);
  EXPECT_FALSE(guard.another_instance_runs());
  EXPECT_FALSE(std::filesystem::exists(target));
}

// One settings file case: folder and file modes are applied after the file is written; values_used
// tells whether the file's user replaces the default admin.
struct SettingsTrustCase {
  const char* name;
  mode_t folder_mode;
  mode_t file_mode;
  bool file_of_another_user;
  bool values_used;
  const char* notice;  // part of the notice, or "" for none
};

class SettingsTrust : public ::testing::TestWithParam<SettingsTrustCase> {};

TEST_P(SettingsTrust, FilesOthersControlAreRefusedAndFilesOthersCanReadAreNamed) {
  const auto& param = GetParam();
  test::TempDir dir;
  const auto folder = dir.path() / "brenvik";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const auto file = folder / "brenvik.conf";
  // Written while the folder is still 0700; the case's modes are set afterwards.
  std::ofstream(file) << "[camera]\nuser = planted\npassword = s3cret\n";
  ASSERT_EQ(::chmod(folder.c_str(), param.folder_mode), 0);
  ASSERT_EQ(::chmod(file.c_str(), param.file_mode), 0);
  if (param.file_of_another_user) ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);

  const auto settings = load_program_settings(file);
  EXPECT_EQ(settings.camera_user, param.values_used ? "planted" : "admin");
  // An empty notice means the case expects no notice at all.
  if (param.notice[0] == '\0') {
    EXPECT_TRUE(settings.notices.empty());
  } else {
    ASSERT_EQ(settings.notices.size(), 1u);
    EXPECT_NE(settings.notices[0].find(param.notice), std::string::npos) << settings.notices[0];
    EXPECT_NE(settings.notices[0].find(file.string()), std::string::npos) << settings.notices[0];
    // The notice names the file but must not repeat the password it holds.
    EXPECT_EQ(settings.notices[0].find("s3cret"), std::string::npos);
  }
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTrust,
    ::testing::Values(SettingsTrustCase{"private", 0700, 0600, false, true, ""},
                      SettingsTrustCase{"readable", 0755, 0644, false, true, "chmod 600"},
                      SettingsTrustCase{"another_users_file", 0700, 0600, true, false, "another user"},
                      SettingsTrustCase{"world_writable_file", 0700, 0666, false, false, "writable by every user"},
                      SettingsTrustCase{"world_writable_folder", 0777, 0600, false, false, "writable by every user"},
                      SettingsTrustCase{"group_writable_file", 0700, 0620, false, false, "writable by its group"},
                      SettingsTrustCase{"group_writable_folder", 0770, 0600, false, false, "writable by its group"},
                      SettingsTrustCase{"group_readable_folder", 0750, 0600, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// PR_GET_DUMPABLE reads 0 afterwards; the test process stays non-dumpable for the rest of its run.
TEST(PrivateFiles, NoCoreDumpsOnceHardened) {
  keep_secrets_out_of_core_dumps();
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
}

// Exports and the Import dialog start in the user's documents folder, never in the TFTP root.
TEST(DocumentsFolder, UserDirsLinesGiveTheFolder) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // $HOME expands only as a whole word, a trailing slash is dropped, escaped quotes are unescaped
  // and the last line wins. A relative path, $HOMEWORK, an unclosed quote, a commented line or a
  // longer key give an empty path.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/op/Documents"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR = \"$HOME/Dokumente/\"", "/home/op/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/op"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/home/op/My \"Files\""},
      {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/second"},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"/unclosed\n", ""},
      {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", ""},
      {"XDG_DOCUMENTS_DIRS=\"/other\"\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(documents_from_user_dirs(c.text, "/home/op").string(), c.expected);
  }
  // With an empty home a $HOME line gives an empty path.
  EXPECT_EQ(documents_from_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", {}), std::filesystem::path());
}

// XDG_DOCUMENTS_DIR is taken if its folder exists, then user-dirs.dirs under XDG_CONFIG_HOME if
// its folder exists, and HOME otherwise.
TEST(DocumentsFolder, EnvironmentThenUserDirsThenHome) {
  test::TempDir home;
  test::TempDir config;
  std::filesystem::create_directories(home.path() / "Papers");
  std::filesystem::create_directories(home.path() / "Set");
  ScopedEnvironment home_variable("HOME", home.path().string());
  ScopedEnvironment config_variable("XDG_CONFIG_HOME", config.path().string());
  {
    ScopedEnvironment documents("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(documents_directory(), home.path());  // no user-dirs file
    // Each ofstream truncates the file, so only its latest line counts.
    std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n";
    EXPECT_EQ(documents_directory(), home.path());  // a folder that is not there
    std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(documents_directory(), home.path() / "Papers");
  }
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", (home.path() / "Set").string());
  EXPECT_EQ(documents_directory(), home.path() / "Set");
  ScopedEnvironment missing("XDG_DOCUMENTS_DIR", (home.path() / "Gone").string());
  // The variable names a missing folder, so the user-dirs entry written above, Papers, is used.
  EXPECT_EQ(documents_directory(), home.path() / "Papers");
}

}  // namespace
}  // namespace brenvik::app
