/*
 * Converts camera settings between text and values: MAC addresses, the names of reply modes,
 * restart modes and configuration faults, and dotted IPv4 addresses. It also decides whether an
 * address can be a camera's own, renders bytes as hex and builds the byte reply a camera sends to
 * a search. Each enum's name lookup and parser read the same pair table, so both directions stay
 * in step.
 */
#include "camsim/camera.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>

namespace brenvik::camsim {

// Two groups of three lowercase hex bytes: bytes 02 b7 5c 01 01 01 give "02b75c-010101". The 13
// characters and the terminator fit the 16-byte buffer.
std::string MacAddress::text() const {
  char text[16];
  std::snprintf(text, sizeof text, "%.2x%.2x%.2x-%.2x%.2x%.2x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

std::optional<MacAddress> MacAddress::parse(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    // Separators are dropped wherever they stand and however many there are, so "00a1b2c3d4e5" and
    // "00:a1-b2c3d4e5" both parse.
    if (c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  // After stripping, exactly twelve digits are needed; eleven or thirteen are refused rather than
  // padded or cut.
  if (digits.size() != 12) return std::nullopt;
  MacAddress mac;
  // Each byte comes from two digits read in base 16. Every character was already checked as a hex
  // digit, so stoi gets a valid field.
  for (std::size_t i = 0; i < 6; ++i) mac.bytes[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return mac;
}

// Any value other than Group is named "unicast".
std::string_view reply_mode_name(ReplyMode mode) { return mode == ReplyMode::Group ? "group" : "unicast"; }

std::optional<ReplyMode> parse_reply_mode(std::string_view name) {
  if (name == "group") return ReplyMode::Group;
  if (name == "unicast") return ReplyMode::Unicast;
  return std::nullopt;
}

namespace {
// Adding a pair here makes the mode both nameable and parseable.
constexpr std::pair<RestartMode, std::string_view> kRestartModes[] = {
    {RestartMode::Restart, "restart"}, {RestartMode::HttpError, "http_error"}, {RestartMode::Drop, "drop"},
    {RestartMode::Hang, "hang"},       {RestartMode::NoRestart, "no_restart"}, {RestartMode::Move, "move"}};
}  // namespace

std::string_view restart_mode_name(RestartMode mode) {
  for (const auto& [value, name] : kRestartModes)
    if (value == mode) return name;
  // Only reached for a value missing from the table.
  return "restart";
}

std::optional<RestartMode> parse_restart_mode(std::string_view name) {
  for (const auto& [value, text] : kRestartModes)
    if (text == name) return value;
  return std::nullopt;
}

std::string address_text(in_addr address) {
  // Zero-filled so that a failed conversion yields an empty string rather than leftover bytes.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::optional<in_addr> parse_address(std::string_view text) {
  // inet_pton wants a terminated string and already refuses leading zeros and short forms
  if (text.empty() || text.size() > 15) return std::nullopt;
  const std::string terminated(text);
  in_addr address{};
  // inet_pton returns 0 for malformed text and -1 on error, and both are refused here.
  if (::inet_pton(AF_INET, terminated.c_str(), &address) != 1) return std::nullopt;
  return address;
}

bool usable_camera_address(in_addr address) {
  const std::uint32_t host = ntohl(address.s_addr);
  const std::uint32_t first = host >> 24;
  // "this network", loopback, multicast and the reserved/broadcast block can't be a camera's own
  return first != 0 && first != 127 && first < 224;
}

// High nibble first, lowercase: bytes 0a ff give "0aff". An empty span gives an empty string.
std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::vector<std::uint8_t> build_reply(const Camera& camera) {
  std::string head = address_text(camera.ip) + ":HTTP" + std::to_string(camera.http_port) + ",MAC";
  std::vector<std::uint8_t> reply(head.begin(), head.end());
  reply.insert(reply.end(), camera.mac.bytes.begin(), camera.mac.bytes.end());
  if (camera.form == ReplyForm::Full) {
    const std::string tags = "DNS1:" + camera.dns1 + ",DNS2:" + camera.dns2 + ",SubMask:" + camera.mask +
                             ",GateWay:" + camera.gateway + ",FWVersion:" + camera.firmware +
                             ",HostName:" + camera.host_name + ",";
    reply.insert(reply.end(), tags.begin(), tags.end());
  }
  return reply;
}

namespace {
constexpr std::pair<ConfigFault, std::string_view> kConfigFaults[] = {
    {ConfigFault::None, "none"},
    {ConfigFault::RefuseLogin, "refuse_login"},
    {ConfigFault::LoginAlone, "login_alone"},
    {ConfigFault::CloseAtLogin, "close_at_login"},
    {ConfigFault::CloseAtCommand, "close_at_command"},
    {ConfigFault::NoOk, "no_ok"},
};
}  // namespace

std::string_view config_fault_name(ConfigFault fault) {
  for (const auto& [value, name] : kConfigFaults)
    if (value == fault) return name;
  return "none";
}

std::optional<ConfigFault> parse_config_fault(std::string_view name) {
  for (const auto& [value, known] : kConfigFaults)
    if (known == name) return value;
  return std::nullopt;
}

// A linear scan, so an empty list leaves every port open and a port listed twice changes nothing.
bool Camera::port_open(int port) const {
  for (const int closed : closed_ports)
    if (closed == port) return false;
  return true;
}

}  // namespace brenvik::camsim
