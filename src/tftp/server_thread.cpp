/*
 * Builds the TFTP worker's body: a callable holding one shared BodyState, so the Server, its log
 * and the told-once flags outlive each call and carry over between starts. Each call takes the
 * running lock, then points the server at the archive folder, the adapter address stored for it
 * and the guarded folders before starting it from the settings file. Whatever the start's outcome,
 * the archive access is told the held ports and the served folders. A failed start tells the user
 * at most once per body and returns; a successful one serves until the stop request.
 */
#include "tftp/server_thread.h"

#include <memory>
#include <mutex>

#include "app/paths.h"
#include "app/private_files.h"
#include "tftp/server.h"

namespace brenvik::tftp {

namespace {
struct BodyState {
  explicit BodyState(ServerThreadOptions options_in)
      : options(std::move(options_in)), log(options.log_sink), server(log, ServerOptions{{}, options.pass_wait_ms, {}}) {}
  ServerThreadOptions options;
  ServerLog log;
  Server server;
  std::mutex running;  // one start at a time, even if a restart overlaps a late stop
  bool told_not_listening = false;
  bool told_refusal = false;
};

void tell(Context ctx, const std::string& text) {
  app::MessageBoxRequest request;
  request.text = text;
  request.caption = "TFTP";
  request.icon = app::MessageIcon::Error;
  request.buttons = app::MessageButtons::Ok;
  request.owner = app::MessageOwner::MainWindow;
  request.asker_stop = &ctx.server.tftp_stop_request;
  ctx.frontend.show_message(request);
}
}  // namespace

std::vector<GuardedFolder> guarded_folders(const app::PathOverrides& paths) {
  return {{app::home_directory(), "the home folder"},
          {app::documents_directory(), "the documents folder"},
          {app::tftp_settings_path(paths).parent_path(), "the settings folder"},
          {app::settings_path(paths).parent_path(), "the settings folder"}};
}

std::function<void(Context)> make_server_body(ServerThreadOptions options) {
  auto body = std::make_shared<BodyState>(std::move(options));
  return [body](Context ctx) {
    std::lock_guard lock(body->running);
    // An empty program directory in the context falls back to the one derived from the path
    // overrides.
    const auto root = ctx.program_directory.empty() ? app::program_directory(ctx.paths)
                                                      : ctx.program_directory;
    body->server.set_archive_rule(ArchiveRule{root, &ctx.archive_access});
    in_addr adapter{};
    adapter.s_addr = ctx.server.tftp_adapter_address.load();
    body->server.set_default_address(adapter);
    body->server.set_guarded_folders(guarded_folders(ctx.paths));
    const bool started = body->server.start(app::tftp_settings_path(ctx.paths), root);
    // a configuration session starts only while the camera's port is ours
    ctx.archive_access.set_held_ports(body->server.held_ports());
    // no export may be saved where the server would hand it to any host
    ctx.archive_access.set_served_folders(started ? body->server.served_folders() : std::vector<std::filesystem::path>{root});
    if (!started) {
      if (const auto& refusal = body->server.refusal()) {
        if (!body->told_refusal) {
          body->told_refusal = true;
          tell(ctx, *refusal);
        }
        // A refused start returns here, so it never also gets the not-listening message.
        return;
      }
      if (!body->told_not_listening) {
        body->told_not_listening = true;
        if (body->options.on_not_listening)
          body->options.on_not_listening(ctx);
        else
          tell(ctx, kNotListeningText);
      }
      return;
    }
    body->server.run(ctx.server.tftp_stop_request);
  };
}

}  // namespace brenvik::tftp
