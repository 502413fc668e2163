// The simulated cameras' configuration service on port 21 and the 554 listener, seen from the PC
// namespace with raw sockets, against the program's own TFTP server run in the test, which holds
// the archives open to the camera these tests talk to as a configuration session would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "camsim/config_archive.h"
#include "support/lab.h"
#include "support/simulator_events.h"
#include "unit/tftp/tftp_client.h"

namespace brenvik::test {
namespace {

// The simulator gets this same port through --tftp-port in start, so the cameras' transfers reach
// the TFTP server that the fixture runs.
const char* kTftpPort = "6969";
// SetUp opens archive access only for this address, so only transfers from this camera get past
// the archive rule; the export/import test talks to it.
const char* kSessionCamera = "10.77.1.10";

// One TCP connection to a camera port.
class Peer {
 public:
  // Connects in the constructor, and connected() reports whether connect returned 0, which is how
  // the port test tells an open port from a refused one.
  Peer(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The ten-second receive timeout makes receive() return empty instead of blocking forever when
    // a camera neither answers nor closes.
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a send to a camera that has already closed from raising SIGPIPE, which
  // would end the whole test process.
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One receive as the program does it: empty when the camera closed.
  std::string receive() {
    // A single recv of at most 128 bytes, so each answer the tests compare has to arrive in one
    // piece.
    char buffer[128];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero (an orderly close) and -1 (an error or the 10 s timeout) both give an empty string.
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Standard Base64 with '=' padding, used to build login lines; each 3-byte group gives 4 digits,
// e.g. "op:pw" gives "b3A6" for "op:" and "cHc=" for "pw", where the missing third byte becomes
// '='.
std::string base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // Bytes past the end count as 0 so the digit arithmetic works on a short last group; the
    // checks below decide whether those digits are written or replaced by '='.
    const unsigned char a = text[i], b = i + 1 < text.size() ? text[i + 1] : 0, c = i + 2 < text.size() ? text[i + 2] : 0;
    out += digits[a >> 2];
    out += digits[((a & 3) << 4) | (b >> 4)];
    out += i + 1 < text.size() ? digits[((b & 15) << 2) | (c >> 6)] : '=';
    out += i + 2 < text.size() ? digits[c & 63] : '=';
  }
  return out;
}

// Each test gets a TFTP server on the PC address, session access for one camera, and a temp dir
// for the camera file and the simulator's store.
class CamsimConfigLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab_ = *environment;
    server_ = std::make_unique<tftp::test::ServerRun>(tftp::ServerSettings{}, false);
    server_->listen_on(*net::parse_ipv4(lab_.pc_address), static_cast<std::uint16_t>(std::stoi(kTftpPort)));
    // Access is opened before the rule is installed and before the server starts, so the camera's
    // first transfer already finds its session open.
    access_.open_for(*net::parse_ipv4(kSessionCamera));
    // Transfers are served from the server's own root, where the tests also drop tmp_import_gz and
    // read tmp_export_gz.
    server_->server().set_archive_rule(tftp::ArchiveRule{root(), &access_});
    ASSERT_TRUE(server_->start()) << server_->log();
  }
  void TearDown() override {
    // server_ is null when SetUp's assertion failed before creating it.
    if (server_) server_->stop();
  }

  std::filesystem::path root() const { return server_->root(); }
  std::filesystem::path store() const { return dir_.path() / "store"; }

  // Rewrites cameras.json on each call and puts the store inside the temp dir; extra flags go
  // after the fixed ones. EXPECT, not ASSERT, so a simulator that is not ready is still returned
  // and the test fails later on its own checks.
  std::unique_ptr<CameraSimulator> start(const std::string& cameras_json, std::vector<std::string> more = {}) {
    const auto path = dir_.path() / "cameras.json";
    std::ofstream(path) << cameras_json;
    std::vector<std::string> arguments = {"--cameras", path.string(), "--store", store().string(), "--tftp-port",
                                          kTftpPort};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto simulator = std::make_unique<CameraSimulator>(lab_, arguments);
    EXPECT_TRUE(simulator->ready());
    return simulator;
  }

  static std::vector<nlohmann::json> events(const CameraSimulator& simulator, const std::string& event) {
    return simulator_events(simulator, event);
  }

