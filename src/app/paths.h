#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/log_file.h"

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

// The log file when --log names none: $XDG_STATE_HOME/brenvik/brenvik.log, else
// ~/.local/state/brenvik/brenvik.log of the home folder (that of the password database when HOME
// is unset), else brenvik.log in the private runtime folder; never the shared temporary folder.
std::filesystem::path standard_log_path();

// The choice with the standard log file put in when neither --log nor --no-log was given, its
// folder made and checked as the program folder is; a folder that is not ours alone means no log
// file, and the diagnostics channel says why.
LogChoice with_standard_log(LogChoice choice);

// $XDG_RUNTIME_DIR, else a folder of this user's own (0700) in the temporary folder: brenvik-<uid>
// when we made it, else one made by mkdtemp. Empty when there is none.
std::filesystem::path runtime_directory();

// The user's documents folder, where Export proposes its file and Import's dialog opens: the
// program directory is the TFTP server's root, and what lies there any host may ask for.
// $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else the home
// folder; a folder that does not exist is passed over.
std::filesystem::path documents_directory();

// XDG_DOCUMENTS_DIR from the text of a user-dirs.dirs file ("$HOME/..." or an absolute path, in
// double quotes), with $HOME made home; empty when the file names none.
std::filesystem::path documents_from_user_dirs(std::string_view text, const std::filesystem::path& home);

}  // namespace brenvik::app
