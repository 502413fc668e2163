// RFC 7440 windows: what is granted, reads sent a window at a time and moved back to the block after
// any ACK of the window, writes acknowledged at each window's end, and the limits kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct GrantCase {
  const char* what;
  std::uint16_t opcode;
  std::uint32_t bound;
  Options options;
  std::vector<std::string> oack;
};

class WindowGrant : public ::testing::TestWithParam<GrantCase> {};

TEST_P(WindowGrant, IsNegotiatedDownToTheBound) {
  const GrantCase& c = GetParam();
  ServerRun server;
  server.settings().max_window_size = c.bound;
  write_file(server.root() / "f", pattern(3000));
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(c.opcode, c.opcode == kRrq ? "f" : "w", "octet", c.options));
  auto reply = client.receive();
  ASSERT_TRUE(reply);
  ASSERT_EQ(get16(*reply, 0), kOack) << c.what;
  EXPECT_EQ(oack_texts(*reply), c.oack) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Values, WindowGrant,
    ::testing::Values(
        GrantCase{"within the bound", kRrq, 64, {{"windowsize", "16"}}, {"windowsize", "16"}},
        GrantCase{"above the bound", kRrq, 64, {{"WindowSize", "65535"}}, {"WindowSize", "64"}},
        GrantCase{"bound of 1", kRrq, 1, {{"windowsize", "16"}}, {"windowsize", "1"}},
        GrantCase{"a large bound", kRrq, 65535, {{"windowsize", "65535"}}, {"windowsize", "65535"}},
        GrantCase{"zero is no window", kRrq, 64, {{"windowsize", "0"}}, {}},
        GrantCase{"past 65535 is no window", kRrq, 64, {{"windowsize", "65536"}, {"blksize", "1024"}},
                  {"blksize", "1024"}},
        GrantCase{"not a number", kRrq, 64, {{"windowsize", "x"}}, {}},
        GrantCase{"with the others, in their order", kWrq, 8,
                  {{"blksize", "1024"}, {"windowsize", "12"}, {"tsize", "9"}, {"timeout", "2"}},
                  {"blksize", "1024", "windowsize", "8", "tsize", "0", "timeout", "2"}}));

// Receives count DATA packets and checks their block numbers run on from first.
std::vector<Bytes> receive_blocks(RawClient& client, std::uint16_t first, int count) {
  std::vector<Bytes> blocks;
  for (int i = 0; i < count; ++i) {
    auto packet = client.receive();
    if (!packet) {
      ADD_FAILURE() << "missing DATA " << static_cast<std::uint16_t>(first + i);
      break;
    }
    EXPECT_EQ(get16(*packet, 0), kData);
    EXPECT_EQ(get16(*packet, 2), static_cast<std::uint16_t>(first + i));
    blocks.push_back(std::move(*packet));
  }
  return blocks;
}

std::string payload(const Bytes& packet) { return std::string(packet.begin() + 4, packet.end()); }

TEST(WindowRead, AWindowAtATimeAndBackToTheBlockAfterAnyAck) {
  ServerRun server;
  const std::string content = pattern(10 * 512 + 100);  // blocks 1..10 full, 11 short
  write_file(server.root() / "f", content);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "f", "octet", {{"windowsize", "4"}}));
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  EXPECT_EQ(oack_texts(*oack), (std::vector<std::string>{"windowsize", "4"}));
  client.send(ack(0));
  auto window = receive_blocks(client, 1, 4);
  EXPECT_FALSE(client.receive(200)) << "more than a window before its ACK";
  ASSERT_EQ(window.size(), 4u);
  EXPECT_EQ(payload(window[0]), content.substr(0, 512));
  client.send(ack(4));
  receive_blocks(client, 5, 4);
  // the client missed block 7: its ACK of 6 moves the window back to 7
  client.send(ack(6));
  window = receive_blocks(client, 7, 4);
  ASSERT_EQ(window.size(), 4u);
  EXPECT_EQ(payload(window[0]), content.substr(6 * 512, 512));
  EXPECT_EQ(payload(window[3]), content.substr(9 * 512, 512));
  // a repeat of the ACK the window answered, and an old one, send nothing
  client.send(ack(6));
  client.send(ack(3));
  EXPECT_FALSE(client.receive(200));
  client.send(ack(10));
  window = receive_blocks(client, 11, 1);  // the last window holds only the short block
  EXPECT_FALSE(client.receive(200));
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(payload(window[0]), content.substr(10 * 512));
  client.send(ack(11));
  // one per ACK 0 plus every block acknowledged, as the lock-step count has it
  EXPECT_TRUE(server.wait_for_log("Client " + client.key() + " " + server.root_text() + "f, 12 Blocks Served\n"))
      << server.log();
}

