#pragma once
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/paths.h"

namespace brenvik::cli {

// Options that come before the command.
struct GlobalOptions {
  std::optional<std::string> data_dir;
  std::optional<std::string> tftp_ini;
  std::string adapter = "Default";
  std::optional<std::string> user;
  int exit_code = 0;

  app::PathOverrides paths() const;
};

// Exit codes: 0 success, 1 the operation failed, 2 bad usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Each command adds its subcommand; its callback stores the exit code in globals.exit_code.
void register_discover_command(CLI::App& app, GlobalOptions& globals);
void register_tftpd_command(CLI::App& app, GlobalOptions& globals);
void register_update_command(CLI::App& app, GlobalOptions& globals);
void register_netcfg_commands(CLI::App& app, GlobalOptions& globals);
void register_config_commands(CLI::App& app, GlobalOptions& globals);
void register_credentials_command(CLI::App& app, GlobalOptions& globals);

}  // namespace brenvik::cli
