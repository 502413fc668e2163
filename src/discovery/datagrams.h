#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/fixed_text.h"
#include "discovery/device.h"

namespace brenvik::discovery {

inline constexpr const char* kGroupAddress = "235.5.6.7";
inline constexpr std::uint16_t kSearchPort = 5556;  // searches go here; the send socket's own port
inline constexpr std::uint16_t kReplyPort = 5555;   // replies arrive here
inline constexpr int kMulticastTtl = 10;
inline constexpr std::size_t kReplyBytes = 512;     // only this much of a reply is read

// "QK_SearchNetDevice" and its zero byte.
inline constexpr std::size_t kSearchDatagramSize = 19;
const std::array<std::uint8_t, kSearchDatagramSize>& search_datagram();

// A reply, taken apart. Text ends at the first zero byte; values are cut to their fields.
struct ParsedReply {
  bool has_http = false;
  bool has_mac = false;
  bool full_form = false;  // "DNS1:" after the MAC bytes
  AddressText ip;
  FixedText<9> port_text;  // at most the 8 bytes after "HTTP", up to the first ","
  std::int32_t port = 0;
  MacAddress mac{};
  AddressText dns1;
  AddressText dns2;
  AddressText subnet_mask;
  AddressText gateway;
  NameText firmware_version;
  HostNameText host_name;
};

// Parses the first 512 bytes of a reply; bytes past the datagram's end read as zero.
ParsedReply parse_reply(std::span<const std::uint8_t> datagram);

}  // namespace brenvik::discovery
