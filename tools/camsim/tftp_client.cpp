/*
 * Runs one TFTP read (get) or write (put) on the EventLoop. open binds a UDP socket to the
 * camera's local address. request sends the read or write request in octet mode with the blksize,
 * tsize and timeout options, and receive hands each datagram from the server to handle. Each
 * packet sent is kept in last_packet_ and resent by a timer until its retries run out. The first
 * reply fixes the server's transfer port, and packets from any other port get error 5. finish
 * records the result once and posts the Done callback to the loop.
 */
#include "camsim/tftp_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace brenvik::camsim {

namespace {
// TFTP opcode values, including 6 for the option acknowledgement.
enum : std::uint16_t { kRead = 1, kWrite = 2, kData = 3, kAck = 4, kError = 5, kOptionAck = 6 };

// Writes a 16-bit value in network (big-endian) byte order; get16 reads one back.
void put16(std::string& packet, std::uint16_t value) {
  packet += static_cast<char>(value >> 8);
  packet += static_cast<char>(value & 0xff);
}
std::uint16_t get16(const std::string& packet, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(packet[at]) << 8) | static_cast<unsigned char>(packet[at + 1]));
}
}  // namespace

TftpTransfer::TftpTransfer(EventLoop& loop, const TftpSettings& settings, Done done)
    : loop_(loop), settings_(settings), done_(std::move(done)) {}

TftpTransfer::~TftpTransfer() {
  if (timer_) loop_.cancel(timer_);
  if (socket_ >= 0) {
    loop_.unwatch(socket_);
    ::close(socket_);
  }
}

std::unique_ptr<TftpTransfer> TftpTransfer::get(EventLoop& loop, in_addr local, in_addr server, const std::string& file,
                                                const TftpSettings& settings, Done done) {
  std::unique_ptr<TftpTransfer> transfer(new TftpTransfer(loop, settings, std::move(done)));
  // When open fails, finish has already posted the failure to done; the transfer is still returned
  // and must live until then.
  if (transfer->open(local, server)) transfer->request(kRead, file);
  return transfer;
}

std::unique_ptr<TftpTransfer> TftpTransfer::put(EventLoop& loop, in_addr local, in_addr server, const std::string& file,
                                                std::string data, const TftpSettings& settings, Done done) {
  std::unique_ptr<TftpTransfer> transfer(new TftpTransfer(loop, settings, std::move(done)));
  transfer->writing_ = true;
  transfer->data_ = std::move(data);
  if (transfer->open(local, server)) transfer->request(kWrite, file);
  return transfer;
}

bool TftpTransfer::open(in_addr local, in_addr server) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr = local;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
    finish(false, std::string("can't open the client socket: ") + std::strerror(errno));
    return false;
  }
  server_.sin_family = AF_INET;
  server_.sin_addr = server;
  // Starts at the configured port, 69 by default; receive replaces it with the port the server
  // answers from.
  server_.sin_port = htons(static_cast<std::uint16_t>(settings_.port));
  loop_.watch(socket_, POLLIN, [this](short) { receive(); });
  return true;
}

void TftpTransfer::request(std::uint16_t opcode, const std::string& file) {
  std::string packet;
  put16(packet, opcode);
  packet += file + '\0' + "octet" + '\0';
  const auto option = [&](const char* name, const std::string& value) { packet += std::string(name) + '\0' + value + '\0'; };
  if (settings_.blksize > 0) option("blksize", std::to_string(settings_.blksize));
  // A write tells the server its size, and a read sends 0 to ask the server for the file's size.
  option("tsize", writing_ ? std::to_string(data_.size()) : "0");
  if (settings_.timeout_s > 0) option("timeout", std::to_string(settings_.timeout_s));
  send_packet(packet);
}

void TftpTransfer::send_packet(const std::string& packet) {
  last_packet_ = packet;
  // The retry count is reset for each new packet, so it counts per packet. With 5 retries and 1000
  // ms, a packet is sent 6 times and the transfer fails about 6 s after the first send.
  retries_left_ = settings_.retries;
  ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
  arm();
}

void TftpTransfer::arm() {
  // Only one timer is pending at a time.
  if (timer_) loop_.cancel(timer_);
  timer_ = loop_.after(settings_.retransmit, [this]() {
    // Cleared first because the timer has fired, so a later arm() or finish() does not cancel a
    // spent id.
    timer_ = 0;
    on_timer();
  });
}

void TftpTransfer::on_timer() {
  if (finished_) return;
  // A post-decrement: the check sees the count before this retry is used up.
  if (retries_left_-- <= 0) return finish(false, "timed out");
  ++result_.retransmissions;
  ::sendto(socket_, last_packet_.data(), last_packet_.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof server_);
  arm();
}

void TftpTransfer::refuse(const sockaddr_in& stranger) {
  std::string packet;
  put16(packet, kError);
  put16(packet, 5);
  packet += std::string("Unknown transfer ID") + '\0';
  ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&stranger), sizeof stranger);
}

