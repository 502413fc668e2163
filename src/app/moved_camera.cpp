/*
 * Decides whether a command may go to a camera whose record is marked as having moved, that is,
 * answering from another address than the one it was first seen at. The mark lives in
 * device_moved_from under the device-table lock. moved_camera takes a copy of the record under
 * that lock. go_ahead_with_moved applies the policy with the lock released, then takes the lock
 * again to check the address and clear the mark. go_ahead_with_moved_marked first turns the list's
 * marked row into a record number.
 */
#include "app/moved_camera.h"

#include <mutex>

namespace brenvik::app {

std::optional<MovedCamera> moved_camera(MainState& state, int device) {
  std::lock_guard lock(state.device_table_lock);
  // A record number outside 0..device_count-1 counts as not moved, so the caller goes ahead.
  if (device < 0 || device >= state.device_count.load()) return std::nullopt;
  const auto& from = state.device_moved_from[static_cast<std::size_t>(device)];
  if (from.empty()) return std::nullopt;
  const auto& record = state.devices[static_cast<std::size_t>(device)];
  // The texts are copied out so the result stays valid after the lock is released and the receiver
  // changes the record.
  return MovedCamera{device, discovery::mac_list_text(record.mac), from.str(), record.ip.str()};
}

std::string moved_camera_text(const MovedCamera& moved) {
  return "The camera " + moved.mac + " was first seen at " + moved.first_seen + " and now answers from " + moved.now +
         ": another host may be using its MAC address.";
}

bool go_ahead_with_moved(MainState& state, int device, const char* caption) {
  // The lock is not held here, so the receiver keeps updating records while a message box is up.
  const auto moved = moved_camera(state, device);
  if (!moved) return true;
  switch (state.moved_camera_policy) {
    case MainState::MovedCameraPolicy::Follow:
      break;
    case MainState::MovedCameraPolicy::Refuse:
      state.frontend.show_message({moved_camera_text(*moved) + " Nothing was sent to " + moved->now + ".", caption,
                                   MessageIcon::Error, MessageButtons::Ok, MessageOwner::MainWindow});
      return false;
    case MainState::MovedCameraPolicy::Ask: {
      const auto answer =
          state.frontend.show_message({moved_camera_text(*moved) + "\n\nSend the command to " + moved->now + "?", caption,
                                       MessageIcon::Warning, MessageButtons::YesNo, MessageOwner::MainWindow});
      if (answer != MessageResult::Yes) return false;
      break;
    }
  }
  // The lock is taken again because the box may have stayed open a long time.
  std::lock_guard lock(state.device_table_lock);
  // the camera may have answered from elsewhere while the box was up: what was taken is gone
  if (!(state.devices[static_cast<std::size_t>(device)].ip == moved->now)) return false;
  // Clearing the mark lets later commands to this record pass without asking, until it moves
  // again.
  state.device_moved_from[static_cast<std::size_t>(device)].clear();
  return true;
}

bool go_ahead_with_moved_marked(MainState& state, const char* caption) {
  int device = -1;
  {
    std::lock_guard lock(state.device_table_lock);
    const int row = state.device_list.marked_row();
    // With no marked row there is no camera to check, so the command goes ahead.
    if (row < 0) return true;
    device = state.device_list.device_of_row(row);
  }
  // The lock is released first: go_ahead_with_moved takes the same non-recursive std::mutex
  // itself.
  return go_ahead_with_moved(state, device, caption);
}

}  // namespace brenvik::app
