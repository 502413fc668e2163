#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>

#include "session/main_state.h"
#include "tftp/server_thread.h"
#include "tftp_client.h"
#include "support/recording_frontend.h"

namespace brenvik::tftp::test {
namespace {

std::string read_back(const std::filesystem::path& file) { return brenvik::test::read_file(file); }

// Expects an ERROR with this code and text as the next packet.
void expect_error(RawClient& client, std::uint16_t code, const std::string& text) {
  const auto packet = client.receive();
  ASSERT_TRUE(packet) << "no reply, expected ERROR " << code << " " << text;
  ASSERT_EQ(get16(*packet, 0), kError);
  EXPECT_EQ(get16(*packet, 2), code);
  EXPECT_EQ(error_text(*packet), text);
}

// Reads a whole file block by block, acknowledging each; returns the data.
std::string get_all(RawClient& client, std::size_t block_size, Bytes first) {
  std::string content;
  Bytes packet = std::move(first);
  for (;;) {
    EXPECT_EQ(get16(packet, 0), kData);
    const std::uint16_t block = get16(packet, 2);
    content.append(packet.begin() + 4, packet.end());
    client.send(ack(block));
    if (packet.size() - 4 < block_size) return content;
    auto next = client.receive();
    if (!next) {
      ADD_FAILURE() << "transfer stalled after block " << block;
      return content;
    }
    packet = std::move(*next);
  }
}

struct RefusalCase {
  const char* what;
  std::function<void(ServerRun&)> prepare;
  Bytes packet;
  std::uint16_t code;
  std::string text;
  bool path_in_log;  // the log line names the file path
  std::string logged_path = "";  // below the root, when path_in_log
};

class TftpRefusals : public ::testing::TestWithParam<RefusalCase> {};

void no_change(ServerRun&) {}

TEST_P(TftpRefusals, AnswerErrorAndLogIt) {
  const RefusalCase& c = GetParam();
  ServerRun server;
  c.prepare(server);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(c.packet);
  expect_error(client, c.code, c.text);
  const std::string line = c.path_in_log
                               ? "Client " + client.key() + " " + server.root_text() + c.logged_path + ", " + c.text + "\n"
                               : "Client " + client.key() + ", " + c.text + "\n";
  EXPECT_TRUE(server.wait_for_log(line)) << c.what << "\nwanted: " << line << "log:\n" << server.log();
  // nothing is kept: a refused request leaves no transfer behind
  client.send(ack(1));
  expect_error(client, 5, "Unknown transfer ID");
}

Bytes oversized() {
  Bytes bytes = request(kRrq, std::string(600, 'x'));
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    EachRefusal, TftpRefusals,
    ::testing::Values(
        RefusalCase{"client outside the ranges",
                    [](ServerRun& s) { s.settings().clients = {{0x0a000001, 0x0a0000ff}}; },
                    request(kRrq, "a"), 2, "Access Denied", false},
        RefusalCase{"empty name", no_change, request(kRrq, ""), 0, "Malformed Request, Invalid/Missing Filename", false},
        RefusalCase{"name of 256", no_change, request(kRrq, std::string(256, 'n')), 0,
                    "Malformed Request, Invalid/Missing Filename", false},
        RefusalCase{"empty mode", no_change, request(kRrq, "a", ""), 0, "Malformed Request, Invalid/Missing Mode", false},
        RefusalCase{"mode of 26", no_change, request(kRrq, "a", std::string(26, 'm')), 0,
                    "Malformed Request, Invalid/Missing Mode", false},
        RefusalCase{"parent reference", no_change, request(kRrq, "x/../a"), 2, "Access violation", false},
        RefusalCase{"parent reference, backslash", no_change, request(kWrq, "x\\..\\a"), 2, "Access violation", false},
        RefusalCase{"missing alias",
                    [](ServerRun& s) { s.settings().homes = {{"cfg", s.root_text()}}; },
                    request(kRrq, "file"), 2, "Missing directory/alias", false},
        RefusalCase{"unknown alias",
                    [](ServerRun& s) { s.settings().homes = {{"cfg", s.root_text()}}; },
                    request(kRrq, "fw/file"), 2, "No such directory/alias fw", false},
        RefusalCase{"name too large for the folder", no_change, request(kRrq, std::string(255, 'n')), 2,
                    "Filename too large", false},
        RefusalCase{"reading not allowed", [](ServerRun& s) { s.settings().read_allowed = false; },
                    request(kRrq, "a"), 2, "GET Access Denied", true, "a"},
        RefusalCase{"writing not allowed",
                    [](ServerRun& s) { s.settings().create_allowed = s.settings().overwrite_allowed = false; },
                    request(kWrq, "a"), 2, "PUT Access Denied", true, "a"},
        RefusalCase{"missing file", no_change, request(kRrq, "missing"), 1, "No Such File/No Access", true, "missing"},
        RefusalCase{"a folder is no file", [](ServerRun& s) { std::filesystem::create_directory(s.root() / "dir"); },
                    request(kRrq, "dir"), 1, "No Such File/No Access", true, "dir"},
        RefusalCase{"existing file, overwrite no",
                    [](ServerRun& s) {
                      s.settings().overwrite_allowed = false;
                      write_file(s.root() / "old", "keep");
                    },
                    request(kWrq, "old"), 6, "File already exists", true, "old"},
        RefusalCase{"new file, create no", [](ServerRun& s) { s.settings().create_allowed = false; },
                    request(kWrq, "new"), 2, "Create File Access Denied", true, "new"},
        RefusalCase{"folder missing for a write", no_change, request(kWrq, "nodir/new"), 1, "Invalid Path or No Access",
                    true, "nodir/new"},
        RefusalCase{"DATA from a stranger", no_change, data(1, "x"), 5, "Unknown transfer ID", false},
        RefusalCase{"OACK from a stranger", no_change, Bytes{0, 6, 0, 0}, 5, "Unknown transfer ID", false},
        RefusalCase{"oversized from a stranger", no_change, oversized(), 4, "Error: Incoming Packet too large", false}));

TEST(TftpProtocol, ExistingFileUntouchedWhenOverwriteRefused) {
  ServerRun server;
  server.settings().overwrite_allowed = false;
  write_file(server.root() / "old", "keep");
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kWrq, "old"));
  expect_error(client, 6, "File already exists");
  EXPECT_EQ(read_back(server.root() / "old"), "keep");
}

