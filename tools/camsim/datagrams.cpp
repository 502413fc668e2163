/*
 * Sorts incoming UDP datagrams into search and settings datagrams by their leading word. A
 * 144-byte settings datagram is taken apart into a SettingsRequest whose fields each carry either
 * a value or the reason none was taken. Odd but harmless bytes are recorded as notes. printable
 * renders raw bytes for log text.
 */
#include "camsim/datagrams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace brenvik::camsim {

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "\"" + string at -O2.
std::string quoted(std::string_view bytes) {
  std::string text(1, '"');
  text += printable(bytes);
  text += '"';
  return text;
}

constexpr char kSearchWord[] = "QK_SearchNetDevice";   // sizeof includes the zero: 19
constexpr char kSettingsWord[] = "QK_ChangeDeviceIp";  // 18 with its zero

// Settings layout: the word with its zero at 0-17, form at 18, MAC at 19-24, four 16-byte address
// fields from 25, host name at 105-136, reserved bytes at 137-139, and the HTTP port at 140-143,
// 144 bytes in all.
constexpr std::size_t kFormOffset = 18;
constexpr std::size_t kMacOffset = 19;
constexpr std::size_t kIpOffset = 25;
constexpr std::size_t kDns1Offset = 41;
constexpr std::size_t kDns2Offset = 57;
constexpr std::size_t kGatewayOffset = 73;
constexpr std::size_t kMaskOffset = 89;
constexpr std::size_t kHostOffset = 105;
constexpr std::size_t kReservedOffset = 137;
constexpr std::size_t kPortOffset = 140;
constexpr std::size_t kAddressField = 16;
constexpr std::size_t kHostField = 32;

bool starts_with(std::span<const std::uint8_t> datagram, const char* word, std::size_t size) {
  return datagram.size() >= size && std::memcmp(datagram.data(), word, size) == 0;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes)
    if (byte != 0) return false;
  return true;
}

// The text of a zero-terminated field; nullopt when the field has no zero. Notes garbage after it.
std::optional<std::string> field_text(std::span<const std::uint8_t> datagram, std::size_t offset, std::size_t size,
                                      const char* name, std::vector<std::string>& notes) {
  const auto field = datagram.subspan(offset, size);
  for (std::size_t i = 0; i < size; ++i) {
    if (field[i] != 0) continue;
    if (!all_zero(field.subspan(i))) notes.push_back(std::string(name) + ": bytes after its terminating zero");
    return std::string(reinterpret_cast<const char*>(field.data()), i);
  }
  return std::nullopt;
}

SettingsField<std::string> address_field(std::span<const std::uint8_t> datagram, std::size_t offset,
                                         const char* name, std::vector<std::string>& notes) {
  SettingsField<std::string> result;
  const auto text = field_text(datagram, offset, kAddressField, name, notes);
  if (!text)
    result.problem = "no terminating zero in its 16 bytes";
  else if (!parse_address(*text))
    result.problem = quoted(*text) + " is not dotted IPv4";
  else
    result.value = *text;
  return result;
}

}  // namespace

std::string printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Backslash is escaped too, so "\x" in the output always marks an escape; for example, byte
    // 0x0a becomes \x0a.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%.2x", byte);
      text += escaped;
    }
  }
  return text;
}

Classified classify(std::span<const std::uint8_t> datagram) {
  // The settings word is compared with its zero and the search word without; a search must then be
  // exactly kSearchSize bytes ending in a zero. A settings word in a datagram of the wrong size
  // still classifies as Settings, and parse_settings refuses it.
  if (starts_with(datagram, kSettingsWord, sizeof kSettingsWord)) return {DatagramKind::Settings, {}};
  if (starts_with(datagram, kSearchWord, sizeof kSearchWord - 1)) {
    if (datagram.size() == kSearchSize && datagram[kSearchSize - 1] == 0) return {DatagramKind::Search, {}};
    return {DatagramKind::Other,
            "search word in a datagram of " + std::to_string(datagram.size()) + " bytes, not the 19 of a search"};
  }
  return {DatagramKind::Other, "neither a search nor a settings datagram"};
}

SettingsParse parse_settings(std::span<const std::uint8_t> datagram) {
  SettingsParse parse;
  // Size and form are the only faults that refuse the whole datagram; every later problem stays
  // within one field.
  if (datagram.size() != kSettingsSize) {
    parse.problem = "settings datagram of " + std::to_string(datagram.size()) + " bytes, not 144";
    return parse;
  }
  const int form = datagram[kFormOffset];
  if (form != 1 && form != 2) {
    parse.problem = "settings form " + std::to_string(form) + ", not 1 or 2";
    return parse;
  }
  SettingsRequest request;
  request.form = form;
  std::copy_n(datagram.begin() + kMacOffset, 6, request.target.bytes.begin());

  auto& notes = request.notes;
  if (const auto text = field_text(datagram, kIpOffset, kAddressField, "ip", notes); !text) {
    request.ip.problem = "no terminating zero in its 16 bytes";
  } else if (const auto address = parse_address(*text); !address) {
    request.ip.problem = quoted(*text) + " is not dotted IPv4";
  } else if (!usable_camera_address(*address)) {
    request.ip.problem = *text + " can't be a camera's own address";
  } else {
    request.ip.value = *address;
  }

  if (form == 1) {
    // Form 1 stops after the address. Non-zero bytes after it are noted, not refused.
    if (!all_zero(datagram.subspan(kDns1Offset))) notes.push_back("form 1 with non-zero bytes after offset 41");
    parse.request = std::move(request);
    return parse;
  }

  request.dns1 = address_field(datagram, kDns1Offset, "dns1", notes);
  request.dns2 = address_field(datagram, kDns2Offset, "dns2", notes);
  request.gateway = address_field(datagram, kGatewayOffset, "gateway", notes);
  request.mask = address_field(datagram, kMaskOffset, "mask", notes);

  if (const auto host = field_text(datagram, kHostOffset, kHostField, "host_name", notes); !host) {
    request.host_name.problem = "no terminating zero in its 32 bytes";
  } else {
    bool fits = true;
    for (const char c : *host) {
      const auto byte = static_cast<unsigned char>(c);
      // Only printable ASCII other than the comma is taken; an empty host name passes.
      if (byte < 0x20 || byte >= 0x7f || c == ',') fits = false;
    }
    if (fits)
      request.host_name.value = *host;
    else
      request.host_name.problem = quoted(*host) + " has bytes a reply can't carry";
  }

  if (!all_zero(datagram.subspan(kReservedOffset, 3))) notes.push_back("reserved bytes 137-139 not zero");

  // Read little-endian as a signed value: bytes 90 1f 00 00 give 8080, while ff ff ff ff give -1
  // and are refused.
  const std::uint32_t raw = static_cast<std::uint32_t>(datagram[kPortOffset]) |
                            static_cast<std::uint32_t>(datagram[kPortOffset + 1]) << 8 |
                            static_cast<std::uint32_t>(datagram[kPortOffset + 2]) << 16 |
                            static_cast<std::uint32_t>(datagram[kPortOffset + 3]) << 24;
  const auto port = static_cast<std::int32_t>(raw);
  if (port >= 1 && port <= 65535)
    request.http_port.value = port;
  else
    request.http_port.problem = "HTTP port " + std::to_string(port) + " outside 1-65535";

  parse.request = std::move(request);
  return parse;
}

}  // namespace brenvik::camsim
