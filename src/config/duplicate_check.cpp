#include "config/duplicate_check.h"

#include <mutex>

namespace brenvik::config {

bool marked_address_is_shared(discovery::Directory& directory) {
  std::lock_guard lock(directory.device_table_lock);
  const int row = directory.device_list.marked_row();
  if (row < 0) return false;
  const int marked = directory.device_list.device_of_row(row);
  const int count = directory.device_count.load();
  if (marked < 0 || marked >= count) return false;
  const auto& address = directory.devices[static_cast<std::size_t>(marked)].ip;
  for (int i = 0; i < count; ++i)
    if (i != marked && directory.devices[static_cast<std::size_t>(i)].ip == address) return true;
  return false;
}

std::optional<std::string> marked_camera_address(discovery::Directory& directory) {
  std::lock_guard lock(directory.device_table_lock);
  const int row = directory.device_list.marked_row();
  const int index = row < 0 ? -1 : directory.device_list.device_of_row(row);
  if (index < 0 || index >= directory.device_count.load()) return std::nullopt;
  return directory.devices[static_cast<std::size_t>(index)].ip.str();
}

}  // namespace brenvik::config
