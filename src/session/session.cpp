/*
 * Owns one MainState behind a pointer and drives its lifecycle. The constructor fills in the
 * settings. start or start_without_discovery records the worker bodies and launches them. stop
 * runs the matching stop sequence at most once, and the destructor calls it.
 */
#include "session/session.h"

#include "app/paths.h"

namespace brenvik::session {

Session::Session(app::Frontend& frontend, app::Timing timing, app::PathOverrides paths)
    : state_(std::make_unique<session::MainState>(frontend, timing, std::move(paths))) {
  state_->settings = app::load_program_settings(app::settings_path(state_->path_overrides));
}

Session::Session(app::Frontend& frontend, app::Timing timing, app::PathOverrides paths,
                 const app::ProgramSettings& settings)
    : state_(std::make_unique<session::MainState>(frontend, timing, std::move(paths))) {
  state_->settings = settings;
}

Session::~Session() { stop(); }

void Session::start(session::WorkerBodies bodies) {
  state_->worker_bodies = std::move(bodies);
  // This is set before initialise so that a later stop runs the full stop sequence for whatever
  // start-up got going.
  started_ = true;
  initialise(*state_);
}

void Session::start_without_discovery(session::WorkerBodies bodies) {
  state_->worker_bodies = std::move(bodies);
  // The workers' contexts refer to program_directory, so it is filled in before any of them
  // starts.
  state_->program_directory = app::program_directory(state_->path_overrides);
  started_ = true;
  start_sockets_and_workers(*state_, false);
}

void Session::stop() {
  if (stopped_) return;
  stopped_ = true;
  // A session that never started has no sockets or workers, but an update run may still have been
  // begun from its state; that run is the only thing joined.
  if (started_)
    stop_sequence(*state_);
  else
    state_->update.stop_and_join();
}

void Session::on_timer(int timer_id) { session::on_timer(*state_, timer_id); }

}  // namespace brenvik::session
