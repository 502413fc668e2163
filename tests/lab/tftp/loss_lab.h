/*
 * Shared base for the lab TFTP tests: a subclass calls start() from its SetUp with the nftables
 * match to drop; start() launches the server on port 6969 with a generated ini, waits for its
 * ready line, then gives each namespace a table named loss with one counting drop rule.
 * server_log, wait_for_log and dropped read what the server and nftables have left in files.
 */
#pragma once
// The server under datagram loss, in the lab: brenvik-cli tftpd on the PC address, clients in the
// camera namespace, an nftables rule dropping UDP datagrams on each side's ingress.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/lab.h"
#include "unit/tftp/tftp_client.h"

namespace brenvik::tftp::test {

// Both output streams go to one file; -1 when the child has not exited within the timeout.
inline int run(const std::vector<std::string>& argv, const std::filesystem::path& output, int timeout_ms = 180000) {
  brenvik::test::ChildProcess child(argv, output, output);
  const auto status = child.wait_for_exit(timeout_ms);
  return status ? *status : -1;
}

class LossLab : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "6969";

  // drop: the nftables expression that picks the datagrams to drop
  void start(const std::string& drop) {
    lab_ = brenvik::test::LabEnvironment::from_environment();
    ASSERT_TRUE(lab_) << "run inside scripts/lab";
    std::filesystem::create_directory(dir_.path() / "root");
    std::filesystem::create_directory(dir_.path() / "client");
    write_file(dir_.path() / "t.ini", std::string("[LISTEN-ON]\n") + lab_->pc_address + ":" + kPort + "\n");
    log_file_ = dir_.path() / "server.log";
    server_ = brenvik::test::ChildProcess({BRENVIK_CLI_PATH, "--tftp-ini", (dir_.path() / "t.ini").string(),
                                           "--data-dir", (dir_.path() / "root").string(), "tftpd"},
                                          log_file_, dir_.path() / "server.err");
    ASSERT_TRUE(wait_for_log("Accepting requests..")) << server_log();
    // The same rule on both interfaces: each ingress hook sees only what the other side sent.
    for (const auto& [ns, device] : {std::pair{lab_->cams_namespace, lab_->cams_interface},
                                     std::pair{lab_->pc_namespace, lab_->pc_interface}}) {
      const std::string rules = "add table netdev loss; add chain netdev loss in { type filter hook ingress device \"" +
                                device + "\" priority 0; }; add rule netdev loss in meta l4proto udp " + drop +
                                " counter drop";
      ASSERT_EQ(run({"ip", "netns", "exec", ns, "nft", rules}, dir_.path() / "nft.out"), 0)
          << brenvik::test::read_file(dir_.path() / "nft.out");
    }
  }

  std::string server_log() const { return brenvik::test::read_file(log_file_); }

  // Polls the log every 20 ms; text appearing only after the deadline gives false.
  bool wait_for_log(const std::string& text, int timeout_ms = 5000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (server_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Datagrams the rule dropped in one namespace so far.
  long dropped(const std::string& ns) {
    const auto out = dir_.path() / "count.out";
    run({"ip", "netns", "exec", ns, "nft", "list", "table", "netdev", "loss"}, out);
    std::smatch match;
    const std::string text = brenvik::test::read_file(out);
    // Only the first "packets N" is read, that of the single rule start() adds; -1 when the
    // listing has none.
    return std::regex_search(text, match, std::regex("packets ([0-9]+)")) ? std::stol(match[1]) : -1;
  }

  std::optional<brenvik::test::LabEnvironment> lab_;
  brenvik::test::TempDir dir_;
  std::filesystem::path log_file_;
  brenvik::test::ChildProcess server_;
};

}  // namespace brenvik::tftp::test
