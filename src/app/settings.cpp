/*
 * Parses INI text into sections and keys stored in lower case, then reads the program's settings
 * from it. On/off and number values are checked, and warnings are collected rather than stopping
 * the read. kKeyFields binds each on/off or number key to a member of ProgramSettings, so reading,
 * the known-key check and the order of warnings all come from that one table.
 * load_program_settings refuses a file or folder that is not trusted before it reads anything. It
 * wipes both the file's text and the parsed values, since they hold passwords.
 */
#include "app/settings.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <variant>

#include "app/private_files.h"
#include "common/diagnostics.h"
#include "common/printable.h"

namespace brenvik::app {

namespace {
// The cast to unsigned char keeps bytes above 127 from reaching std::isspace as negative values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}
}  // namespace

// Both names are lowercased, so "[Camera] USER" finds what was stored as "camera"/"user". The
// pointer stays valid only while the document does and is not changed.
const std::string* IniDocument::find(std::string_view section, std::string_view key) const {
  const auto found_section = sections.find(lower(section));
  if (found_section == sections.end()) return nullptr;
  const auto found_key = found_section->second.find(lower(key));
  return found_key == found_section->second.end() ? nullptr : &found_key->second;
}

std::string IniDocument::get(std::string_view section, std::string_view key, std::string_view fallback) const {
  const std::string* value = find(section, key);
  return value != nullptr ? *value : std::string(fallback);
}

// explicit_bzero zeroes each value in place; the strings keep their length, and names of keys and
// sections are not wiped.
void IniDocument::wipe_values() {
  for (auto& [name, entries] : sections)
    for (auto& [key, value] : entries) ::explicit_bzero(value.data(), value.size());
}

IniDocument parse_ini(std::string_view text) {
  IniDocument document;
  // Keys before any header go into the section with the empty name.
  std::string section;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    line = trim(line);
    // Comments are recognised only at the start of a line, so "key = 5 ; note" keeps "5 ; note" as
    // its value.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close == std::string_view::npos) {
        document.warnings.push_back("line " + std::to_string(line_number) + ": section header without ']'");
        continue;
      }
      // "[ Camera ]" gives "camera", and text after ']' is ignored. "[]" gives the empty section
      // name.
      section = lower(trim(line.substr(1, close - 1)));
      // A section is recorded even when it has no keys.
      document.sections[section];
      continue;
    }
    // The first '=' splits the line, so values may contain '=': "password = a=b" gives the value
    // "a=b".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      document.warnings.push_back("line " + std::to_string(line_number) + ": expected key = value");
      continue;
    }
    const std::string key = lower(trim(line.substr(0, equals)));
    if (key.empty()) {
      document.warnings.push_back("line " + std::to_string(line_number) + ": empty key");
      continue;
    }
    // A key that appears twice keeps its last value.
    document.sections[section][key] = std::string(trim(line.substr(equals + 1)));
  }
  return document;
}

std::optional<bool> switch_word(std::string_view text) {
  // " Yes " and "TRUE" are both read as true; any other word gives nullopt.
  const std::string word = lower(trim(text));
  for (const char* on : {"1", "yes", "on", "true"})
    if (word == on) return true;
  for (const char* off : {"0", "no", "off", "false"})
    if (word == off) return false;
  return std::nullopt;
}

bool switch_setting(const IniDocument& document, const char* section, const char* key, bool fallback,
                    const std::string& file_name, std::vector<std::string>& warnings) {
  const std::string* text = document.find(section, key);
  // An empty value counts as unset and draws no warning.
  if (text == nullptr || text->empty()) return fallback;
  if (const auto value = switch_word(*text)) return *value;
  warnings.push_back(file_name + ": [" + section + "] " + key +
                     " must be 1 or 0 (or yes/no, on/off, true/false); using " + (fallback ? "1" : "0"));
  return fallback;
}

int number_setting(const IniDocument& document, const NumberKey& key, const std::string& file_name,
                   std::vector<std::string>& warnings) {
  const std::string* text = document.find(key.section, key.key);
  if (text == nullptr || text->empty()) return key.fallback;
  int value = 0;
  // The whole text must be a number within the range. "12abc" fails the end check, a leading '+'
  // fails from_chars, and overflow gives result_out_of_range. With lowest 1 and highest 8, "9"
  // draws a warning and the fallback is used.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error == std::errc() && end == text->data() + text->size() && value >= key.lowest && value <= key.highest)
    return value;
  warnings.push_back(file_name + ": [" + key.section + "] " + key.key + " must be a number from " +
                     std::to_string(key.lowest) + " to " + std::to_string(key.highest) + ", not \"" + printable(*text) +
                     "\"; using " + std::to_string(key.fallback));
  return key.fallback;
}

