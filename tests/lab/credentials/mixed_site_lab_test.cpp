// A mixed site through brenvik-cli with a real Secret Service: four simulated cameras, two on the
// site default and two with passwords of their own, imported from a CSV into gnome-keyring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/keyring_session.h"
#include "support/lab.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// the two cameras' own passwords: no output, file or argument may show them in the clear
const char* kOwnPasswords[] = {"Own-Http-42", "Own-Login-42", "Own-Http-43", "Own-Login-43"};

// Simulator cameras: .40 and .41 carry no credentials of their own, .42 sets user, password, login
// id and login password, and .43 sets only the two passwords.
const char* kCameras = R"({"cameras": [
  {"ip": "10.77.1.40", "mac": "02:a1:b2:c3:d4:40"},
  {"ip": "10.77.1.41", "mac": "02:a1:b2:c3:d4:41"},
  {"ip": "10.77.1.42", "mac": "02:a1:b2:c3:d4:42", "http_user": "installer", "http_password": "Own-Http-42",
   "login_id": "op42", "login_password": "Own-Login-42"},
  {"ip": "10.77.1.43", "mac": "02:a1:b2:c3:d4:43", "http_password": "Own-Http-43", "login_password": "Own-Login-43"}]})";

// Import data for .42 and .43 only, with the MAC written once with dashes and once with no
// separators. The empty user and login id fields of .43 match its simulator entry.
const char* kSiteCsv =
    "mac,user,password,login_id,login_password\n"
    "02-a1-b2-c3-d4-42,installer,Own-Http-42,op42,Own-Login-42\n"
    "02a1b2c3d443,,Own-Http-43,,Own-Login-43\n";

const std::vector<std::string> kAddresses = {"10.77.1.40", "10.77.1.41", "10.77.1.42", "10.77.1.43"};

class MixedSiteLab : public ::testing::Test {
 protected:
  // Skips without the daemons and requires the lab environment. It then builds everything the runs
  // read: data and out folders, the keyring session (polled until credentials list succeeds), a
  // TFTP ini naming the PC's address on port 69, a 4000-byte firmware file and both fixture files.
  // The simulator starts last, pointed at the cameras file, a store folder, TFTP port 69 and 300
  // ms restarts.
  void SetUp() override {
    if (!test::KeyringSession::available())
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon missing (scripts/setup installs them)";
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "out");
    session = std::make_unique<test::KeyringSession>(dir.path() / "home");
    ASSERT_EQ(session->error(), "");
    ASSERT_TRUE(session->wait_until([this] { return cli({"credentials", "list"}).status == 0; }))
        << "the keyring never answered: " << cli({"credentials", "list"}).err;
    std::ofstream(dir.path() / "t.ini") << "[LISTEN-ON]\n" << lab.pc_address << ":69\n";
    std::ofstream(dir.path() / "fw.bin") << std::string(4000, 'f');
    const fs::path fixtures = dir.path() / "fixtures";
    fs::create_directories(fixtures);
    std::ofstream(fixtures / "cameras.json") << kCameras;
    std::ofstream(fixtures / "site.csv") << kSiteCsv;
    simulator = std::make_unique<test::CameraSimulator>(
        lab, std::vector<std::string>{"--cameras", (fixtures / "cameras.json").string(), "--store",
                                      (dir.path() / "store").string(), "--tftp-port", "69", "--restart-ms", "300"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }

  // Every run gets the data folder and the TFTP ini, runs in out with 180000 as its limit, and is
  // recorded. Its whole argv joins arguments_seen and its stdout and stderr join outputs, so a
  // test can check at the end everything passed or printed by all of its runs.
  test::ProgramRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "--tftp-ini",
                                     (dir.path() / "t.ini").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    arguments_seen.insert(arguments_seen.end(), argv.begin(), argv.end());
    auto run = test::run_program(argv, dir.path() / "out", 180000);
    outputs += run.out + run.err;
    return run;
  }

  // Flashes fw.bin to all four cameras in one run: reboot, four in parallel, no pass pause and no
  // flash wait. It emits JSON lines on stdout for summary_of to read.
  test::ProgramRun update() {
    std::vector<std::string> arguments = {"update", "--bin", (dir.path() / "fw.bin").string(), "--reboot", "--parallel",
                                          "4", "--pass-pause-ms", "0", "--flash-wait-s", "0", "--json"};
    for (const auto& address : kAddresses) {
      arguments.push_back("--camera");
      arguments.push_back(address);
    }
    return cli(arguments);
  }

