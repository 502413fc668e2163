#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brenvik::update {

// Where an update run is, from Start to the end of its Finish.
enum class RunPhase {
  Idle,        // no run
  Validating,  // the cameras are asked about the image, before anything is sent
  Starting,    // the job's thread runs, no file has gone out yet
  Uploading,   // from the first file through the passes, the flash wait and the restarts
  Verifying,   // waiting for the restarted cameras to be heard again (a stop ends it)
  Reporting,   // the results are told and the report is written; nothing goes out any more
};

// The run's one phase: written by Start and the job, read from any thread, waited on by the
// front ends.
class RunPhaseValue {
 public:
  RunPhase get() const { return phase_.load(); }
  void set(RunPhase phase) {
    {
      std::lock_guard lock(mutex_);
      phase_.store(phase);
    }
    changed_.notify_all();
  }
  // From Start to the end of its Finish.
  bool active() const { return get() != RunPhase::Idle; }
  // Files or restarts may be going out, or their cameras are awaited: from the first file to the
  // end of the verification.
  bool sending() const {
    const RunPhase phase = get();
    return phase == RunPhase::Uploading || phase == RunPhase::Verifying;
  }
  // Waits until the run no longer sends (the wait dialog's end); true when that came in time.
  bool wait_sent_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !sending(); });
  }
  // Waits until the run is over.
  void wait_idle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !active(); });
  }

 private:
  std::atomic<RunPhase> phase_{RunPhase::Idle};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

}  // namespace brenvik::update
