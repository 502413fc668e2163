#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "app/frontend.h"
#include "app/worker.h"

namespace brenvik::app {

struct MainState;
struct Timing;

struct WaitWatcherTiming {
  int poll_ms = 100;
  int polls = 150;                 // settings change and each transfer request
  int after_transfer_ms = 1000;    // a transfer that ended keeps the dialog up this much longer
  int stop_slice_ms = 100;         // the endless update wait checks the stop request this often

  static WaitWatcherTiming from(const Timing& timing);
};

// The message the watcher shows when a settings change is not confirmed in time.
MessageBoxRequest settings_change_failed_message();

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

  WaitWatcher(MainState& state, WaitWatcherTiming timing, Hooks hooks);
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

  MainState& state_;
  WaitWatcherTiming timing_;
  std::shared_ptr<Shared> shared_;
  Worker worker_;
};

}  // namespace brenvik::app