  // The summary line of an update's --json output.
  static json summary_of(const std::string& out) {
    // Splits the output on newlines and parses each line without throwing, keeping the last object
    // whose event is summary. Lines that are not JSON are discarded, and if no summary appears the
    // result stays null. A final line without a newline is still read through the npos branch.
    json summary;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const auto parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed.value("event", "") == "summary") summary = parsed;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return summary;
  }

  static std::map<std::string, std::string> texts_of(const json& summary) {
    std::map<std::string, std::string> texts;
    for (const auto& camera : summary["cameras"]) texts[camera["camera"]] = camera["text"];
    return texts;
  }

  // Without a session bus, as on a console or a service account.
  test::ProgramRun without_session_bus(std::vector<std::string> arguments) {
    // Both variables are saved first and restored after the run, so later runs in the same test
    // reach the keyring again. XDG_RUNTIME_DIR is pointed at an empty no-bus folder so that no bus
    // socket is found there either. Empty arguments mean the standard update run.
    const std::string address = session->bus_address();
    const std::string runtime = ::getenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(dir.path() / "no-bus");
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "no-bus").c_str(), 1);
    auto run = arguments.empty() ? update() : cli(arguments);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return run;
  }

  void expect_no_password(const std::string& text, const std::string& where) {
    for (const char* password : kOwnPasswords)
      EXPECT_EQ(text.find(password), std::string::npos) << where << " shows " << password;
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  std::unique_ptr<test::KeyringSession> session;
  std::unique_ptr<test::CameraSimulator> simulator;
  // Accumulated over every cli run of a test and never cleared.
  std::vector<std::string> arguments_seen;
  std::string outputs;
};

