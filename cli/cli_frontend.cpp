#include "cli/cli_frontend.h"

#include <algorithm>
#include <cstdio>

#include "common/printable.h"

namespace brenvik::cli {

app::MessageResult CliFrontend::show_message(const app::MessageBoxRequest& request) {
  const bool question = request.buttons != app::MessageButtons::Ok;
  std::fprintf(stderr, "%s%s: %s\n", question ? "warning: " : "", printable(request.caption).c_str(),
               printable_lines(request.text).c_str());
  if (request.buttons == app::MessageButtons::YesNo) return app::MessageResult::Yes;
  return app::MessageResult::Ok;
}

void CliFrontend::start_timer(int timer_id, int duration_ms) {
  loop_.start_timer(timer_id, duration_ms, [this, timer_id] {
    if (session_) session_->on_timer(timer_id);
  });
}

void CliFrontend::stop_timer(int timer_id) { loop_.stop_timer(timer_id); }

void CliFrontend::post_to_window_thread(std::function<void()> task) { loop_.post(std::move(task)); }

void CliFrontend::post_update_start_enabled(bool enabled) {
  // a task, not quit(): it stays queued until the loop runs, and runs after every earlier task
  if (enabled) loop_.post([this] { loop_.quit(); });
}

void CliFrontend::run_until_idle(const update::RunPhaseValue& phase) {
  // the phase turns idle just after the run's last task is posted: the slice only covers that gap
  while (phase.active()) loop_.run_for(std::chrono::milliseconds(100));
  // what the run posted before it turned idle, when that came before the first look
  loop_.run_for(std::chrono::milliseconds(0));
}

void run_loop_unless_stopped(EventLoop& loop, std::chrono::milliseconds duration, const net::StopFlag& stop) {
  constexpr std::chrono::milliseconds kSlice(100);
  const auto deadline = EventLoop::Clock::now() + duration;
  while (!stop.is_set()) {
    const auto now = EventLoop::Clock::now();
    if (now >= deadline) break;
    loop.run_until(std::min(deadline, now + kSlice));
  }
}

void tell_table_full(const discovery::TableFull& table_full) {
  if (table_full.count == 0) return;
  std::fprintf(stderr, "warning: %s: %d are listed\n", discovery::table_full_sentence(table_full).c_str(),
               discovery::kMaxDevices);
}

void tell_table_full(discovery::Directory& directory) {
  std::lock_guard lock(directory.device_table_lock);
  tell_table_full(discovery::table_full(directory));
}

}  // namespace brenvik::cli
