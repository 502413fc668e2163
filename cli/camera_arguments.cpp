/*
 * Checks the --camera list and fills in camera credentials. check_camera_addresses stops at the
 * first bad entry and prints one error for it, while apply_camera_options lets --user and
 * BRENVIK_CAMERA_PASSWORD override the user and password already in the settings.
 */
#include "cli/camera_arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "net/socket.h"

namespace brenvik::cli {

bool is_address(const std::string& text) { return net::is_ipv4_text(text); }

bool check_camera_addresses(const std::vector<std::string>& cameras) {
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const std::string& camera = cameras[i];
    // one camera twice would take every file, command and restart twice
    if (std::find(cameras.begin(), cameras.begin() + static_cast<long>(i), camera) != cameras.begin() + static_cast<long>(i)) {
      std::fprintf(stderr, "Error: --camera %s is given twice\n", camera.c_str());
      return false;
    }
    if (!is_address(camera)) {
      std::fprintf(stderr, "Error: not an IPv4 address: %s\n", camera.c_str());
      return false;
    }
  }
  return true;
}

void apply_camera_options(app::ProgramSettings& settings, const GlobalOptions& globals) {
  if (globals.user) settings.camera_user = *globals.user;
  // The environment password replaces any stored one; the user changes only when --user was given.
  if (const char* password = std::getenv("BRENVIK_CAMERA_PASSWORD")) settings.camera_password = password;
}

}  // namespace brenvik::cli
