#pragma once
#include "app/main_state.h"

namespace brenvik::config {

// Whether the marked camera's address text is held by another listed camera; false with no mark.
bool marked_address_is_shared(app::MainState& state);

}  // namespace brenvik::config