TEST(WindowRead, TimeOutSendsTheWholeWindowAgainThenGivesUp) {
  ServerRun server;
  write_file(server.root() / "f", pattern(8 * 512));
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "f", "octet", {{"windowsize", "3"}}));
  ASSERT_TRUE(client.receive());
  client.send(ack(0));
  const auto first = receive_blocks(client, 1, 3);
  for (int retry = 0; retry < 3; ++retry) {
    server.advance(3);
    EXPECT_EQ(receive_blocks(client, 1, 3), first) << "retransmission " << retry + 1;
  }
  server.advance(3);
  const auto error = client.receive();
  ASSERT_TRUE(error);
  EXPECT_EQ(get16(*error, 0), kError);
  EXPECT_EQ(error_text(*error), "Timeout");
}

TEST(WindowRead, WholeBlocksEndWithAnEmptyOneAndEmptyFileIsOneBlock) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{4 * 512}}) {
    ServerRun server;
    write_file(server.root() / "f", pattern(size));
    ASSERT_TRUE(server.start());
    RawClient client(server.port());
    client.send(request(kRrq, "f", "octet", {{"windowsize", "4"}}));
    ASSERT_TRUE(client.receive());
    client.send(ack(0));
    std::string got;
    std::uint16_t next = 1;
    for (;;) {
      auto packet = client.receive();
      ASSERT_TRUE(packet) << "size " << size << " stalled at " << next;
      ASSERT_EQ(get16(*packet, 2), next);
      got += payload(*packet);
      if (packet->size() < 516) break;
      if (next % 4 == 0) client.send(ack(next));
      ++next;
    }
    EXPECT_EQ(next, size / 512 + 1);
    client.send(ack(next));
    EXPECT_EQ(got, pattern(size));
    EXPECT_TRUE(server.wait_for_log("Blocks Served")) << size;
  }
}

TEST(WindowRead, BlockNumbersRollOverInsideAWindow) {
  ServerRun server;
  // 65537 full blocks and a short one: 1..65535, 0, 1, 2; windows of 7 straddle the wrap
  const std::string content = pattern(65537u * 512u + 100u);
  write_file(server.root() / "big", content);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "big", "octet", {{"windowsize", "7"}}));
  ASSERT_TRUE(client.receive());
  client.send(ack(0));
  std::string got;
  got.reserve(content.size());
  std::uint16_t expected = 1;
  for (int in_window = 1;; ++in_window) {
    auto packet = client.receive();
    ASSERT_TRUE(packet) << "stalled at block " << expected;
    ASSERT_EQ(get16(*packet, 2), expected);
    got.append(packet->begin() + 4, packet->end());
    const bool last = packet->size() < 516;
    if (last || in_window == 7) {
      client.send(ack(expected));
      in_window = 0;
    }
    if (last) break;
    ++expected;
  }
  EXPECT_EQ(expected, 2);
  EXPECT_TRUE(got == content);
  EXPECT_TRUE(server.wait_for_log("big, 65539 Blocks Served\n")) << server.log().substr(server.log().size() - 200);
}

