#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fixed_text.h"
#include "discovery/device.h"

namespace brenvik::netcfg {

inline constexpr std::size_t kSettingsDatagramSize = 144;
using SettingsDatagram = std::array<std::uint8_t, kSettingsDatagramSize>;

// Byte offsets of the network-settings datagram.
namespace offsets {
inline constexpr std::size_t kCommandWord = 0;
inline constexpr std::size_t kForm = 18;
inline constexpr std::size_t kTargetMac = 19;
inline constexpr std::size_t kIp = 25;
inline constexpr std::size_t kDns1 = 41;
inline constexpr std::size_t kDns2 = 57;
inline constexpr std::size_t kGateway = 73;
inline constexpr std::size_t kSubnetMask = 89;
inline constexpr std::size_t kHostName = 105;
inline constexpr std::size_t kHttpPort = 140;
}  // namespace offsets

inline constexpr const char* kChangeCommandWord = "QK_ChangeDeviceIp";

enum SettingsForm : std::uint8_t { kAddressOnly = 1, kFullSettings = 2 };

// The four fields of an IP address control; a blank field reads as 0.
using IpFields = std::array<int, 4>;

// "%d.%d.%d.%d" of the fields.
std::string address_text(const IpFields& fields);
// Fields from dotted text as a control would hold it: missing or blank fields are 0, a field is
// the decimal value of its digits cut to 0..255; "10.77.1." gives 10, 77, 1, 0.
IpFields ip_fields_from_text(std::string_view text);
// Packing for the state's atomic copies of controls 1055 and 1056: first field in the highest byte.
std::uint32_t pack_fields(const IpFields& fields);
IpFields unpack_fields(std::uint32_t packed);

// What goes into one datagram; form 1 uses only mac and ip.
struct SettingsFields {
  std::uint8_t form = kAddressOnly;
  discovery::MacAddress mac{};
  AddressText ip;
  AddressText dns1;
  AddressText dns2;
  AddressText gateway;
  AddressText subnet_mask;
  NameText host_name;
  std::int32_t http_port = 0;
};

// Whether a host name goes into the datagram whole: its field holds 31 characters and the zero.
inline bool host_name_fits(std::string_view name) { return name.size() <= NameText::max_length; }

// The 144 bytes: every byte not named by the form is zero.
SettingsDatagram encode_settings(const SettingsFields& fields);

}  // namespace brenvik::netcfg
