#pragma once
#include <filesystem>
#include <type_traits>

#include "app/archive_access.h"
#include "app/frontend.h"
#include "app/paths.h"
#include "tftp/server_state.h"

namespace brenvik::tftp {

// What the server's worker works on: where its settings and the archives live, who may fetch
// them, its own start and stop. Passed by value: it only refers.
struct Context {
  Context(app::Frontend& frontend_in, const app::PathOverrides& paths_in,
          const std::filesystem::path& program_directory_in, app::ArchiveAccess& archive_access_in,
          ServerState& server_in)
      : frontend(frontend_in), paths(paths_in), program_directory(program_directory_in),
        archive_access(archive_access_in), server(server_in) {}
  // A state that holds these parts (the session's record) stands for its context.
  template <class State>
    requires(!std::is_same_v<std::remove_cvref_t<State>, Context>)
  Context(State& state)  // NOLINT: implicit on purpose
      : Context(state.frontend, state.path_overrides, state.program_directory, state.archive_access, state) {}

  app::Frontend& frontend;
  const app::PathOverrides& paths;
  const std::filesystem::path& program_directory;  // empty: the program's own
  app::ArchiveAccess& archive_access;
  ServerState& server;
};

}  // namespace brenvik::tftp
