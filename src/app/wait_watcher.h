#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/frontend.h"
#include "app/worker.h"

namespace brenvik::app {

struct Timing;

// The requests a wait dialog waits for, each raised by a command and dropped by the worker that
// served it: the settings change (which the watcher drops itself when it is not confirmed in
// time), the configuration transfers and a running update.
struct WatchedRequests {
  Frontend& frontend;
  std::atomic<std::uint8_t>& settings_change_pending;
  const std::atomic<std::uint8_t>& import_request;
  const std::atomic<std::uint8_t>& export_request;
  // whether an update run is sending, and a wait for it to be done with that (true when it was
  // within the time given)
  std::function<bool()> update_running;
  std::function<bool(std::chrono::milliseconds)> wait_update_finished;
};

struct WaitWatcherTiming {
  int poll_ms = 100;
  int polls = 150;                 // settings change and each transfer request
  int after_transfer_ms = 1000;    // a transfer that ended keeps the dialog up this much longer
  int stop_slice_ms = 100;         // the endless update wait checks the stop request this often

  static WaitWatcherTiming from(const Timing& timing);
};

// The message the watcher shows when a settings change is not confirmed in time.
MessageBoxRequest settings_change_failed_message();

// Shows the wait dialog for the request just raised and returns when it has closed. A front end
// that draws no dialog gets the same watcher, and the caller blocks until the watcher is done.
void show_wait_dialog(const WatchedRequests& requests, const Timing& timing);

// Watches the request flags that a command raised and tells the wait dialog when the work is over.
// Runs on a thread of its own; the dialog reaches it only through the hooks, and detach() makes
// sure no hook runs after the dialog has closed.
class WaitWatcher {
 public:
  using Dismissed = std::function<void()>;
  struct Hooks {
    // Shows the settings-change failure and calls dismissed once the user closed it; must not block.
    // Empty: the watcher asks the state's front end, which blocks until the box is dismissed.
    std::function<void(Dismissed dismissed)> show_settings_failure;
    // The close request to the dialog; must not block.
    std::function<void()> post_close_request;
  };

  WaitWatcher(WatchedRequests requests, WaitWatcherTiming timing, Hooks hooks);
  ~WaitWatcher();  // detaches and joins: every wait of the watcher is cut short by the stop request
  WaitWatcher(const WaitWatcher&) = delete;
  WaitWatcher& operator=(const WaitWatcher&) = delete;

  void start();
  // After this returns no hook runs again and the watcher ends at its next poll.
  void detach();
  bool finished() const;
  // Ends the thread, waiting for it; the hooks are detached first.
  void stop_and_join();

 private:
  struct Shared;
  void run();

  WatchedRequests requests_;
  WaitWatcherTiming timing_;
  std::shared_ptr<Shared> shared_;
  Worker worker_;
};

}  // namespace brenvik::app
