#pragma once
#include <poll.h>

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

  // Until stop() or a stop signal; returns the signal's number, or 0.
  int run();

 private:
  struct Watch {
    short events = 0;
    Handler handler;
  };
  std::map<int, Watch> watches_;
  int signal_fd_ = -1;
  int stop_signal_ = 0;
  bool running_ = false;
};

}  // namespace brenvik::camsim
