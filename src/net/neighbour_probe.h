#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::net {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The hardware address of the neighbour table's complete entry for the address in the text of
// /proc/net/arp (some host answered ARP for it), or nullopt. An entry whose hardware address is
// not six bytes counts as complete with zeros.
std::optional<HardwareAddress> neighbour_hardware_address(std::string_view arp_table, in_addr address);
inline bool complete_neighbour_entry(std::string_view arp_table, in_addr address) {
  return neighbour_hardware_address(arp_table, address).has_value();
}

// Whether a host on the local segment answers for the address: one datagram goes to it (from the
// adapter's address when given), then the neighbour table is watched for a complete entry until
// wait_ms. Needs no privilege; it sees only hosts on the segment that answer ARP, not hosts behind
// a router nor a host that is switched off. Returns the answering host's hardware address.
std::optional<HardwareAddress> answering_host(in_addr address, std::optional<in_addr> adapter, int wait_ms);
inline bool address_answers(in_addr address, std::optional<in_addr> adapter, int wait_ms) {
  return answering_host(address, adapter, wait_ms).has_value();
}

}  // namespace brenvik::net
