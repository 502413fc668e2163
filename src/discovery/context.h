#pragma once
#include <type_traits>

#include "app/frontend.h"
#include "app/timing.h"
#include "discovery/directory.h"
#include "discovery/search_state.h"

namespace brenvik::discovery {

// What the search and the list work on: the directory of cameras, the search's own sockets and
// workers, and the front end that shows what happens. Passed by value: it only refers.
struct Context {
  Context(app::Frontend& frontend_in, const app::Timing& timing_in, Directory& directory_in, SearchState& search_in)
      : frontend(frontend_in), timing(timing_in), directory(directory_in), search(search_in) {}
  // A state that holds these parts (the session's record) stands for its context.
  template <class State>
    requires(!std::is_same_v<std::remove_cvref_t<State>, Context>)
  Context(State& state)  // NOLINT: implicit on purpose
      : Context(state.frontend, state.timing, state, state) {}

  app::Frontend& frontend;
  const app::Timing& timing;
  Directory& directory;
  SearchState& search;
};

}  // namespace brenvik::discovery
