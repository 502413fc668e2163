/*
 * Decides whether a command may go to a camera marked as moved, applying the directory's policy
 * through the front end. moved_camera reads the mark under device_table_lock and copies it out.
 * go_ahead_with_moved shows any box with the lock released, then locks again to check that the
 * camera still answers from the address shown before it clears the mark.
 */
#include "discovery/moved_camera.h"

#include <mutex>

namespace brenvik::discovery {

std::optional<MovedCamera> moved_camera(Directory& directory, int device) {
  std::lock_guard lock(directory.device_table_lock);
  // A negative index, or one at or past device_count, is not a record in use.
  if (device < 0 || device >= directory.device_count.load()) return std::nullopt;
  const auto& from = directory.device_moved_from[static_cast<std::size_t>(device)];
  if (from.empty()) return std::nullopt;
  const auto& record = directory.devices[static_cast<std::size_t>(device)];
  return MovedCamera{device, mac_list_text(record.mac), from.str(), record.ip.str()};
}

std::string moved_camera_text(const MovedCamera& moved) {
  return "The camera " + moved.mac + " was first seen at " + moved.first_seen + " and now answers from " + moved.now +
         ": another host may be using its MAC address.";
}

bool go_ahead_with_moved(Directory& directory, app::Frontend& frontend, int device, const char* caption) {
  const auto moved = moved_camera(directory, device);
  if (!moved) return true;
  switch (directory.moved_camera_policy) {
    case Directory::MovedCameraPolicy::Follow:
      break;
    case Directory::MovedCameraPolicy::Refuse:
      frontend.show_message({moved_camera_text(*moved) + " Nothing was sent to " + moved->now + ".", caption,
                                   app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
      return false;
    case Directory::MovedCameraPolicy::Ask: {
      const auto answer =
          frontend.show_message({moved_camera_text(*moved) + "\n\nSend the command to " + moved->now + "?", caption,
                                       app::MessageIcon::Warning, app::MessageButtons::YesNo, app::MessageOwner::MainWindow});
      // No, or any result other than Yes, refuses the command and keeps the mark.
      if (answer != app::MessageResult::Yes) return false;
      break;
    }
  }
  std::lock_guard lock(directory.device_table_lock);
  // the camera may have answered from elsewhere while the box was up: what was taken is gone
  if (!(directory.devices[static_cast<std::size_t>(device)].ip == moved->now)) return false;
  directory.device_moved_from[static_cast<std::size_t>(device)].clear();
  return true;
}

bool go_ahead_with_moved_marked(Directory& directory, app::Frontend& frontend, const char* caption) {
  int device = -1;
  {
    std::lock_guard lock(directory.device_table_lock);
    device = directory.marked_device();
    if (device < 0) return true;
  }
  return go_ahead_with_moved(directory, frontend, device, caption);
}

}  // namespace brenvik::discovery
