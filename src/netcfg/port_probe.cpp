/*
 * Makes single non-blocking TCP connection attempts and turns their end into an outcome and a
 * status text. probe_port starts the connect, then polls the socket for writability beside the
 * stop flag's wake-up descriptor until the deadline, and reads the final error through SO_ERROR.
 * outcome_of_error maps that errno to an outcome, status_text maps the outcome to a row's text,
 * and connect_handshake reduces the whole to connected or not.
 */
#include "netcfg/port_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "net/socket.h"

namespace brenvik::netcfg {

const char* status_text(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::Connected:
      return "Connect OK";
    case ProbeOutcome::TimedOut:
      return "** Unable to scan **";
    case ProbeOutcome::Refused:
      return "Closed!!!";
    case ProbeOutcome::OtherError:
      break;
  }
  return "** Unknown Error **";
}

ProbeOutcome outcome_of_error(int error_number) {
  if (error_number == 0) return ProbeOutcome::Connected;
  if (error_number == ETIMEDOUT) return ProbeOutcome::TimedOut;
  if (error_number == ECONNREFUSED) return ProbeOutcome::Refused;
  return ProbeOutcome::OtherError;
}

ProbeOutcome probe_port(std::string_view address, int port, int time_limit_ms, const net::StopFlag* stop) {
  const auto parsed = net::parse_ipv4(address);
  // A text that doesn't parse as IPv4, or a port outside 1..65535, fails before any socket opens;
  // the range check also makes the cast to 16 bits below exact.
  if (!parsed || port < 1 || port > 65535) return ProbeOutcome::OtherError;
  net::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return ProbeOutcome::OtherError;
  const sockaddr_in endpoint = net::make_endpoint(*parsed, static_cast<std::uint16_t>(port));
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0)
    return ProbeOutcome::Connected;
  // Any errno other than EINPROGRESS means the attempt has already ended, so it is mapped at once
  // without polling.
  if (errno != EINPROGRESS) return outcome_of_error(errno);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return ProbeOutcome::TimedOut;
    // poll ignores a negative descriptor, so without a stop flag only the socket is watched.
    pollfd fds[2] = {{socket.fd(), POLLOUT, 0}, {stop != nullptr ? stop->wake_fd() : -1, POLLIN, 0}};
    // without a wake-up descriptor the stop flag is checked in slices
    const int slice = stop != nullptr && stop->wake_fd() < 0 ? 200 : static_cast<int>(left);
    // With a 200 ms slice, a 1000 ms limit is waited out in five polls, each followed by a look at
    // the stop flag; with a wake-up descriptor one poll covers all the time left.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, slice)));
    // A stop wins even over a connect that completed in the same wake-up.
    if (stop != nullptr && stop->is_set()) return ProbeOutcome::OtherError;
    // EINTR just repeats the loop with the time that is left.
    if (ready < 0 && errno != EINTR) return ProbeOutcome::OtherError;
    if (ready > 0 && fds[0].revents != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      // Writability only says the attempt ended; SO_ERROR holds how it ended, 0 for connected.
      if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return ProbeOutcome::OtherError;
      return outcome_of_error(error);
    }
  }
}

bool connect_handshake(const std::string& address, int port, int time_limit_ms, const net::StopFlag& stop) {
  return probe_port(address, port, time_limit_ms, &stop) == ProbeOutcome::Connected;
}

}  // namespace brenvik::netcfg
