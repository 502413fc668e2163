// Clients that ask for no window get the lock-step exchange byte for byte: a scripted run through
// the server's routing, every packet it sends and every log line, against a capture of the server
// before windows were added (lockstep_exchange.txt). BRENVIK_WRITE_CAPTURE=1 writes the capture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

const std::filesystem::path kCapture = TFTP_CAPTURE_FILE;

class Exchange {
 public:
  Exchange()
      : log_([this](std::string_view text) { record("log " + std::string(text)); }),
        server_(log_, ServerOptions{[this] { return clock_; }, 0,
                                    [this](std::uint16_t from_port, const void* bytes, std::size_t length, const sockaddr_in& to) -> long {
                                      std::ostringstream line;
                                      line << "to " << ntohs(to.sin_port) << " from " << from_port << " ";
                                      const auto* data = static_cast<const std::uint8_t*>(bytes);
                                      static const char* digits = "0123456789abcdef";
                                      for (std::size_t i = 0; i < length; ++i) line << digits[data[i] >> 4] << digits[data[i] & 15];
                                      record(line.str() + "\n");
                                      return static_cast<long>(length);
                                    }}) {
    ServerSettings settings;
    settings.homes = {{"", root_.path().string() + "/"}};
    settings.max_block_size = 1468;
    server_.use_settings(settings);
    server_.allocate_receive_buffer();
  }
  const std::filesystem::path& root() const { return root_.path(); }
  void from(std::uint16_t port, const Bytes& packet) {
    record("from " + std::to_string(port) + "\n");
    std::memcpy(server_.receive_buffer(), packet.data(), packet.size());
    server_.receive_buffer()[packet.size()] = 0;
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_addr.s_addr = htonl(0x7f000001);
    client.sin_port = htons(port);
    server_.handle_datagram(0, static_cast<int>(packet.size()), client);
  }
  void later(int seconds) {
    clock_ += seconds;
    record("clock +" + std::to_string(seconds) + "\n");
    server_.expiry_walk();
  }
  const std::string& text() const { return text_; }

 private:
  void record(std::string line) {
    // the temporary root differs from run to run
    for (std::size_t at; (at = line.find(root_.path().string())) != std::string::npos;)
      line.replace(at, root_.path().string().size(), "ROOT");
    text_ += line;
  }
  brenvik::test::TempDir root_;
  std::int64_t clock_ = 1'700'000'000;
  std::string text_;
  ServerLog log_;
  Server server_;
};

TEST(LockStep, ExchangeWithoutAWindowIsTheCapturedOne) {
  Exchange exchange;
  write_file(exchange.root() / "f", pattern(1300, 3));
  write_file(exchange.root() / "g", pattern(1024, 4));
  // plain read: DATA at once, a repeated ACK ignored, the end
  exchange.from(40001, request(kRrq, "f"));
  exchange.from(40001, ack(1));
  exchange.from(40001, ack(2));
  exchange.from(40001, ack(2));
  exchange.from(40001, ack(3));
  // read with options, among them one the server does not know: OACK, its retransmission, DATA
  // again after a time-out, a block size that leaves a short last block
  exchange.from(40002, request(kRrq, "g", "octet", {{"blksize", "600"}, {"tsize", "0"}, {"foo", "1"}, {"timeout", "2"}}));
  exchange.later(2);
  exchange.from(40002, ack(0));
  exchange.later(2);
  exchange.from(40002, ack(1));
  exchange.from(40002, ack(2));
  // write with options: ACK per block, a repeated block ignored, the final ACK repeated
  exchange.from(40003, request(kWrq, "up", "octet", {{"blksize", "1024"}, {"tsize", "3000"}}));
  exchange.from(40003, data(1, pattern(1024, 5)));
  exchange.from(40003, data(1, pattern(1024, 5)));
  exchange.from(40003, data(2, pattern(1024, 6)));
  exchange.from(40003, data(3, pattern(952, 7)));
  exchange.from(40003, data(3, pattern(952, 7)));
  // write without options, a silent client after its first block
  exchange.from(40004, request(kWrq, "up2"));
  exchange.from(40004, data(1, pattern(512, 8)));
  // a read whose client stops answering: three retransmissions and "Timeout"
  exchange.from(40005, request(kRrq, "f", "netascii", {{"blksize", "512"}}));
  exchange.from(40005, ack(0));
  // refusals and strangers
  exchange.from(40006, request(kRrq, "missing"));
  exchange.from(40007, ack(1));
  exchange.from(40001, request(kRrq, "f", "octet", {{"blksize", "100"}}));
  exchange.from(40001, Bytes{0, 6, 0, 0});
  for (int i = 0; i < 6; ++i) exchange.later(3);

  if (std::getenv("BRENVIK_WRITE_CAPTURE") != nullptr) {
    std::ofstream out(kCapture, std::ios::binary);
    out << exchange.text();
    ASSERT_TRUE(out.flush()) << kCapture;
    GTEST_SKIP() << "capture written to " << kCapture;
  }
  const std::string captured = brenvik::test::read_file(kCapture);
  ASSERT_FALSE(captured.empty()) << kCapture;
  EXPECT_EQ(exchange.text(), captured);
}

}  // namespace
}  // namespace brenvik::tftp::test
