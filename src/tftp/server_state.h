#pragma once
#include <atomic>
#include <cstdint>

#include "app/worker.h"
#include "net/waker.h"

namespace brenvik::tftp {

// The TFTP server's worker and what starts and stops it.
struct ServerState {
  // The adapter's address (network byte order) as the server last started with it, 0 for every
  // address: taken from the selected adapter on the window's thread before the server starts.
  std::atomic<std::uint32_t> tftp_adapter_address{0};
  net::StopFlag tftp_stop_request;
  app::Worker tftp_thread;
};

}  // namespace brenvik::tftp
