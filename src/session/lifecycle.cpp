/*
 * Starts, stops and restarts the session's sockets and worker threads on one shared session state.
 * initialise resets flags and counters, opens both discovery sockets and starts the workers;
 * stop_sequence ends the update and every worker for good. An adapter change runs the restart
 * stop, searches and arms the restart timer, whose tick reopens the sockets and starts the workers
 * again. Each worker's body comes from the state's worker_bodies, and an empty one leaves its
 * worker unstarted.
 */
#include "session/lifecycle.h"

#include <chrono>
#include <ctime>

#include "app/adapters.h"
#include "config/session.h"
#include "discovery/discovery.h"
#include "netcfg/auto_assign.h"
#include "tftp/server_thread.h"

namespace brenvik::session {

namespace {
using std::chrono::milliseconds;

// A worker's body gets its area's context, which refers to the state: the state outlives it.
template <class Context>
void start_worker(app::Worker& worker, const char* name, const std::function<void(Context)>& body, Context context) {
  // Body and context are captured by value, so the thread keeps its own copies of both.
  if (body) worker.start(name, [body, context] { body(context); });
}

// Steps shared by both stop sequences.
void stop_workers(session::MainState& state, int receiver_wait_ms) {
  // a first search still pending must not start a sender on the closed sockets; the restart arms it again
  state.frontend.stop_timer(app::kFirstSearchTimer);
  // The TFTP flag is raised first, so the server can wind down while the receiver and sender are
  // waited for.
  state.tftp_stop_request.set();
  state.receiver_stop.set();
  state.receiver_thread.stop_wait(milliseconds(receiver_wait_ms));
  state.sender_stop.set();
  state.sender_thread.stop_wait(milliseconds(state.timing.stop_wait_sender_ms));
  state.tftp_thread.stop_wait(milliseconds(state.timing.stop_wait_tftp_ms));
  state.config_worker.stop_wait(milliseconds(state.timing.stop_wait_config_ms));
  state.send_socket.shutdown_and_close();
  state.receive_socket.shutdown_and_close();
  state.auto_assign_worker.stop_wait(milliseconds(state.timing.stop_wait_auto_assign_ms));
}
}  // namespace

void initialise(session::MainState& state) {
  state.program_directory = app::program_directory(state.path_overrides);
  for (const auto& notice : state.settings.notices)
    state.frontend.show_message(
        {notice, "Settings", app::MessageIcon::Warning, app::MessageButtons::Ok, app::MessageOwner::MainWindow});

  // Cleared before the sockets open and the workers start, so no new worker sees a pending change
  // or a count left from before.
  state.settings_change_pending.store(0);
  state.send_socket.close();
  state.receiver_stop.clear();
  state.sender_stop.clear();
  state.device_count.store(0);
  state.export_request.store(0);
  state.import_request.store(0);

  discovery::setup_receive_socket(state);
  discovery::setup_send_socket(state);

  state.another_searcher.store(0);
  state.search_declined.store(0);

  start_sockets_and_workers(state);
  // Seeded from the clock in whole seconds, once for each initialise.
  state.seed_random(static_cast<std::uint32_t>(std::time(nullptr)));
}

void start_sockets_and_workers(session::MainState& state, bool with_discovery) {
  // the server answers on the chosen adapter only, like discovery
  state.tftp_adapter_address.store(app::adapter_address(state.selected_adapter));
  start_worker(state.tftp_thread, "TFTP server", state.worker_bodies.tftp_server, tftp::Context(state));
  // The receiver alone is handed the state itself instead of a context, and it starts only with
  // discovery.
  if (with_discovery) state.receiver_thread.start("discovery receiver", [&state] { discovery::run_receiver(state); });
  start_worker(state.config_worker, "configuration session", state.worker_bodies.config_session, config::Context(state));
  // Without discovery, neither the first-search timer nor the auto-assign worker starts.
  if (!with_discovery) return;
  state.frontend.start_timer(app::kFirstSearchTimer, state.timing.first_search_timer_ms);
  start_worker(state.auto_assign_worker, "auto-assign", state.worker_bodies.auto_assign, netcfg::Context(state));
}

void stop_sequence(session::MainState& state) {
  state.frontend.stop_timer(app::kRestartTimer);
  // Only the full stop ends the update and the restart timer; the restart sequence leaves both
  // alone.
  state.update.stop_and_join();
  stop_workers(state, state.timing.stop_wait_receiver_ms);
}

void restart_stop_sequence(session::MainState& state) {
  // The restart uses its own limit for the receiver wait in place of the full stop's.
  stop_workers(state, state.timing.restart_wait_receiver_ms);
  // The flags are cleared only after the joins, so the workers that restart_timer starts later
  // don't find them raised.
  state.receiver_stop.clear();
  state.sender_stop.clear();
  state.another_searcher.store(0);
  state.tftp_stop_request.clear();
  // a change that no worker waits for any more: the new sender would repeat it for good
  state.settings_change_pending.store(0);
}

// The adapter is stored first, so the restart, the announcement and the search below all use the
// new one.
void adapter_change(session::MainState& state, const std::string& adapter) {
  state.selected_adapter = adapter;
  restart_stop_sequence(state);
  // With the default adapter the adapter controls stay enabled and nothing is announced.
  if (state.selected_adapter != app::kDefaultAdapter) {
    state.frontend.post_controls_enabled(app::ControlGroup::AdapterChoice, false);
    discovery::announce_adapter(state.selected_adapter);
  }
  // The sockets and workers come back only when this timer fires, in restart_timer.
  state.frontend.start_timer(app::kRestartTimer, state.timing.restart_timer_ms);
  discovery::search_command(state);
}

void restart_timer(session::MainState& state) {
  state.frontend.stop_timer(app::kRestartTimer);
  state.frontend.post_controls_enabled(app::ControlGroup::AdapterChoice, true);
  discovery::setup_send_socket(state);
  discovery::setup_receive_socket(state);
  start_sockets_and_workers(state);
}

void on_timer(session::MainState& state, int timer_id) {
  // A timer id matching neither timer is ignored.
  if (timer_id == app::kFirstSearchTimer) discovery::first_search_timer(state);
  if (timer_id == app::kRestartTimer) restart_timer(state);
}

session::WorkerBodies standard_worker_bodies() {
  session::WorkerBodies bodies;
  bodies.tftp_server = tftp::make_server_body();
  bodies.config_session = config::run_session_worker;
  bodies.auto_assign = netcfg::run_auto_assign_worker;
  return bodies;
}

}  // namespace brenvik::session
