#include "app/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/private_files.h"
#include "common/diagnostics.h"

namespace brenvik::app {

namespace {
// A folder of this user's own in the temporary folder; the shared temporary folder itself is
// writable by everyone, so nothing of ours goes there directly.
std::filesystem::path private_temporary_folder() {
  const auto folder = std::filesystem::temp_directory_path() / ("brenvik-" + std::to_string(::geteuid()));
  std::string why;
  if (!private_directory(folder, why)) Diagnostics::write("brenvik: " + why);
  return folder;
}

std::filesystem::path from_environment(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  const auto home = home_directory();
  return (home.empty() ? private_temporary_folder() : home) / fallback_under_home;
}

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  auto text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}
}  // namespace

std::filesystem::path program_directory(const PathOverrides& overrides) {
  std::filesystem::path directory = overrides.data_directory ? std::filesystem::absolute(*overrides.data_directory)
                                                              : from_environment("XDG_DATA_HOME", ".local/share") / "brenvik";
  directory = without_trailing_separator(directory.lexically_normal());
  std::error_code ignored;
  if (overrides.data_directory) {
    // a folder the user chose keeps its mode; one we create is ours alone
    if (!std::filesystem::exists(directory, ignored)) {
      std::filesystem::create_directories(directory.parent_path(), ignored);
      ::mkdir(directory.c_str(), 0700);
    }
  } else {
    std::string why;
    if (!private_directory(directory, why)) Diagnostics::write("brenvik: " + why);
  }
  return directory;
}

std::filesystem::path tftp_settings_path(const PathOverrides& overrides) {
  if (overrides.tftp_settings_file) return *overrides.tftp_settings_file;
  return from_environment("XDG_CONFIG_HOME", ".config") / "brenvik" / "brenvik.ini";
}

std::filesystem::path settings_path(const PathOverrides& overrides) {
  if (overrides.settings_file) return *overrides.settings_file;
  return from_environment("XDG_CONFIG_HOME", ".config") / "brenvik" / "brenvik.conf";
}

std::filesystem::path runtime_directory() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') return value;
  return private_temporary_folder();
}

}  // namespace brenvik::app
