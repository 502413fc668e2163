#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::camsim {

struct MacAddress {
  std::array<std::uint8_t, 6> bytes{};

  // "02b75c-010101", as the program's device list shows it
  std::string text() const;
  // Twelve hex digits, optionally split by ":" or "-" ("00:a1:b2:c3:d4:e5", "00a1b2-c3d4e5").
  static std::optional<MacAddress> parse(std::string_view text);
  bool operator==(const MacAddress&) const = default;
};

// Reply forms: the basic one carries address, port and MAC only; the full one adds the tagged values.
enum class ReplyForm { Basic = 1, Full = 2 };
// Where a camera sends its replies: the discovery group, or straight back to the searcher.
enum class ReplyMode { Group, Unicast };

std::string_view reply_mode_name(ReplyMode mode);
std::optional<ReplyMode> parse_reply_mode(std::string_view name);

// One simulated camera's settings. Texts go into replies exactly as they stand.
struct Camera {
  MacAddress mac;
  in_addr ip{};
  ReplyForm form = ReplyForm::Full;
  ReplyMode reply_mode = ReplyMode::Group;
  int http_port = 80;
  std::string dns1;
  std::string dns2;
  std::string mask;
  std::string gateway;
  std::string host_name;
  std::string firmware;
};

std::string address_text(in_addr address);
// Strict dotted decimal: four fields 0-255, no leading zeros, nothing else.
std::optional<in_addr> parse_address(std::string_view text);
// Whether an interface can carry it as a camera's own unicast address.
bool usable_camera_address(in_addr address);

std::string hex_text(std::span<const std::uint8_t> bytes);

// The camera's answer to a search: "IP:HTTPport,MAC" and the six MAC bytes, then in the full form
// the tagged values, each ended by ",".
std::vector<std::uint8_t> build_reply(const Camera& camera);

}  // namespace brenvik::camsim
