#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"

namespace brenvik::app {

// A parsed INI text: [section] headers and key = value lines. Section and key names are matched
// without regard to case; "#" and ";" start comment lines.
struct IniDocument {
  std::map<std::string, std::map<std::string, std::string>> sections;  // lower-case names
  std::vector<std::string> warnings;                                  // lines that were not understood

  // The value or fallback when absent.
  std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
  // The value, or nullptr when absent: no copy is made.
  const std::string* find(std::string_view section, std::string_view key) const;
  // Overwrites every value, for a document that held passwords.
  void wipe_values();
};

IniDocument parse_ini(std::string_view text);

// The one rule for every on/off key of the settings file: 1/0, yes/no, on/off, true/false, in any
// case; nullopt for any other word.
std::optional<bool> switch_word(std::string_view text);
// The key's value by that rule; absent or empty gives the fallback, another word the fallback and a
// warning that names the key.
bool switch_setting(const IniDocument& document, const char* section, const char* key, bool fallback,
                    const std::string& file_name, std::vector<std::string>& warnings);

// The keys of the settings file, each with its default and, for a number, its range: the loader,
// the command line's checks and help, and the window take them from here.
struct TextKey {
  const char* section;
  const char* key;
  const char* fallback;
};
struct SwitchKey {
  const char* section;
  const char* key;
  bool fallback;
};
// A value out of range keeps the default with a warning, so that a typo never starts a hundred
// uploads at once.
struct NumberKey {
  const char* section;
  const char* key;
  int fallback;
  int lowest;
  int highest;
};

inline constexpr TextKey kCameraUser{"camera", "user", "admin"};
inline constexpr TextKey kCameraPassword{"camera", "password", "vireo"};
inline constexpr TextKey kLoginUser{"login", "user", "admin"};
inline constexpr TextKey kLoginPassword{"login", "password", "vireo"};
// before an address is handed out, ask the segment whether a host answers for it
inline constexpr SwitchKey kProbeFree{"netcfg", "probe_free", true};
// cameras served at once within a pass (1: one after the other)
inline constexpr NumberKey kUpdateParallel{"update", "parallel", 1, 1, 16};
// no camera starts once this many have failed; 0: no limit
inline constexpr NumberKey kUpdateMaxFailures{"update", "max_failures", 0, 0, 256};
// after the restarts, wait for each restarted camera to be heard again
inline constexpr SwitchKey kUpdateVerify{"update", "verify", false};
inline constexpr NumberKey kUpdateVerifyTimeout{"update", "verify_timeout_s", 300, 1, 86400};

// The key's whole number; absent or empty gives its default, a value that is not a number in its
// range the default and a warning that names the key.
int number_setting(const IniDocument& document, const NumberKey& key, const std::string& file_name,
                   std::vector<std::string>& warnings);

// The program's own settings: camera credentials for HTTP, defaults of the login dialog, the
// update's defaults. Never written by the program; a missing file or key gives the defaults.
struct ProgramSettings {
  std::string camera_user = kCameraUser.fallback;
  Secret camera_password = kCameraPassword.fallback;
  Secret login_id = kLoginUser.fallback;
  Secret login_password = kLoginPassword.fallback;
  bool probe_free = kProbeFree.fallback;
  int update_parallel = kUpdateParallel.fallback;
  int update_max_failures = kUpdateMaxFailures.fallback;
  bool update_verify = kUpdateVerify.fallback;
  int update_verify_timeout_s = kUpdateVerifyTimeout.fallback;
  std::vector<std::string> warnings;
  // What the user must be told once: a file refused or open to other users' eyes.
  std::vector<std::string> notices;
};

// The settings a text gives; file_name only names it in warnings.
ProgramSettings program_settings_of(std::string_view text, const std::string& file_name);

// Refuses a file or folder of another user or one that others may write (the defaults apply);
// a file that others may read is read, and a notice says how to close it. Notices also go to the
// diagnostics channel.
ProgramSettings load_program_settings(const std::filesystem::path& file);

}  // namespace brenvik::app
