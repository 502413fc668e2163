#pragma once
// Addresses inside this machine's first subnet, for window tests whose cameras must not be marked
// as outside it. Only texts in records: nothing is sent to them.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "net/interfaces.h"

namespace brenvik::test {

// Host number host of the first subnet; any address when there is none (then nothing is judged
// outside); empty when the subnet is too small for the tests' cameras.
inline std::string local_address(int host) {
  const auto locals = net::local_ipv4_addresses();
  if (locals.empty()) return "10.77.1." + std::to_string(host);
  const std::uint32_t mask = ntohl(locals.front().netmask.s_addr);
  const std::uint32_t network = ntohl(locals.front().address.s_addr) & mask;
  if ((~mask) < 64u) return {};
  in_addr address{htonl(network | static_cast<std::uint32_t>(host))};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace brenvik::test
