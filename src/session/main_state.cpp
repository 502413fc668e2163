/*
 * Builds the shared state of one front end, forwards every device-list change to the front end,
 * and on destruction stops the update run, then raises the stop events and waits on each
 * long-lived worker. It also gives wait dialogs the requests they watch and hands out
 * pseudo-random numbers under a lock.
 */
#include "session/main_state.h"

namespace brenvik::session {

MainState::MainState(app::Frontend& frontend_in, app::Timing timing_in, app::PathOverrides paths)
    : frontend(frontend_in), timing(timing_in), path_overrides(std::move(paths)) {
  // The observer captures this, so the device list must not call it after the state is gone.
  device_list.set_observer([this](const app::ListChange& change) { frontend.post_list_change(change); });
}

MainState::~MainState() {
  update.stop_and_join();
  // a front end that forgot its stop sequence must still not leave threads running on freed state
  receiver_stop.set();
  sender_stop.set();
  tftp_stop_request.set();
  // The stop events are raised before any wait so that workers blocked on them wake; each worker
  // then gets up to one second.
  for (app::Worker* worker : {&receiver_thread, &sender_thread, &tftp_thread, &config_worker, &auto_assign_worker})
    worker->stop_wait(std::chrono::milliseconds(1000));
}

app::WatchedRequests MainState::watched_requests() {
  return {frontend, settings_change_pending, import_request, export_request,
          [this] { return update.phase.sending(); },
          [this](std::chrono::milliseconds slice) { return update.phase.wait_sent_for(slice); }};
}

int MainState::next_random() {
  std::lock_guard lock(random_lock_);
  // Reducing the generator's output modulo 32768 keeps every result in 0..32767.
  return static_cast<int>(random_() % 32768u);
}

void MainState::seed_random(std::uint32_t seed) {
  std::lock_guard lock(random_lock_);
  // A zero seed becomes 1, because a multiplicative generator left at state zero would only ever
  // produce zero.
  random_.seed(seed == 0 ? 1 : seed);
}

}  // namespace brenvik::session
