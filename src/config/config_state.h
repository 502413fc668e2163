#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "app/worker.h"
#include "common/fixed_text.h"
#include "common/secret.h"

namespace brenvik::config {

// The configuration transfer's requests, login and paths, handed from the window's thread to the
// session worker: each is written before the request flag that hands it over is raised.
struct ConfigState {
  std::atomic<std::uint8_t> import_request{0};
  std::atomic<std::uint8_t> export_request{0};
  // each at most LoginText::max_length bytes, as the login dialog keeps them
  Secret login_id;
  Secret login_password;
  PathText export_destination_path;
  PathText import_source_path;
  int config_session_port = 21;  // tests point it at a peer of their own
  // where the cameras fetch and deliver their archives; tests point their simulated cameras elsewhere
  std::uint16_t camera_tftp_port = 69;
  // the camera a command line names for its session; empty: the marked row's, as a click marks it
  std::string named_camera;
  // how the last configuration session ended (SessionOutcome), for front ends that report it
  std::atomic<std::int32_t> config_session_outcome{0};
  app::Worker config_worker;
};

}  // namespace brenvik::config
