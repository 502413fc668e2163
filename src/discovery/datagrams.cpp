#include "discovery/datagrams.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace brenvik::discovery {

const std::array<std::uint8_t, kSearchDatagramSize>& search_datagram() {
  static const auto datagram = [] {
    std::array<std::uint8_t, kSearchDatagramSize> bytes{};
    std::memcpy(bytes.data(), "QK_SearchNetDevice", 18);
    return bytes;
  }();
  return datagram;
}

namespace {
// The text of a C string that starts at offset of a zero-padded buffer.
std::string_view text_at(const char* buffer, std::size_t size, std::size_t offset) {
  if (offset >= size) return {};
  return std::string_view(buffer + offset, ::strnlen(buffer + offset, size - offset));
}

// The value after tag, up to the first "," (or the end of the text when no "," follows).
std::string_view tagged_value(std::string_view text, std::string_view tag) {
  const auto at = text.find(tag);
  if (at == std::string_view::npos) return {};
  std::string_view value = text.substr(at + tag.size());
  return value.substr(0, value.find(','));
}

// Like the C library's atoi, without its overflow: blanks, an optional sign, digits.
std::int32_t leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) break;  // the port text holds at most 8 bytes, so this never cuts a real number
  }
  value = std::min<std::int64_t>(value, INT32_MAX);
  return static_cast<std::int32_t>(negative ? -value : value);
}
}  // namespace

ParsedReply parse_reply(std::span<const std::uint8_t> datagram) {
  // the receive buffer is cleared before each receive: bytes past the datagram read as zero
  char buffer[kReplyBytes + 1] = {};
  const std::size_t size = std::min(datagram.size(), kReplyBytes);
  if (size > 0) std::memcpy(buffer, datagram.data(), size);
  const std::string_view text = text_at(buffer, kReplyBytes, 0);

  ParsedReply reply;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) reply.ip = text.substr(0, colon);

  if (const auto http = text.find("HTTP"); http != std::string_view::npos) {
    reply.has_http = true;
    std::string_view port = text.substr(http + 4, 8);
    port = port.substr(0, port.find(','));
    reply.port_text = port;
    reply.port = leading_number(port);
  }

  const auto mac = text.find("MAC");
  if (mac == std::string_view::npos) return reply;
  const std::size_t mac_bytes = mac + 3;
  // a MAC cut off by the 512-byte limit can't name its camera
  if (mac_bytes + reply.mac.size() > kReplyBytes) return reply;
  reply.has_mac = true;
  std::memcpy(reply.mac.data(), buffer + mac_bytes, reply.mac.size());

  // tags follow the MAC bytes, which may hold a zero byte: the text there starts anew
  const std::string_view tags = text_at(buffer, kReplyBytes, mac_bytes + reply.mac.size());
  if (tags.find("DNS1:") == std::string_view::npos) return reply;
  reply.full_form = true;
  reply.dns1 = tagged_value(tags, "DNS1:");
  reply.dns2 = tagged_value(tags, "DNS2:");
  reply.subnet_mask = tagged_value(tags, "SubMask:");
  reply.gateway = tagged_value(tags, "GateWay:");
  reply.firmware_version = tagged_value(tags, "FWVersion:");
  reply.host_name = tagged_value(tags, "HostName:");
  return reply;
}

}  // namespace brenvik::discovery
