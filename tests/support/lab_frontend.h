#pragma once
#include <functional>
#include <future>
#include <thread>

#include "session/main_state.h"
#include "common/event_loop.h"
#include "support/recording_frontend.h"

namespace brenvik::test {

// A recording front end with a "window thread" of its own: timers fire there and call
// app::on_timer, and call() runs window-thread operations there, as a toolkit would.
class LoopFrontend : public RecordingFrontend {
 public:
  LoopFrontend();
  ~LoopFrontend() override;
  void attach(session::MainState& state) { state_ = &state; }

  void start_timer(int timer_id, int duration_ms) override;
  void stop_timer(int timer_id) override;

  // Runs fn on the window thread and waits for it.
  void call(const std::function<void()>& fn);

 private:
  EventLoop loop_;
  session::MainState* state_ = nullptr;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace brenvik::test
