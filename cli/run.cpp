/*
 * Builds the command line with CLI11. The global options are parsed into one GlobalOptions, which
 * every register_*_command receives by reference. The chosen subcommand's callback runs inside
 * app.parse and leaves its status in globals.exit_code, which run returns.
 */
#include "cli/run.h"

#include <CLI/CLI.hpp>
#include <optional>

#include "app/paths.h"
#include "cli/commands.h"
#include "common/log_file.h"
#include "common/version.h"

namespace brenvik::cli {

// Only the options given on the command line override a path; the rest keep PathOverrides' own
// defaults.
app::PathOverrides GlobalOptions::paths() const {
  app::PathOverrides overrides;
  if (data_dir) overrides.data_directory = *data_dir;
  if (tftp_ini) overrides.tftp_settings_file = *tftp_ini;
  return overrides;
}

int run(int argc, const char* const* argv) {
  CLI::App app{"Brenvik: maintenance of IP cameras on the local network"};
  // Exactly one subcommand is required: giving none or two is a ParseError and ends in kExitUsage.
  app.require_subcommand(1);
  GlobalOptions globals;
  app.add_option("--data-dir", globals.data_dir, "folder of the program's files (TFTP root, archives)");
  app.add_option("--tftp-ini", globals.tftp_ini, "TFTP server settings file");
  app.add_option("--adapter", globals.adapter, "local IPv4 address to search and serve TFTP on, or Default");
  app.add_option("--user", globals.user, "camera user name (the password comes from BRENVIK_CAMERA_PASSWORD or the settings)");
  app.set_version_flag("--version", kVersionText, "print the version and exit");
  LogChoice log_choice;
  std::string log_file;
  auto* log_option = app.add_option("--log", log_file, "log file (default $XDG_STATE_HOME/brenvik/brenvik.log)");
  // Giving both --log and --no-log is a parse error.
  app.add_flag("--no-log", log_choice.disabled, "write no log file")->excludes(log_option);
  // before any command runs, so that its diagnostics reach the file
  std::optional<LogFileSink> log_sink;
  app.parse_complete_callback([&] {
    // Without --log, log_choice.file stays unset and the standard location is used.
    if (!log_file.empty()) log_choice.file = log_file;
    // The sink lives in run's frame, so the file stays open until run returns, after the command
    // has finished.
    log_sink.emplace(app::with_standard_log(log_choice), std::string(kVersionText) + ", brenvik-cli started");
  });

  register_discover_command(app, globals);
  register_tftpd_command(app, globals);
  register_update_command(app, globals);
  register_netcfg_commands(app, globals);
  register_config_commands(app, globals);
  register_credentials_command(app, globals);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the error. It returns 0 only for --help and
    // --version, and anything else maps to kExitUsage.
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return globals.exit_code;
}

}  // namespace brenvik::cli
