/*
 * Converts between the four fields of an IP control, dotted text and a packed 32-bit form, and
 * encodes the 144-byte settings datagram. encode_settings starts from an all-zero array and writes
 * only the command word, the form, the target MAC and the text fields that the form names, so all
 * other bytes stay zero.
 */
#include "netcfg/settings_datagram.h"

#include <algorithm>
#include <cstring>

namespace brenvik::netcfg {

std::string address_text(const IpFields& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(std::clamp(fields[i], 0, 255));
  }
  return text;
}

IpFields ip_fields_from_text(std::string_view text) {
  IpFields fields{};
  std::size_t field = 0;
  long value = 0;
  for (const char c : text) {
    if (c == '.') {
      fields[field] = static_cast<int>(std::min(value, 255L));
      value = 0;
      // Text after the fourth dot is ignored: "1.2.3.4.9" gives 1, 2, 3, 4.
      if (++field == fields.size()) return fields;
    } else if (c >= '0' && c <= '9') {
      // Any character other than a digit or a dot is skipped; the cap at 1000 keeps a long run of
      // digits from overflowing, and any value over 255 is later cut to 255.
      value = std::min(value * 10 + (c - '0'), 1000L);
    }
  }
  fields[field] = static_cast<int>(std::min(value, 255L));
  return fields;
}

std::uint32_t pack_fields(const IpFields& fields) {
  std::uint32_t packed = 0;
  // Each field shifts the earlier ones up one byte: 192, 168, 0, 100 gives 0xC0A80064.
  for (const int field : fields) packed = (packed << 8) | static_cast<std::uint32_t>(std::clamp(field, 0, 255));
  return packed;
}

IpFields unpack_fields(std::uint32_t packed) {
  return {static_cast<int>(packed >> 24), static_cast<int>((packed >> 16) & 0xff), static_cast<int>((packed >> 8) & 0xff),
          static_cast<int>(packed & 0xff)};
}

namespace {
template <std::size_t N>
void put_text(SettingsDatagram& datagram, std::size_t offset, const FixedText<N>& text) {
  // the field's terminator and zero fill come with the fixed text
  std::memcpy(datagram.data() + offset, text.bytes().data(), N);
}
}  // namespace

SettingsDatagram encode_settings(const SettingsFields& fields) {
  SettingsDatagram datagram{};
  std::memcpy(datagram.data() + offsets::kCommandWord, kChangeCommandWord, std::strlen(kChangeCommandWord));
  // Any form value other than full is written as address-only.
  datagram[offsets::kForm] = fields.form == kFullSettings ? kFullSettings : kAddressOnly;
  std::copy(fields.mac.begin(), fields.mac.end(), datagram.begin() + offsets::kTargetMac);
  put_text(datagram, offsets::kIp, fields.ip);
  if (fields.form != kFullSettings) return datagram;
  put_text(datagram, offsets::kDns1, fields.dns1);
  put_text(datagram, offsets::kDns2, fields.dns2);
  put_text(datagram, offsets::kGateway, fields.gateway);
  put_text(datagram, offsets::kSubnetMask, fields.subnet_mask);
  put_text(datagram, offsets::kHostName, fields.host_name);
  const auto port = static_cast<std::uint32_t>(fields.http_port);
  // The port goes in lowest byte first: 8080 (0x1F90) gives 0x90, 0x1F, 0, 0 in bytes 140 to 143.
  for (std::size_t i = 0; i < 4; ++i) datagram[offsets::kHttpPort + i] = static_cast<std::uint8_t>(port >> (8 * i));
  return datagram;
}

}  // namespace brenvik::netcfg
