/*
 * A worker thread polls the request flags in a fixed order (settings change, import, export, then
 * a running update) and finally asks the dialog to close. The dialog and the thread share a Shared
 * block held by shared_ptr. Its lock, the detached flag and the stop event keep any hook from
 * running once detach() returns. show_wait_dialog runs the same watcher for a front end that draws
 * no dialog, blocking on an event that the close hook sets.
 */
#include "app/wait_watcher.h"

#include <chrono>
#include <mutex>

#include "app/timing.h"
#include "common/event.h"

namespace brenvik::app {

using std::chrono::milliseconds;

WaitWatcherTiming WaitWatcherTiming::from(const Timing& timing) {
  WaitWatcherTiming result;
  // Timing has no stop slice, so stop_slice_ms keeps its default of 100 ms.
  result.poll_ms = timing.settings_confirm_poll_ms;
  result.polls = timing.settings_confirm_polls;
  result.after_transfer_ms = timing.wait_after_transfer_ms;
  return result;
}

MessageBoxRequest settings_change_failed_message() {
  return {"Set IP fail!", "Error", MessageIcon::Error, MessageButtons::Ok, MessageOwner::None};
}

struct WaitWatcher::Shared {
  std::mutex hooks_lock;  // held while a hook runs, so detach() waits for one in progress
  Hooks hooks;
  bool detached = false;
  ManualResetEvent stop;
  ManualResetEvent done;
};

WaitWatcher::WaitWatcher(WatchedRequests requests, WaitWatcherTiming timing, Hooks hooks)
    : requests_(std::move(requests)), timing_(timing), shared_(std::make_shared<Shared>()) {
  shared_->hooks = std::move(hooks);
}

WaitWatcher::~WaitWatcher() { stop_and_join(); }

void WaitWatcher::start() {
  if (worker_.exists()) return;
  worker_.start("wait watcher", [this] { run(); });
}

void WaitWatcher::detach() {
  std::lock_guard lock(shared_->hooks_lock);
  shared_->detached = true;
  shared_->hooks = {};
  shared_->stop.set();
}

bool WaitWatcher::finished() const { return shared_->done.is_set(); }

void WaitWatcher::stop_and_join() {
  detach();
  // its sleeps end at the stop request; a box the front end still shows is waited for
  worker_.stop_wait(milliseconds(5000));
}

void WaitWatcher::run() {
  Shared& shared = *shared_;
  // true when the stop request came during the sleep
  const auto sleep = [&](int duration_ms) { return shared.stop.wait_for(milliseconds(duration_ms)); };
  // polls until the flag drops: true when it dropped, false after the last poll or on stop
  const auto poll_until_down = [&](const std::atomic<std::uint8_t>& flag, bool& stopped) {
    // With the defaults, 150 polls of 100 ms give a request 15 s to drop before it counts as
    // failed.
    for (int poll = 0; poll < timing_.polls; ++poll) {
      if (sleep(timing_.poll_ms)) {
        stopped = true;
        return false;
      }
      if (flag.load() == 0) return true;
    }
    return false;
  };
  bool stopped = false;

  if (requests_.settings_change_pending.load() != 0) {
    if (!poll_until_down(requests_.settings_change_pending, stopped) && !stopped) {
      // The change was not confirmed in time: the flag is cleared here, and the failure box is
      // shown unless the dialog has detached.
      requests_.settings_change_pending.store(0);
      std::unique_lock lock(shared.hooks_lock);
      if (!shared.detached) {
        if (shared.hooks.show_settings_failure) {
          auto dismissed = std::make_shared<ManualResetEvent>();
          shared.hooks.show_settings_failure([dismissed] { dismissed->set(); });
          // The lock is released before the wait, so detach() is not held up while the box is
          // open.
          lock.unlock();
          // the box belongs to the front end; a stop request ends this wait, not the box
          while (!dismissed->wait_for(milliseconds(timing_.stop_slice_ms)))
            if (shared.stop.is_set()) break;
        } else {
          lock.unlock();
          requests_.frontend.show_message(settings_change_failed_message());
        }
      }
    }
  }
  for (const std::atomic<std::uint8_t>* flag : {&requests_.import_request, &requests_.export_request}) {
    if (stopped || shared.stop.is_set()) break;
    if (flag->load() == 0) continue;
    // A transfer that dropped its flag keeps the dialog up for after_transfer_ms; one that timed
    // out goes on without that pause.
    if (poll_until_down(*flag, stopped)) stopped = sleep(timing_.after_transfer_ms);
  }
  if (!stopped && requests_.update_running()) {
    while (!requests_.wait_update_finished(milliseconds(timing_.stop_slice_ms)))
      if (shared.stop.is_set()) break;
  }
  {
    std::lock_guard lock(shared.hooks_lock);
    // No close request after a detach or stop: the dialog is already closing.
    if (!shared.detached && !shared.stop.is_set() && shared.hooks.post_close_request)
      shared.hooks.post_close_request();
  }
  shared.done.set();
}

void show_wait_dialog(const WatchedRequests& requests, const Timing& timing) {
  // A front end whose run_wait_dialog returns true has handled the wait itself; otherwise the
  // watcher runs here and this thread blocks until its close hook fires.
  if (requests.frontend.run_wait_dialog()) return;
  auto watcher_timing = WaitWatcherTiming::from(timing);
  ManualResetEvent closed;
  WaitWatcher::Hooks hooks;
  hooks.post_close_request = [&closed] { closed.set(); };
  WaitWatcher watcher(requests, watcher_timing, std::move(hooks));
  watcher.start();
  closed.wait();
  watcher.stop_and_join();
}

}  // namespace brenvik::app
