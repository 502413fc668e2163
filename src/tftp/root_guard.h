#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tftp/settings.h"

namespace brenvik::tftp {

// A folder that no folder the server serves may be or contain: any host could read it then.
struct GuardedFolder {
  std::filesystem::path path;
  std::string what;  // "the home folder", "the settings folder"
};

// Why the server must not start on these settings: a served folder (the root, or an alias's
// folder) that is a guarded folder or holds one. Empty when none does. Links are followed
// (app::folder_holds is the rule; an export's destination is checked against it too).
std::optional<std::string> exposed_folder(const ServerSettings& settings, const std::vector<GuardedFolder>& guarded);

}  // namespace brenvik::tftp
