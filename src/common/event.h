#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brenvik {

// A manual-reset event: stays signalled until reset.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}

  void set();
  void reset();
  bool is_set() const;
  // True when signalled within the wait.
  bool wait_for(std::chrono::milliseconds timeout) const;
  void wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_;
};

}  // namespace brenvik
