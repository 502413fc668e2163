#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

// Puts bytes into target whole or not at all: they are written to a new file of a fresh name beside
// it, created exclusively (never a name someone left there, never through a link), which then
// takes the target's place. The new file's mode is 0666 less the umask. False with the reason.
bool replace_file(const std::filesystem::path& target, std::string_view bytes, std::string& error);

// The same for a name that must be new: an existing target (file or link) stays as it is, and the
// call fails. The new file's mode is mode less the umask; so a kill leaves no file cut short there.
bool place_new_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode, std::string& error);

}  // namespace brenvik
