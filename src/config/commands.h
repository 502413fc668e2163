#pragma once
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/context.h"

namespace brenvik::config {

struct Login {
  Secret id;
  Secret password;  // never logged
};
// The login dialog: nullopt unless the user pressed OK.
using LoginDialog = std::function<std::optional<Login>()>;
// The file-open dialog ("GZIP|*.gz|", extension "gz"), shown with an initial name: the chosen
// full path, or nullopt when cancelled.
using FileDialog = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& initial_name)>;

enum class CommandOutcome {
  Ran,             // the session was handed to the worker and the wait dialog has closed
  SharedAddress,   // the marked camera's address is held by another camera
  Cancelled,       // a dialog was cancelled
  ArchiveNotCopied, // Import: the chosen file could not become "tmp_import_gz"
  StillRunning,     // the last request's session has not ended yet (its wait dialog was left early)
  TftpNotListening, // the program's own TFTP server does not hold the camera's port: nothing started
  DestinationServed, // Export: the chosen file would lie in a folder the TFTP server serves: nothing started
};

// The message a command gives while the last request's session still runs.
inline constexpr const char* kStillRunningText =
    "The last configuration transfer is still running. Try again when it has ended.";

// "%s/%d_%.2d%.2d%.2d%.2d%d.tar.gz": the folder (the user's documents) and the local time, seconds unpadded.
std::filesystem::path export_default_name(const std::filesystem::path& directory, const std::tm& now);

// Buttons 8, 9, 6 and 7 of the "IP Camera Configuration" group.
CommandOutcome copy_command(Context ctx, const LoginDialog& login);
CommandOutcome apply_command(Context ctx, const LoginDialog& login);
CommandOutcome import_command(Context ctx, const FileDialog& choose_file, const LoginDialog& login);
CommandOutcome export_command(Context ctx, const FileDialog& choose_file, const LoginDialog& login,
                              const std::tm& now);

}  // namespace brenvik::config
