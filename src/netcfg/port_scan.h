#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/worker.h"
#include "net/waker.h"
#include "netcfg/port_probe.h"

// The port scan's thread and probe hook, without any toolkit, beside the probe it runs.
namespace brenvik::netcfg {

// One connection attempt: address and port in, status text out. Called on the scan thread; the
// attempt ends at once when stop is set.
using PortProbe = std::function<std::string(const std::string& address, int port, const net::StopFlag& stop)>;
// The core's TCP probe, giving up after time_limit_ms (the platform's own limit was about 21 s).
PortProbe tcp_connect_probe(int time_limit_ms = 21000);

struct PortScanTiming {
  int pause_ms = 500;     // after each attempt
  int ok_wait_ms = 9000;  // "OK" waits this long for the scan to end
};

// Runs the three attempts on a thread of its own, which it always joins: an attempt still under
// way is woken through the probe's stop flag, never left behind.
class PortScan {
 public:
  using Results = std::array<std::optional<std::string>, kProbePorts.size()>;

  PortScan(std::string address, PortProbe probe, PortScanTiming timing, std::function<void()> changed);
  ~PortScan();  // ends the scan as end_now() does
  PortScan(const PortScan&) = delete;
  PortScan& operator=(const PortScan&) = delete;

  void start();
  // The scan ends after the current attempt and its pause.
  void request_stop();
  // True when the thread ended within the wait.
  bool wait_for_end(int timeout_ms);
  // Wakes the current attempt and its pause and joins the thread; an attempt cut short leaves its
  // row without a result.
  void end_now();
  // No change callback runs after this returns.
  void disconnect();
  Results results() const;
  bool ended() const;

 private:
  struct Shared;
  std::string address_;
  PortProbe probe_;
  PortScanTiming timing_;
  std::shared_ptr<Shared> shared_;
  app::Worker worker_;
};

}  // namespace brenvik::netcfg
