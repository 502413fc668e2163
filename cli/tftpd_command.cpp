/*
 * Registers the tftpd subcommand. It runs the TFTP server in the foreground on the global options'
 * paths and adapter until SIGINT or SIGTERM sets a StopFlag through a file-level pointer. A failed
 * start prints the server's refusal and gives kExitFailed.
 */
#include <csignal>
#include <cstdio>

#include "app/archive_access.h"
#include "app/adapters.h"
#include "app/paths.h"
#include "cli/commands.h"
#include "net/waker.h"
#include "tftp/server.h"
#include "tftp/server_thread.h"

namespace brenvik::cli {

namespace {
// Points at run_tftpd's local flag only while that call runs; null otherwise, so the handler then
// does nothing.
net::StopFlag* signal_stop = nullptr;

// Setting the flag is an atomic store and a pipe write, both safe in a signal handler.
extern "C" void on_stop_signal(int) {
  if (signal_stop) signal_stop->set();
}

int run_tftpd(const GlobalOptions& globals) {
  net::StopFlag stop;
  // Set before the handlers are installed, so a signal arriving right away already finds the flag.
  signal_stop = &stop;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const app::PathOverrides paths = globals.paths();
  const auto directory = app::program_directory(paths);
  tftp::ServerLog log;  // standard output
  tftp::Server server(log);
  // no configuration session runs here: the archives go to nobody
  app::ArchiveAccess no_session;
  server.set_archive_rule(tftp::ArchiveRule{directory, &no_session});
  in_addr adapter{};
  // The result of app::adapter_address is stored as s_addr without conversion.
  adapter.s_addr = app::adapter_address(globals.adapter);
  server.set_default_address(adapter);
  server.set_guarded_folders(tftp::guarded_folders(paths));
  int code = kExitOk;
  if (!server.start(app::tftp_settings_path(paths), directory)) {
    // The refusal text when the server recorded one, else the generic not-listening text.
    std::fprintf(stderr, "Error: %s\n", server.refusal() ? server.refusal()->c_str() : tftp::kNotListeningText);
    code = kExitFailed;
  } else if (!server.run(stop)) {
    code = kExitFailed;
  }
  // Cleared before stop goes out of scope, since the installed handlers outlive this call.
  signal_stop = nullptr;
  return code;
}
}  // namespace

void register_tftpd_command(CLI::App& app, GlobalOptions& globals) {
  auto* command = app.add_subcommand("tftpd", "run the TFTP server in the foreground until SIGINT or SIGTERM");
  command->callback([&globals] { globals.exit_code = run_tftpd(globals); });
}

}  // namespace brenvik::cli
