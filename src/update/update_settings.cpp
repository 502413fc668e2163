/*
 * Reads the [update] section of a settings file into UpdateSettings. load_update_settings reads
 * the file only when app::untrusted_reason objects neither to it nor to its folder, then hands the
 * text to update_settings_of, which parses it as INI and sends each number key through one range
 * check.
 */
#include "update/update_settings.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "app/private_files.h"
#include "app/settings.h"

namespace brenvik::update {

UpdateSettings update_settings_of(std::string_view settings_text, const std::string& file_name) {
  UpdateSettings settings;
  const app::IniDocument document = app::parse_ini(settings_text);
  // A missing or empty key returns the fallback silently; from_chars must consume all the text, so
  // "4x" fails, and parallel=20 warns and gives 1.
  const auto number = [&](const char* key, int fallback, int lowest, int highest) {
    const std::string text = document.get("update", key, "");
    if (text.empty()) return fallback;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest) {
      settings.warnings.push_back(file_name + ": [update] " + key + " must be a number from " +
                                  std::to_string(lowest) + " to " + std::to_string(highest) + ", not \"" + text +
                                  "\"; using " + std::to_string(fallback));
      return fallback;
    }
    return value;
  };
  settings.parallel = number("parallel", settings.parallel, 1, 16);
  settings.max_failures = number("max_failures", settings.max_failures, 0, 256);
  settings.verify = app::switch_setting(document, "update", "verify", settings.verify, file_name, settings.warnings);
  settings.verify_timeout_s = number("verify_timeout_s", settings.verify_timeout_s, 1, 86400);
  return settings;
}

UpdateSettings load_update_settings(const std::filesystem::path& file) {
  // An empty parent (a bare file name) is skipped; a refusal or an unreadable file gives the
  // defaults with no warning.
  for (const auto& path : {file.parent_path(), file})
    if (!path.empty() && app::untrusted_reason(path)) return {};
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return {};
  std::ostringstream content;
  content << stream.rdbuf();
  return update_settings_of(content.str(), file.string());
}

}  // namespace brenvik::update
