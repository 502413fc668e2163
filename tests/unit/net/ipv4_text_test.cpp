// The one reading of an IPv4 address text: typed by the user, taken from a camera's datagram or
// read back from a journal, an address is the same text everywhere.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/socket.h"

namespace brenvik::net {
namespace {

TEST(Ipv4Text, OnlyStrictDottedDecimalIsAnAddress) {
  struct Case {
    std::string_view text;
    const char* address;  // as formatted back, or nullptr when refused
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"10.77.1.20", "10.77.1.20"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"192.168.0.100", "192.168.0.100"},
      // a leading zero reads as octal to inet_addr and as decimal elsewhere: neither is meant
      {"010.1.1.1", nullptr},
      {"10.01.1.1", nullptr},
      {"10.1.1.00", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.3.1000", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.", nullptr},
      {".1.2.3", nullptr},
      {"1..2.3", nullptr},
      {"", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1.2.3.4\n", nullptr},
      {"+1.2.3.4", nullptr},
      {"1.2.3.-4", nullptr},
      {"0x1.2.3.4", nullptr},
      {"1.2.3.4\0"sv, nullptr},
      {"1.2.3.4\0junk"sv, nullptr},
      {"10.77.1.20:80", nullptr},
      {"gate-east", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parse_ipv4(c.text);
    EXPECT_EQ(is_ipv4_text(c.text), parsed.has_value());
    if (c.address == nullptr) {
      EXPECT_FALSE(parsed) << format_ipv4(*parsed);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(format_ipv4(*parsed), c.address);
    }
  }
}

}  // namespace
}  // namespace brenvik::net
