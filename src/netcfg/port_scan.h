#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "netcfg/port_probe.h"

// The port scan's thread and probe hook, without any toolkit, beside the probe it runs.
namespace brenvik::netcfg {

// One connection attempt: address and port in, status text out. Called on the scan thread.
using PortProbe = std::function<std::string(const std::string& address, int port)>;
// The core's TCP probe, giving up after time_limit_ms (the platform's own limit was about 21 s).
PortProbe tcp_connect_probe(int time_limit_ms = 21000);

struct PortScanTiming {
  int pause_ms = 500;     // after each attempt
  int ok_wait_ms = 9000;  // "OK" waits this long for the scan to end
};

// Runs the three attempts on a thread of its own. The thread shares only its own record with the
// owner, so an attempt still blocked when the owner has gone touches nothing of it.
class PortScan {
 public:
  using Results = std::array<std::optional<std::string>, kProbePorts.size()>;

  PortScan(std::string address, PortProbe probe, PortScanTiming timing, std::function<void()> changed);
  ~PortScan();  // stops and detaches: never waits for a blocked attempt
  PortScan(const PortScan&) = delete;
  PortScan& operator=(const PortScan&) = delete;

  void start();
  void request_stop();
  // True when the thread ended within the wait.
  bool wait_for_end(int timeout_ms);
  // No change callback runs after this returns.
  void detach();
  Results results() const;
  bool ended() const;

 private:
  struct Shared;
  std::string address_;
  PortProbe probe_;
  PortScanTiming timing_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace brenvik::netcfg
