#pragma once
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace brenvik::camsim {

// One poll() over every service's descriptors. SIGINT and SIGTERM arrive through a signalfd in
// the same poll, so a stop is seen at once, never in the middle of a handler.
class EventLoop {
 public:
  using Handler = std::function<void(short revents)>;

  EventLoop() = default;
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Blocks SIGINT and SIGTERM for the whole process (call before any thread starts) and watches
  // them. Returns an error text, empty on success.
  std::string catch_stop_signals();

  void watch(int fd, short events, Handler handler);
  void set_events(int fd, short events);
  void unwatch(int fd);
  void stop() { running_ = false; }

  // One-shot timers on the same loop, so that services need no threads for delays and
  // retransmissions. The id stays valid until the timer fires or is cancelled.
  using TimerId = std::uint64_t;
  TimerId after(std::chrono::milliseconds delay, std::function<void()> callback);
  void cancel(TimerId id);

  // Until stop() or a stop signal; returns the signal's number, or 0.
  int run();

 private:
  struct Watch {
    short events = 0;
    Handler handler;
  };
  using Clock = std::chrono::steady_clock;
  struct Timer {
    TimerId id = 0;
    std::function<void()> callback;
  };
  int poll_timeout_ms() const;
  void fire_due_timers();

  std::map<int, Watch> watches_;
  std::multimap<Clock::time_point, Timer> timers_;
  std::map<TimerId, std::multimap<Clock::time_point, Timer>::iterator> timer_index_;
  TimerId next_timer_ = 1;
  int signal_fd_ = -1;
  int stop_signal_ = 0;
  bool running_ = false;
};

}  // namespace brenvik::camsim
