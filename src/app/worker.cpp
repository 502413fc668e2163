/*
 * Owns one thread at a time: start joins any earlier thread, and stop_wait waits on a done event
 * that the thread sets after its body, then joins.
 */
#include "app/worker.h"

#include "common/diagnostics.h"

namespace brenvik::app {

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

void Worker::start(std::string name, std::function<void()> body) {
  // the last body's thread, normally ended already
  if (thread_.joinable()) thread_.join();
  name_ = std::move(name);
  done_ = std::make_shared<ManualResetEvent>(false);
  // The thread keeps its own copy of the event pointer, so the event stays alive after stop_wait
  // resets done_.
  thread_ = std::thread([body = std::move(body), done = done_] {
    body();
    done->set();
  });
  exists_.store(true);
}

bool Worker::stop_wait(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  const bool in_time = done_->wait_for(timeout);
  if (!in_time) {
    Diagnostics::write(name_ + ": did not end within " + std::to_string(timeout.count()) + " ms, waiting on\n");
  }
  thread_.join();
  done_.reset();
  exists_.store(false);
  return in_time;
}

}  // namespace brenvik::app
