/*
 * Keeps a second copy of the program from running with an exclusive, non-blocking flock() on a
 * lock file. The guard holds the descriptor, and so the lock, until it is destroyed; the
 * process-wide guard lives in a static until exit. A lock file that is a link or belongs to
 * another user leaves the program unguarded rather than reporting another instance.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "common/diagnostics.h"

namespace brenvik::app {

SingleInstanceGuard::SingleInstanceGuard(const std::filesystem::path& directory, const std::string& name) {
  if (directory.empty()) {
    Diagnostics::write("brenvik: no private folder for the lock; running without the single-instance guard");
    return;
  }
  const auto file = directory / (name + ".lock");
  // never follow a link planted in the folder, and never take another user's file for our lock
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    const int error = errno;
    struct stat status {};
    // O_NOFOLLOW makes open fail on a link, so lstat tells a link or a foreign owner apart from a
    // plain refusal of access.
    const bool foreign = ::lstat(file.c_str(), &status) == 0 && (status.st_uid != ::geteuid() || S_ISLNK(status.st_mode));
    if (foreign) {
      Diagnostics::write("brenvik: " + file.string() + " is not ours; running without the single-instance guard");
      return;
    }
    // refused access to our own lock counts as another instance; any other failure leaves us without a guard
    another_instance_ = (error == EACCES || error == EPERM);
    return;
  }
  struct stat status {};
  // The file may have existed before the open, so its owner and type are checked on the open
  // descriptor itself.
  if (::fstat(fd_, &status) != 0 || status.st_uid != ::geteuid() || !S_ISREG(status.st_mode)) {
    Diagnostics::write("brenvik: " + file.string() + " is not ours; running without the single-instance guard");
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    another_instance_ = true;
    ::close(fd_);
    fd_ = -1;
  }
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

bool another_instance_runs(const std::filesystem::path& directory) {
  static std::once_flag once;
  static std::unique_ptr<SingleInstanceGuard> guard;
  bool first_call = false;
  std::call_once(once, [&] {
    guard = std::make_unique<SingleInstanceGuard>(directory, kSingleInstanceName);
    first_call = true;
  });
  return first_call && guard->another_instance_runs();
}

}  // namespace brenvik::app