void TftpTransfer::receive() {
  // Larger than any UDP payload, so the biggest allowed block of 65464 bytes plus its 4-byte
  // header always fits.
  char buffer[65536 + 4];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // Reads until the non-blocking socket runs dry, and stops reading once the transfer has
    // finished.
    if (got < 0 || finished_) return;
    // Datagrams from any other host are dropped without an answer.
    if (from.sin_addr.s_addr != server_.sin_addr.s_addr) continue;
    if (!server_port_known_) {
      server_.sin_port = from.sin_port;  // the server answers from the port of this transfer
      server_port_known_ = true;
    } else if (from.sin_port != server_.sin_port) {
      refuse(from);
      continue;
    }
    handle(std::string(buffer, static_cast<std::size_t>(got)));
    if (finished_) return;
  }
}

bool TftpTransfer::take_options(const std::string& packet) {
  // The options follow the 2-byte opcode as NUL-terminated name and value pairs.
  std::size_t at = 2;
  while (at < packet.size()) {
    const auto name_end = packet.find('\0', at);
    if (name_end == std::string::npos) return false;
    const auto value_end = packet.find('\0', name_end + 1);
    if (value_end == std::string::npos) return false;
    std::string name = packet.substr(at, name_end - at);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = packet.substr(name_end + 1, value_end - name_end - 1);
    try {
      if (name == "blksize") {
        const int size = std::stoi(value);
        // a server may only lower what was asked for
        if (settings_.blksize == 0 || size < 8 || size > settings_.blksize) return false;
        result_.blksize = size;
      } else if (name == "tsize") {
        result_.tsize = std::stoull(value);
      } else if (name != "timeout") {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
    at = value_end + 1;
  }
  return true;
}

void TftpTransfer::send_ack(std::uint16_t block) {
  std::string packet;
  put16(packet, kAck);
  put16(packet, block);
  send_packet(packet);
}

void TftpTransfer::send_block() {
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(result_.blksize), data_.size() - offset_);
  std::string packet;
  put16(packet, kData);
  put16(packet, block_);
  packet.append(data_, offset_, size);
  // A block shorter than blksize is the last one. When the data is an exact multiple, an empty
  // final block is sent: 1024 bytes at 512 go as 512, 512 and 0.
  last_sent_ = size < static_cast<std::size_t>(result_.blksize);
  send_packet(packet);
}

void TftpTransfer::handle(const std::string& packet) {
  // Packets shorter than an opcode plus a block or error number are ignored.
  if (packet.size() < 4) return;
  const std::uint16_t opcode = get16(packet, 0);
  if (opcode == kError) {
    const auto text_end = packet.find('\0', 4);
    return finish(false, "server error " + std::to_string(get16(packet, 2)) + ": " +
                             packet.substr(4, text_end == std::string::npos ? std::string::npos : text_end - 4));
  }
  // An OACK counts only as the first reply; a later one falls through to the checks below and is
  // ignored.
  if (opcode == kOptionAck && !started_) {
    started_ = true;
    if (!take_options(packet)) {
      std::string refusal;
      put16(refusal, kError);
      // Error 8 tells the server its options were refused.
      put16(refusal, 8);
      refusal += std::string("Bad option") + '\0';
      ::sendto(socket_, refusal.data(), refusal.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
      return finish(false, "unacceptable OACK");
    }
    if (writing_) {
      block_ = 1;
      return send_block();
    }
    // For a read, ACK 0 confirms the options and asks for the first block.
    return send_ack(0);
  }
  const std::uint16_t block = get16(packet, 2);
  if (!writing_ && opcode == kData) {
    started_ = true;
    // Block numbers are 16 bits and wrap from 65535 to 0.
    const std::uint16_t expected = static_cast<std::uint16_t>(block_ + 1);
    if (block != expected) {
      // A repeat of the last block means the server did not see our ACK, so it is sent again.
      if (block == block_) send_ack(block_);  // our ACK was lost
      return;
    }
    result_.data.append(packet, 4);
    block_ = expected;
    send_ack(block_);
    // A short block ends the read, after its ACK has gone out.
    if (packet.size() - 4 < static_cast<std::size_t>(result_.blksize)) finish(true, "");
    return;
  }
  if (writing_ && opcode == kAck) {
    if (!started_) {
      if (block != 0) return;
      started_ = true;  // no OACK: the server took no option, 512-byte blocks
      result_.blksize = 512;
      block_ = 1;
      return send_block();
    }
    if (block != block_) return;  // a late duplicate: answering it would double every packet
    if (last_sent_) return finish(true, "");
    // After the ACK for a full block, the next block starts one blksize further on.
    offset_ += static_cast<std::size_t>(result_.blksize);
    block_ = static_cast<std::uint16_t>(block_ + 1);
    send_block();
  }
}

void TftpTransfer::finish(bool ok, std::string error) {
  if (finished_) return;
  finished_ = true;
  if (timer_) loop_.cancel(timer_);
  timer_ = 0;
  result_.ok = ok;
  result_.error = std::move(error);
  result_.bytes = writing_ ? data_.size() : result_.data.size();
  // the owner may destroy this transfer in its callback: call it from the loop, not from here
  Done done = std::move(done_);
  TftpResult result = std::move(result_);
  // A 0 ms timer runs the callback on the next pass of the loop. done_ has been moved out, so even
  // a second call could not run it twice.
  loop_.after(std::chrono::milliseconds(0), [done = std::move(done), result = std::move(result)]() mutable {
    if (done) done(std::move(result));
  });
}

}  // namespace brenvik::camsim
