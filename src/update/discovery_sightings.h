#pragma once
#include <map>
#include <mutex>

#include "app/main_state.h"
#include "update/update_engine.h"

namespace brenvik::update {

// Restarted cameras as a state's running discovery hears them, by MAC. Listens from construction
// to destruction; the state's receiver must outlive it.
class DiscoverySightings final : public CameraSightings {
 public:
  explicit DiscoverySightings(app::MainState& state);
  ~DiscoverySightings() override;
  DiscoverySightings(const DiscoverySightings&) = delete;
  DiscoverySightings& operator=(const DiscoverySightings&) = delete;

  std::optional<Sighting> heard_since(const std::string& mac, std::int64_t since_steady_ms) override;

 private:
  app::MainState& state_;
  std::mutex lock_;
  std::map<std::string, Sighting> latest_;  // by MAC as the list shows it
};

}  // namespace brenvik::update
