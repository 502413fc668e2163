#pragma once
#include "app/main_state.h"

namespace brenvik::app {

// The long-lived workers a full front end runs: TFTP server, configuration session, auto-assign.
// Set into MainState::worker_bodies before initialise; the start-up and stop sequences do the rest.
WorkerBodies standard_worker_bodies();

}  // namespace brenvik::app
