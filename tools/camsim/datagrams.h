#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camsim/camera.h"

namespace brenvik::camsim {

inline constexpr const char* kGroupAddress = "235.5.6.7";
inline constexpr std::uint16_t kSearchPort = 5556;  // cameras listen here
inline constexpr std::uint16_t kReplyPort = 5555;   // searchers listen here
inline constexpr std::size_t kSearchSize = 19;
inline constexpr std::size_t kSettingsSize = 144;

enum class DatagramKind { Search, Settings, Other };

struct Classified {
  DatagramKind kind = DatagramKind::Other;
  std::string problem;  // why an Other is not one of ours
};

// A search is exactly the 19 bytes of the search word and its zero. Anything that starts with the
// settings command word is a settings datagram (parse_settings judges its length).
Classified classify(std::span<const std::uint8_t> datagram);

// One value of a settings datagram: set when the camera can take it, else why it keeps its own.
template <typename T>
struct SettingsField {
  std::optional<T> value;
  std::string problem;
};

struct SettingsRequest {
  int form = 1;  // 1 address only, 2 full settings
  MacAddress target;
  SettingsField<in_addr> ip;
  // form 2 only
  SettingsField<std::string> dns1;
  SettingsField<std::string> dns2;
  SettingsField<std::string> gateway;
  SettingsField<std::string> mask;
  SettingsField<std::string> host_name;
  SettingsField<int> http_port;
  // Bytes that should be zero and are not; the camera takes the datagram anyway.
  std::vector<std::string> notes;
};

struct SettingsParse {
  std::optional<SettingsRequest> request;
  std::string problem;  // when the whole datagram is refused
};

// Field rules: an address value must be strict dotted IPv4 with its zero inside the field; the new
// IP must also be usable as a unicast interface address; a host name must be printable ASCII
// without "," (the reply could not carry it); the HTTP port must be 1 to 65535.
SettingsParse parse_settings(std::span<const std::uint8_t> datagram);

// Printable ASCII as it is, every other byte as \xNN: for log texts built from wire bytes.
std::string printable(std::string_view bytes);

}  // namespace brenvik::camsim
