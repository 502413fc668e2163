#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace brenvik::app {

SingleInstanceGuard::SingleInstanceGuard(const std::filesystem::path& directory, const std::string& name) {
  const auto file = directory / (name + ".lock");
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // refused access counts as another instance; any other failure leaves us without a guard
    another_instance_ = (errno == EACCES || errno == EPERM);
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
