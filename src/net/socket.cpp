/*
 * Implements the move-only descriptor owner Socket and small IPv4 helpers. These cover strict
 * dotted-quad parsing and formatting, building sockaddr_in in network byte order, and setsockopt
 * wrappers that return errno. Callers build an endpoint with make_endpoint, then pass it to
 * send_datagram or bind.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace brenvik::net {

// A self-move leaves the descriptor open. Otherwise the old descriptor is closed before the
// other's is taken, so it does not leak.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// Gives up ownership, so the destructor will not close the returned descriptor; -1 when nothing
// was owned.
int Socket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void Socket::shutdown_and_close() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  close();
}

std::optional<in_addr> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  const char* cursor = text.data();
  const char* const end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (cursor == end || *cursor != '.') return std::nullopt;
      ++cursor;
    }
    // Each part must begin with a digit, so an empty part as in "1..2.3" or a sign is refused.
    if (cursor == end || *cursor < '0' || *cursor > '9') return std::nullopt;
    unsigned number = 0;
    const auto [next, error] = std::from_chars(cursor, end, number);
    if (error != std::errc{} || number > 255 || next - cursor > 3) return std::nullopt;
    if (*cursor == '0' && next - cursor > 1) return std::nullopt;  // "010": octal to some readers
    cursor = next;
    value = (value << 8) | number;
  }
  // Trailing text, such as a space or a fifth part in "1.2.3.4.5", is refused.
  if (cursor != end) return std::nullopt;
  in_addr address{};
  address.s_addr = htonl(value);
  return address;
}

bool is_ipv4_text(std::string_view text) { return parse_ipv4(text).has_value(); }

std::string format_ipv4(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

sockaddr_in make_endpoint(in_addr address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr = address;
  endpoint.sin_port = htons(port);
  return endpoint;
}

in_addr any_address() {
  in_addr address{};
  address.s_addr = htonl(INADDR_ANY);
  return address;
}

int set_int_option(const Socket& socket, int level, int name, int value) {
  if (::setsockopt(socket.fd(), level, name, &value, sizeof value) != 0) return errno;
  return 0;
}

int set_timeval_option(const Socket& socket, int name, int milliseconds) {
  // Splits milliseconds into seconds and microseconds: 2500 gives {2, 500000}.
  const timeval value{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000) * 1000};
  if (::setsockopt(socket.fd(), SOL_SOCKET, name, &value, sizeof value) != 0) return errno;
  return 0;
}

long send_datagram(const Socket& socket, const void* data, std::size_t size, const sockaddr_in& to) {
  // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE.
  return ::sendto(socket.fd(), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace brenvik::net
