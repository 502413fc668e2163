// brenvik-cli end to end in the lab: configuration transfer, port scan and DHCP commands against
// the camera simulator, judged by exit status, output and what the cameras saw.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "camsim/config_archive.h"
#include "support/lab.h"
#include "support/netns.h"
#include "support/simulator_events.h"

namespace brenvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// the port the cameras always use: the program refuses a session while it does not hold it
const char* kTftpPort = "69";

// Three cameras: .10 with a host name to find in its archive and the login op/pw, .11 with its FTP
// port 21 closed, and .12 refusing the configuration login and with HTTP port 80 closed.
const char* kCameras = R"({"cameras": [
  {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:10", "host_name": "gate-east", "login_id": "op", "login_password": "pw"},
  {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:11", "closed_ports": [21]},
  {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:12", "config_fault": "refuse_login", "closed_ports": [80]}]})";

using CliRun = test::ProgramRun;

// Each test gets a fresh temporary folder with data and files folders, a TFTP ini, and a simulator
// serving TFTP on port 69, all ready before any cli run.
class CliLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    fs::create_directories(data());
    fs::create_directories(files());
    // The ini makes the program listen on the PC address at port 69, the same port the simulator's
    // cameras are given.
    std::ofstream(dir.path() / "t.ini") << "[LISTEN-ON]\n" << lab.pc_address << ":" << kTftpPort << "\n";
    // the program's settings: none, so the built-in defaults; the login password from the environment
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("BRENVIK_LOGIN_PASSWORD", "pw", 1);
    std::ofstream(dir.path() / "cameras.json") << kCameras;
    // The simulator starts in SetUp, so every test meets the same three cameras with empty stores.
    simulator = std::make_unique<test::CameraSimulator>(
        lab, std::vector<std::string>{"--cameras", (dir.path() / "cameras.json").string(), "--store", store().string(),
                                      "--tftp-port", kTftpPort});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  // Removing the password means later tests in the same process start without it.
  void TearDown() override { ::unsetenv("BRENVIK_LOGIN_PASSWORD"); }

  fs::path data() const { return dir.path() / "data"; }
  fs::path files() const { return dir.path() / "files"; }
  fs::path store() const { return dir.path() / "store"; }

  // Every run gets the test's data folder and ini ahead of its own arguments, and runs with the
  // temporary folder as its working directory.
  CliRun cli(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", data().string(), "--tftp-ini",
                                     (dir.path() / "t.ini").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv, dir.path(), 120000);
  }

  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }

  test::LabEnvironment lab;
  test::TempDir dir;
  std::unique_ptr<test::CameraSimulator> simulator;
};

TEST_F(CliLab, ExportWritesTheCamerasArchiveAndPrintsItsPath) {
  const fs::path target = files() / "gate.tar.gz";
  const auto run = cli({"export", "--camera", "10.77.1.10", "--to", target.string(), "--login-id", "op"});
  ASSERT_EQ(run.status, 0) << run.err;
  // stdout carries only the target path and a newline.
  EXPECT_EQ(run.out, target.string() + "\n");
  const auto content = camsim::gunzip(read_file(target));
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("host_name=gate-east\n"), std::string::npos);
  // The data folder's tmp_import_gz matches the written target byte for byte.
  EXPECT_TRUE(read_file(data() / "tmp_import_gz") == read_file(target));
  EXPECT_EQ(run.err.find("pw"), std::string::npos);  // the password is never printed
}

TEST_F(CliLab, ExportOverAnExistingFileFailsAndLeavesTheFile) {
  const fs::path target = files() / "taken.tar.gz";
  std::ofstream(target) << "somebody's file";
  const auto run = cli({"export", "--camera", "10.77.1.10", "--to", target.string(), "--login-id", "op"});
  // The run fails with status 1 and empty stdout, and the existing file keeps its content.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(target), "somebody's file");
  // the fetched archive is not lost
  EXPECT_TRUE(camsim::gunzip(read_file(data() / "tmp_export_gz")));
}

