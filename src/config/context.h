#pragma once
#include <filesystem>
#include <type_traits>
#include <utility>

#include "app/archive_access.h"
#include "app/frontend.h"
#include "app/timing.h"
#include "app/wait_watcher.h"
#include "config/config_state.h"
#include "discovery/directory.h"
#include "net/waker.h"

namespace brenvik::config {

// What the configuration commands and their session worker work on: the marked camera of the
// directory, the transfer's requests and login, where archives live and who may fetch them.
// Passed by value: it only refers.
struct Context {
  Context(app::Frontend& frontend_in, const app::Timing& timing_in, const std::filesystem::path& program_directory_in,
          app::ArchiveAccess& archive_access_in, discovery::Directory& directory_in, ConfigState& config_in,
          net::StopFlag& shutdown_in, app::WatchedRequests waits_in)
      : frontend(frontend_in), timing(timing_in), program_directory(program_directory_in),
        archive_access(archive_access_in), directory(directory_in), config(config_in), shutdown(shutdown_in),
        waits(std::move(waits_in)) {}
  // A state that holds these parts (the session's record) stands for its context.
  template <class State>
    requires(!std::is_same_v<std::remove_cvref_t<State>, Context>)
  Context(State& state)  // NOLINT: implicit on purpose
      : Context(state.frontend, state.timing, state.program_directory, state.archive_access, state, state,
                state.receiver_stop, state.watched_requests()) {}

  app::Frontend& frontend;
  const app::Timing& timing;
  const std::filesystem::path& program_directory;
  app::ArchiveAccess& archive_access;
  discovery::Directory& directory;
  ConfigState& config;
  net::StopFlag& shutdown;  // the search's stop: the worker ends with it
  app::WatchedRequests waits;  // for the wait dialog of a transfer
};

}  // namespace brenvik::config
