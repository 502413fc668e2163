#pragma once
#include <optional>
#include <string>

#include "config/context.h"

namespace brenvik::config {

// Whether the marked camera's address text is held by another listed camera; false with no mark.
bool marked_address_is_shared(discovery::Directory& directory);

// The address of the camera of the marked row, if a row is marked.
std::optional<std::string> marked_camera_address(discovery::Directory& directory);
// The camera a session is for: the one the command named, else the marked row's.
std::optional<std::string> session_camera(const ConfigState& config, discovery::Directory& directory);

}  // namespace brenvik::config
