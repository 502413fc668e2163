#pragma once
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace brenvik::net {

struct LocalAddress {
  std::string interface_name;
  unsigned interface_index = 0;
  in_addr address{};
  in_addr netmask{};
};

// IPv4 addresses of the interfaces that are up, in the order the system reports them, without 127.0.0.1.
std::vector<LocalAddress> local_ipv4_addresses();

// The interface that owns a local address.
std::optional<LocalAddress> interface_of(in_addr address);

// The subnets a camera must be in to be reached without a router: those of the interface that owns
// the adapter address, or of every interface for "" (the default adapter).
std::vector<LocalAddress> adapter_subnets(const std::string& adapter_address);

}  // namespace brenvik::net
