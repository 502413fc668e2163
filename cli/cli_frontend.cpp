#include "cli/cli_frontend.h"

#include <cstdio>

#include "app/lifecycle.h"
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
    if (state_) app::on_timer(*state_, timer_id);
  });
}

void CliFrontend::stop_timer(int timer_id) { loop_.stop_timer(timer_id); }

}  // namespace brenvik::cli
