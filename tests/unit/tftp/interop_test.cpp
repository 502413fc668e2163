// Real TFTP clients (tftp-hpa, atftp, curl) against brenvik-cli tftpd on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/lab.h"
#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

using brenvik::test::ChildProcess;
using brenvik::test::TempDir;

// The whole suite shares one server process, created before its first test and destroyed after its
// last; the tests therefore depend on each other's files and log, and StopsOnSignal ends that
// server for the rest of the suite.
class Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Building the Environment starts the server and waits for its startup line; every test reads
    // it through this one pointer.
    environment_ = new Environment;
  }
  static void TearDownTestSuite() {
    // The Environment's members are destroyed in reverse declaration order, so the ChildProcess
    // goes before the TempDirs that hold its files.
    delete environment_;
    environment_ = nullptr;
  }

  // Everything one server run needs: the folders it serves from and writes to, its port, its log
  // and the process itself.
  struct Environment {
    Environment() {
      port = free_udp_port();
      // The served root is a subfolder, so brenvik.ini stays outside it; a root that holds the
      // settings file is refused (see RootHoldingTheSettingsIsRefusedWithTheReason).
      std::filesystem::create_directory(data.path() / "root");
      write_file(data.path() / "brenvik.ini", "[LISTEN-ON]\n127.0.0.1:" + std::to_string(port) + "\n");
      log_file = data.path() / "server.log";
      // The server's stdout goes to server.log, which the tests search for per-transfer lines, and
      // its stderr goes to server.err.
      server = ChildProcess({BRENVIK_CLI_PATH, "--tftp-ini", (data.path() / "brenvik.ini").string(), "--data-dir",
                             root().string(), "tftpd"},
                            log_file, data.path() / "server.err");
      // Polls up to 200 times at 10 ms, about two seconds, for the startup line; it does not fail
      // here, and the first test asserts on that line instead.
      for (int i = 0; i < 200 && log().find("Accepting requests..") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::path root() const { return data.path() / "root"; }
    // Rereads the whole log file on each call, so every check sees lines written since the last
    // one.
    std::string log() const { return brenvik::test::read_file(log_file); }
    TempDir data;
    TempDir local;  // the clients' side
    std::uint16_t port = 0;
    std::filesystem::path log_file;
    ChildProcess server;
  };

  // Returns true as soon as the text appears anywhere in the log, so callers pass a unique name
  // with ", " after it: "get3, " cannot match inside "get31, ".
  static bool wait_for_log(const std::string& text, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (environment_->log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Stdout and stderr of the client both go to client.out; the result is the exit status, or -1
  // when wait_for_exit yields none within timeout_ms.
  static int run(const std::vector<std::string>& argv, int timeout_ms = 60000) {
    const auto out = environment_->local.path() / "client.out";
    ChildProcess client(argv, out, out);
    const auto status = client.wait_for_exit(timeout_ms);
    return status ? *status : -1;
  }

  static Environment* environment_;
};
Interop::Environment* Interop::environment_ = nullptr;

enum class Direction { Get, Put };

// The name appears in SCOPED_TRACE output, and its "curl" prefix selects the cases that are
// expected to be refused.
struct ClientConfig {
  std::string name;
  // argv for one transfer of remote <-> local
  std::function<std::vector<std::string>(Direction, const std::string& remote, const std::string& local,
                                         const std::string& port)>
      argv;
};

ClientConfig tftp_hpa(const std::string& mode) {
  return {"tftp-hpa " + mode, [mode](Direction direction, const std::string& remote, const std::string& local,
                                     const std::string& port) {
            // "-c" makes tftp-hpa run a single command and exit; get takes remote then local,
            // while put takes local then remote.
            std::vector<std::string> argv = {"tftp", "-m", mode, "127.0.0.1", port, "-c"};
            if (direction == Direction::Get) {
              argv.insert(argv.end(), {"get", remote, local});
            } else {
              argv.insert(argv.end(), {"put", local, remote});
            }
            return argv;
          }};
}

ClientConfig atftp(const std::vector<std::string>& options) {
  std::string name = "atftp";
  // Each option appears in brackets in the name, e.g. "atftp [blksize 1468] [tsize enable]", so
  // failing cases can be told apart.
  for (const auto& option : options) name += " [" + option + "]";
  return {name, [options](Direction direction, const std::string& remote, const std::string& local,
                          const std::string& port) {
            std::vector<std::string> argv = {"atftp", direction == Direction::Get ? "-g" : "-p", "-r", remote, "-l", local};
            // Each option becomes its own "--option" pair, and the host and port go last.
            for (const auto& option : options) argv.insert(argv.end(), {"--option", option});
            argv.insert(argv.end(), {"127.0.0.1", port});
            return argv;
          }};
}

ClientConfig curl(const std::vector<std::string>& flags) {
  std::string name = "curl";
  for (const auto& flag : flags) name += " " + flag;
  return {name, [flags](Direction direction, const std::string& remote, const std::string& local,
                        const std::string& port) {
            // -s with -S silences progress output but keeps error messages; --max-time 60 makes
            // curl give up on its own at the same 60 s that run() waits by default.
            std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "60"};
            argv.insert(argv.end(), flags.begin(), flags.end());
            const std::string url = "tftp://127.0.0.1:" + port + "/" + remote;
            if (direction == Direction::Get) {
              argv.insert(argv.end(), {"-o", local, url});
            } else {
              argv.insert(argv.end(), {"-T", local, url});
            }
            return argv;
          }};
}

// 15 client setups, each run for every entry of kSizes, give 105 get/put pairs, covering block
// size, tsize, timeout and window size alone and combined.
std::vector<ClientConfig> clients() {
  return {tftp_hpa("octet"),
          atftp({}),
          atftp({"blksize 1468"}),
          atftp({"tsize enable"}),
          atftp({"timeout 1"}),
          atftp({"blksize 1468", "tsize enable", "timeout 1"}),
          atftp({"blksize 8192"}),
          atftp({"windowsize 1"}),
          atftp({"windowsize 4"}),
          atftp({"windowsize 16", "blksize 1468", "tsize enable"}),
          atftp({"windowsize 200", "blksize 8192"}),
          curl({}),
          curl({"--tftp-no-options"}),
          curl({"--tftp-blksize", "1468"}),
          curl({"--tftp-blksize", "65464"})};
}

// 511, 512 and 513 surround the default 512-byte block; 512 and 1468 * 20 are exact multiples of a
// block size, so they end with an empty block. 0 is an empty file, and 1u << 20 is 1 MiB.
const std::vector<std::size_t> kSizes = {0, 1, 511, 512, 513, 1468 * 20, 1u << 20};

TEST_F(Interop, EveryClientGetsAndPutsEverySizeByteIdentical) {
  ASSERT_NE(environment_->log().find("Accepting requests.."), std::string::npos) << environment_->log();
  const std::string port = std::to_string(environment_->port);
  // Counts client/size pairs from 1; it makes each file name unique in the shared root and seeds a
  // different pattern per case.
  int case_number = 0;
  std::vector<std::string> refused;
  for (const ClientConfig& client : clients()) {
    for (const std::size_t size : kSizes) {
      ++case_number;
      SCOPED_TRACE(client.name + ", " + std::to_string(size) + " bytes");
      const std::string content = pattern(size, static_cast<unsigned>(case_number));
      const std::string get_name = "get" + std::to_string(case_number);
      const std::string put_name = "put" + std::to_string(case_number);
      write_file(environment_->root() / get_name, content);
      const auto local_get = environment_->local.path() / get_name;
      // curl takes a "tsize" of 0 in an OACK for an error (CURLE_TFTP_ILLEGAL, 71): no empty downloads with options
      const bool curl_refuses = size == 0 && client.name.starts_with("curl") && client.name != "curl --tftp-no-options";
      EXPECT_EQ(run(client.argv(Direction::Get, get_name, local_get.string(), port)), curl_refuses ? 71 : 0);
      if (curl_refuses) {
        // Stores the log prefix of the refused file, full root path plus ", ", so a Timeout line
        // for that file can be matched below.
        refused.push_back(environment_->root().string() + "/" + get_name + ", ");
      } else {
        // The server's log line for the transfer must appear before the downloaded file is
        // compared.
        EXPECT_TRUE(wait_for_log(get_name + ", "));
        EXPECT_TRUE(brenvik::test::read_file(local_get) == content) << "GET differs";
      }

      const auto local_put = environment_->local.path() / put_name;
      write_file(local_put, content);
      // Every client, curl included, must exit 0 on upload, even at size 0; the refusal applies
      // only to downloads.
      EXPECT_EQ(run(client.argv(Direction::Put, put_name, local_put.string(), port)), 0);
      // the last ACK goes out before the file is closed: wait for the server's own word
      EXPECT_TRUE(wait_for_log(put_name + ", ")) << environment_->log();
      EXPECT_TRUE(brenvik::test::read_file(environment_->root() / put_name) == content) << "PUT differs";
    }
  }
  // no transfer timed out, except those curl gave up on without telling the server
  std::istringstream lines(environment_->log());
  // Each log line with "Timeout" must name one of the refused downloads; a time-out of any other
  // transfer fails the test.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Timeout") == std::string::npos) continue;
    const bool expected = std::any_of(refused.begin(), refused.end(),
                                      [&](const std::string& name) { return line.find(name) != std::string::npos; });
    EXPECT_TRUE(expected) << line;
  }
}

TEST_F(Interop, NetasciiMode) {
  const std::string port = std::to_string(environment_->port);
  // The text ends without a newline, so its last line gets no CR LF on the wire and none when
  // stored.
  const std::string text = "line one\nline two\n\nlast line without end";
  write_file(environment_->root() / "text.txt", text);
  const auto local = environment_->local.path() / "text.txt";
  // the file's LF pass unchanged (text mode changes nothing here) and the client keeps bare LF
  EXPECT_EQ(run(tftp_hpa("netascii").argv(Direction::Get, "text.txt", local.string(), port)), 0);
  EXPECT_TRUE(wait_for_log("text.txt, "));
  EXPECT_EQ(brenvik::test::read_file(local), text);
  // a put stores what the client sent: its CR LF line ends
  EXPECT_EQ(run(tftp_hpa("netascii").argv(Direction::Put, "text_up.txt", local.string(), port)), 0);
  EXPECT_TRUE(wait_for_log("text_up.txt, "));
  EXPECT_EQ(brenvik::test::read_file(environment_->root() / "text_up.txt"),
            "line one\r\nline two\r\n\r\nlast line without end");
}

TEST_F(Interop, MoreThan65535BlocksAt512AreServedPastRollover) {
  const std::string port = std::to_string(environment_->port);
  // 65540 full 512-byte blocks plus a 77-byte block make 65541 blocks, so the 16-bit block number
  // wraps past 65535 during the transfer.
  const std::string content = pattern(65540u * 512u + 77u, 99);
  write_file(environment_->root() / "large.bin", content);
  // curl is given blksize 512 explicitly so that both clients use 512-byte blocks and reach the
  // wraparound.
  for (const ClientConfig& client : {tftp_hpa("octet"), curl({"--tftp-blksize", "512"})}) {
    SCOPED_TRACE(client.name);
    const auto local = environment_->local.path() / "large.bin";
    // Removes the previous client's copy so that a stale file cannot pass the comparison.
    std::filesystem::remove(local);
    // Allows 120 s here, double run's default.
    EXPECT_EQ(run(client.argv(Direction::Get, "large.bin", local.string(), port), 120000), 0);
    EXPECT_TRUE(brenvik::test::read_file(local) == content);
  }
  // Checked once after both clients, since wait_for_log matches any occurrence of the line.
  EXPECT_TRUE(wait_for_log("large.bin, 65541 Blocks Served"));
}

TEST_F(Interop, StopsOnSignal) {
  // last: ends the shared server. The wait is generous: its pass wait is a second, and a loaded
  // machine must not turn a slow stop into a failure (how fast is no test's business)
  for (const int signal_number : {SIGTERM}) {
    environment_->server.signal(signal_number);
    // A server still running after 10 s gives no status, and ASSERT_TRUE stops the test.
    const auto status = environment_->server.wait_for_exit(10000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }
}

TEST(InteropCli, SigintStopsAndBusyPortFails) {
  TempDir dir;
  // The data folder is the served root; the settings file sits in a separate TempDir.
  TempDir settings;  // not below the root: the server would refuse to serve its own settings
  const std::uint16_t port = free_udp_port();
  write_file(settings.path() / "t.ini", "[LISTEN-ON]\n127.0.0.1:" + std::to_string(port) + "\n");
  ChildProcess first({BRENVIK_CLI_PATH, "--tftp-ini", (settings.path() / "t.ini").string(), "--data-dir",
                      dir.path().string(), "tftpd"},
                     dir.path() / "first.log");
  // Waits about two seconds at most for the first server's startup line before the second server
  // tries the same port.
  for (int i = 0; i < 200 && brenvik::test::read_file(dir.path() / "first.log").find("Accepting") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // a second server on the same port cannot bind: it says so and fails, without waiting for Enter
  ChildProcess second({BRENVIK_CLI_PATH, "--tftp-ini", (settings.path() / "t.ini").string(), "--data-dir",
                       dir.path().string(), "tftpd"},
                      dir.path() / "second.log", dir.path() / "second.err");
  // Exit status 1 within 3 s shows that the bind failure ends the process on its own.
  EXPECT_EQ(second.wait_for_exit(3000), 1);
  EXPECT_NE(brenvik::test::read_file(dir.path() / "second.log").find("no listening interfaces available, stopping..\n"),
            std::string::npos);
  EXPECT_NE(brenvik::test::read_file(dir.path() / "second.err").find("could not listen"), std::string::npos);
  const auto begin = std::chrono::steady_clock::now();
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_for_exit(1500), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1200));
}

// The standalone server holds no configuration session: the archives of its program directory go
// to nobody, in either direction; other files are served as before.
TEST(InteropCli, ServerWithoutSessionServesNeitherArchive) {
  TempDir dir;
  const std::uint16_t port = free_udp_port();
  write_file(dir.path() / "t.ini", "[LISTEN-ON]\n127.0.0.1:" + std::to_string(port) + "\n");
  const auto root = dir.path() / "root";
  std::filesystem::create_directory(root);
  write_file(root / "tmp_import_gz", "the chosen archive");
  write_file(root / "tmp_export_gz", "a camera's archive");
  write_file(root / "other", "anybody's file");
  ChildProcess server({BRENVIK_CLI_PATH, "--tftp-ini", (dir.path() / "t.ini").string(), "--data-dir", root.string(),
                       "tftpd"},
                      dir.path() / "server.log");
  for (int i = 0; i < 200 && brenvik::test::read_file(dir.path() / "server.log").find("Accepting") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Both directions and four spellings, among them a leading "/" and "./", must each get error
  // code 2 with the same text.
  for (const std::uint16_t opcode : {kRrq, kWrq}) {
    for (const char* name : {"tmp_import_gz", "tmp_export_gz", "/tmp_import_gz", "./tmp_export_gz"}) {
      SCOPED_TRACE(std::string(opcode == kRrq ? "read " : "write ") + name);
      RawClient client(port);
      client.send(request(opcode, name));
      // receive(2000) yields an empty optional when nothing arrives, which ASSERT_TRUE turns into
      // a failure.
      const auto reply = client.receive(2000);
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, error_packet(2, "Invalid Path or No Access"));
    }
  }
  RawClient reader(port);
  reader.send(request(kRrq, "other"));
  // "anybody's file" is 14 bytes, less than one 512-byte block, so block 1 holds the whole file.
  EXPECT_EQ(reader.receive(2000), data(1, "anybody's file"));
  // Both archives keep their original contents, so none of the write requests above changed them.
  EXPECT_EQ(brenvik::test::read_file(root / "tmp_import_gz"), "the chosen archive");
  EXPECT_EQ(brenvik::test::read_file(root / "tmp_export_gz"), "a camera's archive");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_for_exit(1500), 0);
  const std::string log = brenvik::test::read_file(dir.path() / "server.log");
  // The server logs each refused name with its reason.
  EXPECT_NE(log.find("tmp_import_gz, Invalid Path or No Access\n"), std::string::npos) << log;
  EXPECT_NE(log.find("tmp_export_gz, Invalid Path or No Access\n"), std::string::npos) << log;
}

