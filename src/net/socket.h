#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::net {

// Owns one socket descriptor; closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release();
  void close();
  // Shut down both directions, then close.
  void shutdown_and_close();

 private:
  int fd_ = -1;
};

// The one rule for IPv4 text: strict dotted quad ("a.b.c.d", each 0..255 in decimal, no leading
// zero, as inet_pton reads it); nothing else is accepted.
std::optional<in_addr> parse_ipv4(std::string_view text);
bool is_ipv4_text(std::string_view text);
std::string format_ipv4(in_addr address);
sockaddr_in make_endpoint(in_addr address, std::uint16_t port);
in_addr any_address();

// Sets an integer socket option; returns errno on failure, 0 on success.
int set_int_option(const Socket& socket, int level, int name, int value);
// SO_RCVTIMEO or SO_SNDTIMEO in milliseconds; 0 or the error number.
int set_timeval_option(const Socket& socket, int name, int milliseconds);

// Sends one datagram; returns the bytes sent or -1 (errno set).
long send_datagram(const Socket& socket, const void* data, std::size_t size, const sockaddr_in& to);

}  // namespace brenvik::net
