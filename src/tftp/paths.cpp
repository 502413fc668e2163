/*
 * Turns a name a TFTP client requested into a home folder and a path below it, and opens or
 * removes files so that the kernel keeps every lookup inside that folder. Mapping first refuses
 * parent references by their text. open_beneath then makes the kernel enforce containment through
 * openat2, and remove_beneath uses it to open the parent folder before unlinking the last
 * component.
 */
#include "tftp/paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brenvik::tftp {

namespace {
// The comparison folds only ASCII a-z; every other byte must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

NameMapping refuse(std::uint16_t code, std::string text) {
  NameMapping mapping;
  mapping.error_code = code;
  mapping.error_text = std::move(text);
  return mapping;
}
}  // namespace

NameMapping map_requested_name(std::string_view requested, const ServerSettings& settings) {
  std::string name(requested);
  std::replace(name.begin(), name.end(), '\\', '/');
  // a trailing ".." names the parent folder too, though no "../" follows it
  const bool parent_at_end = name == ".." || name.ends_with("/..");
  // Example: "a/../b", ".." and "x/.." are refused, while "a..b" and "..x" pass, since only a ".."
  // followed by "/" or ending the name is a parent reference.
  if (name.find("../") != std::string::npos || parent_at_end) return refuse(2, "Access violation");
  // Only one leading slash is dropped here; open_beneath strips any further ones.
  if (!name.empty() && name.front() == '/') name.erase(0, 1);

  NameMapping mapping;
  if (settings.has_aliases()) {
    const std::size_t slash = name.find('/');
    // With aliases the first component must name one: "/cam/fw.bin" becomes "cam/fw.bin", which
    // gives the alias "cam" and the relative name "fw.bin".
    if (slash == std::string::npos) return refuse(2, "Missing directory/alias");
    const std::string_view alias = std::string_view(name).substr(0, slash);
    // The first home entry whose alias matches wins.
    const auto home = std::find_if(settings.homes.begin(), settings.homes.end(),
                                   [&](const HomeEntry& entry) { return equal_ignoring_case(entry.alias, alias); });
    if (home == settings.homes.end()) return refuse(2, "No such directory/alias " + std::string(alias));
    mapping.folder = home->path;
    mapping.relative = name.substr(slash + 1);
  } else {
    // Without aliases the first home entry serves every name, or "./" when no entry is configured.
    mapping.folder = settings.homes.empty() ? std::string("./") : settings.homes.front().path;
    mapping.relative = name;
  }
  // The joined folder and relative name may be at most kMaxPathLength bytes.
  if (mapping.folder.size() + mapping.relative.size() >= kMaxPathLength + 1) return refuse(2, "Filename too large");
  mapping.ok = true;
  return mapping;
}

int open_beneath(const std::string& folder, std::string_view relative, int flags, unsigned create_mode) {
  // "root/" + "/x" is root/x: drop the leading separators the joined path would have collapsed
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  // O_PATH opens the folder only as an anchor for openat2; if the folder is missing, -1 comes back
  // with open's errno.
  const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return -1;
  // An empty relative name opens the folder itself.
  const std::string path(relative.empty() ? "." : relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? create_mode : 0;
  // RESOLVE_BENEATH makes the kernel refuse any step that would leave folder_fd, whether through
  // "..", an absolute path or a symlink; magic links such as those under /proc are refused as
  // well.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder_fd, path.c_str(), &how, sizeof how);
  // errno is saved because close may overwrite it, and the caller must see the openat2 error.
  const int saved = errno;
  ::close(folder_fd);
  errno = saved;
  return static_cast<int>(fd);
}

int remove_beneath(const std::string& folder, std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  // A name that ends in "/" has no last component to unlink.
  if (name.empty()) {
    errno = EISDIR;
    return -1;
  }
  const int parent_fd = open_beneath(folder, parent, O_PATH | O_DIRECTORY);
  if (parent_fd < 0) return -1;
  // With flags 0, unlinkat removes only entries that are not directories.
  const int result = ::unlinkat(parent_fd, name.c_str(), 0);
  const int saved = errno;
  ::close(parent_fd);
  errno = saved;
  return result;
}

}  // namespace brenvik::tftp
