#pragma once
#include <string>
#include <string_view>

#include "tftp/settings.h"

namespace brenvik::tftp {

// Where a requested name leads: the folder it maps to and the rest below it, or a refusal.
struct NameMapping {
  bool ok = false;
  std::uint16_t error_code = 0;
  std::string error_text;
  std::string folder;    // a home entry's folder, ends in "/"
  std::string relative;  // the name below that folder
  std::string file_path() const { return folder + relative; }
};

// Maps a requested name under the home table: "\" become "/", parent references are refused,
// one leading "/" is dropped, then the alias (if aliases are configured) picks the folder.
NameMapping map_requested_name(std::string_view name, const ServerSettings& settings);

// Opens relative below folder without ever leaving it (no "..", absolute names or symlinks
// that lead out). flags and the mode of a created file as for open(2); returns the descriptor or -1
// with errno set.
int open_beneath(const std::string& folder, std::string_view relative, int flags, unsigned create_mode = 0666);

// Removes the file relative below folder, never leaving the folder on the way; 0 or -1 with errno.
int remove_beneath(const std::string& folder, std::string_view relative);

}  // namespace brenvik::tftp
