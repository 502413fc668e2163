/*
 * Resolves the list's selection mark to a record index in use and copies that record out under the
 * device-table lock.
 */
#include "discovery/directory.h"

namespace brenvik::discovery {

int Directory::marked_device() const {
  const int row = device_list.marked_row();
  const int index = row < 0 ? -1 : device_list.device_of_row(row);
  return index >= 0 && index < device_count.load() ? index : -1;
}

std::optional<DeviceRecord> Directory::marked() {
  std::lock_guard lock(device_table_lock);
  const int index = marked_device();
  if (index < 0) return std::nullopt;
  return devices[static_cast<std::size_t>(index)];
}

}  // namespace brenvik::discovery
