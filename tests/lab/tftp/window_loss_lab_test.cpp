// Windows (RFC 7440) through loss, in the lab: atftp in the camera namespace asks for windows of
// 1, 4 and 16; every 20th UDP datagram (5 %) is dropped on each side's ingress. The drop pattern
// counts datagrams rather than drawing lots, so each run meets the same losses.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/lab.h"

namespace brenvik::tftp::test {
namespace {

using brenvik::test::ChildProcess;
using brenvik::test::LabEnvironment;
using brenvik::test::TempDir;
using brenvik::test::read_file;

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  unsigned value = seed;
  for (auto& c : text) {
    value = value * 1103515245u + 12345u;
    c = static_cast<char>(value >> 16);
  }
  return text;
}

int run(const std::vector<std::string>& argv, const std::filesystem::path& output, int timeout_ms = 180000) {
  ChildProcess child(argv, output, output);
  const auto status = child.wait_for_exit(timeout_ms);
  return status ? *status : -1;
}

const char* kPort = "6969";

class WindowLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_ = LabEnvironment::from_environment();
    ASSERT_TRUE(lab_) << "run inside scripts/lab";
    std::filesystem::create_directory(dir_.path() / "root");
    std::filesystem::create_directory(dir_.path() / "client");
    write_file(dir_.path() / "t.ini", std::string("[LISTEN-ON]\n") + lab_->pc_address + ":" + kPort + "\n");
    log_file_ = dir_.path() / "server.log";
    server_ = ChildProcess({BRENVIK_CLI_PATH, "--tftp-ini", (dir_.path() / "t.ini").string(), "--data-dir",
                            (dir_.path() / "root").string(), "tftpd"},
                           log_file_, dir_.path() / "server.err");
    ASSERT_TRUE(wait_for_log("Accepting requests..")) << read_file(log_file_);
    for (const auto& [ns, device] : {std::pair{lab_->cams_namespace, lab_->cams_interface},
                                     std::pair{lab_->pc_namespace, lab_->pc_interface}}) {
      const std::string rules = "add table netdev loss; add chain netdev loss in { type filter hook ingress device \"" +
                                device + "\" priority 0; }; add rule netdev loss in meta l4proto udp numgen inc mod 20 0 counter drop";
      ASSERT_EQ(run({"ip", "netns", "exec", ns, "nft", rules}, dir_.path() / "nft.out"), 0) << read_file(dir_.path() / "nft.out");
    }
  }

  bool wait_for_log(const std::string& text, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(log_file_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  long dropped(const std::string& ns) {
    const auto out = dir_.path() / "count.out";
    run({"ip", "netns", "exec", ns, "nft", "list", "table", "netdev", "loss"}, out);
    std::smatch match;
    const std::string text = read_file(out);
    return std::regex_search(text, match, std::regex("packets ([0-9]+)")) ? std::stol(match[1]) : -1;
  }

  std::vector<std::string> atftp(const char* direction, const std::string& remote, const std::string& local,
                                 int window) {
    // --trace prints the OACK, which shows the window granted
    return {"ip", "netns", "exec", lab_->cams_namespace, "atftp", "--trace", "--tftp-timeout", "1", "--option", "blksize 1468",
            "--option", "timeout 1", "--option", "windowsize " + std::to_string(window), direction, "-r", remote,
            "-l", local, lab_->pc_address, kPort};
  }

  std::optional<LabEnvironment> lab_;
  TempDir dir_;
  std::filesystem::path log_file_;
  ChildProcess server_;
};

TEST_F(WindowLoss, GetAndPutInWindowsOf1And4And16AreByteIdentical) {
  long dropped_before[2] = {0, 0};
  for (const int window : {1, 4, 16}) {
    SCOPED_TRACE("windowsize " + std::to_string(window));
    const std::string name = "w" + std::to_string(window);
    const std::string content = pattern(256 * 1024, static_cast<unsigned>(window));
    write_file(dir_.path() / "root" / (name + ".down"), content);
    const auto local_down = dir_.path() / "client" / (name + ".down");
    EXPECT_EQ(run(atftp("-g", name + ".down", local_down.string(), window), dir_.path() / "get.out"), 0)
        << read_file(dir_.path() / "get.out");
    EXPECT_TRUE(wait_for_log(name + ".down, ")) << read_file(log_file_);
    EXPECT_TRUE(read_file(local_down) == content) << "GET differs";
    const std::string granted = "OACK <windowsize: " + std::to_string(window) + ",";
    EXPECT_NE(read_file(dir_.path() / "get.out").find(granted), std::string::npos) << granted;

    const std::string upload = pattern(256 * 1024, static_cast<unsigned>(100 + window));
    const auto local_up = dir_.path() / "client" / (name + ".up");
    write_file(local_up, upload);
    EXPECT_EQ(run(atftp("-p", name + ".up", local_up.string(), window), dir_.path() / "put.out"), 0)
        << read_file(dir_.path() / "put.out");
    EXPECT_TRUE(wait_for_log(name + ".up, ", 10000)) << read_file(log_file_);
    EXPECT_TRUE(read_file(dir_.path() / "root" / (name + ".up")) == upload) << "PUT differs";
    EXPECT_NE(read_file(dir_.path() / "put.out").find(granted), std::string::npos) << granted;

    // the loss was real on both sides, in this window's transfers too
    const long client_side = dropped(lab_->cams_namespace);
    const long server_side = dropped(lab_->pc_namespace);
    EXPECT_GT(client_side, dropped_before[0]);
    EXPECT_GT(server_side, dropped_before[1]);
    std::printf("windowsize %d: dropped %ld at the client, %ld at the server\n", window,
                client_side - dropped_before[0], server_side - dropped_before[1]);
    dropped_before[0] = client_side;
    dropped_before[1] = server_side;
  }
  // no transfer gave up on the way
  EXPECT_EQ(read_file(log_file_).find("Timeout"), std::string::npos) << read_file(log_file_);
}

}  // namespace
}  // namespace brenvik::tftp::test