TEST(WindowRead, LargeWindowsGoOutWholeFromAnyAckToTheShortLastBlock) {
  DirectServer server;
  constexpr std::size_t kBlock = 8192;
  const std::string content = pattern(50 * kBlock + 100);  // blocks 1..50 full, 51 short
  write_file(server.root() / "f", content);
  const auto expect_blocks = [&](const std::vector<Bytes>& sent, std::uint16_t first, std::size_t count) {
    ASSERT_EQ(sent.size(), count) << "from block " << first;
    for (std::size_t i = 0; i < count; ++i) {
      const auto number = static_cast<std::uint16_t>(first + i);
      ASSERT_EQ(get16(sent[i], 0), kData);
      ASSERT_EQ(get16(sent[i], 2), number);
      const std::size_t at = (number - 1u) * kBlock;
      EXPECT_TRUE(payload(sent[i]) == content.substr(at, kBlock)) << "block " << number;
    }
  };
  ASSERT_EQ(server.answer(request(kRrq, "f", "octet", {{"blksize", "8192"}, {"windowsize", "40"}})).size(), 1u);
  expect_blocks(server.answer(ack(0)), 1, 40);
  // the client missed block 21: the window starts again there and ends with the file
  expect_blocks(server.answer(ack(20)), 21, 31);
  EXPECT_TRUE(server.answer(ack(51)).empty());
  EXPECT_NE(server.log().find("f, 52 Blocks Served\n"), std::string::npos) << server.log();
}

TEST(WindowWrite, AckAtEachWindowsEndAndOnceAtAGap) {
  ServerRun server;
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kWrq, "up", "octet", {{"windowsize", "4"}}));
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  EXPECT_EQ(oack_texts(*oack), (std::vector<std::string>{"windowsize", "4"}));
  std::string blocks[11];
  for (int i = 1; i <= 10; ++i) blocks[i] = pattern(512, static_cast<unsigned>(i));
  for (int i = 1; i <= 4; ++i) client.send(data(static_cast<std::uint16_t>(i), blocks[i]));
  EXPECT_EQ(client.receive(), ack(4));
  EXPECT_FALSE(client.receive(200)) << "an ACK inside the window";
  // block 6 lost: the first block past the gap is answered with the ACK to go back to, the next not
  client.send(data(5, blocks[5]));
  client.send(data(7, blocks[7]));
  EXPECT_EQ(client.receive(), ack(5));
  client.send(data(8, blocks[8]));
  EXPECT_FALSE(client.receive(200));
  // the client's window starts again after 5
  for (int i = 6; i <= 9; ++i) client.send(data(static_cast<std::uint16_t>(i), blocks[i]));
  EXPECT_EQ(client.receive(), ack(9));
  client.send(data(10, "end"));
  EXPECT_EQ(client.receive(), ack(10));
  std::string expected;
  for (int i = 1; i <= 9; ++i) expected += blocks[i];
  EXPECT_EQ(brenvik::test::read_file(server.root() / "up"), expected + "end");
  EXPECT_TRUE(server.wait_for_log("Client " + client.key() + " " + server.root_text() + "up, 10 Blocks Received\n"))
      << server.log();
  // the final ACK may be lost: the repeated last block gets it again
  client.send(data(10, "end"));
  EXPECT_EQ(client.receive(), ack(10));
}

TEST(WindowWrite, LostFirstBlockIsAnsweredWithAckZeroAlsoInAWindowOfOne) {
  // atftp goes on with the next block after a time-out; with no ACK 0 it would never go back
  for (const int window : {1, 4}) {
    SCOPED_TRACE("windowsize " + std::to_string(window));
    ServerRun server;
    ASSERT_TRUE(server.start());
    RawClient client(server.port());
    client.send(request(kWrq, "up", "octet", {{"windowsize", std::to_string(window)}}));
    ASSERT_TRUE(client.receive());
    client.send(data(2, pattern(512, 2)));
    EXPECT_EQ(client.receive(), ack(0));
    client.send(data(3, pattern(512, 3)));
    EXPECT_FALSE(client.receive(200)) << "a gap is answered once";
    client.send(data(1, pattern(512, 1)));
    if (window == 1) EXPECT_EQ(client.receive(), ack(1));
    client.send(data(2, "end"));
    EXPECT_EQ(client.receive(), ack(2));
    EXPECT_EQ(brenvik::test::read_file(server.root() / "up"), pattern(512, 1) + "end");
  }
}

