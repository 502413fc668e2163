#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>

#include "camsim/event_loop.h"

namespace brenvik::camsim {

struct TftpSettings {
  int port = 69;
  std::chrono::milliseconds retransmit{1000};
  int retries = 5;    // retransmissions of one packet before the transfer gives up
  int blksize = 0;    // 0: no blksize option (512-byte blocks)
  int timeout_s = 0;  // 0: no timeout option
};

struct TftpResult {
  bool ok = false;
  std::string error;  // the server's ERROR text or ours
  std::string data;   // what a read fetched
  std::uint64_t bytes = 0;
  int blksize = 512;
  std::optional<std::uint64_t> tsize;  // as the server's OACK gave it
  int retransmissions = 0;
};

// One octet-mode TFTP transfer as a camera's client does it (RFC 1350, options of RFC 2347-2349),
// driven by the main loop: lock-step, each packet sent again after the retransmission time, the
// server's port taken from its first answer and packets from any other port refused.
class TftpTransfer {
 public:
  using Done = std::function<void(TftpResult)>;
  // Reads file from server; local is the camera's own address, which the server sees.
  static std::unique_ptr<TftpTransfer> get(EventLoop& loop, in_addr local, in_addr server, const std::string& file,
                                           const TftpSettings& settings, Done done);
  // Writes data to server as file.
  static std::unique_ptr<TftpTransfer> put(EventLoop& loop, in_addr local, in_addr server, const std::string& file,
                                           std::string data, const TftpSettings& settings, Done done);
  ~TftpTransfer();
  TftpTransfer(const TftpTransfer&) = delete;
  TftpTransfer& operator=(const TftpTransfer&) = delete;

 private:
  TftpTransfer(EventLoop& loop, const TftpSettings& settings, Done done);
  bool open(in_addr local, in_addr server);
  void request(std::uint16_t opcode, const std::string& file);
  void send_packet(const std::string& packet);
  void arm();
  void on_timer();
  void receive();
  void handle(const std::string& packet);
  bool take_options(const std::string& packet);
  void send_ack(std::uint16_t block);
  void send_block();
  void finish(bool ok, std::string error);
  void refuse(const sockaddr_in& stranger);

  EventLoop& loop_;
  TftpSettings settings_;
  Done done_;
  int socket_ = -1;
  sockaddr_in server_{};
  bool server_port_known_ = false;
  bool writing_ = false;
  std::string last_packet_;
  EventLoop::TimerId timer_ = 0;
  int retries_left_ = 0;
  std::uint16_t block_ = 0;  // reading: last block taken; writing: block in flight
  bool started_ = false;     // first answer seen
  bool last_sent_ = false;   // writing: the short block is out
  std::size_t offset_ = 0;   // writing: bytes sent before the block in flight
  std::string data_;
  TftpResult result_;
  bool finished_ = false;
};

}  // namespace brenvik::camsim