TEST_F(CliLab, ImportSendsExactlyTheFile) {
  std::string archive = camsim::gzip(camsim::tar_one("camera.conf", "host_name=elsewhere\n"));
  // These bytes follow the gzip stream, and the stored file must match them too, so the program
  // has to send the file exactly as it is, without unpacking or repacking it.
  for (int i = 0; i < 1500; ++i) archive += static_cast<char>(i * 13);
  const fs::path file = files() / "other.gz";
  std::ofstream(file, std::ios::binary) << archive;
  const auto run = cli({"import", "--camera", "10.77.1.10", "--from", file.string(), "--login-id", "op"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The store keeps the file per camera, under the folder named from the MAC.
  EXPECT_TRUE(read_file(store() / "02a1b2-c3d410" / "configuration.gz") == archive);
}

TEST_F(CliLab, TransferFailuresExitWithOneAndTheReason) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* error;
  };
  const std::string present = (files() / "present.gz").string();
  std::ofstream(present) << "x";
  // The rows are: a refused login on .12, the default login on .10 without --login-id, the closed
  // FTP port on .11, a missing local file, and an address of three parts, which is a usage error
  // with status 2 instead of 1.
  const Case cases[] = {
      {{"import", "--camera", "10.77.1.12", "--from", present}, 1, "Login: Login fail!!"},
      {{"export", "--camera", "10.77.1.10", "--to", (files() / "a.gz").string()}, 1, "Login: Login fail!!"},  // admin:pw
      {{"export", "--camera", "10.77.1.11", "--to", (files() / "b.gz").string()}, 1, "Error: Failed to connect."},
      {{"import", "--camera", "10.77.1.10", "--from", (files() / "absent.gz").string(), "--login-id", "op"}, 1, "Import: "},
      {{"import", "--camera", "10.77.1", "--from", present}, 2, "not an IPv4 address"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.arguments[0] + " " + row.arguments[2]);
    const auto run = cli(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    // Every failure writes only to stderr.
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(files() / "a.gz"));
  EXPECT_FALSE(fs::exists(files() / "b.gz"));
  EXPECT_TRUE(events("config_import").empty());  // neither import reached a transfer
}

// Another program on the PC holds UDP port 69: the camera would deliver its archive to it, or fetch
// that program's archive. Export and import end before the login, and that program gets nothing.
TEST_F(CliLab, WithPort69HeldByAnotherProgramNoTransferStarts) {
  net::Socket holder;
  // The bind runs inside the PC namespace, so it takes port 69 on the PC side, where the program
  // would listen.
  test::run_in_namespace(lab.pc_namespace, [&] {
    holder = net::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in endpoint = net::make_endpoint(in_addr{}, 69);
    ASSERT_EQ(::bind(holder.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint), 0);
  });
  ASSERT_TRUE(holder);
  const fs::path file = files() / "other.gz";
  std::ofstream(file, std::ios::binary) << camsim::gzip(camsim::tar_one("camera.conf", "host_name=elsewhere\n"));
  // Each command is paired with the caption its error message starts with.
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"export", "--camera", "10.77.1.10", "--to", (files() / "gate.tar.gz").string(), "--login-id", "op"}, "Export: "},
      {{"import", "--camera", "10.77.1.10", "--from", file.string(), "--login-id", "op"}, "Import: "},
      {{"copy", "--camera", "10.77.1.10", "--login-id", "op"}, "Copy: "},
  };
  for (const auto& [arguments, caption] : runs) {
    SCOPED_TRACE(arguments[0]);
    const auto run = cli(arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    // The caption must be followed by the address from the ini and port 69, the check the program
    // makes before any camera contact.
    EXPECT_NE(run.err.find(caption + "The TFTP server is not listening on " + lab.pc_address + ":69, "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(files() / "gate.tar.gz"));
  // the camera was never asked: no connection to its port 21, so no login and no transfer
  EXPECT_TRUE(events("config_connection").empty());
  EXPECT_TRUE(events("config_login").empty());
  // A zero timeout only reads the current state: 0 means no datagram is waiting on the holder's
  // socket.
  pollfd ready{holder.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the other program got a datagram";
}

TEST_F(CliLab, PortScanPrintsOneLinePerPort) {
  // Port 21 is closed on .11 while 80 and 554 accept, giving one line per port in that order.
  const auto run = cli({"port-scan", "--camera", "10.77.1.11"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "FTP (21)  Closed!!!\nHTTP (80)  Connect OK\nRTSP (554)  Connect OK\n");
}

TEST_F(CliLab, DhcpReachesTheCamerasInTheGivenOrder) {
  // The cameras are given with .11 first, and both the output and the arrival order of the
  // requests follow that order.
  auto run = cli({"dhcp", "off", "--camera", "10.77.1.11", "--camera", "10.77.1.10"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "10.77.1.11 0\n10.77.1.10 0\n");
  std::vector<std::string> arrived;
  for (const auto& request : events("http_request")) {
    EXPECT_EQ(request["target"], "/cgi-bin/netset.cgi?EDHCP=0");
    // "to" is the address each request reached, which tells the cameras apart.
    arrived.push_back(request["to"]);
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{"10.77.1.11", "10.77.1.10"}));
  const auto dhcp = events("dhcp");
  ASSERT_EQ(dhcp.size(), 2u);
  EXPECT_EQ(dhcp[0]["enabled"], false);

  // a camera whose web server is not there: the others are still served, and the exit says so
  run = cli({"dhcp", "on", "--camera", "10.77.1.12", "--camera", "10.77.1.10"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("10.77.1.10 0\n"), std::string::npos) << run.out;
  // There are three dhcp events in all: the two from the first run and one from .10 now.
  ASSERT_EQ(events("dhcp").size(), 3u);
  EXPECT_EQ(events("dhcp")[2]["enabled"], true);
}

}  // namespace
}  // namespace brenvik::cli
