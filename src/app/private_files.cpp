/*
 * Judges settings files and folders by their owner and mode bits using lstat and stat. It creates
 * folders that only this user may use, finds the home folder, and turns off core dumps.
 * untrusted_reason and readable_by_others check paths that already exist. private_directory
 * creates the folder when needed, then checks it and tightens its mode. home_directory prefers
 * $HOME and falls back to the password database.
 */
#include "app/private_files.h"

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace brenvik::app {

namespace {
// A file counts as ours when it is owned by the effective uid or by root.
bool ours(const struct stat& status) { return status.st_uid == ::geteuid() || status.st_uid == 0; }
}  // namespace

std::optional<std::string> untrusted_reason(const std::filesystem::path& path) {
  struct stat status {};
  // Any lstat failure, a missing path included, gives no reason, so a missing file is not refused.
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  if (!ours(status)) return path.string() + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  if (S_ISLNK(status.st_mode)) {
    // a link of ours may point anywhere: judge where it leads
    struct stat target {};
    // A link whose target can't be reached by stat gives no reason.
    if (::stat(path.c_str(), &target) != 0) return std::nullopt;
    if (!ours(target)) return path.string() + " leads to a file of another user (uid " + std::to_string(target.st_uid) + ")";
    // From here the target's mode bits are judged, not the link's.
    status = target;
  }
  if ((status.st_mode & S_IWOTH) != 0) return path.string() + " is writable by every user";
  // as ssh judges its files: a group's other members are other users too
  if ((status.st_mode & S_IWGRP) != 0) return path.string() + " is writable by its group (gid " + std::to_string(status.st_gid) + ")";
  return std::nullopt;
}

bool readable_by_others(const std::filesystem::path& file) {
  struct stat status {};
  // A file that can't be reached by stat counts as not readable by others.
  if (::stat(file.c_str(), &status) != 0) return false;
  return (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::optional<std::filesystem::path> private_directory(const std::filesystem::path& path, std::string& why) {
  std::error_code ignored;
  // Parents are created with the default mode; their errors are ignored and show up in the mkdir
  // below.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // EEXIST is accepted so that a folder that is already there still goes through the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    why = path.string() + ": " + std::generic_category().message(errno);
    return std::nullopt;
  }
  struct stat status {};
  // lstat does not follow links, so a link to a folder is refused as "not a folder".
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    why = path.string() + " is not a folder";
    return std::nullopt;
  }
  // Unlike untrusted_reason, a folder owned by root is refused here.
  if (status.st_uid != ::geteuid()) {
    why = path.string() + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    return std::nullopt;
  }
  // Any group or other permission bit makes the code try chmod 0700; the folder is refused only
  // when chmod fails.
  if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    why = path.string() + " can be used by other users and its mode can't be changed";
    return std::nullopt;
  }
  return path;
}

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit; the buffer is then 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the uid has no entry; a home folder that is not
  // absolute is also refused.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

void keep_secrets_out_of_core_dumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace brenvik::app
