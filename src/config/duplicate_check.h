#pragma once
#include <optional>
#include <string>

#include "app/main_state.h"

namespace brenvik::config {

// Whether the marked camera's address text is held by another listed camera; false with no mark.
bool marked_address_is_shared(app::MainState& state);

// The address of the camera of the marked row, if a row is marked.
std::optional<std::string> marked_camera_address(app::MainState& state);

}  // namespace brenvik::config
