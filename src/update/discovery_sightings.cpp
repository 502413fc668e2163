/*
 * Records when discovery replies arrive, per MAC and per source address, so an update run can tell
 * when a restarted camera has come back. The constructor installs a callback on the directory and
 * the destructor removes it, both under the directory's table lock. The callback and the query
 * methods share latest_ under lock_. keep_only narrows the table to the run's cameras and
 * addresses; before that, only kMaxMacs and kMaxAddressesPerMac bound it.
 */
#include "update/discovery_sightings.h"

#include "app/timing.h"

namespace brenvik::update {

DiscoverySightings::DiscoverySightings(discovery::Directory& directory, int gone_ms)
    : directory_(directory), gone_ms_(gone_ms), listening_since_ms_(app::steady_now_ms()) {
  std::lock_guard table(directory_.device_table_lock);
  directory_.reply_heard = [this](const discovery::DeviceRecord& heard) {
    const std::int64_t now = app::steady_now_ms();
    std::string address = heard.ip.str();
    std::string mac = discovery::mac_list_text(heard.mac);
    std::lock_guard lock(lock_);
    // a flood of forged MACs and addresses must not grow without end
    if (filtered_ && !kept_macs_.contains(mac) && !kept_addresses_.contains(address)) return;
    auto found = latest_.find(mac);
    if (found == latest_.end()) {
      // A new MAC past the cap is dropped, while MACs already kept go on being updated.
      if (latest_.size() >= kMaxMacs) return;
      found = latest_.emplace(std::move(mac), std::map<std::string, Sighting>{}).first;
    }
    auto& by_address = found->second;
    auto entry = by_address.find(address);
    if (entry == by_address.end()) {
      // The same cap per MAC: a seventeenth address for one MAC is not recorded.
      if (by_address.size() >= kMaxAddressesPerMac) return;
      Sighting first{address, {}, 0, 0, 0};
      entry = by_address.emplace(address, std::move(first)).first;
    }
    Sighting& sighting = entry->second;
    // A sighting's first reply is measured from when listening began, so a camera silent since
    // construction for gone_ms or more counts as returned. With gone_ms 5000, last heard at 10000
    // and heard again at 16000, the gap is 6000: returned_ms becomes 16000 and silent_from_ms
    // 10000. Heard at 13000 instead, only steady_ms moves.
    const std::int64_t previous = sighting.steady_ms > 0 ? sighting.steady_ms : listening_since_ms_;
    if (now - previous >= gone_ms_) {
      sighting.returned_ms = now;
      sighting.silent_from_ms = previous;
    }
    sighting.firmware = heard.firmware_version.str();
    sighting.steady_ms = now;
  };
}

// Cleared under the same table lock it was installed under, so the callback, which captures this,
// is not left on the directory after destruction.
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

void DiscoverySightings::keep_only(const std::vector<std::string>& macs, const std::vector<std::string>& addresses) {
  std::lock_guard lock(lock_);
  filtered_ = true;
  kept_macs_ = {macs.begin(), macs.end()};
  // An empty MAC text is dropped from the kept set, so it can never make a reply kept by MAC; such
  // replies must come from a kept address.
  kept_macs_.erase(std::string());
  kept_addresses_ = {addresses.begin(), addresses.end()};
  // Applies to what was already recorded the rule the callback applies to later replies: a kept
  // MAC keeps every address.
  for (auto mac = latest_.begin(); mac != latest_.end();) {
    if (kept_macs_.contains(mac->first)) {
      ++mac;
      continue;
    }
    // another MAC stays only with what it sent from the run's addresses (two hosts on one address)
    for (auto entry = mac->second.begin(); entry != mac->second.end();)
      entry = kept_addresses_.contains(entry->first) ? std::next(entry) : mac->second.erase(entry);
    mac = mac->second.empty() ? latest_.erase(mac) : std::next(mac);
  }
}

std::size_t DiscoverySightings::mac_count() {
  std::lock_guard lock(lock_);
  return latest_.size();
}

}  // namespace brenvik::update
