/*
 * Registers the export, import, copy and apply subcommands; each callback runs run_transfer with
 * its own options. run_transfer checks the address, builds a session with the command-line front
 * end on a local event loop, and sets the adapter, credentials and named camera. It starts the
 * session without discovery, using a TFTP server worker and a configuration worker. The
 * configuration command then runs with its login and file dialogs answered from the options. The
 * command waits until no import or export request is pending, stops the session, and turns the
 * outcomes into an exit code.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "cli/cli_frontend.h"
#include "cli/camera_arguments.h"
#include "cli/credential_lookup.h"
#include "config/commands.h"
#include "config/session.h"
#include "session/session.h"
#include "tftp/server_thread.h"

namespace brenvik::cli {

namespace {
// Picks which configuration command run_command calls; only Export and Import take a file option.
enum class Transfer { Export, Import, Copy, Apply };

struct TransferOptions {
  // IPv4 text checked in run_transfer; the file stays empty for copy and apply.
  std::string camera;
  std::string file;
  std::optional<std::string> login_id;
};

// The TFTP server for the camera's transfer, and the worker that holds the session; the
// server's log goes to stderr: stdout carries the command's own result.
session::WorkerBodies transfer_workers() {
  tftp::ServerThreadOptions tftp_options;
  // Each write is flushed so the server's log appears on stderr as it happens.
  tftp_options.log_sink = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  session::WorkerBodies workers;
  workers.tftp_server = tftp::make_server_body(std::move(tftp_options));
  workers.config_session = config::run_session_worker;
  return workers;
}

// The site default from the settings, --login-id and the environment; the camera's own over it.
config::Login login_of(const TransferOptions& options, const app::ProgramSettings& settings, CredentialLookup& lookup,
                       const std::string& mac) {
  // The site defaults start from the settings, after apply_camera_options has changed user and
  // password.
  credentials::CredentialSource source{
      lookup.store(), {settings.camera_user, settings.camera_password, settings.login_id, settings.login_password}};
  if (options.login_id) source.site.login_id = *options.login_id;
  if (const char* password = std::getenv("BRENVIK_LOGIN_PASSWORD")) source.site.login_password = password;
  const credentials::EffectiveCredentials effective = source.of(mac);
  return config::Login{effective.login_id, effective.login_password};
}

config::CommandOutcome run_command(session::MainState& state, Transfer kind, const TransferOptions& options,
                                   const config::Login& login) {
  // Neither dialog asks anything. The login dialog always returns the login computed beforehand,
  // and the file dialog ignores the suggested path and returns --to or --from made absolute
  // against the current directory.
  const config::LoginDialog login_dialog = [&] { return std::optional<config::Login>(login); };
  const config::FileDialog file_dialog = [&](const std::filesystem::path&) {
    return std::optional<std::filesystem::path>(std::filesystem::absolute(options.file));
  };
  switch (kind) {
    case Transfer::Export: {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      // localtime_r fills the caller's struct instead of a shared static one; export_command gets
      // the current local time.
      localtime_r(&now, &local);
      return config::export_command(state, file_dialog, login_dialog, local);
    }
    case Transfer::Import:
      return config::import_command(state, file_dialog, login_dialog);
    case Transfer::Copy:
      return config::copy_command(state, login_dialog);
    case Transfer::Apply:
      return config::apply_command(state, login_dialog);
  }
  // Reached only for a value outside the four cases, which ends as exit code 1.
  return config::CommandOutcome::Cancelled;
}

int transfer_exit_code(const session::MainState& state, Transfer kind, const TransferOptions& options,
                       config::CommandOutcome outcome) {
  // Any outcome other than Ran fails without checking the session's outcome.
  if (outcome != config::CommandOutcome::Ran) return kExitFailed;
  // The session outcome is stored as an atomic integer and converted back here.
  const auto session = static_cast<config::SessionOutcome>(state.config_session_outcome.load());
  if (session != config::SessionOutcome::Succeeded) {
    // Only a failed connection gets a message here; other session failures just exit 1.
    if (session == config::SessionOutcome::ConnectFailed) std::fprintf(stderr, "Error: Failed to connect.\n");
    return kExitFailed;
  }
  if (kind == Transfer::Export) {
    std::error_code error;
    // An export succeeds only when the target file now exists.
    if (!std::filesystem::exists(options.file, error)) return kExitFailed;
    // the move never replaces a file: an archive still in the directory was not saved as asked
    if (std::filesystem::exists(state.program_directory / config::kExportArchive, error)) return kExitFailed;
    // The absolute path on stdout is the command's result; log output goes to stderr.
    std::printf("%s\n", std::filesystem::absolute(options.file).c_str());
  }
  return kExitOk;
}

int run_transfer(const GlobalOptions& globals, Transfer kind, const TransferOptions& options) {
  // A bad address is a usage error (exit 2) and is caught before any session is built.
  if (!is_address(options.camera)) {
    std::fprintf(stderr, "Error: not an IPv4 address: %s\n", options.camera.c_str());
    return kExitUsage;
  }
  EventLoop loop;
  CliFrontend frontend(loop);
  session::Session session(frontend, app::Timing{}, globals.paths());
  session::MainState& state = session.state();
  // attach comes before start, so timers reach the session and moved cameras are refused.
  frontend.attach(session);
  state.selected_adapter = globals.adapter;
  apply_camera_options(state.settings, globals);
  state.named_camera = options.camera;
  CredentialLookup lookup;
  state.own_credentials = lookup.own_credentials();
  // Only one camera is asked for, so front() is its MAC.
  const std::string mac = lookup.macs_at({options.camera}, state.settings, globals).front();
  session.start_without_discovery(transfer_workers());
  const config::CommandOutcome outcome = run_command(state, kind, options, login_of(options, state.settings, lookup, mac));
  // the wait dialog may give up before the session ends; the worker's own limits bound this
  while (state.import_request.load() != 0 || state.export_request.load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  session.stop();
  return transfer_exit_code(state, kind, options, outcome);
}

void add_transfer(CLI::App& app, GlobalOptions& globals, const char* name, const char* help, Transfer kind,
                  const char* file_option) {
  // Shared ownership keeps the parsed fields alive for CLI11's bindings and the callback after
  // add_transfer returns. globals is captured by reference and must outlive the app.
  auto options = std::make_shared<TransferOptions>();
  auto* command = app.add_subcommand(name, help);
  command->add_option("--camera", options->camera, "camera address")->required();
  // copy and apply pass nullptr and take no file.
  if (file_option != nullptr) command->add_option(file_option, options->file, "the archive file")->required();
  command->add_option("--login-id", options->login_id, "login ID (the password comes from BRENVIK_LOGIN_PASSWORD or the settings)");
  command->callback([&globals, kind, options] { globals.exit_code = run_transfer(globals, kind, *options); });
}
}  // namespace

void register_config_commands(CLI::App& app, GlobalOptions& globals) {
  add_transfer(app, globals, "export", "fetch a camera's configuration archive into a file", Transfer::Export, "--to");
  add_transfer(app, globals, "import", "send an archive file to a camera", Transfer::Import, "--from");
  add_transfer(app, globals, "copy", "fetch a camera's configuration, ready to apply", Transfer::Copy, nullptr);
  add_transfer(app, globals, "apply", "send the copied configuration to a camera", Transfer::Apply, nullptr);
}

}  // namespace brenvik::cli
