#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "discovery/device.h"

namespace brenvik::discovery {

// Cameras that answered while the table was full and so are not listed, by MAC. Bounded: a
// segment flooded with forged MACs can't grow it past kLimit, and the count then reads "at least".
class TurnedAwayCameras {
 public:
  static constexpr std::size_t kLimit = 1024;

  // True when the MAC was not counted before.
  bool note(const MacAddress& mac) {
    const auto at = std::lower_bound(macs_.begin(), macs_.end(), mac);
    if (at != macs_.end() && *at == mac) return false;
    if (macs_.size() >= kLimit) {
      saturated_ = true;
      return false;
    }
    macs_.insert(at, mac);
    return true;
  }
  int count() const { return static_cast<int>(macs_.size()); }
  // More answered than the limit lets it count.
  bool saturated() const { return saturated_; }
  void clear() {
    macs_.clear();
    saturated_ = false;
  }

 private:
  std::vector<MacAddress> macs_;  // sorted
  bool saturated_ = false;
};

}  // namespace brenvik::discovery
