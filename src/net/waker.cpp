/*
 * Implements StopFlag, an atomic value paired with a non-blocking self-pipe, and two poll-based
 * waits that watch it. set stores the value and writes a byte, so the pipe's read end turns
 * readable, and clear drains it; readability of wake_fd follows the flag. Both waits check the
 * flag on each round and poll on wake_fd when it exists. Without it, they cap each poll at 200 ms
 * so a stop is still noticed.
 */
#include "net/waker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

namespace brenvik::net {

namespace {
using Clock = std::chrono::steady_clock;

// poll() counts whole milliseconds: a part of one left counts as a whole, or the wait would end
// before its deadline.
int poll_ms_until(Clock::time_point deadline, Clock::time_point now) {
  // With 1.2 ms left this returns 2, and a passed deadline gives 0, so poll returns at once.
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}
}  // namespace

StopFlag::StopFlag() {
  int fds[2];
  // If pipe2 fails, both ends stay -1 and the flag still works through value_, only without a wake
  // descriptor.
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
  // Setting 0 writes nothing: only a nonzero value counts as a stop.
  if (write_fd_ >= 0 && value != 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(write_fd_, &byte, 1);  // a full pipe is readable already
  }
}

void StopFlag::clear() {
  value_.store(0);
  if (read_fd_ >= 0) {
    char buffer[64];
    // Reads until the non-blocking pipe is empty, so a later poll does not wake on bytes left from
    // an earlier set.
    while (::read(read_fd_, buffer, sizeof buffer) > 0) {
    }
  }
}

WaitResult wait_readable(int fd, int timeout_ms, const StopFlag* stop, int* error) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int stop_fd = stop ? stop->wake_fd() : -1;
  if (fd < 0) {
    if (error) *error = EBADF;
    return WaitResult::Error;
  }
  for (;;) {
    if (stop && stop->is_set()) return WaitResult::Stopped;
    const auto now = Clock::now();
    // A timeout_ms of 0 or less skips this check, polls exactly once without waiting, then returns
    // Timeout below.
    if (now >= deadline && timeout_ms > 0) return WaitResult::Timeout;
    // without a wake descriptor, wait in slices so that a stop is still seen within 200 ms
    int slice = poll_ms_until(deadline, now);
    if (stop && stop_fd < 0 && slice > 200) slice = 200;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int count = ::poll(fds, stop_fd >= 0 ? 2 : 1, slice);
    if (count < 0) {
      if (error) *error = errno;
      return WaitResult::Error;
    }
    // A stop seen on the wake descriptor wins over data ready on fd in the same poll.
    if (count > 0 && stop_fd >= 0 && (fds[1].revents & POLLIN)) return WaitResult::Stopped;
    if (count > 0 && fds[0].revents != 0) {
      // POLLHUP without POLLERR or POLLNVAL falls through to Ready.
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
  const auto deadline = Clock::now() + std::chrono::milliseconds(duration_ms);
  for (;;) {
    if (stop.is_set()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    pollfd fd{stop.wake_fd(), POLLIN, 0};
    const int left = poll_ms_until(deadline, now);
    const int slice = stop.wake_fd() >= 0 ? left : std::min(left, 200);
    ::poll(stop.wake_fd() >= 0 ? &fd : nullptr, stop.wake_fd() >= 0 ? 1 : 0, slice);
  }
}

}  // namespace brenvik::net
