/*
 * One thread runs run_until, which takes queued tasks first, then a due timer, and otherwise
 * sleeps on the condition variable until the deadline or the next timer. Other threads post, arm
 * timers or quit, and each such change notifies the sleeper. Every task runs with the mutex
 * released, so it may post or arm timers itself.
 */
#include "common/event_loop.h"

namespace brenvik {

void EventLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void EventLoop::start_timer(int id, int delay_ms, Task task) {
  {
    std::lock_guard lock(mutex_);
    timers_[id] = Timer{Clock::now() + std::chrono::milliseconds(delay_ms), std::move(task)};
  }
  changed_.notify_all();
}

void EventLoop::stop_timer(int id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

void EventLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
}

void EventLoop::run_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A quit() that came before this call is forgotten here.
  quit_ = false;
  while (!quit_) {
    const auto now = Clock::now();
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    // A linear scan finds the earliest due time; on a tie the lower id wins, since the map is
    // ordered and the compare is strict.
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (due == timers_.end() || it->second.due < due->second.due) due = it;
    if (due != timers_.end() && due->second.due <= now) {
      Task task = std::move(due->second.task);
      timers_.erase(due);
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (now >= deadline) break;
    auto wake = deadline;
    if (due != timers_.end() && due->second.due < wake) wake = due->second.due;
    changed_.wait_until(lock, wake);
  }
}

}  // namespace brenvik
