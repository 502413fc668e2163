// Every transfer on a port of its own (RFC 1350's transfer identifier), on a pool of threads: what
// a host that forges addresses can and can't make the server do, and what real clients get.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "support/wait.h"
#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

using namespace std::chrono_literals;

// The bytes a victim gets that never answers, while the server lets the transfer time out.
std::size_t bytes_to_a_silent_victim(ServerRun& server, RawClient& victim) {
  std::size_t total = victim.drain_bytes(300);
  for (int expiry = 0; expiry < 6; ++expiry) {
    server.advance(3);
    total += victim.drain_bytes(150);
  }
  return total + victim.drain_bytes(300);
}

// A host forges the victim's address: a read request, then the ACK that would start the data,
// sent blind to the listening port since the forger never sees the answer.
TEST(TransferPort, BlindAckReflectsNoDataToASilentVictim) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> options;
    std::uint16_t blind_ack;
  };
  const Case cases[] = {
      {"largest blocks and window", {{"blksize", "65464"}, {"windowsize", "64"}}, 0},
      {"no options", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRun server;
    server.settings().max_block_size = 65464;
    server.settings().max_window_size = 64;
    write_file(server.root() / "big", pattern(8u << 20));
    ASSERT_TRUE(server.start());
    RawClient victim(server.port());
    const Bytes forged_request = request(kRrq, "big", "octet", c.options);
    victim.send(forged_request);
    const auto first = victim.receive();
    ASSERT_TRUE(first);
    victim.send_to_listening(ack(c.blind_ack));
    const std::size_t forged = forged_request.size() + 4;
    const std::size_t received = first->size() + bytes_to_a_silent_victim(server, victim);
    // the first answer and its three retransmissions, the blind ACK's "Unknown transfer ID" and
    // the "Timeout"; nothing of the window the blind ACK asked for
    EXPECT_LE(received, 4 * first->size() + 64) << received << " bytes";
    std::printf("%s: %zu bytes to the victim for %zu forged: %.1f times\n", c.what, received, forged,
                static_cast<double>(received) / static_cast<double>(forged));
  }
}

TEST(TransferPort, StrangerAtATransfersPortIsToldAndTheTransferGoesOn) {
  ServerRun server;
  const std::string content = pattern(3000);
  write_file(server.root() / "f", content);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "f"));
  auto first = client.receive();
  ASSERT_TRUE(first);
  const std::uint16_t own_port = client.last_from_port();
  ASSERT_NE(own_port, server.port());
  // another port of the same host, and another host, at the transfer's port
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    RawClient stranger(server.port(), host);
    stranger.send_to_port(own_port, ack(1));
    const auto told = stranger.receive();
    ASSERT_TRUE(told) << host;
    EXPECT_EQ(get16(*told, 0), kError);
    EXPECT_EQ(get16(*told, 2), 5);
    EXPECT_EQ(error_text(*told), "Unknown transfer ID");
    EXPECT_EQ(stranger.last_from_port(), own_port);
  }
  EXPECT_FALSE(client.receive(200)) << "the stranger's ACK moved the transfer";
  std::string got(first->begin() + 4, first->end());
  client.send(ack(1));
  for (std::uint16_t block = 2;; ++block) {
    auto next = client.receive();
    ASSERT_TRUE(next) << block;
    ASSERT_EQ(get16(*next, 2), block);
    EXPECT_EQ(client.last_from_port(), own_port);
    got.append(next->begin() + 4, next->end());
    client.send(ack(block));
    if (next->size() < 516) break;
  }
  EXPECT_EQ(got, content);
}

// Listening on every address: a transfer answers from the address its request came to, which is
// where a client expects its answers from.
TEST(TransferPort, AnswersFromTheAddressTheRequestCameTo) {
  ServerRun server;
  server.listen_on(net::any_address(), free_udp_port());
  write_file(server.root() / "f", "x");
  ASSERT_TRUE(server.start());
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    RawClient client(server.port(), "127.0.0.1", address);
    client.send(request(kRrq, "f"));
    const auto first = client.receive();
    ASSERT_TRUE(first) << address;
    EXPECT_EQ(*first, data(1, "x"));
    EXPECT_EQ(dotted_address_text(client.last_from_address()), address);
  }
}