  LabEnvironment lab_;
  TempDir dir_;
  app::ArchiveAccess access_;
  std::unique_ptr<tftp::test::ServerRun> server_;
};

// OUTCONF first pulls the camera's settings out as an archive; then an archive placed on the
// server is imported and exported again, and it must come back byte for byte and also land in the
// camera's store.
TEST_F(CamsimConfigLab, ExportThenImportThenExportGivesTheImportedBytes) {
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "host_name": "gate-east", "login_id": "op", "login_password": "pw"}]})");
  {
    Peer peer("10.77.1.10", 21);
    ASSERT_TRUE(peer.connected());
    // The login line is the Base64 of id:password, taken from the camera's login_id and
    // login_password.
    peer.send(base64("op:pw"));
    EXPECT_EQ(peer.receive(), "LOGIN OK");
    // Each command is the word followed by a single NUL byte.
    peer.send(std::string("OUTCONF") + '\0');
    EXPECT_EQ(peer.receive(), "OK");
  }
  // a real gzip of a tar that holds the camera's settings (the server may still be closing the file)
  std::optional<std::string> exported;
  // Up to 50 tries 20 ms apart, about a second; gunzip gives nothing until the file holds a
  // complete gzip stream.
  for (int i = 0; i < 50 && !(exported = camsim::gunzip(read_file(root() / "tmp_export_gz"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(exported);
  // A tar member's name starts its header, so the first 11 bytes are the settings file's name.
  EXPECT_EQ(exported->substr(0, 11), "camera.conf");
  EXPECT_NE(exported->find("ip=10.77.1.10\n"), std::string::npos);
  EXPECT_NE(exported->find("host_name=gate-east\n"), std::string::npos);

  // A valid gzip of a one-file tar with bytes appended after it, so the round trip has to carry
  // bytes that belong to no gzip stream.
  std::string archive = camsim::gzip(camsim::tar_one("camera.conf", "from elsewhere\n"));
  // The appended values cycle through every byte value, NUL included.
  for (int i = 0; i < 3000; ++i) archive += static_cast<char>(i);  // several blocks, a short last one
  std::ofstream(root() / "tmp_import_gz", std::ios::binary) << archive;
  // With the first export removed, the poll below can only succeed on the file that the second
  // OUTCONF writes.
  std::filesystem::remove(root() / "tmp_export_gz");
  // a new session: the server takes one delivery of the export archive per session
  access_.open_for(*net::parse_ipv4(kSessionCamera));
  {
    Peer peer("10.77.1.10", 21);
    peer.send(base64("op:pw"));
    EXPECT_EQ(peer.receive(), "LOGIN OK");
    // both commands in one session, import first, as the program does it
    peer.send(std::string("INCONF") + '\0');
    EXPECT_EQ(peer.receive(), "OK");
    peer.send(std::string("OUTCONF") + '\0');
    EXPECT_EQ(peer.receive(), "OK");
  }
  // The store keeps the imported archive, exactly as sent, under the camera's MAC in dashed form.
  EXPECT_TRUE(read_file(store() / "02a1b2-c3d4e5" / "configuration.gz") == archive);
  // Polls again, this time until the re-export equals the imported archive.
  for (int i = 0; i < 50 && read_file(root() / "tmp_export_gz") != archive; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(read_file(root() / "tmp_export_gz") == archive);
  // Exactly one config_import event, because the first session sent no INCONF.
  const auto imports = events(*simulator, "config_import");
  ASSERT_EQ(imports.size(), 1u);
  // The byte count includes the appended tail.
  EXPECT_EQ(imports[0]["bytes"], archive.size());
  EXPECT_EQ(imports[0]["ok"], true);
  // the login never reaches the log
  EXPECT_EQ(simulator->log_text().find(base64("op:pw")), std::string::npos);
}

// Each case opens a fresh connection and logs in; INCONF is sent only when the case gives a
// command answer.
TEST_F(CamsimConfigLab, LoginAndAnswerFaults) {
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e1"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e2", "config_fault": "refuse_login"},
    {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:e3", "config_fault": "login_alone"},
    {"ip": "10.77.1.13", "mac": "02:a1:b2:c3:d4:e4", "config_fault": "close_at_login"},
    {"ip": "10.77.1.14", "mac": "02:a1:b2:c3:d4:e5", "config_fault": "close_at_command"},
    {"ip": "10.77.1.15", "mac": "02:a1:b2:c3:d4:e6", "config_fault": "no_ok"}]})");
  // A one-byte import file, so that the fault-free camera, the only one with session access, has
  // something to fetch and can answer OK.
  std::ofstream(root() / "tmp_import_gz") << "x";
  struct Case {
    const char* address;
    std::string login;
    const char* login_answer;
    const char* command_answer;  // after INCONF, when logged in
  };
  // Cameras without login fields accept admin:vireo here; the plain-text try fails because the
  // camera expects Base64. An empty expected answer means the camera closed the connection, and
  // nullptr means INCONF is not sent.
  const Case cases[] = {{"10.77.1.10", base64("admin:vireo"), "LOGIN OK", "OK"},
                        {"10.77.1.10", base64("admin:wrong"), "LOGIN FAIL", nullptr},
                        {"10.77.1.10", "admin:vireo", "LOGIN FAIL", nullptr},  // not Base64
                        {"10.77.1.11", base64("admin:vireo"), "LOGIN FAIL", nullptr},
                        {"10.77.1.12", base64("admin:vireo"), "LOGIN", nullptr},
                        {"10.77.1.13", base64("admin:vireo"), "", nullptr},
                        {"10.77.1.14", base64("admin:vireo"), "LOGIN OK", ""},
                        {"10.77.1.15", base64("admin:vireo"), "LOGIN OK", "FAIL"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.address) + " " + test.login);
    Peer peer(test.address, 21);
    ASSERT_TRUE(peer.connected());
    peer.send(test.login);
    EXPECT_EQ(peer.receive(), test.login_answer);
    if (!test.command_answer) continue;
    peer.send(std::string("INCONF") + '\0');
    EXPECT_EQ(peer.receive(), test.command_answer);
  }
}

