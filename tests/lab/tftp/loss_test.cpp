// The server under datagram loss, in the lab: the client in the camera namespace, chosen DATA
// and ACK datagrams dropped once each on each side's ingress. Chosen by content, not by
// chance or by count, so a loaded machine's late retransmissions can't move the losses.
#include <gtest/gtest.h>
#include <signal.h>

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

int run(const std::vector<std::string>& argv, const std::filesystem::path& output, int timeout_ms = 120000) {
  ChildProcess child(argv, output, output);
  const auto status = child.wait_for_exit(timeout_ms);
  return status ? *status : -1;
}

const char* kPort = "6969";

class Loss : public ::testing::Test {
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
    // Each rule drops the first datagram it matches and lets its repeats through: its own
    // counter (numgen inc) counts only the datagrams that matched the rest of the rule.
    // At the client (from the server): DATA of the GET, ACKs of the PUT, its last ACK
    // among them (the client repeats its last block, which must be answered). Never an OACK:
    // atftp sends its request again and then gives up on the second OACK that answers it.
    // At the server: ACKs of the GET, DATA of the PUT.
    const std::vector<std::pair<std::string, std::vector<std::string>>> drops = {
        {lab_->cams_namespace, {"saddr", "3 4", "3 50", "3 100", "4 30", "4 90", "4 179"}},
        {lab_->pc_namespace, {"daddr", "4 20", "4 70", "3 10", "3 60", "3 150"}},
    };
    for (const auto& [ns, rules] : drops) {
      const std::string device = ns == lab_->cams_namespace ? lab_->cams_interface : lab_->pc_interface;
      std::string script = "add table netdev loss; add chain netdev loss in { type filter hook ingress device \"" +
                           device + "\" priority 0; }; ";
      for (std::size_t i = 1; i < rules.size(); ++i) {
        const std::string opcode = rules[i].substr(0, 1);
        const std::string block = rules[i].substr(2);
        // the server's address, not its port: each transfer answers from a port of its own
        script += "add rule netdev loss in meta l4proto udp ip " + rules[0] + " " + lab_->pc_address + " @th,64,16 " + opcode +
                  " @th,80,16 " + block + " numgen inc mod 1000000 == 0 counter drop; ";
      }
      ASSERT_EQ(run({"ip", "netns", "exec", ns, "nft", script}, dir_.path() / "nft.out"), 0) << read_file(dir_.path() / "nft.out");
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

  // Datagrams the rules dropped in one namespace.
  long dropped(const std::string& ns) {
    const auto out = dir_.path() / "count.out";
    run({"ip", "netns", "exec", ns, "nft", "list", "table", "netdev", "loss"}, out);
    const std::string text = read_file(out);
    long total = 0;
    const std::regex packets("packets ([0-9]+)");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), packets); match != std::sregex_iterator(); ++match)
      total += std::stol((*match)[1]);
    return total;
  }

  std::vector<std::string> atftp(const char* direction, const std::string& remote, const std::string& local,
                                 const std::string& block_size) {
    return {"ip", "netns", "exec", lab_->cams_namespace, "atftp", "--tftp-timeout", "1", "--option",
            "blksize " + block_size, "--option", "timeout 1", direction, "-r", remote, "-l", local, lab_->pc_address,
            kPort};
  }

  std::optional<LabEnvironment> lab_;
  TempDir dir_;
  std::filesystem::path log_file_;
  ChildProcess server_;
};

TEST_F(Loss, GetAndPutCompleteByteIdenticalThroughLostDatagrams) {
  const std::string content = pattern(256 * 1024, 5);
  write_file(dir_.path() / "root" / "down.bin", content);
  const auto local_down = dir_.path() / "client" / "down.bin";
  EXPECT_EQ(run(atftp("-g", "down.bin", local_down.string(), "1468"), dir_.path() / "get.out"), 0)
      << read_file(dir_.path() / "get.out");
  EXPECT_TRUE(read_file(local_down) == content) << "GET differs";
  EXPECT_TRUE(wait_for_log("down.bin, "));

  const std::string upload = pattern(256 * 1024, 6);
  const auto local_up = dir_.path() / "client" / "up.bin";
  write_file(local_up, upload);
  EXPECT_EQ(run(atftp("-p", "up.bin", local_up.string(), "1468"), dir_.path() / "put.out"), 0)
      << read_file(dir_.path() / "put.out");
  EXPECT_TRUE(wait_for_log("up.bin, ", 10000)) << read_file(log_file_);
  EXPECT_TRUE(read_file(dir_.path() / "root" / "up.bin") == upload) << "PUT differs";

  // every chosen datagram was lost once, and only once
  EXPECT_EQ(dropped(lab_->cams_namespace), 6);
  EXPECT_EQ(dropped(lab_->pc_namespace), 5);
}

TEST_F(Loss, VanishedClientIsDroppedAfterItsRetries) {
  write_file(dir_.path() / "root" / "long.bin", pattern(4 * 1024 * 1024, 7));
  const auto local = dir_.path() / "client" / "long.bin";
  ChildProcess client(atftp("-g", "long.bin", local.string(), "512"), dir_.path() / "vanish.out",
                      dir_.path() / "vanish.out");
  // let it get going, then make it vanish without a word; each lost datagram costs a timeout
  for (int i = 0; i < 500 && (!std::filesystem::exists(local) || std::filesystem::file_size(local) < 20000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(std::filesystem::file_size(local), 0u);
  client.signal(SIGKILL);
  client.wait_for_exit(2000);
  const auto killed = std::chrono::steady_clock::now();
  // three retransmissions one timeout (1 s) apart, then the ERROR: 3 to 4 s after the last DATA, as
  // expiry counts whole seconds; the last DATA may have gone out a while before the kill
  EXPECT_TRUE(wait_for_log("long.bin, Timeout\n", 10000)) << read_file(log_file_);
  const auto waited = std::chrono::steady_clock::now() - killed;
  EXPECT_GT(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(read_file(log_file_).find("long.bin, 8192 Blocks Served"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::tftp::test
