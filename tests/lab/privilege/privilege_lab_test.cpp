#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "net/socket.h"
#include "support/lab.h"
#include "support/wait.h"
#include "tftp/privileged_bind.h"

namespace brenvik::tftp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads back the local address and port the kernel gave the socket.
sockaddr_in bound_endpoint(const net::Socket& socket) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&endpoint), &length);
  return endpoint;
}

TEST(PortHelper, BindsPort69OnTheGivenAddressAndNothingElse) {
  ASSERT_TRUE(test::LabEnvironment::from_environment()) << "run inside scripts/lab";
  std::string error;
  {
    // The first socket stays open across the second call so that port 69 is still taken then; the
    // block limits both sockets to these checks.
    net::Socket socket = bind_port_69_through_helper(BRENVIK_TFTP_BIND_PATH, *net::parse_ipv4("127.0.0.1"), error);
    ASSERT_TRUE(socket) << error;
    const sockaddr_in endpoint = bound_endpoint(socket);
    EXPECT_EQ(net::format_ipv4(endpoint.sin_addr), "127.0.0.1");
    // sin_port is in network byte order, hence ntohs before comparing with 69.
    EXPECT_EQ(ntohs(endpoint.sin_port), 69);
    int type = 0;
    socklen_t length = sizeof type;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_TYPE, &type, &length);
    EXPECT_EQ(type, SOCK_DGRAM);
    EXPECT_NE(::fcntl(socket.fd(), F_GETFD) & FD_CLOEXEC, 0) << "the window's children must not inherit it";

    // taken: the helper says so and hands nothing over
    net::Socket second = bind_port_69_through_helper(BRENVIK_TFTP_BIND_PATH, *net::parse_ipv4("127.0.0.1"), error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  }
  // no way to name another port, or anything but one dotted address
  const std::vector<std::vector<std::string>> refused = {
      {}, {"127.0.0.1:53"}, {"127.0.0.1", "53"}, {"--port=53", "127.0.0.1"}, {"localhost"}, {"127.1"}, {""},
  };
  for (const auto& arguments : refused) {
    // Cleared each time so that "refused" must come from this argument list and not an earlier
    // one.
    error.clear();
    EXPECT_FALSE(run_bind_helper(BRENVIK_TFTP_BIND_PATH, arguments, error)) << testing::PrintToString(arguments);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
  }
  // A helper path that does not exist fails when the helper is started, and that error reaches the
  // caller.
  EXPECT_FALSE(bind_port_69_through_helper("/nonexistent/brenvik-tftp-bind", *net::parse_ipv4("127.0.0.1"), error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// What an installation gives an ordinary user: the command line beside a helper that holds
// cap_net_bind_service, run as nobody.
class OrdinaryUser : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lab = test::LabEnvironment::from_environment();
    ASSERT_TRUE(lab) << "run inside scripts/lab";
    lab_ = *lab;
    root_ = dir_.path() / "tree";
    // The copies give the layout bin/ and libexec/brenvik/; the refusal message in the last test
    // names helper_, the copy, not the built helper.
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "libexec" / "brenvik");
    fs::copy_file(BRENVIK_CLI_PATH, root_ / "bin" / "brenvik-cli");
    helper_ = root_ / "libexec" / "brenvik" / "brenvik-tftp-bind";
    fs::copy_file(BRENVIK_TFTP_BIND_PATH, helper_);
    // Mode 0755 on every folder from the temporary directory down, so that uid 65534 can reach and
    // run both copies.
    for (const auto& folder : {dir_.path(), root_, root_ / "bin", root_ / "libexec", root_ / "libexec" / "brenvik"})
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir_.path() / "home");
    // World-writable with the sticky bit, like /tmp, so that nobody can create its data directory
    // here.
    fs::permissions(dir_.path() / "home", fs::perms::all | fs::perms::sticky_bit);
  }

  void give_helper_the_capability() {
    const std::string command = "setcap cap_net_bind_service=ep '" + helper_.string() + "'";
    // setcap needs the test runner's privileges; a nonzero status fails the test.
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (libcap2-bin)";
  }

  // Runs "brenvik-cli tftpd" as nobody with these [LISTEN-ON] lines; returns its standard output
  // once it serves or has ended, and the effective capabilities it held while serving.
  struct Run {
    std::string output;
    std::optional<int> exit_status;
    std::string effective_capabilities;
  };
  Run run_tftpd_as_nobody(const std::string& listen_on) {
    const auto ini = dir_.path() / "t.ini";
    std::ofstream(ini) << "[LISTEN-ON]\n" << listen_on;
    // Mode 0604: others, and so uid 65534, may read the ini.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const auto out = dir_.path() / "out.txt";
    const std::string home = (dir_.path() / "home").string();
    // setpriv switches real and effective ids to 65534, drops supplementary groups and inheritable
    // capabilities, then execs env -i, which starts the program with only HOME and PATH; each exec
    // keeps the pid, so child.pid() is the server's.
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                                     "env", "-i", "HOME=" + home, "PATH=/usr/bin:/bin"};
    // env -i would otherwise drop it, and the sanitizer's settings would not reach the server.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    for (const std::string& word : {(root_ / "bin" / "brenvik-cli").string(), std::string("--no-log"),
                                    std::string("--data-dir"), home + "/data", std::string("--tftp-ini"), ini.string(),
                                    std::string("tftpd")})
      argv.push_back(word);
    test::ChildProcess child(argv, out, dir_.path() / "err.txt");
    Run run;
    test::wait_until(
        [&] {
          run.output = test::read_file(out);
          return run.output.find("Accepting requests") != std::string::npos || !child.running();
        },
        10s);
    if (child.running()) {
      std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0) run.effective_capabilities = line.substr(line.find_first_not_of(" \t", 7));
      child.signal(SIGTERM);
    }
    // Empty if the server has not exited within 5 s of SIGTERM.
    run.exit_status = child.wait_for_exit(5000);
    // Read again after exit, standard error included, so messages on either stream can be
    // searched.
    run.output = test::read_file(out) + test::read_file(dir_.path() / "err.txt");
    return run;
  }

  test::LabEnvironment lab_;
  test::TempDir dir_;
  fs::path root_;
  fs::path helper_;
};

