#pragma once
#include <string>
#include <vector>

#include "update/context.h"
#include "update/update_state.h"

namespace brenvik::update {

// "Start" (button 1030), on the window's thread: checks, collects the ticked cameras in row
// order and starts the job thread, which validates the image on each before any upload; returns
// at once. A refusal ends the run through the front end's window thread (its boxes are shown there).
void start_update(Context ctx);
struct Target;
// The same with the front end's own cameras in place of the ticked rows (the command line's,
// from its arguments and its search); rows of targets with a list row are unticked at the end.
// Either way each target gets its credentials here, by its MAC, from app::camera_credentials.
void start_update(Context ctx, std::vector<Target> targets);
// Ends the wait for the restarted cameras (RunPhase::Verifying, window's thread): the cameras not
// heard yet are reported not seen again. False when the run is not waiting for them (a stop then
// is refused as before).
bool stop_verification(UpdateState& update);

// Ends a run: result lines, restarts, unticks, the run's phase, report.
void finish_update(Context ctx, bool restart);

class UpdateEngine;
// The cameras of the run Start began (0 before any).
std::size_t run_camera_count(const UpdateState& update);
// The last run's engine (its targets, results and per-file results), or nullptr before any run.
// Read it only while no run is active.
const UpdateEngine* last_run(const UpdateState& update);

// Waits until a started run is over and joins its thread (front ends whose own thread runs no
// task the run posts).
void wait_for_update_job(UpdateState& update);

}  // namespace brenvik::update
