/*
 * Shows the wait dialog through the front end or, when it draws none, runs the wait watcher and
 * blocks until it asks to close.
 */
#include "netcfg/wait_dialog.h"

#include "app/wait_watcher.h"
#include "common/event.h"

namespace brenvik::netcfg {

void show_wait_dialog(app::MainState& state) {
  if (state.frontend.run_wait_dialog(state)) return;
  auto timing = app::WaitWatcherTiming::from(state.timing);
  timing.after_transfer_ms = state.timing.wait_after_transfer_ms;
  ManualResetEvent closed;
  app::WaitWatcher::Hooks hooks;
  hooks.post_close_request = [&closed] { closed.set(); };
  app::WaitWatcher watcher(state, timing, std::move(hooks));
  watcher.start();
  // Joining after the close keeps the watcher thread from outliving the event its hook sets.
  closed.wait();
  watcher.stop_and_join();
}

}  // namespace brenvik::netcfg
