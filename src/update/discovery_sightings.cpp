#include "update/discovery_sightings.h"

#include "app/timing.h"

namespace brenvik::update {

DiscoverySightings::DiscoverySightings(discovery::Directory& directory) : directory_(directory) {
  std::lock_guard table(directory_.device_table_lock);
  directory_.reply_heard = [this](const discovery::DeviceRecord& heard) {
    Sighting sighting{heard.ip.str(), heard.firmware_version.str(), app::steady_now_ms()};
    std::lock_guard lock(lock_);
    auto& by_address = latest_[discovery::mac_list_text(heard.mac)];
    // a flood of forged addresses must not grow without end
    if (by_address.size() >= 16 && by_address.find(sighting.address) == by_address.end()) return;
    by_address[sighting.address] = std::move(sighting);
  };
}

DiscoverySightings::~DiscoverySightings() {
  std::lock_guard table(directory_.device_table_lock);
  directory_.reply_heard = nullptr;
}

std::vector<Sighting> DiscoverySightings::heard_since(const std::string& mac, std::int64_t since_steady_ms) {
  std::vector<Sighting> heard;
  std::lock_guard lock(lock_);
  const auto found = latest_.find(mac);
  if (found == latest_.end()) return heard;
  for (const auto& [address, sighting] : found->second)
    if (sighting.steady_ms >= since_steady_ms) heard.push_back(sighting);
  return heard;
}

std::vector<std::string> DiscoverySightings::macs_at(const std::string& address, std::int64_t since_steady_ms) {
  std::vector<std::string> macs;
  std::lock_guard lock(lock_);
  for (const auto& [mac, by_address] : latest_) {
    const auto found = by_address.find(address);
    if (found != by_address.end() && found->second.steady_ms >= since_steady_ms) macs.push_back(mac);
  }
  return macs;
}

}  // namespace brenvik::update
