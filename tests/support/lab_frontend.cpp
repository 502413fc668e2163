/*
 * Turns the recording front end into one with a window thread: an EventLoop runs on its own
 * thread, timers fire there and call session::on_timer for the attached state, and call() blocks
 * until posted work has run there.
 */
#include "support/lab_frontend.h"

#include "session/lifecycle.h"

namespace brenvik::test {

LoopFrontend::LoopFrontend() {
  // run_for works in 100 ms slices, so running_ is checked at least that often.
  thread_ = std::thread([this] {
    while (running_) loop_.run_for(std::chrono::milliseconds(100));
  });
}

LoopFrontend::~LoopFrontend() {
  // The flag is cleared before quit so that the thread leaves its while loop instead of running
  // the loop again.
  running_ = false;
  loop_.quit();
  thread_.join();
}

void LoopFrontend::start_timer(int timer_id, int duration_ms) {
  RecordingFrontend::start_timer(timer_id, duration_ms);
  loop_.start_timer(timer_id, duration_ms, [this, timer_id] {
    if (state_) session::on_timer(*state_, timer_id);
  });
}

void LoopFrontend::stop_timer(int timer_id) { loop_.stop_timer(timer_id); }

void LoopFrontend::call(const std::function<void()>& fn) {
  std::promise<void> done;
  loop_.post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace brenvik::test