namespace {
// Where each on/off and number key of the file goes, in the order their warnings are told.
struct SwitchField {
  const SwitchKey* key;
  bool ProgramSettings::*field;
};
struct NumberField {
  const NumberKey* key;
  int ProgramSettings::*field;
};
using KeyField = std::variant<SwitchField, NumberField>;
// The order of this table is the order in which the warnings for these keys appear.
const KeyField kKeyFields[] = {
    SwitchField{&kProbeFree, &ProgramSettings::probe_free},
    NumberField{&kUpdateParallel, &ProgramSettings::update_parallel},
    NumberField{&kUpdateMaxFailures, &ProgramSettings::update_max_failures},
    SwitchField{&kUpdateVerify, &ProgramSettings::update_verify},
    NumberField{&kUpdateVerifyTimeout, &ProgramSettings::update_verify_timeout_s},
};
// Text keys are taken as they are, with no range or word check.
constexpr const TextKey* kTextKeys[] = {&kCameraUser, &kCameraPassword, &kLoginUser, &kLoginPassword};

const char* section_of(const KeyField& entry) {
  return std::visit([](const auto& bound) { return bound.key->section; }, entry);
}

// Compared exactly with the document's names, which parse_ini has already lowercased.
bool is_setting(std::string_view section, std::string_view key) {
  for (const TextKey* text : kTextKeys)
    if (section == text->section && key == text->key) return true;
  for (const KeyField& entry : kKeyFields)
    if (section == section_of(entry) && key == std::visit([](const auto& bound) { return bound.key->key; }, entry))
      return true;
  return false;
}

bool is_program_section(std::string_view section) {
  for (const TextKey* text : kTextKeys)
    if (section == text->section) return true;
  for (const KeyField& entry : kKeyFields)
    if (section == section_of(entry)) return true;
  return false;
}

// A key the program never reads, in one of its sections or before any: most likely a typo that
// would leave the default in force without a word. Only its name is told, never its value.
void tell_unknown_keys(const IniDocument& document, const std::string& file_name, std::vector<std::string>& warnings) {
  for (const auto& [section, entries] : document.sections) {
    // Sections that are not the program's are not checked; only the nameless section and the
    // program's own sections are.
    if (!section.empty() && !is_program_section(section)) continue;
    for (const auto& [key, value] : entries) {
      // Every key before the first header draws a warning, whatever its name.
      if (section.empty())
        warnings.push_back(file_name + ": " + printable(key) + " is outside any section; it is ignored");
      else if (!is_setting(section, key))
        warnings.push_back(file_name + ": [" + section + "] " + printable(key) + " is not a setting; it is ignored");
    }
  }
}
}  // namespace

ProgramSettings program_settings_of(std::string_view text, const std::string& file_name) {
  ProgramSettings settings;
  IniDocument document = parse_ini(text);
  // the parsed values hold the passwords: taken without copies, then wiped
  const auto take = [&document](Secret& secret, const TextKey& key) {
    // A key that is absent leaves the Secret at its default.
    if (const std::string* value = document.find(key.section, key.key)) secret = *value;
  };
  // The default camera user is passed as the fallback, so an absent key keeps it.
  settings.camera_user = document.get(kCameraUser.section, kCameraUser.key, settings.camera_user);
  take(settings.camera_password, kCameraPassword);
  take(settings.login_id, kLoginUser);
  take(settings.login_password, kLoginPassword);
  // Parse warnings, prefixed with the file name, come before the warnings about keys.
  for (const auto& warning : document.warnings) settings.warnings.push_back(file_name + ": " + warning);
  for (const KeyField& entry : kKeyFields)
    std::visit(
        [&](const auto& bound) {
          using Bound = std::decay_t<decltype(bound)>;
          if constexpr (std::is_same_v<Bound, SwitchField>)
            settings.*bound.field = switch_setting(document, bound.key->section, bound.key->key, bound.key->fallback,
                                                   file_name, settings.warnings);
          else
            settings.*bound.field = number_setting(document, *bound.key, file_name, settings.warnings);
        },
        entry);
  tell_unknown_keys(document, file_name, settings.warnings);
  document.wipe_values();
  return settings;
}

ProgramSettings load_program_settings(const std::filesystem::path& file) {
  ProgramSettings settings;
  const auto tell = [&settings](std::string notice) {
    Diagnostics::write("brenvik: " + notice);
    settings.notices.push_back(std::move(notice));
  };
  // The folder is judged before the file; either one found untrusted means defaults for
  // everything. Missing paths pass here.
  for (const auto& path : {file.parent_path(), file}) {
    if (path.empty()) continue;
    if (auto reason = untrusted_reason(path)) {
      tell(*reason + "; the settings in " + file.string() + " are not used");
      // The defaults are returned together with the notice that says why.
      return settings;
    }
  }
  std::ifstream stream(file, std::ios::binary);
  // A missing or unreadable file gives the defaults with no notice.
  if (!stream) return settings;
  // the file's text holds the passwords: wiped when done
  const WipedString content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  settings = program_settings_of(std::string_view(content.data(), content.size()), file.string());  // no notice yet: none is lost
  // Settings from a file that others can read are still used; the notice only asks the user to fix
  // its mode.
  if (readable_by_others(file))
    tell(file.string() + " holds passwords and other users can read it; fix it with: chmod 600 " + file.string());
  return settings;
}

}  // namespace brenvik::app
