// Address texts come from cameras' datagrams, journals and the command line: the rule agrees with
// inet_pton on every text without a zero byte, and an address reads back as its own text.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = brenvik::net::parse_ipv4(text);
  if (parsed.has_value() != brenvik::net::is_ipv4_text(text)) __builtin_trap();
  if (std::memchr(text.data(), '\0', text.size()) == nullptr) {
    const std::string terminated(text);
    in_addr reference{};
    const bool accepted = ::inet_pton(AF_INET, terminated.c_str(), &reference) == 1;
    if (accepted != parsed.has_value()) __builtin_trap();
    if (parsed && parsed->s_addr != reference.s_addr) __builtin_trap();
  } else if (parsed) {
    __builtin_trap();
  }
  if (parsed && brenvik::net::format_ipv4(*parsed) != text) __builtin_trap();
  return 0;
}
