#include "netcfg/port_scan.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/event.h"

namespace brenvik::netcfg {

PortProbe tcp_connect_probe(int time_limit_ms) {
  return [time_limit_ms](const std::string& address, int port) {
    return std::string(status_text(probe_port(address, port, time_limit_ms)));
  };
}

struct PortScan::Shared {
  mutable std::mutex lock;  // held while the change callback runs, so detach waits for it
  std::function<void()> changed;
  Results results;
  std::atomic<bool> stop{false};
  ManualResetEvent ended;
};

PortScan::PortScan(std::string address, PortProbe probe, PortScanTiming timing, std::function<void()> changed)
    : address_(std::move(address)), probe_(std::move(probe)), timing_(timing), shared_(std::make_shared<Shared>()) {
  shared_->changed = std::move(changed);
}

PortScan::~PortScan() {
  request_stop();
  detach();
  if (!thread_.joinable()) return;
  if (shared_->ended.is_set())
    thread_.join();
  else
    thread_.detach();  // it holds only its own copies and the shared record, and ends with its attempt
}

void PortScan::start() {
  if (thread_.joinable()) return;
  // the thread gets copies, never this object
  thread_ = std::thread([shared = shared_, address = address_, probe = probe_, timing = timing_] {
    for (std::size_t i = 0; i < kProbePorts.size(); ++i) {
      std::string status = probe ? probe(address, kProbePorts[i].port)
                                 : status_text(ProbeOutcome::OtherError);
      {
        std::lock_guard lock(shared->lock);
        shared->results[i] = std::move(status);
        if (shared->changed) shared->changed();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timing.pause_ms));
      if (shared->stop.load()) break;
    }
    shared->ended.set();
  });
}

void PortScan::request_stop() { shared_->stop.store(true); }

bool PortScan::wait_for_end(int timeout_ms) { return shared_->ended.wait_for(std::chrono::milliseconds(timeout_ms)); }

void PortScan::detach() {
  std::lock_guard lock(shared_->lock);
  shared_->changed = nullptr;
}

PortScan::Results PortScan::results() const {
  std::lock_guard lock(shared_->lock);
  return shared_->results;
}

bool PortScan::ended() const { return shared_->ended.is_set(); }

}  // namespace brenvik::netcfg
