/*
 * Tests camera_warnings, which reads parallel vectors of records, moved-from addresses and
 * last-heard times against the local subnets and gives each camera its list of warning codes and
 * sentences. It also tests the listing exporters to CSV, tab text and JSON, the sentence for
 * cameras the table turned away, and complete_neighbour_entry over a neighbour-table text. codes
 * builds the parallel inputs from a short Camera list and reduces each camera's warnings to a set
 * of codes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "discovery/health.h"
#include "discovery/listing.h"

namespace brenvik::discovery {
namespace {

struct Camera {
  std::string ip;
  std::string host_name;
  // With now_ms 10000 the default was heard 1000 ms ago, well inside the 6000 ms silence limit.
  std::int64_t last_heard_ms = 9000;
  std::string moved_from;
};

net::LocalAddress subnet(const char* address, const char* mask) {
  net::LocalAddress local;
  ::inet_pton(AF_INET, address, &local.address);
  ::inet_pton(AF_INET, mask, &local.netmask);
  return local;
}

// The warning codes of each camera of a list.
std::vector<std::set<std::string>> codes(const std::vector<Camera>& cameras) {
  std::vector<DeviceRecord> records;
  std::vector<AddressText> moved;
  std::vector<std::int64_t> heard;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    DeviceRecord record;
    // A MAC built from the index keeps every camera distinct, so only the chosen fields can
    // collide.
    record.mac = {0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    record.ip = cameras[i].ip;
    record.host_name = cameras[i].host_name;
    records.push_back(record);
    moved.emplace_back(cameras[i].moved_from);
    heard.push_back(cameras[i].last_heard_ms);
  }
  HealthInputs inputs;
  inputs.records = records;
  inputs.moved_from = moved;
  inputs.last_heard_ms = heard;
  inputs.subnets = {subnet("10.77.0.1", "255.255.0.0"), subnet("192.168.5.1", "255.255.255.0")};
  inputs.now_ms = 10000;
  // Silent means strictly longer than this: heard at 3999 is 6001 ms ago and silent, at 4000 it is
  // exactly 6000 and not.
  inputs.silent_after_ms = 6000;
  std::vector<std::set<std::string>> result;
  for (const auto& warnings : camera_warnings(inputs)) {
    std::set<std::string> set;
    for (const auto& warning : warnings) {
      // Every warning must carry a sentence as well as its code.
      EXPECT_FALSE(warning.sentence.empty()) << warning.code;
      set.insert(warning.code);
    }
    result.push_back(set);
  }
  return result;
}

struct WarningCase {
  const char* name;
  std::vector<Camera> cameras;
  std::vector<std::set<std::string>> expected;
};

class Warnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, EachRuleNamesTheCamerasItConcerns) {
  EXPECT_EQ(codes(GetParam().cameras), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Warnings,
    ::testing::Values(
        WarningCase{"clean", {{"10.77.1.1", "a"}, {"192.168.5.9", "b"}}, {{}, {}}},
        WarningCase{"duplicate_ip", {{"10.77.1.1", "a"}, {"10.77.1.1", "b"}, {"10.77.1.2", "c"}},
                    {{"duplicate_ip"}, {"duplicate_ip"}, {}}},
        WarningCase{"shared_address",
                    {{"192.168.5.100", ""}, {"192.168.5.100", ""}, {"192.168.5.100", ""}},
                    {{"duplicate_ip", "shared_address"}, {"duplicate_ip", "shared_address"}, {"duplicate_ip", "shared_address"}}},
        WarningCase{"outside_subnet", {{"192.168.0.100", "a"}, {"10.78.0.1", "b"}, {"10.77.255.254", "c"}},
                    {{"outside_subnet"}, {"outside_subnet"}, {}}},
        WarningCase{"duplicate_host_name", {{"10.77.1.1", "gate"}, {"10.77.1.2", "gate"}, {"10.77.1.3", ""}, {"10.77.1.4", ""}},
                    {{"duplicate_host_name"}, {"duplicate_host_name"}, {}, {}}},
        WarningCase{"silent", {{"10.77.1.1", "a", 3999}, {"10.77.1.2", "b", 4000}}, {{"silent"}, {}}},
        WarningCase{"moved", {{"10.77.1.9", "a", 9000, "10.77.1.1"}}, {{"moved"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Warnings, AFullCleanListOf256HasNone) {
  std::vector<Camera> cameras;
  for (int i = 0; i < 256; ++i)
    cameras.push_back({"10.77." + std::to_string(1 + i / 254) + "." + std::to_string(1 + i % 254), "cam-" + std::to_string(i)});
  for (const auto& set : codes(cameras)) EXPECT_TRUE(set.empty());
}

// Its text fields begin with =, @, +, - or a tab, or hold commas, quotes and a newline, to
// exercise cell guarding in each export format.
ListedCamera hostile_camera() {
  ListedCamera camera;
  camera.item = 3;
  camera.record.ip = "10.77.1.5";
  camera.record.mac = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5};
  camera.record.http_port = 80;
  camera.record.host_name = "=HYPERLINK(\"x\",\"y\")";
  camera.record.firmware_version = "V1,\"2\"\n3";
  camera.record.gateway = "@SUM(1)";
  camera.record.dns1 = "+1";
  camera.record.dns2 = "-1";
  camera.record.subnet_mask = "\t255";
  camera.record.reply_form = 2;
  camera.port_text = "80";
  camera.last_seen_unix_ms = 1797365400000;  // 2026-12-15T20:10:00Z
  camera.warnings = {{"duplicate_ip", "Another camera"}, {"moved", "First seen"}};
  return camera;
}

// In CSV a field starting with +, -, @, = or a tab gets a leading apostrophe. A field holding a
// quote, comma or newline is quoted, with its quotes doubled. Rows end in CRLF, warnings are
// joined by ';' as codes only, and last_seen is written as UTC text.
TEST(Listing, CsvQuotesAndKeepsFormulasOut) {
  const std::string csv = listing_csv({hostile_camera()});
  EXPECT_EQ(csv,
            "item,ip,mac,port,http_port,dns1,dns2,mask,gateway,host_name,firmware,form,last_seen,warnings\r\n"
            "3,10.77.1.5,02a1b2-c3d4e5,80,80,'+1,'-1,'\t255,'@SUM(1),\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\","
            "\"V1,\"\"2\"\"\n3\",2,2026-12-15T20:10:00Z,duplicate_ip;moved\r\n");
}

TEST(Listing, CopyIsTabSeparatedWithAHeaderAndNoCellSplits) {
  const std::string tsv = listing_tsv({hostile_camera()});
  const auto header_end = tsv.find('\n');
  EXPECT_EQ(tsv.substr(0, header_end),
            "item\tip\tmac\tport\thttp_port\tdns1\tdns2\tmask\tgateway\thost_name\tfirmware\tform\tlast_seen\twarnings");
  const std::string row = tsv.substr(header_end + 1);
  // Fourteen columns give 13 tabs, and one newline ends the row. So the mask's tab and the
  // firmware's newline do not appear as raw separators.
  EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 13);
  EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1);
  EXPECT_NE(row.find("\t'=HYPERLINK"), std::string::npos);
}

// JSON keeps raw values, with no apostrophe guard. item, http_port and form are numbers, while
// port stays text. The invalid byte in the host name comes back replaced by the three bytes
// checked at 818.
TEST(Listing, JsonRoundTripKeepsEveryValueAndReplacesBrokenUtf8) {
  ListedCamera camera = hostile_camera();
  camera.record.host_name = "cam\xFF";
  const std::string text = listing_json({camera}).dump();
  const auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 1u);
  const auto& object = parsed[0];
  EXPECT_EQ(object["item"], 3);
  EXPECT_EQ(object["ip"], "10.77.1.5");
  EXPECT_EQ(object["mac"], "02a1b2-c3d4e5");
  EXPECT_EQ(object["port"], "80");
  EXPECT_EQ(object["http_port"], 80);
  EXPECT_EQ(object["firmware"], "V1,\"2\"\n3");
  EXPECT_EQ(object["gateway"], "@SUM(1)");  // JSON needs no formula guard
  EXPECT_EQ(object["host_name"], "cam\xEF\xBF\xBD");
  EXPECT_EQ(object["form"], 2);
  EXPECT_EQ(object["last_seen"], "2026-12-15T20:10:00Z");
  ASSERT_EQ(object["warnings"].size(), 2u);
  EXPECT_EQ(object["warnings"][1]["code"], "moved");
  EXPECT_EQ(object["warnings"][1]["sentence"], "First seen");
}

// table_full_sentence takes a count and a saturated flag. It gives empty text for none, singular
// or plural wording otherwise, and "or more" when saturated. The second listing_json argument goes
// into every object and defaults to 0.
TEST(Listing, TheTableFullCountIsOneSentenceAndInEveryJsonObject) {
  EXPECT_EQ(table_full_sentence({}), "");
  EXPECT_EQ(table_full_sentence({1, false}), "1 camera answers that the list can't hold");
  EXPECT_EQ(table_full_sentence({3, false}), "3 cameras answer that the list can't hold");
  EXPECT_EQ(table_full_sentence({1024, true}), "1024 or more cameras answer that the list can't hold");
  const auto parsed = listing_json({hostile_camera(), hostile_camera()}, 3);
  for (const auto& object : parsed) EXPECT_EQ(object["table_full"], 3);
  EXPECT_EQ(listing_json({hostile_camera()})[0]["table_full"], 0);
}

}  // namespace
}  // namespace brenvik::discovery

#include "net/neighbour_probe.h"

namespace brenvik::net {
namespace {
// An entry counts only if its address matches in full and its flags are not 0x0: 0x2 and 0x6 both
// count. The header line, the garbage line and empty text match nothing.
TEST(NeighbourTable, OnlyACompleteEntryOfThatAddressCounts) {
  const char* table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.77.1.5        0x1         0x2         02:a1:b2:c3:d4:05     *        pc0\n"
      "10.77.1.6        0x1         0x0         00:00:00:00:00:00     *        pc0\n"
      "10.77.1.50       0x1         0x6         02:a1:b2:c3:d4:50     *        pc0\n"
      "garbage\n";
  const auto address = [](const char* text) {
    in_addr value{};
    ::inet_pton(AF_INET, text, &value);
    return value;
  };
  EXPECT_TRUE(complete_neighbour_entry(table, address("10.77.1.5")));
  EXPECT_FALSE(complete_neighbour_entry(table, address("10.77.1.6")));   // asked, never answered
  EXPECT_TRUE(complete_neighbour_entry(table, address("10.77.1.50")));
  EXPECT_FALSE(complete_neighbour_entry(table, address("10.77.1.55")));  // not "10.77.1.5" by prefix
  EXPECT_FALSE(complete_neighbour_entry("", address("10.77.1.5")));
}
}  // namespace
}  // namespace brenvik::net
