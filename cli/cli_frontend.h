#pragma once
#include "app/frontend.h"
#include "discovery/directory.h"
#include "session/session.h"
#include "common/event_loop.h"
#include "discovery/listing.h"
#include "net/waker.h"

namespace brenvik::cli {

// The command line's front end: message boxes go to stderr with their caption, questions are
// answered "continue", timers run on the main thread's event loop.
class CliFrontend : public app::Frontend {
 public:
  explicit CliFrontend(EventLoop& loop) : loop_(loop) {}
  // A command line can't be asked: a camera marked moved is refused unless --follow-moved says otherwise.
  // Its timers go to the session.
  void attach(session::Session& session) {
    session_ = &session;
    session.state().moved_camera_policy = discovery::Directory::MovedCameraPolicy::Refuse;
  }

  app::MessageResult show_message(const app::MessageBoxRequest& request) override;
  void post_list_change(const app::ListChange&) override {}
  void post_controls_enabled(app::ControlGroup, bool) override {}
  void start_timer(int timer_id, int duration_ms) override;
  void stop_timer(int timer_id) override;
  // Onto the command's event loop: the command's thread runs them, as a window's thread would.
  void post_to_window_thread(std::function<void()> task) override;
  // Enabled again: the run is over, and the command's wait for it (run_until_idle) ends.
  void post_update_start_enabled(bool enabled) override;
  // Runs posted tasks and timers on this thread until the state's update run is over.
  void run_until_idle(const update::RunPhaseValue& phase);

 private:
  EventLoop& loop_;
  session::Session* session_ = nullptr;
};

// Runs the loop for duration, or less when stop is raised: a signal ends a search within a slice.
void run_loop_unless_stopped(EventLoop& loop, std::chrono::milliseconds duration, const net::StopFlag& stop);

// One line on stderr when cameras answered that the full list could not take; nothing otherwise.
void tell_table_full(const discovery::TableFull& table_full);
// The same from a directory; call once, after discovery has ended.
void tell_table_full(discovery::Directory& directory);

}  // namespace brenvik::cli