TEST(TftpProtocol, ReadWithoutOptions) {
  ServerRun server;
  const std::string content = pattern(1000);
  write_file(server.root() / "f", content);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "/f"));  // a leading slash is the root
  auto first = client.receive();
  ASSERT_TRUE(first);
  EXPECT_NE(client.last_from_port(), server.port());  // the transfer answers from a port of its own
  EXPECT_EQ(get_all(client, 512, *first), content);
  EXPECT_TRUE(server.wait_for_log("Client " + client.key() + " " + server.root_text() + "f, 2 Blocks Served\n"))
      << server.log();
}

TEST(TftpProtocol, EmptyFileIsOneEmptyBlock) {
  ServerRun server;
  write_file(server.root() / "empty", "");
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "empty", "NetAscii"));
  auto first = client.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, data(1, ""));
}

struct OptionCase {
  const char* what;
  std::uint16_t opcode;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> oack;
};

class TftpOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TftpOptions, Negotiate) {
  const OptionCase& c = GetParam();
  ServerRun server;
  server.settings().max_block_size = 1468;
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
    Values, TftpOptions,
    ::testing::Values(OptionCase{"blksize below 512", kRrq, {{"blksize", "100"}}, {"blksize", "512"}},
                      OptionCase{"blksize above max", kRrq, {{"BlkSize", "9000"}}, {"BlkSize", "1468"}},
                      OptionCase{"tsize of a read", kRrq, {{"tsize", "0"}}, {"tsize", "3000"}},
                      OptionCase{"tsize of a write", kWrq, {{"tsize", "12345"}}, {"tsize", "0"}},
                      OptionCase{"timeout 0", kRrq, {{"timeout", "0"}}, {"timeout", "1"}},
                      OptionCase{"timeout 300", kRrq, {{"timeout", "300"}}, {"timeout", "255"}},
                      OptionCase{"unknown option only", kRrq, {{"utimeout", "500"}}, {}},
                      OptionCase{"all three", kRrq,
                                 {{"blksize", "1024"}, {"x", "y"}, {"tsize", "0"}, {"timeout", "2"}},
                                 {"blksize", "1024", "tsize", "3000", "timeout", "2"}}));

TEST(TftpProtocol, ReadAfterOackStartsAtAckZero) {
  ServerRun server;
  const std::string content = pattern(2500);
  write_file(server.root() / "f", content);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "f", "octet", {{"blksize", "1024"}}));
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  ASSERT_EQ(get16(*oack, 0), kOack);
  client.send(ack(0));
  auto first = client.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(get_all(client, 1024, *first), content);
  EXPECT_TRUE(server.wait_for_log("Blocks Served"));
}

TEST(TftpProtocol, WriteOfWholeBlocksEndsWithEmptyBlock) {
  ServerRun server;
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kWrq, "up"));
  EXPECT_EQ(client.receive(), ack(0));
  const std::string first = pattern(512, 1);
  const std::string second = pattern(512, 2);
  client.send(data(1, first));
  EXPECT_EQ(client.receive(), ack(1));
  client.send(data(2, second));
  EXPECT_EQ(client.receive(), ack(2));
  client.send(data(3, ""));
  EXPECT_EQ(client.receive(), ack(3));
  // the final ACK means the file is complete and closed: whoever is told next may read it at once
  EXPECT_EQ(read_back(server.root() / "up"), first + second);
  EXPECT_TRUE(server.wait_for_log("Client " + client.key() + " " + server.root_text() + "up, 3 Blocks Received\n"));
  // the final ACK may be lost: a repeated last DATA gets it again, and nothing is written twice
  client.send(data(3, ""));
  EXPECT_EQ(client.receive(), ack(3));
  EXPECT_EQ(read_back(server.root() / "up"), first + second);
}

TEST(TftpProtocol, DuplicateAckIsIgnoredDuplicateDataAnsweredOnce) {
  ServerRun server;
  write_file(server.root() / "f", pattern(2000));
  ASSERT_TRUE(server.start());
  RawClient reader(server.port());
  reader.send(request(kRrq, "f"));
  ASSERT_TRUE(reader.receive());
  reader.send(ack(1));
  auto second = reader.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(get16(*second, 2), 2);
  reader.send(ack(1));  // late duplicate
  EXPECT_FALSE(reader.receive(200));

  RawClient writer(server.port());
  writer.send(request(kWrq, "w"));
  EXPECT_EQ(writer.receive(), ack(0));
  writer.send(data(1, pattern(512)));
  EXPECT_EQ(writer.receive(), ack(1));
  writer.send(data(1, pattern(512)));  // retransmitted because our ACK was lost
  EXPECT_EQ(writer.receive(), ack(1));
  writer.send(data(1, pattern(512)));  // once per block: no echo of repeats
  EXPECT_FALSE(writer.receive(200));
  // our own retransmission of the last ACK follows at the next expiry
  server.advance(3);
  EXPECT_EQ(writer.receive(), ack(1));
}

TEST(TftpProtocol, SilentClientGetsThreeRetransmissionsThenTimeout) {
  ServerRun server;
  write_file(server.root() / "f", pattern(600));
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "f"));
  auto first = client.receive();
  ASSERT_TRUE(first);
  for (int retry = 0; retry < 3; ++retry) {
    server.advance(2);
    EXPECT_FALSE(client.receive(50)) << "retransmitted before the 3 s timeout";
    server.advance(1);
    EXPECT_EQ(client.receive(), first) << "retransmission " << retry + 1;
  }
  server.advance(3);
  expect_error(client, 0, "Timeout");
  EXPECT_TRUE(server.wait_for_log("Client " + client.key() + " " + server.root_text() + "f, Timeout\n")) << server.log();
  // its port is gone with it, and the listening port knows it no more
  client.send_to_listening(ack(1));
  expect_error(client, 5, "Unknown transfer ID");
}

