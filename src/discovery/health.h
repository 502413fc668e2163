#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "discovery/device.h"
#include "net/interfaces.h"

namespace brenvik::discovery {

// One fault of a listed camera: a stable code for scripts and a sentence for people.
struct CameraWarning {
  std::string code;  // duplicate_ip, shared_address, outside_subnet, duplicate_host_name, silent, moved
  std::string sentence;
  friend bool operator==(const CameraWarning&, const CameraWarning&) = default;
};

// What the rules look at beside the records, index for index.
struct HealthInputs {
  std::span<const DeviceRecord> records;
  std::span<const AddressText> moved_from;          // empty text: never moved
  std::span<const std::int64_t> last_heard_ms;      // steady clock; 0: never heard
  std::vector<net::LocalAddress> subnets;           // empty: not judged
  std::int64_t now_ms = 0;
  std::int64_t silent_after_ms = 0;                 // 0: not judged
};

// The warnings of every camera, in record order.
std::vector<std::vector<CameraWarning>> camera_warnings(const HealthInputs& inputs);

}  // namespace brenvik::discovery
