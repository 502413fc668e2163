/*
 * Helpers that keep the core quiet. SilentFrontend accepts every request and has no effect except
 * running posted tasks at once on the calling thread. DiagnosticsCapture installs a sink that
 * collects debug lines and puts the previous sink back when it is destroyed.
 */
#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/frontend.h"
#include "common/diagnostics.h"

namespace brenvik::test {

// A front end that answers every box with OK and drops everything else: for fuzzing and benchmarks.
class SilentFrontend : public app::Frontend {
 public:
  app::MessageResult show_message(const app::MessageBoxRequest&) override { return app::MessageResult::Ok; }
  void post_list_change(const app::ListChange&) override {}
  void post_controls_enabled(app::ControlGroup, bool) override {}
  void start_timer(int, int) override {}
  void stop_timer(int) override {}
  // The task runs synchronously on the caller's thread, so no window thread is involved.
  void post_to_window_thread(std::function<void()> task) override { task(); }
};

// Collects the debug channel's lines while it lives.
class DiagnosticsCapture {
 public:
  DiagnosticsCapture() {
    // The sink may be called from other threads, so each append is guarded by the mutex.
    previous_ = Diagnostics::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~DiagnosticsCapture() { Diagnostics::set_sink(previous_); }
  DiagnosticsCapture(const DiagnosticsCapture&) = delete;
  DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

  // Returns a copy, so callers can scan it while new lines keep arriving.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Counts whole lines equal to line; contains below matches substrings instead.
  int count(std::string_view line) {
    const auto all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  bool contains(std::string_view text) {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  Diagnostics::Sink previous_;
};

}  // namespace brenvik::test
