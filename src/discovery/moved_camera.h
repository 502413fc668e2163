#pragma once
#include <optional>
#include <string>

#include "app/frontend.h"
#include "discovery/directory.h"

namespace brenvik::discovery {

// A listed camera that answered from a new address without a change of ours: another host may
// have taken its MAC address, so a command should not simply go to where it answers now.
struct MovedCamera {
  int device = -1;  // record index
  std::string mac;  // as the list shows it
  std::string first_seen;
  std::string now;
};

// The mark of a record; nullopt when it never moved (or is no record in use). Takes the lock.
std::optional<MovedCamera> moved_camera(Directory& directory, int device);

// One line naming both addresses.
std::string moved_camera_text(const MovedCamera& moved);

// Before a command goes to the camera of record device: when it is marked moved, the policy says
// what happens. Ask: a Yes/No box naming both addresses, under the command's caption; Refuse: an
// error box naming both; Follow: nothing is asked. Going on (Yes, Follow) clears the mark: the
// user took the new address. True when the command may go on.
bool go_ahead_with_moved(Directory& directory, app::Frontend& frontend, int device, const char* caption);

// The same for the list's marked row; true without a marked row (the command does nothing then).
bool go_ahead_with_moved_marked(Directory& directory, app::Frontend& frontend, const char* caption);

}  // namespace brenvik::discovery