TEST(TftpProtocol, NewRequestFromSameClientRestartsTransfer) {
  ServerRun server;
  write_file(server.root() / "a", pattern(2000, 1));
  write_file(server.root() / "b", pattern(700, 2));
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "a"));
  ASSERT_TRUE(client.receive());
  client.send(request(kRrq, "b"));
  auto first = client.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(get_all(client, 512, *first), pattern(700, 2));
  EXPECT_TRUE(server.wait_for_log(server.root_text() + "b, 2 Blocks Served"));
}

TEST(TftpProtocol, TwoPortsOfOneHostAreTwoTransfers) {
  ServerRun server;
  write_file(server.root() / "a", pattern(1500, 1));
  write_file(server.root() / "b", pattern(1100, 2));
  ASSERT_TRUE(server.start());
  RawClient one(server.port());
  RawClient two(server.port());
  one.send(request(kRrq, "a"));
  two.send(request(kRrq, "b"));
  auto first_one = one.receive();
  auto first_two = two.receive();
  ASSERT_TRUE(first_one && first_two);
  EXPECT_EQ(get_all(one, 512, *first_one), pattern(1500, 1));
  EXPECT_EQ(get_all(two, 512, *first_two), pattern(1100, 2));
}

TEST(TftpProtocol, ErrorsFromClients) {
  ServerRun server;
  write_file(server.root() / "f", pattern(2000));
  ASSERT_TRUE(server.start());
  RawClient stranger(server.port());
  stranger.send(error_packet(3, "full"));
  EXPECT_FALSE(stranger.receive(200));
  EXPECT_TRUE(server.wait_for_log("Client " + stranger.key() + ", Error 3 at Client, full\n"));

  RawClient client(server.port());
  client.send(request(kRrq, "f"));
  ASSERT_TRUE(client.receive());
  client.send(error_packet(0, "abort"));
  EXPECT_TRUE(server.wait_for_log("Client " + client.key() + " " + server.root_text() + "f, Error 0 at Client, abort\n"));
  client.send(ack(1));  // ended: ignored until it expires
  EXPECT_FALSE(client.receive(200));
}

TEST(TftpProtocol, WrongPacketsInARunningTransfer) {
  ServerRun server;
  write_file(server.root() / "f", pattern(2000));
  ASSERT_TRUE(server.start());
  RawClient reader(server.port());
  reader.send(request(kRrq, "f"));
  ASSERT_TRUE(reader.receive());
  reader.send(data(1, "x"));
  expect_error(reader, 4, "Unexpected Option Code 3");

  RawClient writer(server.port());
  writer.send(request(kWrq, "w"));
  EXPECT_EQ(writer.receive(), ack(0));
  writer.send(data(1, std::string(600, 'x')));
  expect_error(writer, 4, "Error: Incoming Packet too large");
  EXPECT_TRUE(server.wait_for_log("Client " + writer.key() + " " + server.root_text() + "w, Error: Incoming Packet too large\n"));

  RawClient other(server.port());
  other.send(request(kRrq, "f"));
  ASSERT_TRUE(other.receive());
  Bytes big = ack(1);
  big.resize(600);
  other.send(big);  // an ACK is never longer than 4 bytes, but the rule is 516 for all but DATA
  auto reply = other.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(get16(*reply, 0), kData);  // an ACK of 600 bytes is still an ACK
}

TEST(TftpProtocol, OverlongDataIsRefusedEvenWhenTheMaxBlockSizeIs512) {
  // a receive buffer of only max block size + 4 would cut this DATA to a full block and take it
  ServerRun server;
  server.settings().max_block_size = 512;
  ASSERT_TRUE(server.start());
  RawClient writer(server.port());
  writer.send(request(kWrq, "w"));
  EXPECT_EQ(writer.receive(), ack(0));
  writer.send(data(1, pattern(700)));
  expect_error(writer, 4, "Error: Incoming Packet too large");
  EXPECT_EQ(read_back(server.root() / "w"), "");
}

TEST(TftpProtocol, BlockNumbersRollOverPastBlock65535) {
  ServerRun server;
  // 65537 full blocks and a short one: 1..65535, 0, 1, 2
  const std::string content = pattern(65537u * 512u + 100u);
  write_file(server.root() / "big", content);
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "big"));
  auto first = client.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(get_all(client, 512, *first), content);
  EXPECT_TRUE(server.wait_for_log("big, 65538 Blocks Served\n")) << server.log().substr(server.log().size() - 200);
}

TEST(TftpProtocol, StallOnBlockZeroAfterWrapNamesRollover) {
  ServerRun server;
  write_file(server.root() / "big", std::string(65536u * 512u + 10u, 'q'));
  ASSERT_TRUE(server.start());
  RawClient client(server.port());
  client.send(request(kRrq, "big"));
  for (std::uint32_t blocks = 1;; ++blocks) {
    auto packet = client.receive();
    ASSERT_TRUE(packet);
    if (get16(*packet, 2) == 0) break;  // block 65536 goes out as 0; the client never acknowledges it
    client.send(ack(get16(*packet, 2)));
  }
  for (int i = 0; i < 4; ++i) server.advance(3);
  std::optional<Bytes> packet;
  do packet = client.receive();
  while (packet && get16(*packet, 0) == kData);
  ASSERT_TRUE(packet);
  EXPECT_EQ(get16(*packet, 2), 0);
  EXPECT_EQ(error_text(*packet), "Large File, Block# Rollover not supported by Client");
}

TEST(TftpProtocol, DiskFullEndsTheUploadWithError3) {
  ServerRun server;
  ASSERT_TRUE(server.start());
  // a file size limit stands in for a full disk
  std::optional<FileSizeLimit> limit(std::in_place, 4096);
  RawClient client(server.port());
  client.send(request(kWrq, "full", "octet", {{"blksize", "1024"}}));
  ASSERT_TRUE(client.receive());
  std::optional<Bytes> reply;
  std::uint16_t block = 1;
  for (; block < 20; ++block) {
    client.send(data(block, pattern(1024, block)));
    reply = client.receive();
    ASSERT_TRUE(reply);
    if (*reply != ack(block)) break;
  }
  limit.reset();
  ASSERT_TRUE(reply);
  ASSERT_EQ(get16(*reply, 0), kError) << "every block acknowledged";
  EXPECT_EQ(get16(*reply, 2), 3);
  EXPECT_EQ(error_text(*reply), "Disk full or allocation exceeded");
  EXPECT_FALSE(server.log().find("Blocks Received") != std::string::npos);
}

