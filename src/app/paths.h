#pragma once
#include <filesystem>
#include <optional>

namespace brenvik::app {

// Where the program keeps its files; an override (--data-dir, --tftp-ini) moves them, for tests and the demo.
struct PathOverrides {
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::filesystem::path> tftp_settings_file;
  std::optional<std::filesystem::path> settings_file;
};

// The per-user data folder ($XDG_DATA_HOME/brenvik, default ~/.local/share/brenvik), created when
// missing. It stands in for the program's own folder: the TFTP server's default root and the home
// of the configuration archives. Without a trailing separator.
std::filesystem::path program_directory(const PathOverrides& overrides);

// $XDG_CONFIG_HOME/brenvik/brenvik.ini: the TFTP server's settings, read only.
std::filesystem::path tftp_settings_path(const PathOverrides& overrides);

// $XDG_CONFIG_HOME/brenvik/brenvik.conf: the program's own settings (camera credentials, login defaults).
std::filesystem::path settings_path(const PathOverrides& overrides);

// $XDG_RUNTIME_DIR, else a folder of this user's own (0700) in the temporary folder.
std::filesystem::path runtime_directory();

}  // namespace brenvik::app
