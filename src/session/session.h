#pragma once
#include <memory>

#include "session/main_state.h"
#include "session/lifecycle.h"

namespace brenvik::session {

// The one composition root: builds the program's state from its parts, starts the workers and
// runs the stop sequence once. The window and every command of the command line make one.
class Session {
 public:
  // Reads the program's settings file, the one place it is read; start() tells its notices.
  explicit Session(app::Frontend& frontend, app::Timing timing = {}, app::PathOverrides paths = {});
  // A session beside another one of the same command, on the settings that one read.
  Session(app::Frontend& frontend, app::Timing timing, app::PathOverrides paths, const app::ProgramSettings& settings);
  // Stops what still runs: no thread outlives the state it uses.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  session::MainState& state() { return *state_; }

  // Discovery and the given workers (none: discovery alone), as at the program's start-up.
  void start(session::WorkerBodies bodies);
  // Only the given workers, for a command that searches for nothing; no timer is armed.
  void start_without_discovery(session::WorkerBodies bodies);
  // The stop sequence, once; a session never started only stops an update run.
  void stop();
  bool started() const { return started_; }
  // A front end's timer came due (on_timer of the lifecycle).
  void on_timer(int timer_id);

 private:
  std::unique_ptr<session::MainState> state_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace brenvik::session
