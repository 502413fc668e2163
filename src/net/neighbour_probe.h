#pragma once
#include <netinet/in.h>

#include <optional>
#include <string_view>

namespace brenvik::net {

// The neighbour table's entry for the address in the text of /proc/net/arp: true when it is
// complete (some host answered ARP for it).
bool complete_neighbour_entry(std::string_view arp_table, in_addr address);

// Whether a host on the local segment answers for the address: one datagram goes to it (from the
// adapter's address when given), then the neighbour table is watched for a complete entry until
// wait_ms. Needs no privilege; it sees only hosts on the segment that answer ARP, not hosts behind
// a router nor a host that is switched off.
bool address_answers(in_addr address, std::optional<in_addr> adapter, int wait_ms);

}  // namespace brenvik::net
