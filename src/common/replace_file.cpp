/*
 * Writes bytes to an exclusively created hidden file beside the target, flushes it to disk, then
 * renames it onto the target, so readers see the old contents or the new, never a part. put_file
 * holds the shared steps; replace_file lets the rename overwrite, while place_new_file refuses an
 * existing name.
 */
#include "common/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "common/write_all.h"

namespace brenvik {

namespace {
std::string reason(int error_number) { return std::generic_category().message(error_number); }
}  // namespace

namespace {
// Without replace, an existing target stays and the call fails with EEXIST.
bool put_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode, bool replace,
              std::string& error) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::random_device seed;
  std::mt19937_64 random(seed());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::filesystem::path temporary;
  int fd = -1;
  // Up to 100 fresh names are tried, and only a name collision (EEXIST) leads to another try; any
  // other open error ends the call.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 10; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    // For target "notes.txt" this is ".notes.txt." plus ten random letters; staying in the
    // target's folder keeps the final rename on one file system.
    temporary = folder / ("." + target.filename().string() + "." + suffix);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0 && errno != EEXIST) {
      error = temporary.string() + ": " + reason(errno);
      return false;
    }
  }
  if (fd < 0) {
    error = folder.string() + ": no free name for a temporary file";
    return false;
  }
  const auto fail = [&](int error_number) {
    error = temporary.string() + ": " + reason(error_number);
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  // Cleared first, since a short write may leave errno untouched; then ENOSPC stands in as the
  // reason.
  errno = 0;
  if (!write_all(fd, bytes)) return fail(errno != 0 ? errno : ENOSPC);
  // a disk that fills up shows here at the latest, before the old file is gone
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  int renamed = replace ? std::rename(temporary.c_str(), target.c_str())
                       : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && !replace && errno == EINVAL) {
    // a file system without the flag: a link fails on an existing name just the same
    renamed = ::link(temporary.c_str(), target.c_str());
    // link leaves two names on the same file, so on success the temporary one is removed.
    if (renamed == 0) ::unlink(temporary.c_str());
  }
  if (renamed != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    error = target.string() + ": " + reason(error_number);
    return false;
  }
  return true;
}
}  // namespace

bool replace_file(const std::filesystem::path& target, std::string_view bytes, std::string& error) {
  return put_file(target, bytes, 0666, true, error);
}

bool place_new_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode, std::string& error) {
  return put_file(target, bytes, mode, false, error);
}

}  // namespace brenvik
