#pragma once
#include <string>
#include <string_view>

#include "app/main_state.h"
#include "http/camera_http.h"

namespace brenvik::update {

// The camera credentials and limits every camera request of this state uses.
http::HttpClientConfig camera_http_config(const app::MainState& state);

// "Start" (button 1030), on the window's thread: checks, collects the ticked cameras in row
// order and starts the job thread, which validates the image on each before any upload; returns
// at once. A refusal ends the run through the front end's window thread (its boxes are shown there).
void start_update(app::MainState& state);
// Whether the run Start began is still asking its cameras about the image (window's thread).
bool update_validating(const app::MainState& state);

// Asks a camera whether it accepts the image: 0 accepted, 1 not, 2 network error, 3 no name, 4 unauthorized.
int validate_firmware(app::MainState& state, std::string_view address, const std::string& file_name);

// The reset or reboot request that the job choices ask for, or nothing.
void restart_request(app::MainState& state, std::string_view address);

// Ends a run: result lines, restarts, unticks, flags, report.
void finish_update(app::MainState& state, bool restart);

class UpdateEngine;
// The last run's engine (its targets, results and per-file results), or nullptr before any run.
// Read it only while no run is active.
const UpdateEngine* last_run(const app::MainState& state);

// Waits until a started job has ended (front ends without a window loop).
void wait_for_update_job(app::MainState& state);

}  // namespace brenvik::update
