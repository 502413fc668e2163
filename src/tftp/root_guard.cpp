#include "tftp/root_guard.h"

#include <algorithm>
#include <system_error>

namespace brenvik::tftp {

namespace {
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(path, error);
  if (error) result = path.lexically_normal();
  // "/a/b/" and "/a/b" are one folder
  if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) result = result.parent_path();
  return result;
}

// folder is inside or equal to served, component by component
bool holds(const std::filesystem::path& served, const std::filesystem::path& folder) {
  auto served_part = served.begin();
  auto folder_part = folder.begin();
  for (; served_part != served.end(); ++served_part, ++folder_part) {
    if (served_part->empty()) continue;  // a trailing separator
    if (folder_part == folder.end() || *served_part != *folder_part) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> exposed_folder(const ServerSettings& settings, const std::vector<GuardedFolder>& guarded) {
  for (const HomeEntry& home : settings.homes) {
    const auto served = resolved(home.path);
    for (const GuardedFolder& folder : guarded) {
      if (folder.path.empty()) continue;
      const auto inside = resolved(folder.path);
      if (!holds(served, inside)) continue;
      const std::string served_text = home.alias.empty() ? "its root folder " + served.string()
                                                         : "the folder " + served.string() + " of alias /" + home.alias;
      const std::string relation = served == inside ? " is " : " contains ";
      return "The TFTP server was not started: " + served_text + relation + folder.what + " " + inside.string() +
             ", and any host on the network could read the camera passwords and the server's own settings from it. "
             "Name another folder in the [HOME] section of the TFTP settings file.";
    }
  }
  return std::nullopt;
}

}  // namespace brenvik::tftp
