#pragma once
// A scripted TFTP peer over raw UDP on loopback, and a server run on its own thread, for the
// protocol tests.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "net/waker.h"
#include "support/lab.h"
#include "tftp/server.h"

namespace brenvik::tftp::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}
inline std::uint16_t get16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}
inline void put_text(Bytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

// Lowers this process's file size limit for its life, so a write past it fails as on a full disk;
// restored even when an assertion ends the test early.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

// RRQ/WRQ with name, mode and option name/value texts.
inline Bytes request(std::uint16_t opcode, std::string_view name, std::string_view mode = "octet",
                     const std::vector<std::pair<std::string, std::string>>& options = {}) {
  Bytes bytes;
  put16(bytes, opcode);
  put_text(bytes, name);
  put_text(bytes, mode);
  for (const auto& [option, value] : options) {
    put_text(bytes, option);
    put_text(bytes, value);
  }
  return bytes;
}
inline Bytes ack(std::uint16_t block) {
  Bytes bytes;
  put16(bytes, kAck);
  put16(bytes, block);
  return bytes;
}
inline Bytes data(std::uint16_t block, const std::string& payload) {
  Bytes bytes;
  put16(bytes, kData);
  put16(bytes, block);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}
inline Bytes error_packet(std::uint16_t code, std::string_view text) {
  Bytes bytes;
  put16(bytes, kError);
  put16(bytes, code);
  put_text(bytes, text);
  return bytes;
}

// Texts of an ERROR or the option pairs of an OACK.
inline std::string error_text(const Bytes& packet) {
  return std::string(reinterpret_cast<const char*>(packet.data()) + 4, ::strnlen(reinterpret_cast<const char*>(packet.data()) + 4, packet.size() - 4));
}
inline std::vector<std::string> oack_texts(const Bytes& packet) {
  std::vector<std::string> texts;
  std::size_t at = 2;
  while (at < packet.size()) {
    const char* start = reinterpret_cast<const char*>(packet.data()) + at;
    const std::size_t length = ::strnlen(start, packet.size() - at);
    texts.emplace_back(start, length);
    at += length + 1;
  }
  return texts;
}

class RawClient {
 public:
  explicit RawClient(std::uint16_t server_port, const char* local = "127.0.0.1", const char* server = "127.0.0.1") {
    socket_ = net::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = net::make_endpoint(*net::parse_ipv4(local), 0);
    ::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    server_ = net::make_endpoint(*net::parse_ipv4(server), server_port);
    listening_ = server_;
  }
  std::uint16_t port() const { return port_; }
  // To the server's port last heard from (the transfer's, as RFC 1350 has it), at first the
  // listening one.
  void send(const Bytes& bytes) { send_to(server_, bytes); }
  void send_to_listening(const Bytes& bytes) { send_to(listening_, bytes); }
  void send_to_port(std::uint16_t port, const Bytes& bytes) {
    sockaddr_in to = server_;
    to.sin_port = htons(port);
    send_to(to, bytes);
  }
  std::optional<Bytes> receive(int timeout_ms = 2000) {
    pollfd fd{socket_.fd(), POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) <= 0) return std::nullopt;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const long got = ::recvfrom(socket_.fd(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return std::nullopt;
    last_from_port_ = ntohs(from.sin_port);
    last_from_address_ = from.sin_addr;
    server_.sin_port = from.sin_port;
    return Bytes(buffer_.begin(), buffer_.begin() + got);
  }
  // Counts what comes within the time, never answering.
  std::size_t drain_bytes(int quiet_ms) {
    std::size_t total = 0;
    while (auto packet = receive(quiet_ms)) total += packet->size();
    return total;
  }
  std::uint16_t last_from_port() const { return last_from_port_; }
  in_addr last_from_address() const { return last_from_address_; }
  std::string key() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  net::Socket socket_;
  std::uint16_t port_ = 0;
  void send_to(const sockaddr_in& to, const Bytes& bytes) {
    ::sendto(socket_.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  std::uint16_t last_from_port_ = 0;
  in_addr last_from_address_{};
  sockaddr_in server_{};
  sockaddr_in listening_{};
  Bytes buffer_ = Bytes(70000);
};

inline std::uint16_t free_udp_port() {
  net::Socket probe(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in address = net::make_endpoint(*net::parse_ipv4("127.0.0.1"), 0);
  ::bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A server on 127.0.0.1 with a clock the test moves, serving from a temporary root.
class ServerRun {
 public:
  explicit ServerRun(ServerSettings settings = {}, bool manual_clock = true)
      : log_([this](std::string_view text) {
          std::lock_guard lock(mutex_);
          log_text_ += text;
        }),
        server_(log_, ServerOptions{manual_clock ? std::function<std::int64_t()>([this] { return clock_.load(); })
                                                 : std::function<std::int64_t()>{},
                                    20, {}}) {
    port_ = free_udp_port();
    settings.listen = {{*net::parse_ipv4("127.0.0.1"), port_}};
    if (settings.homes.empty()) settings.homes = {{"", root().string() + "/"}};
    settings_ = settings;
  }
  ~ServerRun() { stop(); }

  // Another address and port than the loopback one picked at construction (a lab's PC address).
  void listen_on(in_addr address, std::uint16_t port) {
    port_ = port;
    settings_.listen = {{address, port}};
  }
  bool start() {
    if (!server_.start_with(settings_)) return false;
    thread_ = std::thread([this] { server_.run(stop_); });
    return true;
  }
  void stop() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
  }
  // Moves the clock and waits for a few passes, so that the expiry walk has seen the new time.
  void advance(int seconds) {
    clock_ += seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_text_;
  }
  bool wait_for_log(const std::string& text, int timeout_ms = 3000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  const std::filesystem::path& root() const { return root_.path(); }
  std::string root_text() const { return root_.path().string() + "/"; }
  std::uint16_t port() const { return port_; }
  ServerSettings& settings() { return settings_; }
  Server& server() { return server_; }
  net::StopFlag& stop_flag() { return stop_; }

 private:
  brenvik::test::TempDir root_;
  mutable std::mutex mutex_;
  std::string log_text_;
  std::atomic<std::int64_t> clock_{1'700'000'000};
  ServerLog log_;
  Server server_;
  ServerSettings settings_;
  std::uint16_t port_ = 0;
  net::StopFlag stop_;
  std::thread thread_;
};

inline void write_file(const std::filesystem::path& file, const std::string& content) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
}

inline std::string pattern(std::size_t size, unsigned seed = 7) {
  std::string text(size, '\0');
  unsigned value = seed;
  for (auto& c : text) {
    value = value * 1103515245u + 12345u;
    c = static_cast<char>(value >> 16);
  }
  return text;
}

// A server driven datagram by datagram from 127.0.0.1:40001, without a socket, its packets kept in
// order: a window far larger than one socket buffer is seen whole, however the server batches its
// reads and sends, and tens of thousands of blocks take no time.
class DirectServer {
 public:
  DirectServer()
      : log_([this](std::string_view text) { log_text_ += text; }),
        server_(log_, ServerOptions{[] { return std::int64_t{1'700'000'000}; }, 0,
                                    [this](int, const void* bytes, std::size_t length, const sockaddr_in&) -> long {
                                      const auto* begin = static_cast<const std::uint8_t*>(bytes);
                                      sent_.emplace_back(begin, begin + length);
                                      return static_cast<long>(length);
                                    }}) {
    ServerSettings settings;
    settings.homes = {{"", root_.path().string() + "/"}};
    server_.use_settings(settings);
    ready_ = server_.allocate_receive_buffer();
  }
  bool ready() const { return ready_; }
  const std::filesystem::path& root() const { return root_.path(); }
  // What the server sent in answer to the packet.
  std::vector<Bytes> answer(const Bytes& packet) {
    sent_.clear();
    std::memcpy(server_.receive_buffer(), packet.data(), packet.size());
    server_.receive_buffer()[packet.size()] = 0;
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_addr.s_addr = htonl(0x7f000001);
    client.sin_port = htons(40001);
    server_.handle_datagram(0, static_cast<int>(packet.size()), client);
    return sent_;
  }
  const std::string& log() const { return log_text_; }

 private:
  brenvik::test::TempDir root_;
  std::string log_text_;
  ServerLog log_;
  Server server_;
  std::vector<Bytes> sent_;
  bool ready_ = false;
};

}  // namespace brenvik::tftp::test