TEST_F(MixedSiteLab, ImportedCredentialsServeEachCameraAndNoPasswordShows) {
  const auto imported = cli({"credentials", "import", (dir.path() / "fixtures" / "site.csv").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const auto list = cli({"credentials", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // Only the two imported cameras are listed, and .43, imported with an empty user, shows the site
  // default user.
  EXPECT_EQ(list.out, "02:A1:B2:C3:D4:42 installer\n02:A1:B2:C3:D4:43 (site default user)\n");

  // one configuration export per camera, each with its own login or the site's
  for (const auto& address : kAddresses) {
    SCOPED_TRACE(address);
    // Each export writes its own archive into out and must succeed both for cameras on the site
    // default and for those with their own login.
    const fs::path archive = dir.path() / "out" / (address + ".tar.gz");
    const auto exported = cli({"export", "--camera", address, "--to", archive.string()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(fs::exists(archive));
  }

  const auto run = update();
  EXPECT_EQ(run.status, 0) << run.err;
  const json summary = summary_of(run.out);
  const std::map<std::string, std::string> done = {
      {"10.77.1.40", "done"}, {"10.77.1.41", "done"}, {"10.77.1.42", "done"}, {"10.77.1.43", "done"}};
  EXPECT_EQ(texts_of(summary), done) << run.out;
  ASSERT_TRUE(summary.contains("report")) << run.out;
  ASSERT_TRUE(summary.contains("journal")) << run.out;
  const std::string report = test::read_file(summary["report"].get<std::string>());
  // With the keyring reachable the report never mentions Unauthorized, so .42 and .43 were served
  // their own credentials.
  EXPECT_EQ(report.find("Unauthorized"), std::string::npos) << report;

  // the same run without the keyring: the site default for all, and the two refuse it
  const auto refused = without_session_bus({});
  // Without a bus every camera gets the site default, so .42 and .43 are refused and the run exits
  // 1, while .40 must not be refused.
  EXPECT_EQ(refused.status, 1) << refused.err;
  const auto texts = texts_of(summary_of(refused.out));
  EXPECT_EQ(texts.at("10.77.1.42"), "Unauthorized, might be wrong user/password") << refused.out;
  EXPECT_EQ(texts.at("10.77.1.43"), "Unauthorized, might be wrong user/password") << refused.out;
  EXPECT_NE(texts.at("10.77.1.40"), "Unauthorized, might be wrong user/password") << refused.out;
  const std::string notice =
      "Per-camera credentials are unavailable (no session bus (DBUS_SESSION_BUS_ADDRESS is not set)); the site "
      "default is used.\n";
  // Found at position 0 and not found again from position 1: the notice comes first on stderr and
  // appears only once.
  EXPECT_EQ(refused.err.find(notice), 0u) << refused.err;
  EXPECT_EQ(refused.err.find(notice, 1), std::string::npos) << "said once: " << refused.err;

  // no password in what was printed, in any file the runs wrote (log, reports, journals, the
  // keyring's own files), nor in any argument given to a program of the run
  expect_no_password(outputs, "the output");
  // Scans every file the runs left under the temporary directory except the fixture files, the
  // exported archives and anything under the simulator's store folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const fs::path path = entry.path();
    // the fixtures hold them by design; the archives are the cameras' own configuration
    if (path.parent_path() == dir.path() / "fixtures" || path.string().find(".tar.gz") != std::string::npos ||
        path.string().rfind((dir.path() / "store").string(), 0) == 0)
      continue;
    expect_no_password(test::read_file(path), path.string());
  }
  // The FWUpload_ files are read from the folder that the summary's report path names, wherever
  // that folder is.
  const fs::path report_folder = fs::path(summary["report"].get<std::string>()).parent_path();
  for (const auto& entry : fs::directory_iterator(report_folder))
    if (entry.path().filename().string().rfind("FWUpload_", 0) == 0)
      expect_no_password(test::read_file(entry.path()), entry.path().string());
  expect_no_password(test::read_file(summary["journal"].get<std::string>()), "the journal");
  for (const auto& argument : arguments_seen) expect_no_password(argument, "an argument");
  // The running bus, keyring daemon and simulator must not carry a password in their command
  // lines, which are read from /proc/<pid>/cmdline.
  for (const pid_t pid : {session->bus_pid(), session->keyring_pid(), simulator->process().pid()})
    expect_no_password(test::read_file("/proc/" + std::to_string(pid) + "/cmdline"), "a command line");
}

TEST_F(MixedSiteLab, WithoutASessionBusOneNoticeTheSiteDefaultAndTheUsualExitCodes) {
  const fs::path plain = dir.path() / "out" / "plain.tar.gz";
  // Exporting a camera that uses the site default still works without a bus, and the notice is
  // still printed first and only once.
  const auto served = without_session_bus({"export", "--camera", "10.77.1.40", "--to", plain.string()});
  EXPECT_EQ(served.status, 0) << served.err;
  // first and once; the TFTP server's log follows on stderr
  const std::string notice =
      "Per-camera credentials are unavailable (no session bus (DBUS_SESSION_BUS_ADDRESS is not set)); the site "
      "default is used.\n";
  EXPECT_EQ(served.err.find(notice), 0u) << served.err;
  EXPECT_EQ(served.err.find(notice, 1), std::string::npos) << served.err;
  // A camera with its own password refuses the site default: the run exits 1 with Login fail on
  // stderr.
  const auto refused = without_session_bus(
      {"export", "--camera", "10.77.1.42", "--to", (dir.path() / "out" / "own.tar.gz").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Login fail"), std::string::npos) << refused.err;
  // A partial outcome: .41 reports 0 and .43 reports 4, and the whole run exits 1.
  const auto dhcp = without_session_bus({"dhcp", "off", "--camera", "10.77.1.41", "--camera", "10.77.1.43"});
  EXPECT_EQ(dhcp.status, 1);
  EXPECT_EQ(dhcp.out, "10.77.1.41 0\n10.77.1.43 4\n");
}

TEST_F(MixedSiteLab, DhcpAndFactoryDefaultUseTheStore) {
  const auto imported = cli({"credentials", "import", (dir.path() / "fixtures" / "site.csv").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // With the store filled, both cameras report 0 and the run exits 0, unlike the same dhcp run
  // without a bus.
  const auto dhcp = cli({"dhcp", "off", "--camera", "10.77.1.41", "--camera", "10.77.1.43"});
  EXPECT_EQ(dhcp.status, 0) << dhcp.err;
  EXPECT_EQ(dhcp.out, "10.77.1.41 0\n10.77.1.43 0\n");
  const auto factory = cli({"factory-default", "--camera", "10.77.1.42"});
  EXPECT_EQ(factory.status, 0) << factory.err;
  EXPECT_EQ(factory.out, "10.77.1.42 0\n");
}

}  // namespace
}  // namespace brenvik::cli
