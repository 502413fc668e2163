#include "net/waker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace brenvik::net {

StopFlag::StopFlag() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

StopFlag::~StopFlag() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void StopFlag::set(std::int32_t value) {
  value_.store(value);
  if (write_fd_ >= 0 && value != 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(write_fd_, &byte, 1);  // a full pipe is readable already
  }
}

void StopFlag::clear() {
  value_.store(0);
  if (read_fd_ >= 0) {
    char buffer[64];
    while (::read(read_fd_, buffer, sizeof buffer) > 0) {
    }
  }
}

WaitResult wait_readable(int fd, int timeout_ms, const StopFlag* stop, int* error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int stop_fd = stop ? stop->wake_fd() : -1;
  if (fd < 0) {
    if (error) *error = EBADF;
    return WaitResult::Error;
  }
  for (;;) {
    if (stop && stop->is_set()) return WaitResult::Stopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && timeout_ms > 0) return WaitResult::Timeout;
    // without a wake descriptor, wait in slices so that a stop is still seen within 200 ms
    int slice = static_cast<int>(left < 0 ? 0 : left);
    if (stop && stop_fd < 0 && slice > 200) slice = 200;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int count = ::poll(fds, stop_fd >= 0 ? 2 : 1, slice);
    if (count < 0) {
      if (error) *error = errno;
      return WaitResult::Error;
    }
    if (count > 0 && stop_fd >= 0 && (fds[1].revents & POLLIN)) return WaitResult::Stopped;
    if (count > 0 && fds[0].revents != 0) {
      if (fds[0].revents & (POLLERR | POLLNVAL)) {
        if (error) *error = (fds[0].revents & POLLNVAL) ? EBADF : EIO;
        return WaitResult::Error;
      }
      return WaitResult::Ready;
    }
    if (timeout_ms <= 0) return WaitResult::Timeout;
  }
}

bool sleep_unless_stopped(int duration_ms, const StopFlag& stop) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(duration_ms);
  for (;;) {
    if (stop.is_set()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{stop.wake_fd(), POLLIN, 0};
    const int slice = stop.wake_fd() >= 0 ? static_cast<int>(left) : static_cast<int>(left < 200 ? left : 200);
    ::poll(stop.wake_fd() >= 0 ? &fd : nullptr, stop.wake_fd() >= 0 ? 1 : 0, slice);
  }
}

}  // namespace brenvik::net