// Short TFTP timing (100 ms, 2 retries) makes the camera give up quickly once the server is gone.
TEST_F(CamsimConfigLab, TransferFailureAnswersFail) {
  auto simulator = start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e1"}]})",
                         {"--tftp-retransmit-ms", "100", "--tftp-retries", "2"});
  Peer peer("10.77.1.10", 21);
  peer.send(base64("admin:vireo"));
  EXPECT_EQ(peer.receive(), "LOGIN OK");
  peer.send(std::string("INCONF") + '\0');  // no tmp_import_gz on the server
  EXPECT_EQ(peer.receive(), "FAIL");
  // With the server stopped, OUTCONF's requests go unanswered, so the FAIL comes from the camera's
  // own give-up path.
  server_->stop();
  peer.send(std::string("OUTCONF") + '\0');  // no server at all: retransmissions, then the give-up
  EXPECT_EQ(peer.receive(), "FAIL");
  // Only the OUTCONF attempt is logged as config_export; its record names the timeout and counts
  // two retransmissions, matching --tftp-retries.
  const auto exports = events(*simulator, "config_export");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["error"], "timed out");
  EXPECT_EQ(exports[0]["retransmissions"], 2);
}

TEST_F(CamsimConfigLab, ClosedPortsRefuseAnd554AcceptsAndCloses) {
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e1"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e2", "closed_ports": [21, 80, 554]},
    {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:e3", "closed_ports": [554]}]})");
  const std::tuple<const char*, int, bool> cases[] = {
      {"10.77.1.10", 21, true},  {"10.77.1.10", 80, true},  {"10.77.1.10", 554, true},
      {"10.77.1.11", 21, false}, {"10.77.1.11", 80, false}, {"10.77.1.11", 554, false},
      {"10.77.1.12", 21, true},  {"10.77.1.12", 554, false}};
  for (const auto& [address, port, open] : cases) {
    SCOPED_TRACE(std::string(address) + ":" + std::to_string(port));
    Peer peer(address, port);
    EXPECT_EQ(peer.connected(), open);
    if (open && port == 554) EXPECT_EQ(peer.receive(), "");  // closed by the camera
  }
  EXPECT_EQ(events(*simulator, "stream_connection").size(), 1u);
}

}  // namespace
}  // namespace brenvik::test
