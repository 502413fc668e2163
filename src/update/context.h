#pragma once
#include <functional>
#include <type_traits>
#include <utility>

#include "app/frontend.h"
#include "app/settings.h"
#include "app/timing.h"
#include "discovery/context.h"
#include "http/camera_http.h"
#include "update/update_state.h"

namespace brenvik::update {

// What a run works on: the ticked cameras of the directory, the run's own record, the settings
// and per-camera credentials its requests go with, the request numbers. Passed by value.
struct Context {
  Context(discovery::Context discovery_in, const app::ProgramSettings& settings_in,
          const http::OwnCredentials& own_credentials_in, std::function<int()> next_random_in, UpdateState& update_in)
      : frontend(discovery_in.frontend), timing(discovery_in.timing), settings(settings_in),
        own_credentials(own_credentials_in), next_random(std::move(next_random_in)),
        directory(discovery_in.directory), search(discovery_in.search), update(update_in) {}
  // A state that holds these parts (the session's record) stands for its context.
  template <class State>
    requires(!std::is_same_v<std::remove_cvref_t<State>, Context>)
  Context(State& state)  // NOLINT: implicit on purpose
      : Context(discovery::Context(state), state.settings, state.own_credentials,
                [&state] { return state.next_random(); }, state.update) {}

  discovery::Context discovery() const { return {frontend, timing, directory, search}; }

  app::Frontend& frontend;
  const app::Timing& timing;
  const app::ProgramSettings& settings;
  const http::OwnCredentials& own_credentials;  // read on the window's thread, at Start only
  std::function<int()> next_random;  // numbers 0..32767 for the request addresses; any thread
  discovery::Directory& directory;
  discovery::SearchState& search;
  UpdateState& update;
};

}  // namespace brenvik::update
