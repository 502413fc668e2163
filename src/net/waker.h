#pragma once
#include <atomic>
#include <cstdint>

namespace brenvik::net {

// A flag that blocking waits can watch: setting it makes its descriptor readable, so a worker
// sleeping in poll() wakes at once instead of after its full timeout.
class StopFlag {
 public:
  StopFlag();
  ~StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  void set(std::int32_t value = 1);
  void clear();
  std::int32_t value() const { return value_.load(); }
  bool is_set() const { return value_.load() != 0; }
  explicit operator bool() const { return is_set(); }
  // Readable while the flag is set; -1 when no descriptor could be made (waits then fall back to slices).
  int wake_fd() const { return read_fd_; }

 private:
  std::atomic<std::int32_t> value_{0};
  int read_fd_ = -1;
  int write_fd_ = -1;
};

enum class WaitResult { Ready, Timeout, Stopped, Error };

// Waits until fd is readable, the stop flag is set, or the timeout ends; error gets errno on Error.
WaitResult wait_readable(int fd, int timeout_ms, const StopFlag* stop, int* error = nullptr);

// Sleeps up to duration_ms, returning early (true) when the stop flag is set.
bool sleep_unless_stopped(int duration_ms, const StopFlag& stop);

}  // namespace brenvik::net
