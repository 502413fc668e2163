/*
 * Runs the port scan's three connection attempts on a worker thread and shares their results with
 * the window through a block held by shared pointer, so the thread's copy stays valid however the
 * owner and the thread end. Results and the change callback sit under one mutex. There are two
 * ways to stop: stop ends the scan after the current attempt and its pause, and end_now wakes both
 * at once. The destructor raises both, drops the callback, then joins.
 */
#include "netcfg/port_scan.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/event.h"

namespace brenvik::netcfg {

PortProbe tcp_connect_probe(int time_limit_ms) {
  return [time_limit_ms](const std::string& address, int port, const net::StopFlag& stop) {
    return std::string(status_text(probe_port(address, port, time_limit_ms, &stop)));
  };
}

struct PortScan::Shared {
  mutable std::mutex lock;  // held while the change callback runs, so disconnect waits for it
  std::function<void()> changed;
  Results results;
  std::atomic<bool> stop{false};  // after the current attempt and its pause
  net::StopFlag end_now;          // at once
  ManualResetEvent ended;
};

PortScan::PortScan(std::string address, PortProbe probe, PortScanTiming timing, std::function<void()> changed)
    : address_(std::move(address)), probe_(std::move(probe)), timing_(timing), shared_(std::make_shared<Shared>()) {
  shared_->changed = std::move(changed);
}

PortScan::~PortScan() {
  request_stop();
  // The callback is dropped before the join, so the ending thread can't call into an owner being
  // torn down.
  disconnect();
  end_now();
}

void PortScan::start() {
  // A second start while the worker exists is ignored.
  if (worker_.exists()) return;
  worker_.start("port scan", [shared = shared_, address = address_, probe = probe_, timing = timing_] {
    for (std::size_t i = 0; i < kProbePorts.size(); ++i) {
      std::string status = probe ? probe(address, kProbePorts[i].port, shared->end_now)
                                 : status_text(ProbeOutcome::OtherError);
      // A woken attempt's status is dropped, so its row stays empty instead of showing a cut-short
      // result.
      if (shared->end_now.is_set()) break;
      {
        std::lock_guard lock(shared->lock);
        shared->results[i] = std::move(status);
        // The callback runs under the lock, so disconnect can't return while it is still running.
        if (shared->changed) shared->changed();
      }
      net::sleep_unless_stopped(timing.pause_ms, shared->end_now);
      // stop is checked only here, after the pause, so a request_stop during an attempt still
      // records that attempt's row.
      if (shared->stop.load() || shared->end_now.is_set()) break;
    }
    // Set on every way out of the loop; wait_for_end and ended rely on it.
    shared->ended.set();
  });
}

void PortScan::request_stop() { shared_->stop.store(true); }

bool PortScan::wait_for_end(int timeout_ms) { return shared_->ended.wait_for(std::chrono::milliseconds(timeout_ms)); }

void PortScan::end_now() {
  shared_->end_now.set();
  // every wait of the attempt watches the flag: this is short
  worker_.stop_wait(std::chrono::milliseconds(timing_.ok_wait_ms));
}

void PortScan::disconnect() {
  std::lock_guard lock(shared_->lock);
  shared_->changed = nullptr;
}

PortScan::Results PortScan::results() const {
  std::lock_guard lock(shared_->lock);
  return shared_->results;
}

bool PortScan::ended() const { return shared_->ended.is_set(); }

}  // namespace brenvik::netcfg
