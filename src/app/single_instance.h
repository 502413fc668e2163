#pragma once
#include <filesystem>
#include <string>

namespace brenvik::app {

inline constexpr const char* kSingleInstanceName = "811d6b8a-29b7-4f05-8920-f7df2847b684";

// Holds an flock()ed lock file named after the instance name for the life of the object.
class SingleInstanceGuard {
 public:
  SingleInstanceGuard(const std::filesystem::path& directory, const std::string& name);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when another process holds the lock, or our own lock file can't be opened for lack of rights.
  // A lock file of another user, or a link, is never taken for another instance.
  bool another_instance_runs() const { return another_instance_; }

 private:
  int fd_ = -1;
  bool another_instance_ = false;
};

// The process-wide guard: the first call creates it; later calls in the same process report no other instance.
bool another_instance_runs(const std::filesystem::path& directory);

}  // namespace brenvik::app
