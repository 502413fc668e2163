#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/event.h"

namespace brenvik::app {

// The one way a thread is owned here. Nothing is ever killed or detached: every blocking wait of a
// worker can be woken by its stop flag, so a bounded stop wait normally succeeds; one that does not
// is logged and then joined, so no thread outlives the state it uses.
class Worker {
 public:
  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start(std::string name, std::function<void()> body);
  // The handle is "not null". Safe to ask from any thread; start and stop_wait belong to the owner's.
  bool exists() const { return exists_.load(); }
  bool finished() const { return done_ && done_->is_set(); }
  // Waits up to timeout for the end, logs a wait that ran out and joins anyway, then releases the
  // handle. Returns false when the wait ran out. On the worker's own thread it can't wait for
  // itself: false, and the handle stays with the owner.
  bool stop_wait(std::chrono::milliseconds timeout);

 private:
  std::string name_;
  std::thread thread_;
  std::shared_ptr<ManualResetEvent> done_;
  std::atomic<bool> exists_{false};
};

}  // namespace brenvik::app