TEST(WindowWrite, RepeatedAckAfterATimeOutStartsTheWindowAgain) {
  ServerRun server;
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kWrq, "up", "octet", {{"windowsize", "4"}}));
  ASSERT_TRUE(client.receive());
  // the client's blocks 3 and 4 are lost: nothing comes until our time-out repeats ACK 2
  client.send(data(1, pattern(512, 1)));
  client.send(data(2, pattern(512, 2)));
  EXPECT_FALSE(client.receive(200));
  server.advance(3);
  EXPECT_EQ(client.receive(), ack(2));
  for (int i = 3; i <= 6; ++i) client.send(data(static_cast<std::uint16_t>(i), pattern(512, static_cast<unsigned>(i))));
  EXPECT_EQ(client.receive(), ack(6));
  client.send(data(7, ""));
  EXPECT_EQ(client.receive(), ack(7));
  std::string expected;
  for (unsigned i = 1; i <= 6; ++i) expected += pattern(512, i);
  EXPECT_EQ(brenvik::test::read_file(server.root() / "up"), expected);
}

TEST(WindowWrite, UploadLimitHoldsInsideAWindow) {
  ServerRun server;
  server.settings().max_upload_mib = 1;
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kWrq, "up", "octet", {{"blksize", "8192"}, {"windowsize", "16"}}));
  ASSERT_TRUE(client.receive());
  const std::string block = pattern(8192);
  std::optional<Bytes> reply;
  for (std::uint16_t i = 1; i <= 129 && !reply; ++i) {
    client.send(data(i, block));
    if (i % 16 == 0 || i == 129) reply = client.receive();
    if (reply && get16(*reply, 0) == kAck) reply.reset();
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(get16(*reply, 0), kError);
  EXPECT_EQ(get16(*reply, 2), 3);
  EXPECT_EQ(error_text(*reply), "Disk full or allocation exceeded");
  EXPECT_FALSE(std::filesystem::exists(server.root() / "up"));
}

// A full disk ends an upload in windows by the next window at the latest, and the last block of one
// that failed to reach the disk never gets its ACK, also when the whole upload fits one window.
TEST(WindowWrite, DiskFullEndsTheUploadWithinAWindow) {
  struct Case {
    const char* what;
    int full_blocks;  // of 1024 bytes, then a short last one
  };
  const Case cases[] = {{"many windows", 100}, {"within one window", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRun server;
    ASSERT_TRUE(server.start());
    // a file size limit stands in for a full disk
    std::optional<FileSizeLimit> limit(std::in_place, 4096);
    RawClient client(server.port());
    client.send(request(kWrq, "full", "octet", {{"blksize", "1024"}, {"windowsize", "16"}}));
    ASSERT_TRUE(client.receive());
    std::optional<Bytes> reply;
    int windows = 0;
    for (int first = 1; first <= c.full_blocks + 1; first += 16) {
      const int last = std::min(first + 15, c.full_blocks + 1);
      for (int i = first; i <= last; ++i)
        client.send(data(static_cast<std::uint16_t>(i), i <= c.full_blocks ? pattern(1024, static_cast<unsigned>(i)) : "end"));
      ++windows;
      reply = client.receive();
      ASSERT_TRUE(reply);
      if (*reply != ack(static_cast<std::uint16_t>(last))) break;
    }
    limit.reset();
    EXPECT_EQ(*reply, error_packet(3, "Disk full or allocation exceeded")) << "after window " << windows;
    EXPECT_LE(windows, 2);
    EXPECT_EQ(server.log().find("Blocks Received"), std::string::npos) << server.log();
  }
}

}  // namespace
}  // namespace brenvik::tftp::test
