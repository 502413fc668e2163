/*
 * Pins the byte layout of the 144-byte settings datagram that encode_settings builds from
 * set_fields or reassignment_fields, and checks text-to-IpFields parsing and find_free_address.
 * The helpers read zero-padded, fixed-width text fields, and record_of_form makes a record whose
 * reply_form picks the basic or the full layout. The layout pinned here has the command word at 0
 * (18 bytes), the form byte at 18 and the MAC at 19. The address is at 25, followed by dns1 at 41,
 * dns2 at 57, gateway at 73 and mask at 89, each 16 bytes. The host name is at 105 (32 bytes) and
 * the port is four little-endian bytes at 140.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "netcfg/auto_assign.h"
#include "netcfg/set_command.h"
#include "netcfg/settings_datagram.h"

namespace brenvik::netcfg {
namespace {

const discovery::MacAddress kMac{0x00, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5};

std::string text_at(const SettingsDatagram& d, std::size_t offset, std::size_t size) {
  const char* start = reinterpret_cast<const char*>(d.data() + offset);
  // strnlen bounded by size keeps a field with no terminator from reading into the next field.
  return std::string(start, strnlen(start, size));
}
// Every byte of [offset, offset + size) after the text is zero, and the text ends inside the field.
void expect_field(const SettingsDatagram& d, std::size_t offset, std::size_t size, const std::string& text) {
  EXPECT_EQ(text_at(d, offset, size), text) << "at " << offset;
  // The text must be shorter than the field, so at least one zero byte ends it inside the field.
  ASSERT_LT(text.size(), size);
  for (std::size_t i = offset + text.size(); i < offset + size; ++i) EXPECT_EQ(d[i], 0) << "byte " << i;
}

discovery::DeviceRecord record_of_form(int form) {
  discovery::DeviceRecord record;
  record.mac = kMac;
  record.ip = "192.168.0.20";
  record.reply_form = form;
  return record;
}

SetValues full_values() {
  SetValues values;
  values.ip = {10, 77, 1, 9};
  values.subnet_mask = {255, 255, 0, 0};
  values.gateway = {10, 77, 0, 254};
  values.dns1 = {10, 77, 0, 1};
  values.dns2 = {10, 77, 0, 2};
  values.http_port = 8080;
  values.host_name = "gate-east";
  return values;
}

TEST(SettingsDatagram, BasicFormIsCommandWordFormMacAndAddressOnly) {
  // full_values fills every setting, but the basic form still carries only the address.
  const auto d = encode_settings(set_fields(record_of_form(discovery::kFormBasic), full_values()));
  ASSERT_EQ(d.size(), 144u);
  expect_field(d, 0, 18, "QK_ChangeDeviceIp");
  EXPECT_EQ(d[18], 1);
  EXPECT_EQ(0, std::memcmp(d.data() + 19, kMac.data(), 6));
  expect_field(d, 25, 16, "10.77.1.9");
  for (std::size_t i = 41; i < 144; ++i) EXPECT_EQ(d[i], 0) << "byte " << i;
}

TEST(SettingsDatagram, FullFormHasEveryFieldAtItsOffset) {
  const auto d = encode_settings(set_fields(record_of_form(discovery::kFormFull), full_values()));
  expect_field(d, 0, 18, "QK_ChangeDeviceIp");
  EXPECT_EQ(d[18], 2);
  EXPECT_EQ(0, std::memcmp(d.data() + 19, kMac.data(), 6));
  expect_field(d, 25, 16, "10.77.1.9");
  expect_field(d, 41, 16, "10.77.0.1");
  expect_field(d, 57, 16, "10.77.0.2");
  expect_field(d, 73, 16, "10.77.0.254");
  expect_field(d, 89, 16, "255.255.0.0");
  expect_field(d, 105, 32, "gate-east");
  // Bytes 137 to 139, between the name field and the port, stay zero.
  EXPECT_EQ(d[137], 0);
  EXPECT_EQ(d[138], 0);
  EXPECT_EQ(d[139], 0);
  EXPECT_EQ(d[140], 0x90);  // 8080 least significant byte first
  EXPECT_EQ(d[141], 0x1f);
  EXPECT_EQ(d[142], 0);
  EXPECT_EQ(d[143], 0);
}

TEST(SettingsDatagram, EdgeValuesOfTheFullForm) {
  struct Case {
    const char* name;
    SetValues values;
    std::size_t offset, size;
    std::string expected;
  };
  SetValues long_name = full_values();
  long_name.host_name = std::string(40, 'h');
  SetValues exactly_32 = full_values();
  exactly_32.host_name = std::string(32, 'x');
  SetValues widest = full_values();
  widest.ip = {255, 255, 255, 255};
  SetValues blank_last = full_values();
  blank_last.gateway = ip_fields_from_text("10.77.0.");
  SetValues all_blank = full_values();
  all_blank.dns2 = ip_fields_from_text("");
  const Case cases[] = {
      {"host name of 40 is cut to 31", long_name, 105, 32, std::string(31, 'h')},
      {"host name of 32 is cut to 31", exactly_32, 105, 32, std::string(31, 'x')},
      {"widest address keeps its terminator", widest, 25, 16, "255.255.255.255"},
      {"blank last field sends 0", blank_last, 73, 16, "10.77.0.0"},
      {"blank control sends 0.0.0.0", all_blank, 57, 16, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = encode_settings(set_fields(record_of_form(discovery::kFormFull), c.values));
    expect_field(d, c.offset, c.size, c.expected);
  }
}

TEST(SettingsDatagram, PortIsLittleEndianWhateverItsValue) {
  // Negative and over-wide values show that all 32 bits are written unchanged. For example, -1
  // gives ff ff ff ff.
  for (const std::int32_t port : {1, 65535, 0, -1, 0x12345678}) {
    SetValues values = full_values();
    values.http_port = port;
    const auto d = encode_settings(set_fields(record_of_form(discovery::kFormFull), values));
    std::int32_t read = 0;
    // Rebuilds the value from d[143] down to d[140]. For 0x12345678, d[140] is 0x78.
    for (int i = 3; i >= 0; --i) read = static_cast<std::int32_t>((static_cast<std::uint32_t>(read) << 8) | d[140 + i]);
    EXPECT_EQ(read, port);
  }
}

TEST(IpFieldsText, ControlTextsReadAsTheControlWould) {
  // Missing parts read as 0 and parts past the fourth are ignored. "999" reads as 255, and empty
  // text reads as all zeros.
  const std::pair<const char*, IpFields> cases[] = {
      {"192.168.0.1", {192, 168, 0, 1}}, {"10.77.1.", {10, 77, 1, 0}}, {"..", {0, 0, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},       {"999.1.1.1", {255, 1, 1, 1}}, {"", {0, 0, 0, 0}},
  };
  for (const auto& [text, fields] : cases) EXPECT_EQ(ip_fields_from_text(text), fields) << text;
  // Packing and unpacking give back the same four fields.
  EXPECT_EQ(unpack_fields(pack_fields({192, 168, 0, 101})), (IpFields{192, 168, 0, 101}));
}

TEST(Reassignment, KeepsEveryReportedSettingButTheAddress) {
  auto record = record_of_form(discovery::kFormFull);
  record.dns1 = "1.1.1.1";
  record.dns2 = "1.0.0.1";
  record.gateway = "192.168.0.254";
  record.subnet_mask = "255.255.255.0";
  record.host_name = "lobby";
  record.http_port = 81;
  const auto d = encode_settings(reassignment_fields(record, "192.168.0.101"));
  EXPECT_EQ(d[18], 2);
  expect_field(d, 25, 16, "192.168.0.101");
  expect_field(d, 41, 16, "1.1.1.1");
  expect_field(d, 57, 16, "1.0.0.1");
  expect_field(d, 73, 16, "192.168.0.254");
  expect_field(d, 89, 16, "255.255.255.0");
  expect_field(d, 105, 32, "lobby");
  // Port 81 fits in its least significant byte at 140.
  EXPECT_EQ(d[140], 81);

  // A basic-form record gets a basic datagram: the address and nothing after it.
  const auto basic = encode_settings(reassignment_fields(record_of_form(discovery::kFormBasic), "192.168.0.101"));
  EXPECT_EQ(basic[18], 1);
  for (std::size_t i = 41; i < 144; ++i) EXPECT_EQ(basic[i], 0);

  // a name the datagram can't hold whole: the address alone, so the camera keeps its name
  record.host_name = std::string(31, 'n');
  EXPECT_EQ(encode_settings(reassignment_fields(record, "192.168.0.101"))[18], 2);
  // 31 characters still fit, so the datagram keeps the full form. 32 do not, so it falls back to
  // the basic form with the address alone.
  record.host_name = std::string(32, 'n');
  const auto long_name = encode_settings(reassignment_fields(record, "192.168.0.101"));
  EXPECT_EQ(long_name[18], 1);
  expect_field(long_name, 25, 16, "192.168.0.101");
  for (std::size_t i = 41; i < 144; ++i) EXPECT_EQ(long_name[i], 0);
}

TEST(FreeAddress, CandidatesRunFromStartTo254AndSkipHeldOnes) {
  auto table = std::make_unique<discovery::DeviceTable>();
  (*table)[0].ip = "192.168.0.100";
  (*table)[1].ip = "192.168.0.101";
  (*table)[5].ip = "192.168.0.254";  // entries past the count hold addresses too when set
  // From .101, which is held, the first free address is .102. From .100, both .100 and .101 are
  // held, so the result is again .102.
  EXPECT_EQ(find_free_address(*table, {192, 168, 0, 101}), "192.168.0.102");
  EXPECT_EQ(find_free_address(*table, {192, 168, 0, 100}), "192.168.0.102");
  // .254 is held and no candidate lies past it. A start of .255 is past the last candidate.
  EXPECT_EQ(find_free_address(*table, {192, 168, 0, 254}), std::nullopt);
  EXPECT_EQ(find_free_address(*table, {192, 168, 0, 255}), std::nullopt);
  // On another network .254 is free. .255 is never offered.
  EXPECT_EQ(find_free_address(*table, {10, 0, 0, 254}), "10.0.0.254");
  EXPECT_EQ(find_free_address(*table, {10, 0, 0, 255}), std::nullopt);
}

}  // namespace
}  // namespace brenvik::netcfg
