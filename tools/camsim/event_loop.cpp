/*
 * Runs every service on one thread. run polls the watched descriptors with a timeout taken from
 * the earliest timer, fires the timers that are due, then calls the handler of each descriptor
 * that poll marked. watches_ maps descriptors to handlers, timers_ orders one-shot timers by due
 * time, and timer_index_ finds a timer by id for cancel. catch_stop_signals turns SIGINT and
 * SIGTERM into a readable descriptor whose handler stops the loop.
 */
#include "camsim/event_loop.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace brenvik::camsim {

EventLoop::~EventLoop() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

std::string EventLoop::catch_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked signals stay pending instead of running their default action, which is what lets the
  // signalfd read them.
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return std::string("sigprocmask: ") + std::strerror(errno);
  signal_fd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd_ < 0) return std::string("signalfd: ") + std::strerror(errno);
  watch(signal_fd_, POLLIN, [this](short) {
    signalfd_siginfo info{};
    // Only a complete signalfd_siginfo counts; the number stored here is what run returns.
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      stop_signal_ = static_cast<int>(info.ssi_signo);
      stop();
    }
  });
  return {};
}

// Assignment replaces any watch already set on fd.
void EventLoop::watch(int fd, short events, Handler handler) { watches_[fd] = {events, std::move(handler)}; }

void EventLoop::set_events(int fd, short events) {
  if (const auto it = watches_.find(fd); it != watches_.end()) it->second.events = events;
}

void EventLoop::unwatch(int fd) { watches_.erase(fd); }

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay, std::function<void()> callback) {
  const TimerId id = next_timer_++;
  // A multimap keeps timers with equal due times, in insertion order, and its iterators survive
  // other insertions and erasures, so timer_index_ can hold them.
  const auto it = timers_.emplace(Clock::now() + delay, Timer{id, std::move(callback)});
  timer_index_[id] = it;
  return id;
}

void EventLoop::cancel(TimerId id) {
  if (const auto it = timer_index_.find(id); it != timer_index_.end()) {
    timers_.erase(it->second);
    timer_index_.erase(it);
  }
}

int EventLoop::poll_timeout_ms() const {
  if (timers_.empty()) return -1;
  // Rounding up means poll never returns before the timer is due: 2.3 ms left waits 3 ms. The wait
  // is capped at 60000 ms, and an overdue timer gives 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
  return wait.count() < 0 ? 0 : static_cast<int>(std::min<long long>(wait.count(), 60'000));
}

void EventLoop::fire_due_timers() {
  const auto now = Clock::now();
  // a callback may add or cancel timers: take one at a time from the front
  while (running_ && !timers_.empty() && timers_.begin()->first <= now) {
    const auto first = timers_.begin();
    // The callback is moved out and its entry erased before the call, so a callback that cancels
    // its own id finds nothing to cancel.
    std::function<void()> callback = std::move(first->second.callback);
    timer_index_.erase(first->second.id);
    timers_.erase(first);
    callback();
  }
}

int EventLoop::run() {
  running_ = true;
  std::vector<pollfd> fds;
  while (running_) {
    fds.clear();
    // The list is rebuilt on every pass because handlers watch and unwatch descriptors.
    for (const auto& [fd, watch] : watches_) fds.push_back({fd, watch.events, 0});
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      // A poll failure other than EINTR ends run, which returns 0 unless a signal was caught.
      break;
    }
    fire_due_timers();
    for (const pollfd& entry : fds) {
      if (!running_) break;
      if (entry.revents == 0) continue;
      // a handler may have unwatched this or another descriptor
      const auto it = watches_.find(entry.fd);
      if (it == watches_.end()) continue;
      // The handler is copied because one that unwatches its own descriptor would otherwise
      // destroy the stored function while it runs.
      Handler handler = it->second.handler;
      handler(entry.revents);
    }
  }
  return stop_signal_;
}

}  // namespace brenvik::camsim
