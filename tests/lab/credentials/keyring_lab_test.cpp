// brenvik-cli credentials against a real Secret Service: gnome-keyring-daemon on a private session
// bus, unlocked with a test password, its files under a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>

#include "credentials/keyring/secret_service_store.h"
#include "support/keyring_session.h"
#include "support/lab.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;

// passwords no output and no file may show in the clear
const char* kPasswords[] = {"Set-Pass-1", "Csv-Pass-2", "Csv,Login-3", "Half-Pass-4"};

// Concatenates the text of every regular file anywhere below the folder, so one search over the
// result covers the keyring's files, logs and whatever else the runs wrote.
std::string every_file_text(const fs::path& folder) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) all += test::read_file(entry.path());
  return all;
}

class KeyringLab : public ::testing::Test {
 protected:
  // Skips instead of failing when the daemons are absent. Otherwise it starts the session under a
  // home inside the temporary directory and polls until a credentials list run exits 0, because
  // the Secret Service need not answer as soon as it starts. On timeout the message carries the
  // stderr of one more run.
  void SetUp() override {
    if (!test::KeyringSession::available())
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon missing (scripts/setup installs them)";
    session = std::make_unique<test::KeyringSession>(dir.path() / "home");
    ASSERT_EQ(session->error(), "");
    ASSERT_TRUE(session->wait_until([this] { return cli({"credentials", "list"}).status == 0; }))
        << "the keyring never answered: " << cli({"credentials", "list"}).err;
  }

  // The binary path always comes first in argv. The working directory is the temporary directory
  // and 60000 is passed as run_program's limit.
  test::ProgramRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 60000);
  }

  // Reports each of the four passwords found anywhere in the text, naming both the source and the
  // password in the failure.
  void expect_no_password(const std::string& text, const char* where) {
    for (const char* password : kPasswords) EXPECT_EQ(text.find(password), std::string::npos) << where << ": " << password;
  }

  test::TempDir dir;
  std::unique_ptr<test::KeyringSession> session;
};

TEST_F(KeyringLab, SetImportListForgetRoundTrip) {
  ::setenv("BRENVIK_CAMERA_PASSWORD", kPasswords[0], 1);
  // The password reaches credentials set only through the environment, never as an argument. It is
  // unset right after so that no later run inherits it.
  auto set = cli({"credentials", "set", "--mac", "02-a1-b2-c3-d4-10", "--user", "installer"});
  ::unsetenv("BRENVIK_CAMERA_PASSWORD");
  EXPECT_EQ(set.status, 0) << set.err;
  // The MAC given as 02-a1-b2-c3-d4-10 is echoed as 02:A1:B2:C3:D4:10: separators become colons
  // and letters become upper case.
  EXPECT_EQ(set.out, "Stored the credentials of 02:A1:B2:C3:D4:10\n");

  const fs::path csv = dir.path() / "site.csv";
  // Row .11 has a user and password but empty login fields. Row .12 has an empty user and password
  // and a quoted login password, because it contains a comma that must survive the import intact.
  std::ofstream(csv) << "mac,user,password,login_id,login_password\n"
                     << "02:a1:b2:c3:d4:11,root," << kPasswords[1] << ",,\n"
                     << "02:a1:b2:c3:d4:12,,,op,\"" << kPasswords[2] << "\"\n";
  auto imported = cli({"credentials", "import", csv.string()});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "Imported the credentials of 2 cameras\n");

  const char* listing =
      "02:A1:B2:C3:D4:10 installer\n"
      "02:A1:B2:C3:D4:11 root\n"
      "02:A1:B2:C3:D4:12 (site default user)\n";
  // what a camera command will read back: every field as stored, commas and all
  credentials::SecretServiceStore keyring;
  ASSERT_TRUE(keyring.reachable());
  const auto camera = keyring.find("02:A1:B2:C3:D4:12");
  ASSERT_TRUE(camera) << keyring.last_error();
  EXPECT_EQ(camera->user, "");
  EXPECT_EQ(camera->password, "");
  EXPECT_EQ(camera->login_id, "op");
  EXPECT_EQ(camera->login_password, kPasswords[2]);
  const auto first = keyring.find("02:A1:B2:C3:D4:10");
  ASSERT_TRUE(first) << keyring.last_error();
  EXPECT_EQ(first->user, "installer");
  EXPECT_EQ(first->password, kPasswords[0]);
  // An unknown MAC yields no record while last_error stays empty, so absence is not reported as a
  // failure.
  EXPECT_FALSE(keyring.find("02:A1:B2:C3:D4:99"));
  EXPECT_EQ(keyring.last_error(), "");

  auto list = cli({"credentials", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, listing);

  // a bad line: named by number, and the good line before it not taken either
  const fs::path bad = dir.path() / "bad.csv";
  std::ofstream(bad) << "mac,user,password\n02:a1:b2:c3:d4:13,x," << kPasswords[3] << "\nnot-a-mac,y,z\n";
  auto refused = cli({"credentials", "import", bad.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("line 3: not a MAC address"), std::string::npos) << refused.err;
  EXPECT_EQ(cli({"credentials", "list"}).out, listing);

  auto forget = cli({"credentials", "forget", "--mac", "02:a1:b2:c3:d4:11"});
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_EQ(cli({"credentials", "list"}).out,
            "02:A1:B2:C3:D4:10 installer\n"
            "02:A1:B2:C3:D4:12 (site default user)\n");

  for (const auto& run : {set, imported, list, refused, forget}) {
    expect_no_password(run.out, "stdout");
    expect_no_password(run.err, "stderr");
  }
  // the keyring's files, the log and everything else under the home: no password in the clear
  EXPECT_FALSE(fs::is_empty(dir.path() / "home" / "data" / "keyrings"));
  // The keyring folder was checked non-empty just above, so this scan covers real keyring data
  // rather than an empty tree.
  expect_no_password(every_file_text(dir.path() / "home"), "files");
}

// With DBUS_SESSION_BUS_ADDRESS unset and XDG_RUNTIME_DIR pointing at a folder with no bus socket,
// no bus can be found. The program must exit 1, print nothing on stdout and print exactly the one
// notice naming the cause.
TEST_F(KeyringLab, NoSessionBusOneNoticeAndFailure) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", (dir.path() / "home" / "data").c_str(), 1);  // no bus socket there
  const auto list = cli({"credentials", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err,
            "Per-camera credentials are unavailable (no session bus (DBUS_SESSION_BUS_ADDRESS is not set)); the site "
            "default is used.\n");
}

}  // namespace
}  // namespace brenvik::cli
