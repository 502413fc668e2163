#pragma once
#include <chrono>
#include <cstdint>

namespace brenvik::app {

// Milliseconds of the steady clock, for ages that a change of the wall clock must not bend.
inline std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every slow constant in one place, with the production values; tests and the command line shorten them.
struct Timing {
  int search_step_ms = 200;        // the sender checks its stop flag this often
  int search_steps = 6;            // steps per search cycle (1.2 s)
  int receive_wait_ms = 20000;     // receiver's wait for a datagram
  int receiver_pause_ms = 500;     // after a receive time-out or error
  int first_search_timer_ms = 1000;
  int restart_timer_ms = 4000;
  int settings_confirm_polls = 150;  // x 100 ms: give up on a settings change
  int settings_confirm_poll_ms = 100;

  // bounded waits of the stop sequences
  int stop_wait_receiver_ms = 9000;
  int restart_wait_receiver_ms = 1000;
  int stop_wait_sender_ms = 9000;
  int stop_wait_tftp_ms = 5000;
  int stop_wait_config_ms = 5000;
  int stop_wait_auto_assign_ms = 9000;

  // firmware update
  int update_pass_pause_ms = 10000;    // after each pass that was sent
  int update_flash_wait_ms = 600000;   // after the firmware image, while the cameras write their flash
  int cgi_time_limit_ms = 30000;       // one CGI command as a whole: a silent camera can't hold the window
  int update_verify_settle_ms = 15000; // a restarted camera's old firmware text counts only this long after the request

  // network settings, automatic assignment, configuration transfer
  int wait_after_transfer_ms = 1000;       // the wait dialog stays this much longer after a transfer
  int auto_assign_idle_poll_ms = 100;      // the auto-assign worker looks for a request this often
  int config_idle_poll_ms = 500;           // the configuration session worker looks for a request this often
  int config_command_pause_ms = 20;        // between a command and the read of its answer
  // the session had none: a dead camera must not hold the worker (stops still wake every wait)
  int config_connect_limit_ms = 10000;
  int config_login_reply_limit_ms = 10000;
  int config_command_reply_limit_ms = 60000;  // the camera answers once its TFTP transfer is over
  int port_probe_limit_ms = 21000;            // one connection attempt of the port scan
  int address_probe_wait_ms = 1000;           // how long a new address's holder may take to answer ARP
  int settings_handshake_limit_ms = 2000;     // one connection attempt that confirms a Set
};

}  // namespace brenvik::app
