#pragma once
#include <string>
#include <vector>

#include "app/main_state.h"

namespace brenvik::app {

// The adapter choices: "Default", then each local IPv4 address of an interface that is up, without 127.0.0.1.
std::vector<std::string> adapter_choices();

// The address (network byte order) an adapter choice stands for: 0 (every address) for "Default",
// INADDR_NONE, which binds nowhere, for a text that is no address.
std::uint32_t adapter_address(const std::string& adapter);

// Start-up after the window's own set-up: flags cleared, discovery sockets opened, workers
// started (TFTP server, receiver, configuration session), the update finished event signalled,
// the first-search timer armed, the auto-assign worker started, the generator seeded.
void initialise(MainState& state);

// The shutdown stop sequence; afterwards no worker runs and both discovery sockets are closed.
void stop_sequence(MainState& state);

// The shorter stop sequence of a discovery restart; leaves the flags cleared for the restart.
void restart_stop_sequence(MainState& state);

// Sockets and workers again, as at start-up (after the restart timer).
void start_sockets_and_workers(MainState& state);

// Timer dispatch for the front end: 101 first search, 103 restart; others are ignored.
void on_timer(MainState& state, int timer_id);

}  // namespace brenvik::app
