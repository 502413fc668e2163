#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "common/fixed_text.h"

namespace brenvik::discovery {

using MacAddress = std::array<std::uint8_t, 6>;

inline constexpr int kMaxDevices = 256;

// A reply holds at most 512 bytes, so any host name one carries fits whole.
using HostNameText = FixedText<512>;

enum ReplyForm : std::int32_t { kFormUnused = 0, kFormBasic = 1, kFormFull = 2 };

// One camera, as its replies describe it.
struct DeviceRecord {
  MacAddress mac{};
  AddressText ip;
  AddressText gateway;
  AddressText dns1;
  AddressText dns2;
  AddressText subnet_mask;
  HostNameText host_name;
  NameText firmware_version;
  std::int32_t http_port = 0;
  std::int32_t reply_form = kFormUnused;

  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

using DeviceTable = std::array<DeviceRecord, kMaxDevices>;

// "00a1b2-c3d4e5", as the list shows it.
std::string mac_list_text(const MacAddress& mac);
// "00-a1-b2-c3-d4-e5", as the MAC label shows it.
std::string mac_label_text(const MacAddress& mac);

}  // namespace brenvik::discovery
