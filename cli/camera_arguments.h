#pragma once
#include <string>
#include <vector>

#include <optional>

#include "app/settings.h"
#include "cli/commands.h"
#include "discovery/device.h"

namespace brenvik::cli {

// Helpers of the camera commands.
bool is_address(const std::string& text);
// "00a1b2-c3d4e5", "00a1b2c3d4e5", "00-a1-b2-c3-d4-e5" or "00:a1:b2:c3:d4:e5".
std::optional<discovery::MacAddress> parse_mac(const std::string& text);
// Every --camera an IPv4 address and none given twice; else the reason on stderr and false.
bool check_camera_addresses(const std::vector<std::string>& cameras);
// The camera credentials: the settings the session read, then --user and BRENVIK_CAMERA_PASSWORD.
void apply_camera_options(app::ProgramSettings& settings, const GlobalOptions& globals);

}  // namespace brenvik::cli
