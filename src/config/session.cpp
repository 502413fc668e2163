/*
 * Runs the camera's configuration session over TCP and handles the archives around it.
 * run_session_worker polls the import and export flags raised by the commands, picks the camera,
 * checks that the program's TFTP server holds the camera's port, opens archive access for that
 * camera, and calls run_session. run_session connects within a limit and converse sends the base64
 * login, expects "LOGIN OK", then sends INCONF and/or OUTCONF, each awaiting "OK". After a
 * successful export, place_exported_archive copies the delivered archive to the import archive and
 * moves it to the chosen destination. The flags are cleared last, so commands keep refusing new
 * requests until the session has ended.
 */
#include "config/session.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/base64.h"
#include "common/diagnostics.h"
#include "config/duplicate_check.h"
#include "net/socket.h"

namespace brenvik::config {

namespace {
using std::chrono::milliseconds;

// Data: bytes were received; Closed: the peer closed, recv failed, or the wait reported an error;
// Silent: nothing came within the limit; Stopped: the stop flag was raised.
enum class Answer { Data, Closed, Silent, Stopped };

// One receive of up to 128 bytes, as the camera's answer, within the limit.
Answer receive_answer(int fd, char (&buffer)[kAnswerBufferSize], std::size_t& count, int limit_ms,
                      const net::StopFlag* stop) {
  // Zeroing keeps bytes of an earlier answer out of the buffer.
  std::memset(buffer, 0, sizeof buffer);
  count = 0;
  switch (net::wait_readable(fd, limit_ms, stop)) {
    case net::WaitResult::Ready:
      break;
    case net::WaitResult::Stopped:
      return Answer::Stopped;
    case net::WaitResult::Timeout:
      return Answer::Silent;
    case net::WaitResult::Error:
      return Answer::Closed;
  }
  // A return of 0 means the peer closed and is treated like an error; MSG_DONTWAIT keeps recv from
  // blocking if the readiness no longer holds.
  const auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got <= 0) return Answer::Closed;
  count = static_cast<std::size_t>(got);
  return Answer::Data;
}

bool begins_with(const char* data, std::size_t count, std::string_view prefix) {
  // Only compares when enough bytes arrived; any answer starting with the prefix matches, so "OK"
  // accepts both "OK" and "OKAY".
  return count >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

bool send_all_once(int fd, const void* data, std::size_t size) {
  // A single send: a partial send counts as failure and is not resumed. MSG_NOSIGNAL turns a
  // closed peer into an error instead of SIGPIPE.
  return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// A command and its "OK"; false when the camera did not answer so.
SessionOutcome command(int fd, std::string_view word, SessionOutcome refused, const SessionLimits& limits,
                       const net::StopFlag* stop) {
  // the word and its zero byte
  if (!send_all_once(fd, word.data(), word.size() + 1)) return refused;
  // The pause gives the camera time to answer before the read; with a stop flag the pause ends
  // early and reports Stopped, without one it is a plain sleep and the comma expression yields
  // false.
  if (stop != nullptr ? net::sleep_unless_stopped(limits.command_pause_ms, *stop)
                      : (std::this_thread::sleep_for(milliseconds(limits.command_pause_ms)), false))
    return SessionOutcome::Stopped;
  char buffer[kAnswerBufferSize];
  std::size_t count = 0;
  const Answer answer = receive_answer(fd, buffer, count, limits.command_reply_ms, stop);
  if (answer == Answer::Stopped) return SessionOutcome::Stopped;
  // Silence, a closed connection or any answer not starting with "OK" gives the caller's refusal
  // outcome.
  if (answer != Answer::Data || !begins_with(buffer, count, "OK")) return refused;
  return SessionOutcome::Succeeded;
}

// Connects within the limit; the socket is left non-blocking.
bool connect_within(int fd, const sockaddr_in& endpoint, int limit_ms, const net::StopFlag* stop, bool& stopped) {
  stopped = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // A fixed deadline keeps interrupted or spurious wakeups from stretching the total wait beyond
  // limit_ms.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(limit_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const int wake = stop != nullptr ? stop->wake_fd() : -1;
    // The second entry watches the stop flag's wake descriptor; poll ignores an entry whose
    // descriptor is -1.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    // Without a wake descriptor the stop can only be seen by checking the flag, so the wait is cut
    // into slices: 1000 ms left gives a 200 ms poll, then the check.
    const long slice = stop != nullptr && wake < 0 ? std::min<long>(left, 200) : left;
    const int ready = ::poll(fds, 2, static_cast<int>(slice));
    // The stop is checked before the poll result, so a stop wins over a connect that completed at
    // the same moment.
    if (stop != nullptr && stop->is_set()) {
      stopped = true;
      return false;
    }
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && fds[0].revents != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      // Writability only says the attempt ended; SO_ERROR of 0 tells success from a refused or
      // unreachable connect.
      return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
}

app::MessageBoxRequest error_box(const char* text, const char* caption) {
  return {text, caption, app::MessageIcon::Error, app::MessageButtons::Ok, app::MessageOwner::MainWindow};
}
}  // namespace

// Builds "id:password" inside Secret storage, refuses it above kLongestLoginText, then
// base64-encodes it into kAnswerBufferSize bytes. Example: "admin" and "1234" give "admin:1234",
// 10 bytes, encoded as 16 characters. The length is taken with strlen, which needs the encoder's
// output to end with a zero byte.
std::optional<Secret> encode_login(std::string_view id, std::string_view password) {
  Secret text(id);
  text.append(":");
  text.append(password);
  if (text.size() > kLongestLoginText) return std::nullopt;
  Secret encoded;
  char* output = encoded.writable(kAnswerBufferSize);
  if (!base64_encode(reinterpret_cast<const std::uint8_t*>(text.view().data()), text.size(), output, kAnswerBufferSize))
    return std::nullopt;
  encoded.cut(std::strlen(output));
  return encoded;
}

SessionOutcome converse(int fd, const SessionRequest& request, const SessionLimits& limits, const net::StopFlag* stop) {
  const auto login = encode_login(request.login_id.view(), request.login_password.view());
  if (!login) return SessionOutcome::LoginTooLong;
  // Unlike the commands, the login goes without a zero byte. The sent count is only logged; a
  // failed send shows up as a missing or refused reply.
  const auto sent = ::send(fd, login->view().data(), login->size(), MSG_NOSIGNAL);
  Diagnostics::write("Bytes Sent: " + std::to_string(static_cast<long>(sent)) + "\n");
  Diagnostics::write("Start receive:\n");
  char buffer[kAnswerBufferSize];
  std::size_t count = 0;
  // Silence and a closed connection both give LoginClosed; only an answer starting "LOGIN OK" lets
  // the session go on.
  switch (receive_answer(fd, buffer, count, limits.login_reply_ms, stop)) {
    case Answer::Stopped:
      return SessionOutcome::Stopped;
    case Answer::Closed:
    case Answer::Silent:
      return SessionOutcome::LoginClosed;
    case Answer::Data:
      break;
  }
  if (!begins_with(buffer, count, "LOGIN OK")) return SessionOutcome::LoginRefused;
  // With both flags up, INCONF goes before OUTCONF, and a refused INCONF means OUTCONF is never
  // sent.
  if (request.import) {
    const auto outcome = command(fd, "INCONF", SessionOutcome::ImportRefused, limits, stop);
    if (outcome != SessionOutcome::Succeeded) return outcome;
  }
  if (request.export_) {
    const auto outcome = command(fd, "OUTCONF", SessionOutcome::ExportRefused, limits, stop);
    if (outcome != SessionOutcome::Succeeded) return outcome;
  }
  return SessionOutcome::Succeeded;
}

SessionOutcome run_session(const std::string& address, int port, int connect_limit_ms, const SessionRequest& request,
                           const SessionLimits& limits, const net::StopFlag* stop) {
  // SOCK_NONBLOCK makes connect return at once, so connect_within can bound its wait.
  net::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket) {
    Diagnostics::write("Error at socket(): " + std::to_string(static_cast<long>(errno)) + "\n");
    return SessionOutcome::SocketFailed;
  }
  const auto parsed = net::parse_ipv4(address);
  bool stopped = false;
  // The port range is checked before the cast: 70000 would otherwise wrap to 4464. An unparsable
  // address or bad port gives ConnectFailed without trying, since stopped is only set inside
  // connect_within.
  if (!parsed || port < 1 || port > 65535 ||
      !connect_within(socket.fd(), net::make_endpoint(*parsed, static_cast<std::uint16_t>(port)), connect_limit_ms, stop,
                      stopped)) {
    if (stopped) return SessionOutcome::Stopped;
    Diagnostics::write("Failed to connect.\n");
    return SessionOutcome::ConnectFailed;
  }
  return converse(socket.fd(), request, limits, stop);
}

// Outcomes not listed here give no box from this function; the TFTP and archive failures carry
// their own message in the worker, and socket and connect failures only go to Diagnostics.
std::optional<app::MessageBoxRequest> session_message(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::LoginClosed:
      return error_box("Login fail(connect)!!", "Login");
    case SessionOutcome::LoginRefused:
    case SessionOutcome::LoginTooLong:
      return error_box("Login fail!!", "Login");
    case SessionOutcome::ImportRefused:
      return error_box("Import failed!!", "Import");
    case SessionOutcome::ExportRefused:
      return error_box("Export failed!!", "Export");
    default:
      return std::nullopt;
  }
}

