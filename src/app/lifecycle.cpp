/*
 * Runs the start-up and the two stop sequences of the core's workers and discovery sockets, and
 * dispatches the front end's timers. initialise loads settings, resets flags and counters, and
 * opens both sockets, then calls start_sockets_and_workers, which a discovery restart also calls.
 * stop_sequence and restart_stop_sequence share stop_workers and differ in how long they wait for
 * the receiver. The restart variant then clears the stop flags and the pending settings change, so
 * that the next start begins fresh.
 */
#include "app/lifecycle.h"

#include <chrono>
#include <ctime>

#include "discovery/discovery.h"
#include "net/interfaces.h"
#include "net/socket.h"

namespace brenvik::app {

namespace {
using std::chrono::milliseconds;

// A worker with no body is left unstarted; the lambda keeps its own copy of body, because the
// reference parameter does not outlive this call.
void start_worker(MainState& state, Worker& worker, const char* name, const std::function<void(MainState&)>& body) {
  if (body) worker.start(name, [&state, body] { body(state); });
}

// Steps shared by both stop sequences.
void stop_workers(MainState& state, int receiver_wait_ms) {
  // a first search still pending must not start a sender on the closed sockets; the restart arms it again
  state.frontend.stop_timer(kFirstSearchTimer);
  // The TFTP server is asked to stop here but is waited on only after the receiver and the sender,
  // so all three stop in parallel.
  state.tftp_stop_request.set();
  state.receiver_stop.set();
  state.receiver_thread.stop_wait(milliseconds(receiver_wait_ms));
  state.sender_stop.set();
  state.sender_thread.stop_wait(milliseconds(state.timing.stop_wait_sender_ms));
  state.tftp_thread.stop_wait(milliseconds(state.timing.stop_wait_tftp_ms));
  state.config_worker.stop_wait(milliseconds(state.timing.stop_wait_config_ms));
  // The sockets are closed only after the receiver, sender, TFTP and configuration workers have
  // been waited on; the auto-assign worker is waited on after that.
  state.send_socket.shutdown_and_close();
  state.receive_socket.shutdown_and_close();
  state.auto_assign_worker.stop_wait(milliseconds(state.timing.stop_wait_auto_assign_ms));
}
}  // namespace

std::vector<std::string> adapter_choices() {
  std::vector<std::string> choices = {kDefaultAdapter};
  for (const auto& local : net::local_ipv4_addresses()) choices.push_back(net::format_ipv4(local.address));
  return choices;
}

std::uint32_t adapter_address(const std::string& adapter) {
  if (adapter == kDefaultAdapter) return 0;
  if (const auto address = net::parse_ipv4(adapter)) return address->s_addr;
  return INADDR_NONE;
}

void initialise(MainState& state) {
  state.program_directory = program_directory(state.path_overrides);
  // The settings' notices are shown one at a time, each blocking start-up until the user dismisses
  // it.
  state.settings = load_program_settings(settings_path(state.path_overrides));
  for (const auto& notice : state.settings.notices)
    state.frontend.show_message({notice, "Settings", MessageIcon::Warning, MessageButtons::Ok, MessageOwner::MainWindow});

  state.settings_change_pending.store(0);
  state.send_socket.close();
  state.receiver_stop.clear();
  state.sender_stop.clear();
  state.device_count.store(0);
  state.export_request.store(0);
  state.import_request.store(0);

  // Both sockets are set up before start_sockets_and_workers launches the receiver that reads from
  // them.
  discovery::setup_receive_socket(state);
  discovery::setup_send_socket(state);

  state.another_searcher.store(0);
  state.search_declined.store(0);
  state.update_running.store(0);

  start_sockets_and_workers(state);
  // The seed is the current time in whole seconds.
  state.seed_random(static_cast<std::uint32_t>(std::time(nullptr)));
}

void start_sockets_and_workers(MainState& state) {
  // the server answers on the chosen adapter only, like discovery
  state.tftp_adapter_address.store(adapter_address(state.selected_adapter));
  start_worker(state, state.tftp_thread, "TFTP server", state.worker_bodies.tftp_server);
  state.receiver_thread.start("discovery receiver", [&state] { discovery::run_receiver(state); });
  start_worker(state, state.config_worker, "configuration session", state.worker_bodies.config_session);
  // Signalling the event up front marks that no firmware update is running.
  state.update_finished.set();
  state.frontend.start_timer(kFirstSearchTimer, state.timing.first_search_timer_ms);
  start_worker(state, state.auto_assign_worker, "auto-assign", state.worker_bodies.auto_assign);
}

void stop_sequence(MainState& state) {
  state.frontend.stop_timer(kRestartTimer);
  // The firmware update job is stopped and joined before any other worker, ahead of stop_workers.
  state.update.stop_and_join();
  stop_workers(state, state.timing.stop_wait_receiver_ms);
}

void restart_stop_sequence(MainState& state) {
  stop_workers(state, state.timing.restart_wait_receiver_ms);
  // These are cleared only after stop_workers has waited, so the stopping threads still see them
  // set.
  state.receiver_stop.clear();
  state.sender_stop.clear();
  state.another_searcher.store(0);
  state.tftp_stop_request.clear();
  // a change that no worker waits for any more: the new sender would repeat it for good
  state.settings_change_pending.store(0);
}

void on_timer(MainState& state, int timer_id) {
  if (timer_id == kFirstSearchTimer) discovery::first_search_timer(state);
  // The comparisons are separate ifs, and any other timer number falls through with no effect.
  if (timer_id == kRestartTimer) discovery::restart_timer(state);
}

}  // namespace brenvik::app
