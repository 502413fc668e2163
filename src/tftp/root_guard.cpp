/*
 * Checks, before the TFTP server starts, whether any folder it would serve is, or contains, a
 * folder that must stay private, and returns a message for the user that names both.
 */
#include "tftp/root_guard.h"

#include "app/served_folders.h"

namespace brenvik::tftp {

std::optional<std::string> exposed_folder(const ServerSettings& settings, const std::vector<GuardedFolder>& guarded) {
  for (const HomeEntry& home : settings.homes) {
    // Both sides are resolved so that links and differently written paths compare as the folders
    // they lead to.
    const auto served = app::resolved_folder(home.path);
    for (const GuardedFolder& folder : guarded) {
      // An empty guarded path guards nothing.
      if (folder.path.empty()) continue;
      const auto inside = app::resolved_folder(folder.path);
      if (!app::folder_holds(served, inside)) continue;
      const std::string served_text = home.alias.empty() ? "its root folder " + served.string()
                                                         : "the folder " + served.string() + " of alias /" + home.alias;
      // Equal folders read "is"; a guarded folder deeper inside reads "contains".
      const std::string relation = served == inside ? " is " : " contains ";
      // Only the first match is reported, in the order of the home entries and then of the guarded
      // list.
      return "The TFTP server was not started: " + served_text + relation + folder.what + " " + inside.string() +
             ", and any host on the network could read the camera passwords and the server's own settings from it. "
             "Name another folder in the [HOME] section of the TFTP settings file.";
    }
  }
  return std::nullopt;
}

}  // namespace brenvik::tftp
