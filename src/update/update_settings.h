#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::update {

// The [update] section of the program's settings file: cameras served at once and the failure
// limit. A missing file or key gives the defaults; a value out of range keeps the default with a
// warning, so that a typo never starts a hundred uploads at once.
struct UpdateSettings {
  int parallel = 1;      // 1 to 16
  int max_failures = 0;  // 0: none; at most 256
  bool verify = false;    // verify = 1: wait for each restarted camera to be heard again
  int verify_timeout_s = 300;  // 1 to 86400
  std::vector<std::string> warnings;
};

UpdateSettings update_settings_of(std::string_view settings_text, const std::string& file_name);
// Reads the file only when the program's own settings would be read (not another user's, not open to writes).
UpdateSettings load_update_settings(const std::filesystem::path& file);

}  // namespace brenvik::update