// Any host may write: an upload stops at "max_upload_mib" with ERROR 3 and leaves nothing of
// itself (a file it was to replace keeps what it held); one of exactly the limit is whole.
TEST(TftpProtocol, UploadStopsAtTheSizeLimitAndLeavesNothing) {
  constexpr std::size_t kMib = 1 << 20;
  struct Case {
    const char* what;
    std::size_t size;
    bool existed;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the limit", kMib, false, true},
      {"a byte more", kMib + 1, false, false},
      {"a byte more over an older file", kMib + 1, true, false},
      {"far more", 3 * kMib, false, false},
  };
  ServerSettings settings;
  settings.max_upload_mib = 1;
  ServerRun server(settings);
  ASSERT_TRUE(server.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = server.root() / "upload";
    std::filesystem::remove(file);
    if (c.existed) write_file(file, "older");
    const std::string content = pattern(c.size, 3);
    constexpr std::size_t kBlock = 65464;
    RawClient client(server.port());
    client.send(request(kWrq, "upload", "octet", {{"blksize", std::to_string(kBlock)}}));
    ASSERT_TRUE(client.receive());  // OACK
    std::optional<Bytes> reply;
    std::uint16_t block = 0;
    for (std::size_t at = 0; at <= content.size(); at += kBlock) {
      client.send(data(++block, content.substr(at, kBlock)));
      reply = client.receive();
      ASSERT_TRUE(reply);
      if (get16(*reply, 0) != kAck) break;
    }
    if (c.accepted) {
      EXPECT_EQ(*reply, ack(block));
      EXPECT_TRUE(read_back(file) == content);
    } else {
      EXPECT_EQ(*reply, error_packet(3, "Disk full or allocation exceeded"));
      EXPECT_EQ(block, 17) << "refused at the block that passes the limit";
      // nothing of the upload; a file it was to replace keeps what it held
      if (c.existed)
        EXPECT_EQ(read_back(file), "older");
      else
        EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
  EXPECT_TRUE(server.wait_for_log("upload, Disk full or allocation exceeded\n")) << server.log();
}

// The 16-bit block number can't count past 65535: a full block 65535 would need a block 65536, so
// the upload is refused there (ERROR 3, nothing left) rather than wrapped onto block 0. An upload
// that ends at block 65535 is whole.
TEST(TftpProtocol, UploadIsRefusedRatherThanWrappedPastBlock65535) {
  struct Case {
    const char* what;
    std::size_t last_block_bytes;  // of block 65535
    bool accepted;
  };
  const Case cases[] = {
      {"65535 full blocks", 512, false},
      {"65534 full blocks and a short one", 100, true},
      {"65534 full blocks and an empty one", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirectServer server;
    ASSERT_TRUE(server.ready());
    Bytes last_sent;
    const auto deliver = [&](const Bytes& packet) {
      const std::vector<Bytes> sent = server.answer(packet);
      if (!sent.empty()) last_sent = sent.back();
    };
    deliver(request(kWrq, "big"));
    ASSERT_EQ(last_sent, ack(0));
    const std::string full(512, 'b');
    for (std::uint32_t block = 1; block < 65535; ++block) deliver(data(static_cast<std::uint16_t>(block), full));
    ASSERT_EQ(last_sent, ack(65534));
    deliver(data(65535, std::string(c.last_block_bytes, 'l')));
    if (c.accepted) {
      EXPECT_EQ(last_sent, ack(65535));
      EXPECT_EQ(std::filesystem::file_size(server.root() / "big"), 65534u * 512 + c.last_block_bytes);
    } else {
      EXPECT_EQ(last_sent, error_packet(3, "Disk full or allocation exceeded"));
      EXPECT_FALSE(std::filesystem::exists(server.root() / "big"));
      // a client that wraps anyway finds the transfer ended
      last_sent.clear();
      deliver(data(0, full));
      EXPECT_TRUE(last_sent.empty());
    }
  }
}

TEST(TftpProtocol, LateWriteErrorAtCloseIsNotSuccess) {
  ServerRun server;
  ASSERT_TRUE(server.start());
  std::optional<FileSizeLimit> limit(std::in_place, 100);
  // one short block: buffered by the stream, so the failure shows only when the file is closed
  RawClient client(server.port());
  client.send(request(kWrq, "small"));
  EXPECT_EQ(client.receive(), ack(0));
  client.send(data(1, pattern(300)));
  auto error = client.receive();  // an ERROR, never the final ACK for a file that did not reach the disk
  limit.reset();
  ASSERT_TRUE(error);
  EXPECT_EQ(get16(*error, 2), 3);
  EXPECT_EQ(server.log().find("Blocks Received"), std::string::npos) << server.log();
}

// A transfer that ended in an ERROR has no final ACK to give again: its client's repeated blocks
// get nothing, never a piece of the ERROR.
TEST(TftpProtocol, RepeatedBlockAfterAFailedUploadGetsNoReply) {
  struct Case {
    const char* name;
    rlim_t limit;
    std::string block_size;
    std::size_t data_bytes;
  };
  const Case cases[] = {
      {"failure at the close of the last block", 100, "512", 300},
      {"failure in a middle block", 4096, "1024", 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerRun server;
    ASSERT_TRUE(server.start());
    std::optional<FileSizeLimit> limit(std::in_place, c.limit);
    RawClient client(server.port());
    client.send(request(kWrq, "failing", "octet", {{"blksize", c.block_size}}));
    ASSERT_TRUE(client.receive());
    std::optional<Bytes> reply;
    std::uint16_t sent = 0;
    while (sent < 20) {
      ++sent;
      client.send(data(sent, pattern(c.data_bytes, sent)));
      reply = client.receive();
      ASSERT_TRUE(reply);
      if (get16(*reply, 0) == kError) break;
    }
    limit.reset();
    ASSERT_EQ(get16(*reply, 0), kError);
    ASSERT_EQ(get16(*reply, 2), 3);
    for (std::uint16_t block = 1; block <= sent; ++block) {
      client.send(data(block, pattern(c.data_bytes, block)));
      const auto again = client.receive(200);
      EXPECT_FALSE(again) << "block " << block << ": " << again->size() << " bytes, opcode " << get16(*again, 0);
    }
  }
}

// One host cycling its source ports gets its share of the client table and no more (16 by
// default); the table as a whole is bounded too (64), and the transfers already in it go on.
TEST(TftpProtocol, ClientTableIsBoundedInTotalAndPerAddress) {
  ServerRun server;
  write_file(server.root() / "big", pattern(4000));
  ASSERT_TRUE(server.start());
  const auto ask = [&](RawClient& client) {
    client.send(request(kRrq, "big"));
    return client.receive();
  };
  const auto refused = [](const std::optional<Bytes>& reply) {
    return reply && get16(*reply, 0) == kError && get16(*reply, 2) == 0 &&
           error_text(*reply) == "Too many transfers, try later";
  };
  // finished transfers wait out their time in the table, but give way to new requests
  write_file(server.root() / "small", "x");
  for (int i = 0; i < 40; ++i) {
    RawClient client(server.port());
    client.send(request(kRrq, "small"));
    ASSERT_EQ(client.receive(), data(1, "x")) << i;
    client.send(ack(1));
  }
  const auto served_count = [&] {
    const std::string log = server.log();
    int count = 0;
    for (auto at = log.find("small, 1 Blocks Served"); at != std::string::npos; at = log.find("small, 1 Blocks Served", at + 1))
      ++count;
    return count;
  };
  for (int wait = 0; wait < 300 && served_count() < 40; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(served_count(), 40);
  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    SCOPED_TRACE(host);
    for (int i = 0; i < 16; ++i) {
      held.push_back(std::make_unique<RawClient>(server.port(), host));
      const auto reply = ask(*held.back());
      ASSERT_TRUE(reply);
      ASSERT_EQ(*reply, data(1, pattern(4000).substr(0, 512))) << i;
      // a transfer its client answers: an unanswered one would give way to a new request
      held.back()->send(ack(1));
      ASSERT_TRUE(held.back()->receive()) << i;
    }
    if (std::string_view(host) == "127.0.0.1") {
      RawClient seventeenth(server.port(), host);
      EXPECT_TRUE(refused(ask(seventeenth)));
    }
  }
  RawClient fifth_host(server.port(), "127.0.0.5");
  EXPECT_TRUE(refused(ask(fifth_host)));
  EXPECT_NE(server.log().find("Too many transfers, try later"), std::string::npos);
  // the refused ones took nothing from the others
  held.front()->send(ack(2));
  const auto next = held.front()->receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, data(3, pattern(4000).substr(1024, 512)));
  // once records leave the table, their places are free again
  for (int i = 0; i < 6; ++i) server.advance(3);
  RawClient later(server.port(), "127.0.0.5");
  const auto served = ask(later);
  ASSERT_TRUE(served);
  EXPECT_EQ(get16(*served, 0), kData);
}

// The configuration archives go only to the camera of the running session, under any name that
// leads to them; every other file keeps the settings' rules.
TEST(TftpProtocol, ArchivesGoOnlyToTheSessionsCamera) {
  ServerRun server;
  app::ArchiveAccess access;
  server.server().set_archive_rule(ArchiveRule{server.root(), &access});
  write_file(server.root() / "tmp_import_gz", "the chosen archive");
  write_file(server.root() / "tmp_export_gz", "a camera's archive");
  write_file(server.root() / "other", "anybody's file");
  std::filesystem::create_hard_link(server.root() / "tmp_import_gz", server.root() / "linked");
  std::filesystem::create_directory(server.root() / "sub");
  ASSERT_TRUE(server.start());
  enum class Session { None, First };
  struct Case {
    Session session;
    const char* host;
    std::uint16_t opcode;
    const char* name;
    bool served;
  };
  const Case cases[] = {
      {Session::None, "127.0.0.1", kRrq, "tmp_import_gz", false},
      {Session::None, "127.0.0.1", kRrq, "tmp_export_gz", false},
      {Session::None, "127.0.0.1", kWrq, "tmp_export_gz", false},
      {Session::None, "127.0.0.1", kWrq, "tmp_import_gz", false},
      {Session::None, "127.0.0.2", kRrq, "other", true},
      {Session::First, "127.0.0.1", kRrq, "tmp_import_gz", true},
      {Session::First, "127.0.0.1", kWrq, "tmp_export_gz", true},
      {Session::First, "127.0.0.1", kWrq, "tmp_import_gz", false},  // nobody but the program writes it
      {Session::First, "127.0.0.1", kRrq, "tmp_export_gz", false},
      {Session::First, "127.0.0.2", kRrq, "tmp_import_gz", false},
      {Session::First, "127.0.0.2", kWrq, "tmp_import_gz", false},
      {Session::First, "127.0.0.2", kWrq, "tmp_export_gz", false},
      {Session::First, "127.0.0.2", kRrq, "./tmp_import_gz", false},
      {Session::First, "127.0.0.2", kRrq, "/tmp_import_gz", false},
      {Session::First, "127.0.0.2", kRrq, "\\tmp_import_gz", false},
      {Session::First, "127.0.0.2", kRrq, "linked", false},
      {Session::First, "127.0.0.2", kRrq, "other", true},
      {Session::First, "127.0.0.2", kWrq, "sub/tmp_import_gz", true},  // another folder's file of that name
      // a case-insensitive data folder (vfat, exfat, casefold) takes these for the archives
      {Session::First, "127.0.0.2", kRrq, "TMP_IMPORT_GZ", false},
      {Session::First, "127.0.0.2", kWrq, "Tmp_Export_Gz", false},
      {Session::First, "127.0.0.2", kWrq, "./TMP_import_gz", false},
      {Session::First, "127.0.0.1", kRrq, "TMP_IMPORT_GZ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.opcode == kRrq ? " reads " : " writes ") + c.name +
                 (c.session == Session::None ? " outside a session" : " during a session"));
    if (c.session == Session::None)
      access.close();
    else
      access.open_for(*net::parse_ipv4("127.0.0.1"));
    RawClient client(server.port(), c.host);
    client.send(request(c.opcode, c.name));
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    if (c.served) {
      EXPECT_EQ(get16(*reply, 0), c.opcode == kRrq ? kData : kAck);
      if (c.opcode == kWrq) {
        // whole within its session: the next case's session would end it
        client.send(data(1, "delivered"));
        EXPECT_EQ(client.receive(), ack(1));
      }
    } else {
      EXPECT_EQ(get16(*reply, 0), kError);
      EXPECT_EQ(get16(*reply, 2), 2);
      EXPECT_EQ(error_text(*reply), "Invalid Path or No Access");
    }
  }
  EXPECT_EQ(read_back(server.root() / "tmp_import_gz"), "the chosen archive");
  EXPECT_TRUE(server.wait_for_log("tmp_export_gz, 1 Blocks Received"));
  // each refusal is logged for its client
  EXPECT_NE(server.log().find("Invalid Path or No Access"), std::string::npos);
}

// The camera's delivery is written for the user alone, whatever the umask, also over an older file;
// other uploads keep the modes they always had.
TEST(TftpProtocol, DeliveredArchiveIsTheUsersAlone) {
  const mode_t old_umask = ::umask(0);
  ServerRun server;
  app::ArchiveAccess access;
  server.server().set_archive_rule(ArchiveRule{server.root(), &access});
  ASSERT_TRUE(server.start());
  const auto mode_of = [](const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
  };
  struct Case {
    const char* name;
    bool existed;
    mode_t mode;
  };
  const Case cases[] = {{"tmp_export_gz", false, 0600}, {"tmp_export_gz", true, 0600}, {"other", false, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.existed ? " over an older file" : ""));
    access.open_for(*net::parse_ipv4("127.0.0.1"));  // one delivery a session
    std::filesystem::remove(server.root() / c.name);
    if (c.existed) {
      write_file(server.root() / c.name, "older");
      ::chmod((server.root() / c.name).c_str(), 0644);
    }
    RawClient client(server.port());
    client.send(request(kWrq, c.name));
    ASSERT_EQ(client.receive(), ack(0));
    client.send(data(1, "delivered"));
    ASSERT_EQ(client.receive(), ack(1));
    EXPECT_EQ(read_back(server.root() / c.name), "delivered");
    EXPECT_EQ(mode_of(server.root() / c.name), c.mode);
  }
  ::umask(old_umask);
}

// The archives are the program directory's whatever the served folders are: a root or aliases
// elsewhere neither let another host at them nor hand the camera that folder's file of the name.
TEST(TftpProtocol, ArchivesComeFromTheProgramDirectoryWhateverTheServedFolders) {
  brenvik::test::TempDir program;
  struct Case {
    const char* what;
    bool aliases;
  };
  for (const Case& c : {Case{"a root elsewhere", false}, Case{"aliases elsewhere", true}}) {
    SCOPED_TRACE(c.what);
    ServerRun server;
    if (c.aliases) server.settings().homes = {{"files", server.root_text()}};
    app::ArchiveAccess access;
    server.server().set_archive_rule(ArchiveRule{program.path(), &access});
    std::filesystem::remove(program.path() / "tmp_export_gz");
    write_file(program.path() / "tmp_import_gz", "the chosen archive");
    write_file(server.root() / "tmp_import_gz", "a planted archive");
    ASSERT_TRUE(server.start());
    access.open_for(*net::parse_ipv4("127.0.0.1"));
    for (const auto& [opcode, name] : {std::pair{kRrq, "tmp_import_gz"}, std::pair{kWrq, "tmp_import_gz"},
                                       std::pair{kRrq, "tmp_export_gz"}, std::pair{kWrq, "tmp_export_gz"}}) {
      SCOPED_TRACE(std::string("another host ") + (opcode == kRrq ? "reads " : "writes ") + name);
      RawClient other(server.port(), "127.0.0.2");
      other.send(request(opcode, name));
      EXPECT_EQ(other.receive(), error_packet(2, "Invalid Path or No Access"));
    }
    RawClient camera(server.port());
    camera.send(request(kRrq, "tmp_import_gz"));
    EXPECT_EQ(camera.receive(), data(1, "the chosen archive"));
    camera.send(ack(1));
    RawClient delivering(server.port());
    delivering.send(request(kWrq, "tmp_export_gz"));
    ASSERT_EQ(delivering.receive(), ack(0));
    delivering.send(data(1, "the camera's archive"));
    ASSERT_EQ(delivering.receive(), ack(1));
    EXPECT_EQ(read_back(program.path() / "tmp_export_gz"), "the camera's archive");
    EXPECT_FALSE(std::filesystem::exists(server.root() / "tmp_export_gz"));
    EXPECT_EQ(read_back(server.root() / "tmp_import_gz"), "a planted archive");
    EXPECT_TRUE(access.export_delivered());
  }
}

// A host that forges the camera's address can open a write without seeing the replies: one write
// of the export archive at a time once its data flows, and every archive transfer ends with its
// session.
TEST(TftpProtocol, OneDeliveryASessionAndArchiveTransfersEndWithTheSession) {
  ServerRun server;
  app::ArchiveAccess access;
  server.server().set_archive_rule(ArchiveRule{server.root(), &access});
  write_file(server.root() / "tmp_import_gz", pattern(2000, 4));
  ASSERT_TRUE(server.start());
  access.open_for(*net::parse_ipv4("127.0.0.1"));
  RawClient first(server.port());
  first.send(request(kWrq, "tmp_export_gz"));
  ASSERT_EQ(first.receive(), ack(0));
  // the first writer's request again (its ACK was lost): still its write, not a second one
  first.send(request(kWrq, "tmp_export_gz"));
  EXPECT_EQ(first.receive(), ack(0));
  first.send(data(1, std::string(512, 'a')));
  ASSERT_EQ(first.receive(), ack(1));
  RawClient second(server.port());
  second.send(request(kWrq, "tmp_export_gz"));
  EXPECT_EQ(second.receive(), error_packet(2, "The archive is already being delivered"));
  RawClient reader(server.port());
  reader.send(request(kRrq, "tmp_import_gz"));
  const auto block = reader.receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(get16(*block, 0), kData);

  access.close();
  first.send(data(2, "the rest"));
  EXPECT_EQ(first.receive(), error_packet(2, "The configuration session has ended"));
  reader.send(ack(1));
  EXPECT_EQ(reader.receive(), error_packet(2, "The configuration session has ended"));
  EXPECT_FALSE(access.export_delivered());
  // nor do they go on by themselves: no retransmission once the session has ended
  server.advance(4);
  EXPECT_FALSE(first.receive(100));

  // the next session takes one delivery again
  access.open_for(*net::parse_ipv4("127.0.0.1"));
  RawClient next(server.port());
  next.send(request(kWrq, "tmp_export_gz"));
  ASSERT_EQ(next.receive(), ack(0));
  next.send(data(1, "whole"));
  ASSERT_EQ(next.receive(), ack(1));
  EXPECT_TRUE(access.export_delivered());
  EXPECT_EQ(read_back(server.root() / "tmp_export_gz"), "whole");
}

// Many uploads must not fill the disk either: the served folders' files together stop at
// "max_root_mib", counted across uploads that run at once; the one that would pass it gets ERROR 3
// and leaves nothing, and what it had taken is free again.
TEST(TftpProtocol, RootLimitBoundsSeveralUploadsTogether) {
  constexpr std::size_t kBlock = 65464;
  ServerSettings settings;
  settings.max_root_mib = 1;
  ServerRun server(settings);
  write_file(server.root() / "already", pattern(300 * 1024, 1));
  ASSERT_TRUE(server.start());
  struct Upload {
    std::string name;
    std::string content;
    std::unique_ptr<RawClient> client;
    std::uint16_t block = 0;
    std::optional<Bytes> reply;
    bool done = false;
  };
  const auto begin = [&](Upload& upload) {
    upload.client = std::make_unique<RawClient>(server.port());
    upload.client->send(request(kWrq, upload.name, "octet", {{"blksize", std::to_string(kBlock)}}));
    ASSERT_TRUE(upload.client->receive());  // OACK
  };
  // one block; false once the upload has ended (whole or refused)
  const auto step = [&](Upload& upload) {
    if (upload.done) return false;
    const std::size_t at = std::size_t{upload.block} * kBlock;
    upload.client->send(data(++upload.block, upload.content.substr(at, kBlock)));
    upload.reply = upload.client->receive();
    upload.done = !upload.reply || get16(*upload.reply, 0) != kAck || upload.content.size() - at < kBlock;
    return !upload.done;
  };
  Upload a{"a", pattern(400 * 1024, 2)};
  Upload b{"b", pattern(400 * 1024, 3)};
  begin(a);
  begin(b);
  // side by side: 300 KiB on disk and two of 400 KiB pass 1 MiB within b's sixth block
  for (bool more = true; more;) {
    const bool more_a = step(a);
    const bool more_b = step(b);
    more = more_a || more_b;
  }
  EXPECT_EQ(a.reply, ack(7));
  EXPECT_TRUE(read_back(server.root() / "a") == a.content);
  EXPECT_EQ(b.reply, error_packet(3, "Disk full or allocation exceeded"));
  EXPECT_EQ(b.block, 6);
  EXPECT_FALSE(std::filesystem::exists(server.root() / "b"));
  // one after the other: 700 KiB on disk now
  Upload c{"c", pattern(400 * 1024, 4)};
  begin(c);
  while (step(c)) {
  }
  EXPECT_EQ(c.reply, error_packet(3, "Disk full or allocation exceeded"));
  EXPECT_FALSE(std::filesystem::exists(server.root() / "c"));
  Upload d{"d", pattern(300 * 1024, 5)};
  begin(d);
  while (step(d)) {
  }
  EXPECT_EQ(d.reply, ack(5));
  EXPECT_TRUE(read_back(server.root() / "d") == d.content);
  // a file the user removed is free room at the next upload
  std::filesystem::remove(server.root() / "already");
  Upload e{"e", pattern(300 * 1024, 6)};
  begin(e);
  while (step(e)) {
  }
  EXPECT_EQ(e.reply, ack(5));
}

TEST(TftpProtocol, StartUpSummaryAndListening) {
  ServerRun server;
  ASSERT_TRUE(server.start());
  const std::string log = server.log();
  EXPECT_EQ(log.find("Brenvik TFTP server, version 1.63 (build 1631)\n\nstarting TFTP...\n"), 0u) << log;
  EXPECT_NE(log.find("alias / is mapped to " + server.root_text() + "\n"), std::string::npos);
  EXPECT_NE(log.find("permitted clients: all\nmax blksize: 65464\ndefault blksize: 512\ndefault timeout: 3\n"),
            std::string::npos);
  EXPECT_NE(log.find("listening on: 127.0.0.1:" + std::to_string(server.port()) + "\n"), std::string::npos);
  EXPECT_TRUE(server.wait_for_log("\nAccepting requests..\n"));
}

TEST(TftpProtocol, BindFailureIsLoggedAndNothingListens) {
  ServerRun holder;
  ASSERT_TRUE(holder.start());
  std::string text;
  ServerLog log([&](std::string_view line) { text += line; });
  Server server(log);
  ServerSettings settings = holder.settings();
  EXPECT_FALSE(server.start_with(settings));
  EXPECT_NE(text.find("127.0.0.1 Port " + std::to_string(holder.port()) + ", bind failed\n"), std::string::npos);
  EXPECT_NE(text.find("no listening interfaces available, stopping..\n"), std::string::npos);
  EXPECT_EQ(text.find("Press Enter"), std::string::npos);
}

// The body the main window's start-up and stop sequences run.
class ThreadBody : public ::testing::Test {
 protected:
  void write_settings(std::uint16_t port) {
    std::FILE* file = std::fopen((config_.path() / "brenvik.ini").c_str(), "w");
    std::fprintf(file, "[LISTEN-ON]\n127.0.0.1:%u\n", port);
    std::fclose(file);
  }
  app::PathOverrides paths() {
    app::PathOverrides overrides;
    overrides.data_directory = data_.path();
    overrides.tftp_settings_file = config_.path() / "brenvik.ini";
    return overrides;
  }
  brenvik::test::TempDir data_;
  brenvik::test::TempDir config_;
  brenvik::test::RecordingFrontend frontend_;
};

TEST_F(ThreadBody, StopsWithinASecondAndServesAgainAfterRestart) {
  const std::uint16_t port = free_udp_port();
  write_settings(port);
  write_file(data_.path() / "served", "archive");
  write_file(data_.path() / "tmp_import_gz", "a camera's configuration");
  std::string log_text;
  std::mutex log_mutex;
  session::MainState state(frontend_, app::Timing{}, paths());
  state.program_directory = data_.path();
  const auto body = make_server_body({[&](std::string_view text) {
                                        std::lock_guard lock(log_mutex);
                                        log_text += text;
                                      },
                                      1000,
                                      {}});
  for (int start = 0; start < 2; ++start) {
    state.tftp_stop_request.clear();
    app::Worker worker;
    worker.start("TFTP server", [&] { body(state); });
    RawClient client(port);
    std::optional<Bytes> reply;
    for (int attempt = 0; attempt < 50 && !reply; ++attempt) {
      client.send(request(kRrq, "served"));
      reply = client.receive(100);
    }
    if (!reply) state.tftp_stop_request.set();  // the worker's end must not wait for ever
    ASSERT_TRUE(reply) << "start " << start;
    EXPECT_EQ(*reply, data(1, "archive"));
    // the body serves the state's archives only to the camera of a running session: none runs
    RawClient other(port);
    other.send(request(kRrq, "tmp_import_gz"));
    EXPECT_EQ(other.receive(), error_packet(2, "Invalid Path or No Access"));
    const auto stop_begin = std::chrono::steady_clock::now();
    state.tftp_stop_request.set();
    EXPECT_TRUE(worker.stop_wait(std::chrono::milliseconds(1200)));
    EXPECT_LT(std::chrono::steady_clock::now() - stop_begin, std::chrono::milliseconds(1200));
    // the socket stays bound once the thread has ended, so no other program takes the port before
    // the restart; nothing answers meanwhile
    EXPECT_TRUE(state.archive_access.holds(*net::parse_ipv4("127.0.0.1"), port));
    net::Socket squatter(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in endpoint = net::make_endpoint(*net::parse_ipv4("127.0.0.1"), port);
    const int bound = ::bind(squatter.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint);
    const int bind_error = errno;
    EXPECT_NE(bound, 0);
    EXPECT_EQ(bind_error, EADDRINUSE);
    RawClient late(port);
    late.send(request(kRrq, "tmp_import_gz"));
    EXPECT_FALSE(late.receive(150));
  }
  EXPECT_TRUE(frontend_.messages().empty());
}

TEST_F(ThreadBody, NoListeningEndsThreadAndTellsFrontendOnce) {
  ServerRun holder;
  ASSERT_TRUE(holder.start());
  write_settings(holder.port());
  session::MainState state(frontend_, app::Timing{}, paths());
  state.program_directory = data_.path();
  std::string log_text;
  const auto body = make_server_body({[&](std::string_view text) { log_text += text; }, 1000, {}});
  body(state);  // returns at once: nothing to serve on
  EXPECT_TRUE(state.archive_access.wait_for_server(std::chrono::milliseconds(0)));
  EXPECT_FALSE(state.archive_access.holds(*net::parse_ipv4("127.0.0.1"), holder.port()));
  body(state);  // a restart that fails again does not ask twice
  ASSERT_EQ(frontend_.messages().size(), 1u);
  EXPECT_EQ(frontend_.messages()[0].text, kNotListeningText);
  EXPECT_NE(log_text.find("no listening interfaces available, stopping.."), std::string::npos);
}

// A root that is or holds the home folder or a settings folder would give any host the passwords
// and the server's own settings: the body serves nothing and says why, once.
TEST_F(ThreadBody, RootHoldingTheHomeOrASettingsFolderIsRefusedWithTheReason) {
  const std::uint16_t port = free_udp_port();
  write_settings(port);
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    const char* what;
    bool root_is_home;
    std::optional<std::filesystem::path> tftp_settings;  // below the data folder
    std::optional<std::filesystem::path> settings;
    const char* reason;
    bool root_is_documents = false;
  };
  const Case cases[] = {
      {"the root is the home folder", true, std::nullopt, std::nullopt, "is the home folder"},
      {"the TFTP settings file lies in the root", false, "brenvik.ini", std::nullopt, "is the settings folder"},
      {"the settings file lies below the root", false, std::nullopt, "conf/brenvik.conf", "contains the settings folder"},
      // exports go there by default
      {"the root is the documents folder", false, std::nullopt, std::nullopt, "is the documents folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brenvik::test::RecordingFrontend frontend;
    app::PathOverrides overrides = paths();
    if (c.tftp_settings) {
      std::filesystem::copy_file(config_.path() / "brenvik.ini", data_.path() / *c.tftp_settings,
                                 std::filesystem::copy_options::overwrite_existing);
      overrides.tftp_settings_file = data_.path() / *c.tftp_settings;
    }
    if (c.settings) overrides.settings_file = data_.path() / *c.settings;
    ::setenv("HOME", c.root_is_home ? data_.path().c_str() : config_.path().c_str(), 1);
    if (c.root_is_documents) ::setenv("XDG_DOCUMENTS_DIR", data_.path().c_str(), 1);
    session::MainState state(frontend, app::Timing{}, overrides);
    state.program_directory = data_.path();
    std::string log_text;
    const auto body = make_server_body({[&](std::string_view text) { log_text += text; }, 1000, {}});
    app::Worker worker;
    // returns at once, nothing served; a restart refused again does not ask twice
    worker.start("TFTP server", [&] {
      body(state);
      body(state);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!worker.finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker.finished()) << "the server was started";
    state.tftp_stop_request.set();
    worker.stop_wait(std::chrono::milliseconds(2000));
    ::setenv("HOME", old_home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ASSERT_EQ(frontend.messages().size(), 1u);
    EXPECT_EQ(frontend.messages()[0].caption, "TFTP");
    EXPECT_EQ(frontend.messages()[0].icon, app::MessageIcon::Error);
    EXPECT_NE(frontend.messages()[0].text.find(c.reason), std::string::npos) << frontend.messages()[0].text;
    EXPECT_NE(log_text.find(frontend.messages()[0].text), std::string::npos);
    EXPECT_EQ(log_text.find("listening on"), std::string::npos) << log_text;
    RawClient client(port);
    client.send(request(kRrq, "brenvik.ini"));
    EXPECT_FALSE(client.receive(200));
  }
}

}  // namespace
}  // namespace brenvik::tftp::test
