#include "config/duplicate_check.h"

#include <mutex>

namespace brenvik::config {

bool marked_address_is_shared(app::MainState& state) {
  std::lock_guard lock(state.device_table_lock);
  const int row = state.device_list.marked_row();
  if (row < 0) return false;
  const int marked = state.device_list.device_of_row(row);
  const int count = state.device_count.load();
  if (marked < 0 || marked >= count) return false;
  const auto& address = state.devices[static_cast<std::size_t>(marked)].ip;
  for (int i = 0; i < count; ++i)
    if (i != marked && state.devices[static_cast<std::size_t>(i)].ip == address) return true;
  return false;
}

std::optional<std::string> marked_camera_address(app::MainState& state) {
  std::lock_guard lock(state.device_table_lock);
  const int row = state.device_list.marked_row();
  const int index = row < 0 ? -1 : state.device_list.device_of_row(row);
  if (index < 0 || index >= state.device_count.load()) return std::nullopt;
  return state.devices[static_cast<std::size_t>(index)].ip.str();
}

}  // namespace brenvik::config
