/*
 * Maps a camera to paths under the store root through its MAC text, making folders when they are
 * first needed. When disabled it returns empty paths; safe_file_name cleans names taken from
 * forms.
 */
#include "camsim/store.h"

namespace brenvik::camsim {

std::filesystem::path Store::folder(const Camera& camera, std::string* error) const {
  if (!enabled()) return {};
  const auto path = root_ / camera.mac.text();
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (code) {
    // error may be null, and then the empty path is the only sign of failure.
    if (error) *error = "can't make " + path.string() + ": " + code.message();
    return {};
  }
  return path;
}

std::filesystem::path Store::uploads(const Camera& camera, std::string* error) const {
  const auto base = folder(camera, error);
  // An empty base covers both a disabled store and a failure; in the failure case folder has
  // already filled in error.
  if (base.empty()) return {};
  std::error_code code;
  std::filesystem::create_directories(base / "uploads", code);
  if (code) {
    if (error) *error = "can't make " + (base / "uploads").string() + ": " + code.message();
    return {};
  }
  return base / "uploads";
}

// Builds the path without creating any folder, unlike folder and uploads.
std::filesystem::path Store::configuration_file(const Camera& camera) const {
  if (!enabled()) return {};
  return root_ / camera.mac.text() / "configuration.gz";
}

std::string Store::safe_file_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string safe;
  // Control bytes and DEL become '_'. For example, "a\b/c.txt" gives "c.txt", and "..\.." is cut
  // to "..", which gives "unnamed".
  for (const char c : name) safe += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '_' : c;
  if (safe.empty() || safe == "." || safe == "..") return "unnamed";
  return safe;
}

}  // namespace brenvik::camsim
