#include "update/discovery_sightings.h"

namespace brenvik::update {

DiscoverySightings::DiscoverySightings(app::MainState& state) : state_(state) {
  std::lock_guard table(state_.device_table_lock);
  state_.reply_heard = [this](const discovery::DeviceRecord& heard) {
    Sighting sighting{heard.ip.str(), heard.firmware_version.str(), app::steady_now_ms()};
    std::lock_guard lock(lock_);
    latest_[discovery::mac_list_text(heard.mac)] = std::move(sighting);
  };
}

DiscoverySightings::~DiscoverySightings() {
  std::lock_guard table(state_.device_table_lock);
  state_.reply_heard = nullptr;
}

std::optional<Sighting> DiscoverySightings::heard_since(const std::string& mac, std::int64_t since_steady_ms) {
  std::lock_guard lock(lock_);
  const auto found = latest_.find(mac);
  if (found == latest_.end() || found->second.steady_ms < since_steady_ms) return std::nullopt;
  return found->second;
}

}  // namespace brenvik::update
