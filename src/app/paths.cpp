/*
 * Works out where the program's files go, from the XDG variables when they hold absolute paths. It
 * falls back to the home folder, then to a private folder in the temporary folder, and never to a
 * relative path. Folders it creates for its own use are made or checked as this user's alone by
 * private_directory. The temporary choice is cached once per process. documents_directory reads
 * user-dirs.dirs through documents_from_user_dirs, a plain text parser that can be tested without
 * files.
 */
#include "app/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "app/private_files.h"
#include "common/diagnostics.h"

namespace brenvik::app {

namespace {
// A folder of this user's own in the temporary folder, which is itself writable by everyone:
// brenvik-<uid> when it is a folder we made, else a fresh one from mkdtemp (a folder another user
// made first must never hold our lock or files). Empty when neither can be had. One per temporary
// folder for the life of the process.
std::filesystem::path private_temporary_folder() {
  // These statics cache the choice across calls and threads; the mutex serialises the check and
  // the creation.
  static std::mutex lock;
  static std::filesystem::path temporary_used;
  static std::filesystem::path chosen;
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::lock_guard guard(lock);
  // The cached folder is reused only while the temporary path is unchanged. An empty earlier
  // result is tried again on each call.
  if (!chosen.empty() && temporary == temporary_used) return chosen;
  // For example, effective uid 1000 under /tmp gives /tmp/brenvik-1000.
  const auto fixed = temporary / ("brenvik-" + std::to_string(::geteuid()));
  std::string why;
  std::filesystem::path folder;
  if (private_directory(fixed, why)) {
    folder = fixed;
  } else {
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
    // pattern then holds the new folder's name.
    std::string pattern = fixed.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      folder = pattern;
      Diagnostics::write("brenvik: " + why + "; using " + folder.string() + " instead");
    } else {
      Diagnostics::write("brenvik: " + why + "; and no folder of our own can be made there");
    }
  }
  temporary_used = temporary;
  chosen = folder;
  return folder;
}

std::filesystem::path from_environment(const char* variable, const char* fallback_under_home) {
  // Only an absolute value is taken; an unset, empty or relative value falls through to the home
  // folder.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  auto base = home_directory();
  if (base.empty()) base = private_temporary_folder();
  // never a relative path: the current folder may be anyone's
  if (base.empty()) base = "/nonexistent";
  return base / fallback_under_home;
}

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  auto text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}
}  // namespace

std::filesystem::path program_directory(const PathOverrides& overrides) {
  // An override is made absolute against the current folder at the time of the call.
  std::filesystem::path directory = overrides.data_directory ? std::filesystem::absolute(*overrides.data_directory)
                                                              : from_environment("XDG_DATA_HOME", ".local/share") / "brenvik";
  directory = without_trailing_separator(directory.lexically_normal());
  std::error_code ignored;
  // A folder the user named is created only when missing, and its mode is never checked or
  // changed.
  if (overrides.data_directory) {
    // a folder the user chose keeps its mode; one we create is ours alone
    if (!std::filesystem::exists(directory, ignored)) {
      std::filesystem::create_directories(directory.parent_path(), ignored);
      ::mkdir(directory.c_str(), 0700);
    }
  } else {
    std::string why;
    // When the default folder is not private, the reason is only logged and the folder is still
    // returned.
    if (!private_directory(directory, why)) Diagnostics::write("brenvik: " + why);
  }
  return directory;
}

std::filesystem::path tftp_settings_path(const PathOverrides& overrides) {
  // An override is returned exactly as given, without normalising.
  if (overrides.tftp_settings_file) return *overrides.tftp_settings_file;
  return from_environment("XDG_CONFIG_HOME", ".config") / "brenvik" / "brenvik.ini";
}

std::filesystem::path settings_path(const PathOverrides& overrides) {
  if (overrides.settings_file) return *overrides.settings_file;
  return from_environment("XDG_CONFIG_HOME", ".config") / "brenvik" / "brenvik.conf";
}

std::filesystem::path documents_from_user_dirs(std::string_view text, const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  std::filesystem::path found;
  while (!text.empty()) {
    // The last line may have no newline; npos then takes the rest of the text and empties it.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // A longer name such as XDG_DOCUMENTS_DIRX also passes this test, but it fails the '=' check
    // below.
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    std::string value;
    bool closed = false;
    // A backslash takes the next character literally. A lone backslash at the end of the line is
    // kept as it is. A line without a closing quote is skipped.
    for (std::size_t i = 0; i < line.size() && !closed; ++i) {
      if (line[i] == '\\' && i + 1 < line.size())
        value += line[++i];
      else if (line[i] == '"')
        closed = true;
      else
        value += line[i];
    }
    if (!closed) continue;
    // With home /home/ana, "$HOME/Documents" becomes /home/ana/Documents, since substr(5) drops
    // "$HOME". "$HOMEX" matches neither test and, not starting with '/', is ignored, as are all
    // relative values.
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      if (home.empty()) continue;
      found = home.string() + value.substr(5);
    } else if (value.starts_with('/')) {
      found = value;
    }
    // the last line that says so wins, as in a shell that sources the file
  }
  // An empty result stays empty; otherwise it is normalised the same way as the other folders
  // here.
  return found.empty() ? found : without_trailing_separator(found.lexically_normal());
}

std::filesystem::path documents_directory() {
  std::error_code error;
  // A folder that is empty or not a directory is passed over; the error code is shared and never
  // read.
  const auto usable = [&error](const std::filesystem::path& folder) {
    return !folder.empty() && std::filesystem::is_directory(folder, error);
  };
  const auto home = home_directory();
  if (const char* value = std::getenv("XDG_DOCUMENTS_DIR"); value != nullptr && value[0] == '/' && usable(value))
    return without_trailing_separator(std::filesystem::path(value).lexically_normal());
  const auto user_dirs = from_environment("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs";
  if (std::FILE* file = std::fopen(user_dirs.c_str(), "r")) {
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    // a few lines; more than 64 KiB is no user-dirs file
    while (text.size() < 65536 && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    if (const auto documents = documents_from_user_dirs(text, home); usable(documents)) return documents;
  }
  // The home folder is the last resort and may itself be empty.
  return home;
}

std::filesystem::path standard_log_path() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return std::filesystem::path(state) / "brenvik" / "brenvik.log";
  if (const auto home = home_directory(); !home.empty()) return home / ".local/state/brenvik/brenvik.log";
  const auto runtime = runtime_directory();
  // An empty path tells with_standard_log that there is nowhere to put the log.
  return runtime.empty() ? std::filesystem::path() : runtime / "brenvik.log";
}

LogChoice with_standard_log(LogChoice choice) {
  // An explicit --log file or --no-log is left as it is.
  if (choice.file || choice.disabled) return choice;
  const auto file = standard_log_path();
  // This default reason is reported when there is no path at all and private_directory is never
  // asked.
  std::string why = "no private folder for it";
  // private_directory creates the log's folder (and its parents) as well as checking it.
  if (!file.empty() && private_directory(file.parent_path(), why)) {
    choice.file = file;
  } else {
    Diagnostics::write("Log file not written: " + why + "\n");
    // No private folder means no log file at all, rather than a log somewhere shared.
    choice.disabled = true;
  }
  return choice;
}

std::filesystem::path runtime_directory() {
  // The runtime folder from the environment is taken as it is, without a check of its owner or
  // mode.
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') return value;
  return private_temporary_folder();
}

}  // namespace brenvik::app
