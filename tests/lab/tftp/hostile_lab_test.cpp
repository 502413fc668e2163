// brenvik-cli tftpd on a segment with a hostile host, in the lab: datagrams forged from addresses
// no namespace holds (so that every answer waits for ARP), and a real client beside them.
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <chrono>
#include <thread>

#include "loss_lab.h"
#include "support/netns.h"

namespace brenvik::tftp::test {
namespace {

using brenvik::test::read_file;
using Clock = std::chrono::steady_clock;

// UDP datagrams with any source address, from the camera namespace.
class Forger {
 public:
  explicit Forger(const std::string& cams_namespace) {
    brenvik::test::run_in_namespace(cams_namespace, [&] { socket_ = net::Socket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)); });
  }
  bool ok() const { return socket_.valid(); }
  void send(in_addr source, std::uint16_t source_port, in_addr destination, std::uint16_t port, const Bytes& payload) {
    Bytes packet(sizeof(iphdr) + sizeof(udphdr));
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->saddr = source.s_addr;
    ip->daddr = destination.s_addr;
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(source_port);
    udp->dest = htons(port);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    // the kernel fills in the length and checksum of the IP header; a UDP checksum of 0 is none
    const sockaddr_in to = net::make_endpoint(destination, port);
    ::sendto(socket_.fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  net::Socket socket_;
};

class Hostile : public LossLab {
 protected:
  // no loss unless a test asks for it: a rule that never matches
  void SetUp() override { start("udp dport 1"); }
};

// Hundreds of tiny datagrams from unused on-link addresses: each answer waits for ARP. The server
// must not sleep in a send meanwhile; a real client is served at once.
TEST_F(Hostile, ForgedAcksFromUnusedAddressesDoNotStallARealClient) {
  write_file(dir_.path() / "root" / "small", "one block");
  Forger forger(lab_->cams_namespace);
  ASSERT_TRUE(forger.ok());
  const in_addr server = *net::parse_ipv4(lab_->pc_address);
  for (int i = 0; i < 400; ++i) {
    in_addr source{};
    source.s_addr = htonl(0x0a4d6400u + static_cast<std::uint32_t>((i / 250) << 8) + 1 + i % 250);  // 10.77.100.1 on
    forger.send(source, static_cast<std::uint16_t>(40000 + i), server, 6969, ack(1));
  }
  std::unique_ptr<RawClient> client;
  brenvik::test::run_in_namespace(lab_->cams_namespace, [&] {
    client = std::make_unique<RawClient>(6969, "0.0.0.0", lab_->pc_address.c_str());
  });
  const auto asked = Clock::now();
  client->send(request(kRrq, "small"));
  const auto first = client->receive(5000);
  const auto waited = Clock::now() - asked;
  ASSERT_TRUE(first) << server_log();
  EXPECT_EQ(*first, data(1, "one block"));
  EXPECT_LT(waited, std::chrono::seconds(1)) << std::chrono::duration<double>(waited).count() << " s";
  client->send(ack(1));
  EXPECT_TRUE(wait_for_log("small, 1 Blocks Served")) << server_log();
}

// busybox's PUT whose ACK was lost: busybox sends the block again, and the server answers it at
// once. Its own time-out (20 s here) would come long after busybox gave up.
TEST_F(Hostile, BusyboxPutRecoversFromALostAckWithoutTheServersTimeOut) {
  write_file(dir_.path() / "t.ini", "[LISTEN-ON]\n" + lab_->pc_address + ":" + kPort + "\n[TFTP-OPTIONS]\ntimeout=20\n");
  server_.stop();
  server_ = brenvik::test::ChildProcess({BRENVIK_CLI_PATH, "--tftp-ini", (dir_.path() / "t.ini").string(), "--data-dir",
                                         (dir_.path() / "root").string(), "tftpd"},
                                        log_file_, dir_.path() / "server.err");
  ASSERT_TRUE(wait_for_log("default timeout: 20")) << server_log();
  ASSERT_TRUE(wait_for_log("Accepting requests..")) << server_log();
  // ACK 10 and ACK 30, once each, at the client
  const std::string rules = "add table netdev once; add chain netdev once in { type filter hook ingress device \"" +
                            lab_->cams_interface + "\" priority 0; }; add rule netdev once in meta l4proto udp ip saddr " +
                            lab_->pc_address + " @th,64,32 0x0004000a numgen inc mod 1000000 == 0 counter drop; " +
                            "add rule netdev once in meta l4proto udp ip saddr " + lab_->pc_address +
                            " @th,64,32 0x0004001e numgen inc mod 1000000 == 0 counter drop";
  ASSERT_EQ(run({"ip", "netns", "exec", lab_->cams_namespace, "nft", rules}, dir_.path() / "nft.out"), 0)
      << read_file(dir_.path() / "nft.out");
  const std::string upload = pattern(64 * 1024, 9);
  const auto local = dir_.path() / "client" / "up.bin";
  write_file(local, upload);
  const auto began = Clock::now();
  EXPECT_EQ(run({"ip", "netns", "exec", lab_->cams_namespace, "busybox", "tftp", "-p", "-l", local.string(), "-r",
                 "up.bin", lab_->pc_address, kPort},
                dir_.path() / "put.out", 60000),
            0)
      << read_file(dir_.path() / "put.out");
  const auto took = Clock::now() - began;
  EXPECT_TRUE(wait_for_log("up.bin, 129 Blocks Received")) << server_log();
  EXPECT_TRUE(read_file(dir_.path() / "root" / "up.bin") == upload);
  EXPECT_LT(took, std::chrono::seconds(15)) << std::chrono::duration<double>(took).count() << " s";
  const auto out = dir_.path() / "count.out";
  run({"ip", "netns", "exec", lab_->cams_namespace, "nft", "list", "table", "netdev", "once"}, out);
  EXPECT_NE(read_file(out).find("packets 1 "), std::string::npos) << read_file(out);
}

}  // namespace
}  // namespace brenvik::tftp::test