// Forged requests from many addresses that never answer: a real request still gets its transfer,
// the oldest unanswered request giving way, and a working transfer keeps its place.
TEST(TransferPort, TableFilledByForgedRequestsStillServesARealOne) {
  ServerRun server;
  write_file(server.root() / "f", pattern(1500));
  ASSERT_TRUE(server.start());
  RawClient working(server.port(), "127.0.1.1");
  working.send(request(kRrq, "f"));
  ASSERT_TRUE(working.receive());
  working.send(ack(1));
  ASSERT_TRUE(working.receive());
  std::vector<std::unique_ptr<RawClient>> forged;
  for (int i = 0; i < static_cast<int>(kDefaultMaxClients); ++i) {
    forged.push_back(std::make_unique<RawClient>(server.port(), ("127.0.0." + std::to_string(2 + i)).c_str()));
    forged.back()->send(request(kRrq, "f", "octet", {{"windowsize", "16"}}));
    ASSERT_TRUE(forged.back()->receive()) << i;
  }
  RawClient real(server.port(), "127.0.0.1");
  real.send(request(kRrq, "f"));
  const auto answer = real.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, data(1, pattern(1500).substr(0, 512))) << error_text(*answer);
  // the oldest unanswered one gave way at once, and was told so
  const auto told = forged.front()->receive();
  ASSERT_TRUE(told);
  EXPECT_EQ(get16(*told, 0), kError);
  EXPECT_EQ(error_text(*told), "Too many transfers, try later");
  // the working transfer was not the one to give way
  working.send(ack(2));
  const auto third = working.receive();
  ASSERT_TRUE(third);
  EXPECT_EQ(get16(*third, 0), kData);
  EXPECT_EQ(get16(*third, 2), 3);
}

// A repeated DATA block means the client lost its ACK: it gets it again at once, not at the
// server's time-out (the test's clock never moves), and once only per block.
TEST(TransferPort, RepeatedDataIsAcknowledgedAtOnceAndOnce) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> options;
    std::uint16_t window;
  };
  const Case cases[] = {{"lock step", {}, 1}, {"window of 4", {{"windowsize", "4"}}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRun server;
    ASSERT_TRUE(server.start());
    RawClient client(server.port());
    client.send(request(kWrq, "up", "octet", c.options));
    ASSERT_TRUE(client.receive());
    for (std::uint16_t block = 1; block <= c.window; ++block) client.send(data(block, pattern(512, block)));
    EXPECT_EQ(client.receive(), ack(c.window));
    // every block of the last window again, as a client that timed out sends it
    for (std::uint16_t block = 1; block <= c.window; ++block) client.send(data(block, pattern(512, block)));
    EXPECT_EQ(client.receive(), ack(c.window));
    EXPECT_FALSE(client.receive(200)) << "answered more than once";
    client.send(data(c.window, pattern(512, c.window)));
    EXPECT_FALSE(client.receive(200)) << "answered more than once";
    client.send(data(static_cast<std::uint16_t>(c.window + 1), "end"));
    EXPECT_EQ(client.receive(), ack(static_cast<std::uint16_t>(c.window + 1)));
    std::string expected;
    for (unsigned block = 1; block <= c.window; ++block) expected += pattern(512, block);
    EXPECT_EQ(brenvik::test::read_file(server.root() / "up"), expected + "end");
  }
}

// Reads and writes at once, more of them than threads: each whole, each from its own port.
TEST(TransferPort, ConcurrentTransfersAreEachWhole) {
  ServerRun server;
  server.settings().max_block_size = 1468;
  constexpr int kClients = 16;
  for (int i = 0; i < kClients; ++i) write_file(server.root() / ("down" + std::to_string(i)), pattern(200000, 50 + i));
  ASSERT_TRUE(server.start());
  std::atomic<int> whole{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      RawClient client(server.port());
      std::string got;
      if (i % 2 == 0) {
        client.send(request(kRrq, "down" + std::to_string(i), "octet", {{"blksize", "1468"}}));
        if (!client.receive()) return;  // the OACK
        client.send(ack(0));
        for (std::uint16_t block = 1;; ++block) {
          auto next = client.receive();
          if (!next || get16(*next, 2) != block) return;
          got.append(next->begin() + 4, next->end());
          client.send(ack(block));
          if (next->size() < 1472) break;
        }
        if (got == pattern(200000, 50 + i)) ++whole;
      } else {
        const std::string content = pattern(100000, 90 + i);
        client.send(request(kWrq, "up" + std::to_string(i), "octet", {{"blksize", "1468"}}));
        if (!client.receive()) return;
        for (std::uint16_t block = 1;; ++block) {
          const std::size_t at = (block - 1u) * 1468u;
          client.send(data(block, content.substr(std::min(at, content.size()), 1468)));
          if (client.receive() != ack(block)) return;
          if (at + 1468 > content.size()) break;
        }
        if (brenvik::test::read_file(server.root() / ("up" + std::to_string(i))) == content) ++whole;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(whole.load(), kClients) << server.log();
}

}  // namespace
}  // namespace brenvik::tftp::test
