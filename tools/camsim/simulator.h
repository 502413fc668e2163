#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/tftp_client.h"

namespace brenvik::camsim {

struct SimulatorOptions {
  std::string interface_name;
  std::string log_path;    // empty: no log
  std::string ready_file;  // empty: none
  std::vector<Camera> cameras;
  std::string store_dir;   // empty: uploads and configurations are not kept
  bool store_raw = false;  // also each upload's whole body
  std::chrono::milliseconds restart_time{10'000};
  TftpSettings tftp;  // the configuration service's transfers
  // Addresses put on the interface with no camera behind them: hosts that answer ARP and nothing else.
  std::vector<in_addr> plain_hosts;
};

// Puts the cameras' addresses on the interface, starts the services, runs until SIGINT or SIGTERM,
// then leaves the interface's addresses as it found them. Returns the exit status: 0 after a stop
// signal, 1 when the set-up failed (the reason on stderr).
int run_simulator(const SimulatorOptions& options);

}  // namespace brenvik::camsim