// Finds the local address the route to the camera uses and asks archive access whether the
// program's TFTP server listens there on camera_tftp_port. A nullopt result means it does;
// otherwise the text explains. An unparsable address or a failed probe names "the address toward"
// the camera instead of a local one.
std::optional<std::string> tftp_not_listening(Context ctx, const std::string& address) {
  // the program's server reports its first start at once; a command seldom comes before that
  constexpr std::chrono::milliseconds kFirstStartWait{5000};
  // Waiting first keeps a command given right after launch from being refused before the server
  // has reported its start; holds() below decides the result.
  ctx.archive_access.wait_for_server(kFirstStartWait);
  const auto camera = net::parse_ipv4(address);
  in_addr local{};
  bool routed = false;
  if (camera) {
    // a connected datagram socket sends nothing: it only asks the routing which address is ours
    net::Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    // A configured port outside 1 to 65535 falls back to kConfigPort; the probe only needs a valid
    // endpoint to ask the route.
    const int port = ctx.config.config_session_port >= 1 && ctx.config.config_session_port <= 65535 ? ctx.config.config_session_port : kConfigPort;
    const sockaddr_in endpoint = net::make_endpoint(*camera, static_cast<std::uint16_t>(port));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    routed = probe && ::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0 &&
             ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&bound), &length) == 0;
    // local stays zero unless routed, and is only used when routed is true.
    local = bound.sin_addr;
  }
  if (routed && ctx.archive_access.holds(local, ctx.config.camera_tftp_port)) return std::nullopt;
  const std::string where = routed ? net::format_ipv4(local) : "the address toward " + address;
  return "The TFTP server is not listening on " + where + ":" + std::to_string(ctx.config.camera_tftp_port) +
         ", where the camera fetches and delivers its configuration: another program may hold the port, or the "
         "server could not start. Nothing was sent to the camera.";
}

