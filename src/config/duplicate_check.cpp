/*
 * Answers which camera a configuration session is for, and whether the marked camera's address is
 * also held by another listed camera.
 */
#include "config/duplicate_check.h"

#include <mutex>

namespace brenvik::config {

bool marked_address_is_shared(discovery::Directory& directory) {
  // The lock keeps the mark, the count and the entries consistent while they are compared.
  std::lock_guard lock(directory.device_table_lock);
  const int marked = directory.marked_device();
  if (marked < 0) return false;
  const int count = directory.device_count.load();
  const auto& address = directory.devices[static_cast<std::size_t>(marked)].ip;
  for (int i = 0; i < count; ++i)
    if (i != marked && directory.devices[static_cast<std::size_t>(i)].ip == address) return true;
  return false;
}

std::optional<std::string> marked_camera_address(discovery::Directory& directory) {
  const auto marked = directory.marked();
  if (!marked) return std::nullopt;
  return marked->ip.str();
}

std::optional<std::string> session_camera(const ConfigState& config, discovery::Directory& directory) {
  // A named camera takes precedence, so the marked row is not consulted then.
  if (!config.named_camera.empty()) return config.named_camera;
  return marked_camera_address(directory);
}

}  // namespace brenvik::config
