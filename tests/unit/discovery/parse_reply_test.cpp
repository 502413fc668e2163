/*
 * Feeds camera discovery reply datagrams through parse_reply and checks every parsed field against
 * a table of expected values. The datagrams are built by the shared reply helpers or straight from
 * text. Each Case pairs a name, the raw bytes and an Expected record, and the parameterized test
 * compares the flags, the text fields and the numeric port one by one. Two builders make edge
 * cases around the 512 bytes the parser reads. Two further tests check that MAC bytes keep their
 * order and their zero bytes, and that the search datagram is the search word followed by one zero
 * byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/datagrams.h"
#include "support/replies.h"

namespace brenvik::discovery {
namespace {

using test::reply_bytes;

// The first byte is zero, so each reply built with this address carries a zero byte inside its MAC
// block.
const MacAddress kMac = {0x00, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5};

// Holds one expected value per ParsedReply field checked below; an empty string means the case
// expects that field to stay empty.
struct Expected {
  bool has_http;
  bool has_mac;
  // The cases expect this only when tags follow a MAC block that was read, even if a tag's value
  // is empty; the no-MAC case has a DNS1 tag and still expects false.
  bool full_form;
  std::string ip;
  std::string port_text;
  // Numeric value of the port text: the cases expect 0 when the text has no digits and a negative
  // number after a leading minus.
  int port;
  // Each stays empty unless its tag lies within the bytes read and after the MAC block.
  std::string dns1, dns2, mask, gateway, firmware, host;
};

struct Case {
  const char* name;
  std::vector<std::uint8_t> datagram;
  Expected expected;
};

// Lets gtest name a failing parameter by its case name instead of dumping the whole byte vector.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseReply : public ::testing::TestWithParam<Case> {};

TEST_P(ParseReply, TakesTheReplyApartAsCamerasSendIt) {
  const Case& c = GetParam();
  const ParsedReply r = parse_reply(c.datagram);
  const Expected& e = c.expected;
  EXPECT_EQ(r.has_http, e.has_http);
  EXPECT_EQ(r.has_mac, e.has_mac);
  EXPECT_EQ(r.full_form, e.full_form);
  EXPECT_EQ(r.ip.str(), e.ip);
  EXPECT_EQ(r.port_text.str(), e.port_text);
  EXPECT_EQ(r.port, e.port);
  EXPECT_EQ(r.dns1.str(), e.dns1);
  EXPECT_EQ(r.dns2.str(), e.dns2);
  EXPECT_EQ(r.subnet_mask.str(), e.mask);
  EXPECT_EQ(r.gateway.str(), e.gateway);
  EXPECT_EQ(r.firmware_version.str(), e.firmware);
  EXPECT_EQ(r.host_name.str(), e.host);
}

// Copies text bytes with no MAC block and no zero byte, for the reply that has only an address and
// tags.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The MAC block comes before the padding and is still read, so the case expects has_mac true while
// full_form stays false.
std::vector<std::uint8_t> long_without_zero() {
  // 600 bytes, no zero: only 512 are read, so the tags beyond never count
  auto bytes = reply_bytes("10.0.0.9:HTTP80,", MacAddress{1, 2, 3, 4, 5, 6}, std::string(600, 'x') + "DNS1:1.1.1.1,");
  return bytes;
}

std::vector<std::uint8_t> mac_at_the_limit() {
  // The address text is 16 bytes long, so the filler below is 512 - 16 - 5 = 491 bytes and the MAC
  // block starts at byte 507.
  std::string text = "10.0.0.9:HTTP80,";
  text += std::string(512 - text.size() - 5, 'y');  // "MAC" at 507: only 2 of its 6 bytes would be read
  return reply_bytes(text, kMac);
}

// Each Expected lists has_http, has_mac, full_form, ip, port text, port, dns1, dns2, mask,
// gateway, firmware and host, in that order. The overlong case traces the field limits. A
// 21-character address keeps 15 characters and 12 port digits keep 8. Twenty DNS1 digits keep 15
// and 33 firmware characters keep 31. A 40-character host name is kept whole. The port case "
// 8080" keeps the leading space in the text and still reads 8080.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReply,
    ::testing::Values(
        Case{"basic", test::basic_reply("192.168.0.20", kMac),
             {true, true, false, "192.168.0.20", "80", 80, "", "", "", "", "", ""}},
        Case{"full", test::full_reply("192.168.0.21", kMac),
             {true, true, true, "192.168.0.21", "80", 80, "8.8.8.8", "8.8.4.4", "255.255.255.0", "192.168.0.1",
              "V2.1.0", "cam"}},
        Case{"dns1 directly followed by comma", reply_bytes("10.1.1.1:HTTP81,", kMac, "DNS1:,"),
             {true, true, true, "10.1.1.1", "81", 81, "", "", "", "", "", ""}},
        Case{"no MAC", bytes_of("10.1.1.1:HTTP80,DNS1:1.1.1.1,"),
             {true, false, false, "10.1.1.1", "80", 80, "", "", "", "", "", ""}},
        Case{"no colon", reply_bytes("HTTP80,", kMac), {true, true, false, "", "80", 80, "", "", "", "", "", ""}},
        Case{"no HTTP", reply_bytes("10.1.1.1:", kMac), {false, true, false, "10.1.1.1", "", 0, "", "", "", "", "", ""}},
        Case{"tags in any order",
             reply_bytes("10.1.1.2:HTTP80,", kMac, "HostName:h2,FWVersion:f2,GateWay:g2,SubMask:m2,DNS2:d2,DNS1:d1,"),
             {true, true, true, "10.1.1.2", "80", 80, "d1", "d2", "m2", "g2", "f2", "h2"}},
        Case{"overlong values cut to their fields, but a host name is kept whole",
             reply_bytes("1234567890.1234567890:HTTP123456789012,", kMac,
                         "DNS1:" + std::string(20, '1') + ",HostName:" + std::string(40, 'h') +
                             ",FWVersion:" + std::string(33, 'f') + ","),
             {true, true, true, "1234567890.1234", "12345678", 12345678, std::string(15, '1'), "", "", "",
              std::string(31, 'f'), std::string(40, 'h')}},
        Case{"port text stops at the comma within 8 bytes",
             reply_bytes("10.1.1.3:HTTP 8080,xyz", kMac), {true, true, false, "10.1.1.3", " 8080", 8080, "", "", "", "", "", ""}},
        Case{"port without digits is 0", reply_bytes("10.1.1.3:HTTPabc,", kMac),
             {true, true, false, "10.1.1.3", "abc", 0, "", "", "", "", "", ""}},
        Case{"signed port", reply_bytes("10.1.1.3:HTTP-12,", kMac),
             {true, true, false, "10.1.1.3", "-12", -12, "", "", "", "", "", ""}},
        Case{"tag without a comma runs to the end", reply_bytes("10.1.1.4:HTTP80,", kMac, "DNS1:9.9.9.9"),
             {true, true, true, "10.1.1.4", "80", 80, "9.9.9.9", "", "", "", "", ""}},
        Case{"512 bytes without a zero byte", long_without_zero(),
             {true, true, false, "10.0.0.9", "80", 80, "", "", "", "", "", ""}},
        Case{"MAC cut off by the 512-byte limit", mac_at_the_limit(),
             {true, false, false, "10.0.0.9", "80", 80, "", "", "", "", "", ""}},
        Case{"zero byte among the MAC bytes ends the text HTTP is looked for in",
             reply_bytes("10.1.1.5:", MacAddress{0x00, 0x11, 0x00, 0x33, 0x44, 0x55}, "HTTP80,DNS1:1.1.1.1,"),
             {false, true, true, "10.1.1.5", "", 0, "1.1.1.1", "", "", "", "", ""}},
        Case{"empty datagram", {}, {false, false, false, "", "", 0, "", "", "", "", "", ""}}));

// Zeros at the start, in the middle and next to 0xff show that the six bytes are copied raw rather
// than read as text. The two formatters give a list form of six hex digits, a dash and six more,
// and a label form with each pair joined by dashes.
TEST(ParseReplyMac, KeepsTheSixBytesInTheirOrderIncludingZeros) {
  const MacAddress mac = {0x00, 0x00, 0x10, 0xff, 0x00, 0x01};
  const ParsedReply r = parse_reply(test::basic_reply("10.0.0.1", mac));
  EXPECT_EQ(r.mac, mac);
  EXPECT_EQ(mac_list_text(mac), "000010-ff0001");
  EXPECT_EQ(mac_label_text(mac), "00-00-10-ff-00-01");
}

TEST(SearchDatagram, IsTheSearchWordAndOneZeroByte) {
  const auto& d = search_datagram();
  // The expected string is built with an explicit length of 19 so that its trailing zero byte is
  // part of the comparison; a plain literal would stop after 18 characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()), d.size()), std::string("QK_SearchNetDevice\0", 19));
}

}  // namespace
}  // namespace brenvik::discovery
