#pragma once
#include <string>
#include <vector>

#include "app/main_state.h"
#include "cli/commands.h"

namespace brenvik::cli {

// Helpers of the camera commands.
bool is_address(const std::string& text);
// Every --camera an IPv4 address and none given twice; else the reason on stderr and false.
bool check_camera_addresses(const std::vector<std::string>& cameras);
// The camera credentials from the settings, --user and BRENVIK_CAMERA_PASSWORD.
void load_camera_settings(app::MainState& state, const GlobalOptions& globals);
// The addresses as list rows 0, 1, ..., as a search would have entered them.
void list_addresses(app::MainState& state, const std::vector<std::string>& addresses);

}  // namespace brenvik::cli