TEST_F(OrdinaryUser, GetsPort69AndNoOtherPrivilegedPortThroughListenOn) {
  give_helper_the_capability();
  // Port 53 must fail while the pc address on 69 is bound through the helper.
  const Run run = run_tftpd_as_nobody("127.0.0.1:53\n" + lab_.pc_address + ":69\n");
  EXPECT_NE(run.output.find("listening on: " + lab_.pc_address + ":69"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("127.0.0.1 Port 53, bind failed"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("listening on: 127.0.0.1"), std::string::npos) << run.output;
  EXPECT_EQ(run.effective_capabilities, "0000000000000000") << "the program itself holds nothing";
  EXPECT_EQ(run.exit_status, 0) << run.output;

  // Neither 123 nor 514 is port 69, so both binds fail and, with nothing to listen on, the server
  // exits with 1.
  const Run others = run_tftpd_as_nobody("127.0.0.1:123\n" + lab_.pc_address + ":514\n");
  EXPECT_NE(others.output.find("127.0.0.1 Port 123, bind failed"), std::string::npos) << others.output;
  EXPECT_NE(others.output.find(lab_.pc_address + " Port 514, bind failed"), std::string::npos) << others.output;
  EXPECT_NE(others.output.find("no listening interfaces available"), std::string::npos) << others.output;
  EXPECT_EQ(others.exit_status, 1) << others.output;
}

TEST_F(OrdinaryUser, WithoutTheCapabilityPort69IsRefusedWithTheReason) {
  // No setcap here, so the helper's own bind is denied.
  const Run run = run_tftpd_as_nobody(lab_.pc_address + ":69\n");
  EXPECT_NE(run.output.find(lab_.pc_address + " Port 69, bind failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("port 69 on " + lab_.pc_address + " not bound through " + helper_.string() +
                            ": Permission denied"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.exit_status, 1) << run.output;
}

}  // namespace
}  // namespace brenvik::tftp
