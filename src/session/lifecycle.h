#pragma once
#include <string>

#include "session/main_state.h"

namespace brenvik::session {

// Start-up after the front end's own set-up: the settings' notices told (the session read the
// file when it was made), flags cleared, discovery sockets opened, workers
// started (TFTP server, receiver, configuration session), the update finished event signalled,
// the first-search timer armed, the auto-assign worker started, the generator seeded.
void initialise(session::MainState& state);

// Sockets and workers again, as at start-up (after the restart timer). Without discovery: only
// the workers of state.worker_bodies, for a command that searches for nothing.
void start_sockets_and_workers(session::MainState& state, bool with_discovery = true);

// The shutdown stop sequence, the one place its order is written; afterwards no worker runs and
// both discovery sockets are closed. Workers that never started are passed over.
void stop_sequence(session::MainState& state);

// The shorter stop sequence of a discovery restart; leaves the flags cleared for the restart.
void restart_stop_sequence(session::MainState& state);

// A new adapter chosen in the combobox: the restart's stop sequence, then timer 103.
void adapter_change(session::MainState& state, const std::string& adapter);
// Timer 103: sockets and workers again on the new adapter.
void restart_timer(session::MainState& state);

// Timer dispatch for the front end: 101 first search, 103 restart; others are ignored.
void on_timer(session::MainState& state, int timer_id);

// The long-lived workers a full front end runs: TFTP server, configuration session, auto-assign.
session::WorkerBodies standard_worker_bodies();

}  // namespace brenvik::session
