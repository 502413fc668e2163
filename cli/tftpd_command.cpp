#include "cli/commands.h"

namespace brenvik::cli {

void register_tftpd_command(CLI::App& app, GlobalOptions& globals) {
  auto* command = app.add_subcommand("tftpd", "run the TFTP server in the foreground until SIGINT or SIGTERM");
  command->callback([&globals] {
    std::fprintf(stderr, "tftpd: not built yet\n");
    globals.exit_code = kExitFailed;
  });
}

}  // namespace brenvik::cli
