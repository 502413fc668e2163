#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace brenvik {

// A small task queue with one-shot timers, run by one thread (a front end without a toolkit's loop).
class EventLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  void post(Task task);
  // (Re)arms timer id to run task once after delay_ms.
  void start_timer(int id, int delay_ms, Task task);
  void stop_timer(int id);
  // Runs tasks and timers until the deadline passes or quit() is called.
  void run_until(Clock::time_point deadline);
  void run_for(std::chrono::milliseconds duration) { run_until(Clock::now() + duration); }
  void quit();

 private:
  struct Timer {
    Clock::time_point due;
    Task task;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::map<int, Timer> timers_;
  bool quit_ = false;
};

}  // namespace brenvik
