/*
 * Decides whether a path lies in one of several served folders. Both sides go through
 * resolved_folder, and the test then compares them component by component rather than as text
 * prefixes.
 */
#include "app/served_folders.h"

#include <system_error>

namespace brenvik::app {

std::filesystem::path resolved_folder(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(path, error);
  // When weakly_canonical fails, lexical normalisation is used instead.
  if (error) result = path.lexically_normal();
  // "/a/b/" has an empty filename, so it becomes "/a/b". The root "/" is kept as it is.
  if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) result = result.parent_path();
  return result;
}

bool folder_holds(const std::filesystem::path& folder, const std::filesystem::path& inside) {
  auto folder_part = folder.begin();
  auto inside_part = inside.begin();
  // Folder /srv/tftp does not hold /srv/tftpx: the last components differ, although a text prefix
  // test would match.
  for (; folder_part != folder.end(); ++folder_part, ++inside_part) {
    if (folder_part->empty()) continue;  // a trailing separator
    if (inside_part == inside.end() || *folder_part != *inside_part) return false;
  }
  return true;
}

std::optional<std::filesystem::path> folder_holding(const std::vector<std::filesystem::path>& folders,
                                                    const std::filesystem::path& path) {
  const auto inside = resolved_folder(path);
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const auto served = resolved_folder(folder);
    if (folder_holds(served, inside)) return served;
  }
  return std::nullopt;
}

}  // namespace brenvik::app
