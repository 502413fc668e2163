#include "config/commands.h"

#include <cstdio>
#include <system_error>

#include "app/moved_camera.h"
#include "app/paths.h"
#include "config/duplicate_check.h"
#include "config/session.h"
#include "netcfg/wait_dialog.h"

namespace brenvik::config {

namespace {
app::MessageBoxRequest shared_address_message(const char* text) {
  return {text, "IP", app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow};
}
constexpr const char* kSameAddress = "Have same IP address in the list!!";
constexpr const char* kIdenticalAddress = "Have an identical IP address in the list!!";

bool refuse_shared_address(app::MainState& state, const char* text) {
  if (!marked_address_is_shared(state)) return false;
  state.frontend.show_message(shared_address_message(text));
  return true;
}

// A flag still up means a session runs (the wait dialog was stopped or gave up): a second request
// would be lost, and the archives, the destination and the login are the running session's.
bool refuse_while_running(app::MainState& state, const char* caption) {
  if (state.import_request.load() == 0 && state.export_request.load() == 0) return false;
  state.frontend.show_message(
      {kStillRunningText, caption, app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
  return true;
}

// Before any dialog: with the port another program's, the camera would deliver its archive to it,
// or fetch that program's archive.
bool refuse_without_tftp(app::MainState& state, const char* caption) {
  const auto address = marked_camera_address(state);
  if (!address) return false;  // nothing marked: the session ends at once, as ever
  auto reason = tftp_not_listening(state, *address);
  if (!reason) return false;
  state.frontend.show_message(
      {std::move(*reason), caption, app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
  return true;
}

bool ask_login(app::MainState& state, const LoginDialog& login) {
  auto entered = login ? login() : std::nullopt;
  if (!entered) return false;
  state.login_id = secret_cut(entered->id.view(), LoginText::max_length);
  state.login_password = secret_cut(entered->password.view(), LoginText::max_length);
  return true;
}

void hand_over(app::MainState& state, std::atomic<std::uint8_t>& flag) {
  flag.store(1);
  netcfg::show_wait_dialog(state);
}

std::filesystem::path import_archive(const app::MainState& state) { return state.program_directory / kImportArchive; }
}  // namespace

std::filesystem::path export_default_name(const std::filesystem::path& directory, const std::tm& now) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_%.2d%.2d%.2d%.2d%d.tar.gz", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min, now.tm_sec);
  return directory / name;
}

CommandOutcome copy_command(app::MainState& state, const LoginDialog& login) {
  if (refuse_while_running(state, "Copy")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(state, kSameAddress)) return CommandOutcome::SharedAddress;
  if (!app::go_ahead_with_moved_marked(state, "Copy")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(state, "Copy")) return CommandOutcome::TftpNotListening;
  state.export_destination_path.clear();
  if (!ask_login(state, login)) return CommandOutcome::Cancelled;
  hand_over(state, state.export_request);
  return CommandOutcome::Ran;
}

CommandOutcome apply_command(app::MainState& state, const LoginDialog& login) {
  if (refuse_while_running(state, "Apply")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(state, kSameAddress)) return CommandOutcome::SharedAddress;
  if (!app::go_ahead_with_moved_marked(state, "Apply")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(state, "Apply")) return CommandOutcome::TftpNotListening;
  state.import_source_path = import_archive(state).string();
  if (!ask_login(state, login)) return CommandOutcome::Cancelled;
  hand_over(state, state.import_request);
  return CommandOutcome::Ran;
}

CommandOutcome import_command(app::MainState& state, const FileDialog& choose_file, const LoginDialog& login) {
  if (refuse_while_running(state, "Import")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(state, kIdenticalAddress)) return CommandOutcome::SharedAddress;
  if (!app::go_ahead_with_moved_marked(state, "Import")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(state, "Import")) return CommandOutcome::TftpNotListening;
  // the user's own folder: the program directory is the TFTP root, where any host may leave a file
  const auto chosen = choose_file ? choose_file(app::documents_directory() / "*.gz") : std::nullopt;
  if (!chosen) return CommandOutcome::Cancelled;
  const auto archive = import_archive(state);
  state.import_source_path = archive.string();
  std::error_code error;
  // a camera still fetching the previous archive keeps the file it opened
  if (!copy_through_rename(*chosen, archive, error)) {
    // stop here: the camera must not be sent an older archive in its place
    app::MessageBoxRequest message;
    message.text = "Can't copy " + chosen->string() + " to " + archive.string() + ": " + error.message() +
                   ". Nothing was sent to the camera.";
    message.caption = "Import";
    message.icon = app::MessageIcon::Error;
    state.frontend.show_message(message);
    return CommandOutcome::ArchiveNotCopied;
  }
  if (!ask_login(state, login)) return CommandOutcome::Cancelled;
  hand_over(state, state.import_request);
  state.frontend.post_import_file_name(chosen->filename().string());
  return CommandOutcome::Ran;
}

CommandOutcome export_command(app::MainState& state, const FileDialog& choose_file, const LoginDialog& login,
                              const std::tm& now) {
  if (refuse_while_running(state, "Export")) return CommandOutcome::StillRunning;
  if (refuse_shared_address(state, kSameAddress)) return CommandOutcome::SharedAddress;
  if (!app::go_ahead_with_moved_marked(state, "Export")) return CommandOutcome::Cancelled;
  if (refuse_without_tftp(state, "Export")) return CommandOutcome::TftpNotListening;
  // not the program directory: the TFTP server would give the configuration to any host that asks
  const auto chosen = choose_file ? choose_file(export_default_name(app::documents_directory(), now)) : std::nullopt;
  if (!chosen) return CommandOutcome::Cancelled;
  if (chosen->string().size() > PathText::max_length) {
    // a cut path would name another file
    state.frontend.show_message({"The file name is too long: " + chosen->string(), "Export", app::MessageIcon::Error,
                                 app::MessageButtons::Ok, app::MessageOwner::MainWindow});
    return CommandOutcome::Cancelled;
  }
  state.export_destination_path = chosen->string();
  if (!ask_login(state, login)) return CommandOutcome::Cancelled;
  hand_over(state, state.export_request);
  return CommandOutcome::Ran;
}

}  // namespace brenvik::config
