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

// The program's own settings: camera credentials for HTTP, defaults of the login dialog.
// Never written by the program; a missing file gives the defaults.
struct ProgramSettings {
  std::string camera_user = "admin";
  Secret camera_password = "vireo";
  Secret login_id = "admin";
  Secret login_password = "vireo";
  // [netcfg] probe_free: before an address is handed out, ask the segment whether a host answers for it
  bool probe_free = true;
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
