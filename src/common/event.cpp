/*
 * A mutex-guarded flag plus a condition variable: set wakes every waiter, and the flag stays true
 * until reset, so later waits return at once.
 */
#include "common/event.h"

namespace brenvik {

void ManualResetEvent::set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  // Notified after unlocking, so woken waiters need not block on the mutex.
  changed_.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool ManualResetEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool ManualResetEvent::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return signalled_; });
}

void ManualResetEvent::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return signalled_; });
}

}  // namespace brenvik
