#include "app/paths.h"

#include <cstdlib>
#include <system_error>

namespace brenvik::app {

namespace {
std::filesystem::path from_environment(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = (home != nullptr && home[0] != '\0') ? home : std::filesystem::temp_directory_path();
  return base / fallback_under_home;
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
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  return without_trailing_separator(directory.lexically_normal());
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
  return std::filesystem::temp_directory_path();
}

}  // namespace brenvik::app