// Copies into a hidden temporary named "." plus the target name plus a mkstemp suffix in the
// target's own folder, sets kArchiveMode, then renames it over the target. Renaming within one
// folder means the target holds either its old file or the complete copy, never a partial one.
// Every failure removes the temporary and leaves the reason in error.
bool copy_through_rename(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::error_code& error) {
  namespace fs = std::filesystem;
  error.clear();
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  ::close(fd);
  const fs::path temporary = pattern;
  std::error_code ignored;
  if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) {
    fs::remove(temporary, ignored);
    return false;
  }
  // copy_file gives the copy the source's mode; an archive holds a camera's credentials
  if (::chmod(temporary.c_str(), kArchiveMode) != 0) {
    error = std::error_code(errno, std::generic_category());
    fs::remove(temporary, ignored);
    return false;
  }
  fs::rename(temporary, target, error);
  if (error) {
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

// Clears the previous export archive before a session, so a file found there afterwards can only
// come from this session's delivery. A missing file is not an error: remove then returns without
// setting the error code.
bool remove_stale_export(const std::filesystem::path& directory, std::optional<app::MessageBoxRequest>& message) {
  const std::filesystem::path exported = directory / kExportArchive;
  std::error_code error;
  std::filesystem::remove(exported, error);
  if (!error) return true;
  message = error_box("", "Export");
  message->text = "The archive of an earlier transfer can't be removed: " + exported.string() + " (" +
                  error.message() + "). The camera was not asked for its configuration.";
  return false;
}

// With a delivered archive, first copies it to the import archive, then with no destination drops
// the export file, and with one moves it there without replacing an existing file. A failed copy
// makes ok false; a failed move only adds text. Both texts join into one message, shown as a
// warning when only the move failed.
PlacedArchive place_exported_archive(const std::filesystem::path& directory, const std::filesystem::path& destination,
                                     bool delivered) {
  namespace fs = std::filesystem;
  const fs::path exported = directory / kExportArchive;
  const fs::path imported = directory / kImportArchive;
  PlacedArchive placed;
  std::error_code copy_error;
  if (!delivered) {
    std::error_code ignored;
    fs::remove(exported, ignored);
  }
  // A missing file and a file that is not regular both give the same "did not arrive" message.
  if (!delivered || !fs::is_regular_file(exported, copy_error)) {
    // "OK" without a delivered archive: nothing to copy or move, and no older archive may pass for it
    placed.ok = false;
    placed.message = error_box("", "Export");
    placed.message->text = "The camera answered, but its configuration archive did not arrive (" + exported.string() +
                           " is missing). Nothing was saved.";
    return placed;
  }
  std::string text;
  if (!copy_through_rename(exported, imported, copy_error)) {
    placed.ok = false;
    text = "The exported archive could not be copied to " + imported.string() + " (" + copy_error.message() + ").";
  }
  if (destination.empty()) {
    // copied: the program keeps the camera's archive as "tmp_import_gz" only
    std::error_code ignored;
    // The export file is dropped only when the copy worked; otherwise it stays as the only copy.
    if (placed.ok) fs::remove(exported, ignored);
  } else {
    int error = 0;
    // the move keeps the mode, and the copy across file systems takes it: whatever umask the camera's
    // delivery was written under, the saved configuration is the user's alone
    ::chmod(exported.c_str(), kArchiveMode);
    // RENAME_NOREPLACE fails rather than replace a file already at the destination;
    // copy_options::none keeps that rule for the cross-file-system copy.
    if (::renameat2(AT_FDCWD, exported.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno;
      // EXDEV means rename cannot cross file systems, so only that error falls back to copying.
      if (error == EXDEV) {
        // another file system: copy without replacing, then drop the original
        std::error_code move_error;
        if (fs::copy_file(exported, destination, fs::copy_options::none, move_error)) {
          std::error_code ignored;
          fs::remove(exported, ignored);
          error = 0;
        } else {
          error = move_error.value();
        }
      }
    }
    if (error != 0) {
      if (!text.empty()) text += " ";
      text += "The exported archive could not be saved as " + destination.string() + " (" +
              std::generic_category().message(error) + "). It stays at " + exported.string() + ".";
    }
  }
  if (!text.empty()) {
    placed.message = error_box("", "Export");
    placed.message->text = text;
    // a failed move alone is a warning: the archive is kept and the camera's copy is ready to apply
    if (placed.ok) placed.message->icon = app::MessageIcon::Warning;
  }
  return placed;
}

// Sleeps config_idle_poll_ms or until shutdown, then handles a request if a flag is up. The flags
// are read again to build the request, so a flag raised between the two reads still joins this
// session. The outcome is stored and both flags cleared only at the end, so commands keep refusing
// for the session's whole run.
void run_session_worker(Context ctx) {
  while (!ctx.shutdown.is_set()) {
    if (net::sleep_unless_stopped(ctx.timing.config_idle_poll_ms, ctx.shutdown)) break;
    if (ctx.config.import_request.load() == 0 && ctx.config.export_request.load() == 0) continue;

    // NoMark stays when neither a named camera nor a marked row exists; the flags are still
    // cleared, ending the request with nothing sent.
    SessionOutcome outcome = SessionOutcome::NoMark;
    std::string address;
    if (auto marked = session_camera(ctx.config, ctx.directory)) {
      address = std::move(*marked);
      outcome = SessionOutcome::None;
    }
    if (outcome != SessionOutcome::NoMark) {
      SessionRequest request;
      request.import = ctx.config.import_request.load() != 0;
      request.export_ = ctx.config.export_request.load() != 0;
      request.login_id = ctx.config.login_id;
      request.login_password = ctx.config.login_password;
      SessionLimits limits;
      limits.login_reply_ms = ctx.timing.config_login_reply_limit_ms;
      limits.command_reply_ms = ctx.timing.config_command_reply_limit_ms;
      limits.command_pause_ms = ctx.timing.config_command_pause_ms;
      std::optional<app::MessageBoxRequest> archive_message;
      bool opened = false;  // the archives were open to the camera
      // Checked again here because time passes between the command's own check and this poll, and
      // the port may have changed hands meanwhile.
      if (auto not_listening = tftp_not_listening(ctx, address)) {
        // the port is another program's now: it would get, or give, the camera's archive
        outcome = SessionOutcome::TftpNotListening;
        archive_message = error_box("", request.import ? "Import" : "Export");
        archive_message->text = std::move(*not_listening);
      } else if (request.export_ && !remove_stale_export(ctx.program_directory, archive_message)) {
        outcome = SessionOutcome::ArchiveFailed;
      } else {
        // the camera fetches or delivers its archive while the session runs, and only then
        std::optional<app::ArchiveAccessScope> access;
        // Archive access is granted only for a parsed camera address and ends with this block, so
        // the camera reaches the archives only while run_session runs.
        if (const auto camera = net::parse_ipv4(address)) access.emplace(ctx.archive_access, *camera);
        opened = access.has_value();
        outcome = run_session(address, ctx.config.config_session_port, ctx.timing.config_connect_limit_ms, request,
                              limits, &ctx.shutdown);
      }
      // The copied password is cleared as soon as the session is over; ctx.config keeps its own
      // copy.
      request.login_password.clear();
      // Only when access was open could the camera have written the export file, so only then is
      // there one to remove.
      if (request.export_ && opened && outcome != SessionOutcome::Succeeded) {
        // a failed session's archive is nobody's to keep: cut short, forged, or never confirmed
        std::error_code ignored;
        std::filesystem::remove(ctx.program_directory / kExportArchive, ignored);
      }
      if (outcome == SessionOutcome::Succeeded && request.export_) {
        PlacedArchive placed = place_exported_archive(ctx.program_directory, ctx.config.export_destination_path.str(),
                                                      opened && ctx.archive_access.export_delivered());
        if (!placed.ok) outcome = SessionOutcome::ArchiveFailed;
        archive_message = std::move(placed.message);
      }
      // The archive message is shown before the session's own box.
      if (archive_message) {
        archive_message->asker_stop = &ctx.shutdown;
        ctx.frontend.show_message(*archive_message);
      }
      if (auto message = session_message(outcome)) {
        message->asker_stop = &ctx.shutdown;
        ctx.frontend.show_message(*message);
      }
    }
    // The outcome is stored before the flags drop, so a front end that sees both flags at zero
    // reads this session's outcome.
    ctx.config.config_session_outcome.store(static_cast<std::int32_t>(outcome));
    ctx.config.import_request.store(0);
    ctx.config.export_request.store(0);
  }
}

}  // namespace brenvik::config
