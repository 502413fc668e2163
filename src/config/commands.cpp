#include "config/commands.h"

#include <cstdio>
#include <system_error>

#include "discovery/moved_camera.h"
#include "app/paths.h"
#include "app/served_folders.h"
#include "config/duplicate_check.h"
#include "config/session.h"
#include "app/wait_watcher.h"

namespace brenvik::config {

namespace {
app::MessageBoxRequest shared_address_message(const char* text) {
  return {text, "IP", app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow};
}
constexpr const char* kSameAddress = "Have same IP address in the list!!";
constexpr const char* kIdenticalAddress = "Have an identical IP address in the list!!";

bool refuse_shared_address(Context ctx, const char* text) {
  if (!marked_address_is_shared(ctx.directory)) return false;
  ctx.frontend.show_message(shared_address_message(text));
  return true;
}

// A flag still up means a session runs (the wait dialog was stopped or gave up): a second request
// would be lost, and the archives, the destination and the login are the running session's.
bool refuse_while_running(Context ctx, const char* caption) {
  if (ctx.config.import_request.load() == 0 && ctx.config.export_request.load() == 0) return false;
  ctx.frontend.show_message(
      {kStillRunningText, caption, app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
  return true;
}

// Before any dialog: with the port another program's, the camera would deliver its archive to it,
// or fetch that program's archive.
bool refuse_without_tftp(Context ctx, const char* caption) {
  const auto address = session_camera(ctx.config, ctx.directory);
  if (!address) return false;  // nothing marked: the session ends at once, as ever
  auto reason = tftp_not_listening(ctx, *address);
  if (!reason) return false;
  ctx.frontend.show_message(
      {std::move(*reason), caption, app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
  return true;
}

bool ask_login(Context ctx, const LoginDialog& login) {
  auto entered = login ? login() : std::nullopt;
  if (!entered) return false;
  ctx.config.login_id = secret_cut(entered->id.view(), LoginText::max_length);
  ctx.config.login_password = secret_cut(entered->password.view(), LoginText::max_length);
  return true;
}

void hand_over(Context ctx, std::atomic<std::uint8_t>& flag) {
  flag.store(1);
  app::show_wait_dialog(ctx.waits, ctx.timing);
}

std::filesystem::path import_archive(Context ctx) { return ctx.program_directory / kImportArchive; }

// The served folder a file would lie in: the program directory (the archives' folder and the
// server's default root) or one the TFTP settings serve.
std::optional<std::filesystem::path> served_folder_holding(Context ctx, const std::filesystem::path& file) {
  if (auto served = app::folder_holding({ctx.program_directory}, file)) return served;
  return ctx.archive_access.served_folder_holding(file);
}
}  // namespace

std::filesystem::path export_default_name(const std::filesystem::path& directory, const std::tm& now) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_%.2d%.2d%.2d%.2d%d.tar.gz", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min, now.tm_sec);
  return directory / name;
}

CommandOutcome copy_command(Context ctx, const LoginDialog& login) {
  if (refuse_while_running(ctx, "Copy")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(ctx, kSameAddress)) return CommandOutcome::SharedAddress;
  if (!discovery::go_ahead_with_moved_marked(ctx.directory, ctx.frontend, "Copy")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(ctx, "Copy")) return CommandOutcome::TftpNotListening;
  ctx.config.export_destination_path.clear();
  if (!ask_login(ctx, login)) return CommandOutcome::Cancelled;
  hand_over(ctx, ctx.config.export_request);
  return CommandOutcome::Ran;
}

CommandOutcome apply_command(Context ctx, const LoginDialog& login) {
  if (refuse_while_running(ctx, "Apply")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(ctx, kSameAddress)) return CommandOutcome::SharedAddress;
  if (!discovery::go_ahead_with_moved_marked(ctx.directory, ctx.frontend, "Apply")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(ctx, "Apply")) return CommandOutcome::TftpNotListening;
  ctx.config.import_source_path = import_archive(ctx).string();
  if (!ask_login(ctx, login)) return CommandOutcome::Cancelled;
  hand_over(ctx, ctx.config.import_request);
  return CommandOutcome::Ran;
}

CommandOutcome import_command(Context ctx, const FileDialog& choose_file, const LoginDialog& login) {
  if (refuse_while_running(ctx, "Import")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(ctx, kIdenticalAddress)) return CommandOutcome::SharedAddress;
  if (!discovery::go_ahead_with_moved_marked(ctx.directory, ctx.frontend, "Import")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(ctx, "Import")) return CommandOutcome::TftpNotListening;
  // the user's own folder: the program directory is the TFTP root, where any host may leave a file
  const auto chosen = choose_file ? choose_file(app::documents_directory() / "*.gz") : std::nullopt;
  if (!chosen) return CommandOutcome::Cancelled;
  const auto archive = import_archive(ctx);
  ctx.config.import_source_path = archive.string();
  std::error_code error;
  // a camera still fetching the previous archive keeps the file it opened
  if (!copy_through_rename(*chosen, archive, error)) {
    // stop here: the camera must not be sent an older archive in its place
    app::MessageBoxRequest message;
    message.text = "Can't copy " + chosen->string() + " to " + archive.string() + ": " + error.message() +
                   ". Nothing was sent to the camera.";
    message.caption = "Import";
    message.icon = app::MessageIcon::Error;
    ctx.frontend.show_message(message);
    return CommandOutcome::ArchiveNotCopied;
  }
  if (!ask_login(ctx, login)) return CommandOutcome::Cancelled;
  hand_over(ctx, ctx.config.import_request);
  ctx.frontend.post_import_file_name(chosen->filename().string());
  return CommandOutcome::Ran;
}

CommandOutcome export_command(Context ctx, const FileDialog& choose_file, const LoginDialog& login,
                              const std::tm& now) {
  if (refuse_while_running(ctx, "Export")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(ctx, kSameAddress)) return CommandOutcome::SharedAddress;
  if (!discovery::go_ahead_with_moved_marked(ctx.directory, ctx.frontend, "Export")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(ctx, "Export")) return CommandOutcome::TftpNotListening;
  // not the program directory: the TFTP server would give the configuration to any host that asks
  const auto chosen = choose_file ? choose_file(export_default_name(app::documents_directory(), now)) : std::nullopt;
  if (!chosen) return CommandOutcome::Cancelled;
  if (chosen->string().size() > PathText::max_length) {
    // a cut path would name another file
    ctx.frontend.show_message({"The file name is too long: " + chosen->string(), "Export", app::MessageIcon::Error,
                                 app::MessageButtons::Ok, app::MessageOwner::MainWindow});
    return CommandOutcome::Cancelled;
  }
  if (auto served = served_folder_holding(ctx, *chosen)) {
    ctx.frontend.show_message({"The configuration can't be saved as " + chosen->string() + ": " + served->string() +
                                   " is a folder the TFTP server serves, and any host on the network could fetch the "
                                   "camera's configuration, its passwords included, from there. Choose a folder "
                                   "outside it. Nothing was sent to the camera.",
                               "Export", app::MessageIcon::Error, app::MessageButtons::Ok,
                               app::MessageOwner::MainWindow});
    return CommandOutcome::DestinationServed;
  }
  ctx.config.export_destination_path = chosen->string();
  if (!ask_login(ctx, login)) return CommandOutcome::Cancelled;
  hand_over(ctx, ctx.config.export_request);
  return CommandOutcome::Ran;
}

}  // namespace brenvik::config
