#pragma once
#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "app/adapters.h"
#include "app/archive_access.h"
#include "app/frontend.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/timing.h"
#include "app/wait_watcher.h"
#include "app/worker.h"
#include "common/secret.h"
#include "common/event.h"
#include "common/fixed_text.h"
#include "http/camera_http.h"
#include "config/config_state.h"
#include "config/context.h"
#include "discovery/directory.h"
#include "discovery/search_state.h"
#include "netcfg/context.h"
#include "netcfg/netcfg_state.h"
#include "tftp/context.h"
#include "tftp/server_state.h"
#include "net/socket.h"
#include "net/waker.h"
#include "update/update_state.h"

namespace brenvik::session {

// Bodies of the long-lived workers that other areas provide, each given its area's context; an
// empty one is not started.
struct WorkerBodies {
  std::function<void(tftp::Context)> tftp_server;
  std::function<void(config::Context)> config_session;
  std::function<void(netcfg::Context)> auto_assign;
};

// Everything one front end runs on: each area's own record, and the few things every area shares
// (the front end, the timing, the program's settings). The areas' records are bases so that the
// window and the command line reach each field by its one name; the areas themselves are handed
// only their own records and a small context, never the whole state. Workers get a reference.
// Flags and polled values are atomic; the device table and list are guarded by the device-table
// lock; the rest is written by one side before it raises the flag that hands it over, and read by
// the other only after it has seen the flag.
struct MainState : discovery::Directory,
                   discovery::SearchState,
                   netcfg::NetcfgState,
                   config::ConfigState,
                   tftp::ServerState {
  MainState(app::Frontend& frontend, app::Timing timing = {}, app::PathOverrides paths = {});
  ~MainState();
  MainState(const MainState&) = delete;
  MainState& operator=(const MainState&) = delete;

  app::Frontend& frontend;
  app::Timing timing;
  app::PathOverrides path_overrides;
  WorkerBodies worker_bodies;

  std::filesystem::path program_directory;
  // the TFTP server serves the archives only to the camera of the running session
  app::ArchiveAccess archive_access;

  // firmware update
  update::UpdateState update;  // file choices, job lists, the job thread, the run's phase

  // the program's own settings (camera credentials, login defaults)
  app::ProgramSettings settings;
  // per-camera HTTP credentials over the settings' site default, from the front end's store;
  // empty: the site default for every camera. Called on the window's (or the command's) thread only.
  http::OwnCredentials own_credentials;

  // what a wait dialog waits for
  app::WatchedRequests watched_requests();

  // numbers 0..32767 for camera request addresses, seeded at start-up
  int next_random();
  void seed_random(std::uint32_t seed);

 private:
  std::mutex random_lock_;
  std::minstd_rand random_{1};
};

}  // namespace brenvik::session