// A root that holds the server's own settings file is refused before anything listens, with the
// reason on stderr.
TEST(InteropCli, RootHoldingTheSettingsIsRefusedWithTheReason) {
  TempDir dir;
  const std::uint16_t port = free_udp_port();
  write_file(dir.path() / "t.ini", "[LISTEN-ON]\n127.0.0.1:" + std::to_string(port) + "\n");
  // The data directory is dir itself, which also holds t.ini, so the root contains the settings
  // file.
  ChildProcess server({BRENVIK_CLI_PATH, "--tftp-ini", (dir.path() / "t.ini").string(), "--data-dir",
                       dir.path().string(), "tftpd"},
                      dir.path() / "server.log", dir.path() / "server.err");
  EXPECT_EQ(server.wait_for_exit(3000), 1);
  const std::string error = brenvik::test::read_file(dir.path() / "server.err");
  EXPECT_NE(error.find("Error: The TFTP server was not started: its root folder " + dir.path().string() +
                       " is the settings folder " + dir.path().string()),
            std::string::npos)
      << error;
  // No "listening on" line shows the refusal comes before any socket is bound.
  EXPECT_EQ(brenvik::test::read_file(dir.path() / "server.log").find("listening on"), std::string::npos);
  RawClient client(port);
  client.send(request(kRrq, "t.ini"));
  // No reply within 200 ms: nothing answers on the port.
  EXPECT_FALSE(client.receive(200));
}

}  // namespace
}  // namespace brenvik::tftp::test
