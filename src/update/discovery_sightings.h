#pragma once
#include <map>
#include <mutex>
#include <set>

#include "discovery/directory.h"
#include "update/update_engine.h"

namespace brenvik::update {

// Restarted cameras as a running discovery hears them into the directory, by MAC. Listens from construction
// to destruction; the directory must outlive it.
class DiscoverySightings final : public CameraSightings {
 public:
  // A reply after gone_ms without one from its MAC and address is a return (Sighting::returned_ms).
  explicit DiscoverySightings(discovery::Directory& directory, int gone_ms = JobTiming{}.verify_gone_ms);
  ~DiscoverySightings() override;
  DiscoverySightings(const DiscoverySightings&) = delete;
  DiscoverySightings& operator=(const DiscoverySightings&) = delete;

  std::vector<Sighting> heard_since(const std::string& mac, std::int64_t since_steady_ms) override;
  std::vector<std::string> macs_at(const std::string& address, std::int64_t since_steady_ms) override;
  void keep_only(const std::vector<std::string>& macs, const std::vector<std::string>& addresses) override;
  // How many MACs are kept (bounded, whatever the segment sends).
  std::size_t mac_count();

  // MACs kept before keep_only; replies of further MACs are passed over.
  static constexpr std::size_t kMaxMacs = 1024;
  // Addresses kept per MAC.
  static constexpr std::size_t kMaxAddressesPerMac = 16;

 private:
  discovery::Directory& directory_;
  const int gone_ms_;
  const std::int64_t listening_since_ms_;
  std::mutex lock_;
  // by MAC as the list shows it, then by the address the reply came from
  std::map<std::string, std::map<std::string, Sighting>> latest_;
  bool filtered_ = false;
  std::set<std::string> kept_macs_;
  std::set<std::string> kept_addresses_;
};

}  // namespace brenvik::update
