#pragma once
#include <type_traits>
#include <utility>

#include "app/frontend.h"
#include "app/settings.h"
#include "app/timing.h"
#include "app/wait_watcher.h"
#include "discovery/context.h"
#include "netcfg/netcfg_state.h"

namespace brenvik::netcfg {

// What the network commands work on: the directory and the search that carries a settings change,
// the dialog's values and the assignment's requests, the program's settings. Passed by value.
struct Context {
  Context(app::Frontend& frontend_in, const app::Timing& timing_in, const app::ProgramSettings& settings_in,
          discovery::Directory& directory_in, discovery::SearchState& search_in, NetcfgState& netcfg_in,
          app::WatchedRequests waits_in)
      : frontend(frontend_in), timing(timing_in), settings(settings_in), directory(directory_in), search(search_in),
        netcfg(netcfg_in), waits(std::move(waits_in)) {}
  // A state that holds these parts (the session's record) stands for its context.
  template <class State>
    requires(!std::is_same_v<std::remove_cvref_t<State>, Context>)
  Context(State& state)  // NOLINT: implicit on purpose
      : Context(state.frontend, state.timing, state.settings, state, state, state, state.watched_requests()) {}

  discovery::Context discovery() const { return {frontend, timing, directory, search}; }

  app::Frontend& frontend;
  const app::Timing& timing;
  const app::ProgramSettings& settings;
  discovery::Directory& directory;
  discovery::SearchState& search;
  NetcfgState& netcfg;
  app::WatchedRequests waits;  // for the wait dialog of a settings change
};

}  // namespace brenvik::netcfg
