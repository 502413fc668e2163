#pragma once
#include "app/main_state.h"

namespace brenvik::netcfg {

// Shows the wait dialog for the request just raised and returns when it has closed. A front end
// that draws no dialog gets the same watcher, and the caller blocks until the watcher is done.
void show_wait_dialog(app::MainState& state);

}  // namespace brenvik::netcfg
