#pragma once
#include <array>
#include <string>
#include <string_view>

#include "net/waker.h"

namespace brenvik::netcfg {

struct ProbePort {
  int row;
  int port;
  const char* text;
};
inline constexpr std::array<ProbePort, 3> kProbePorts{{{1, 21, "FTP (21)"}, {2, 80, "HTTP (80)"}, {3, 554, "RTSP (554)"}}};

enum class ProbeOutcome { Connected, TimedOut, Refused, OtherError };

// "Connect OK", "** Unable to scan **", "Closed!!!", "** Unknown Error **".
const char* status_text(ProbeOutcome outcome);
// The outcome of a connection attempt that ended with errno error_number (0: connected).
ProbeOutcome outcome_of_error(int error_number);

// One TCP connection attempt to address:port, closed again at once. An attempt still open after
// time_limit_ms counts as timed out; a stop request ends it as an other error.
ProbeOutcome probe_port(std::string_view address, int port, int time_limit_ms, const net::StopFlag* stop = nullptr);

// probe_port that connected: the Set's handshake (NetcfgState::set_handshake).
bool connect_handshake(const std::string& address, int port, int time_limit_ms, const net::StopFlag& stop);

}  // namespace brenvik::netcfg
