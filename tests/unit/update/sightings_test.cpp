// What the run keeps of the replies it hears: returns after a silence, and a bound whatever the
// segment sends.
#include <gtest/gtest.h>

#include <thread>

#include "discovery/directory.h"
#include "update/discovery_sightings.h"

namespace brenvik::update {
namespace {

discovery::DeviceRecord reply(std::uint8_t last, const std::string& address, const std::string& firmware = "V1") {
  discovery::DeviceRecord record;
  record.mac = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, last};
  record.ip = address;
  record.firmware_version = firmware;
  return record;
}

void hear(discovery::Directory& directory, const discovery::DeviceRecord& record) {
  std::lock_guard lock(directory.device_table_lock);
  directory.reply_heard(record);
}

TEST(DiscoverySightings, AReplyAfterASilenceIsAReturnAndOneWithoutIsNot) {
  discovery::Directory directory;
  DiscoverySightings sightings(directory, 50);
  hear(directory, reply(1, "10.0.0.1"));  // at once: no silence since listening began
  hear(directory, reply(1, "10.0.0.1"));
  auto heard = sightings.heard_since("02a1b2-c3d401", 0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].returned_ms, 0) << "it never went silent";
  const std::int64_t before = heard[0].steady_ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // longer than the gone time
  hear(directory, reply(1, "10.0.0.1", "V2"));
  heard = sightings.heard_since("02a1b2-c3d401", 0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_GE(heard[0].returned_ms - heard[0].silent_from_ms, 50);
  EXPECT_EQ(heard[0].silent_from_ms, before);
  EXPECT_EQ(heard[0].firmware, "V2");
}

TEST(DiscoverySightings, ForgedFloodsAreBounded) {
  discovery::Directory directory;
  DiscoverySightings sightings(directory);
  hear(directory, reply(1, "10.0.0.2"));  // the run's camera
  // every reply a new MAC: kept up to the bound, then passed over
  for (int i = 0; i < 3000; ++i) {
    discovery::DeviceRecord record = reply(static_cast<std::uint8_t>(i), "10.0.0.9");
    record.mac[4] = static_cast<std::uint8_t>(i >> 8);
    hear(directory, record);
  }
  EXPECT_EQ(sightings.mac_count(), DiscoverySightings::kMaxMacs);
  // the run's own cameras only, from then on
  sightings.keep_only({"02a1b2-c3d401"}, {"10.0.0.2"});
  EXPECT_EQ(sightings.mac_count(), 1u) << "of the flood, the run's MAC alone stays";
  for (int i = 0; i < 3000; ++i) {
    discovery::DeviceRecord record = reply(static_cast<std::uint8_t>(i), "10.0.0.9");
    record.mac[4] = static_cast<std::uint8_t>(0x40 + (i >> 8));
    hear(directory, record);
  }
  EXPECT_EQ(sightings.mac_count(), 1u);
  hear(directory, reply(7, "10.0.0.2"));  // another MAC at the run's address: two hosts there
  EXPECT_EQ(sightings.macs_at("10.0.0.2", 0), (std::vector<std::string>{"02a1b2-c3d401", "02a1b2-c3d407"}));
  for (int i = 0; i < 100; ++i) hear(directory, reply(1, "10.0.1." + std::to_string(i)));
  EXPECT_EQ(sightings.heard_since("02a1b2-c3d401", 0).size(), DiscoverySightings::kMaxAddressesPerMac);
}

}  // namespace
}  // namespace brenvik::update
