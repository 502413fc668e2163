#pragma once
#include <map>
#include <mutex>

#include "discovery/directory.h"
#include "update/update_engine.h"

namespace brenvik::update {

// Restarted cameras as a running discovery hears them into the directory, by MAC. Listens from construction
// to destruction; the directory must outlive it.
class DiscoverySightings final : public CameraSightings {
 public:
  explicit DiscoverySightings(discovery::Directory& directory);
  ~DiscoverySightings() override;
  DiscoverySightings(const DiscoverySightings&) = delete;
  DiscoverySightings& operator=(const DiscoverySightings&) = delete;

  std::vector<Sighting> heard_since(const std::string& mac, std::int64_t since_steady_ms) override;
  // The MACs whose latest reply from this address was heard at or after since_steady_ms.
  std::vector<std::string> macs_at(const std::string& address, std::int64_t since_steady_ms);

 private:
  discovery::Directory& directory_;
  std::mutex lock_;
  // by MAC as the list shows it, then by the address the reply came from
  std::map<std::string, std::map<std::string, Sighting>> latest_;
};

}  // namespace brenvik::update
