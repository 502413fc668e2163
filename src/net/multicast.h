#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <optional>

#include "net/socket.h"

namespace brenvik::net {

// Which step of a socket set-up failed, so callers can report it in their own words.
enum class SetupStep { None, Create, Options, Bind, Join };

struct SetupResult {
  Socket socket;
  SetupStep failed_step = SetupStep::None;
  int error = 0;
  bool ok() const { return failed_step == SetupStep::None; }
};

// A socket that receives the group's datagrams on port, on the interface of local_address
// (nullopt: the system's default interface). Binds the wildcard address, since a socket bound
// to a unicast address never sees group datagrams on Linux; pins itself to the interface so
// that traffic to the machine's other addresses stays out.
SetupResult open_multicast_receiver(in_addr group, std::uint16_t port, std::optional<in_addr> local_address,
                                    int receive_buffer_bytes);

struct MulticastSenderOptions {
  int ttl = 10;
  bool loop = false;
  bool join_group = true;
};

// A socket bound to local_address (or the wildcard) and port that sends to the group out of that interface.
SetupResult open_multicast_sender(in_addr group, std::uint16_t port, std::optional<in_addr> local_address,
                                  const MulticastSenderOptions& options);

}  // namespace brenvik::net
