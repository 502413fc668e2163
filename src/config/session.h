#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/context.h"

namespace brenvik::config {

inline constexpr int kConfigPort = 21;
inline constexpr std::size_t kAnswerBufferSize = 128;
inline constexpr std::size_t kLongestLoginText = 93;  // its Base64 form and terminator fill 128 bytes
inline constexpr const char* kImportArchive = app::kImportArchive;
inline constexpr const char* kExportArchive = app::kExportArchive;

enum class SessionOutcome : std::int32_t {
  None = 0,
  Succeeded,
  NoMark,
  SocketFailed,
  ConnectFailed,
  LoginClosed,    // closed, reset or silent instead of a login answer
  LoginRefused,   // an answer not beginning with "LOGIN OK"
  LoginTooLong,   // nothing sent
  ImportRefused,  // no "OK" after "INCONF"
  ExportRefused,  // no "OK" after "OUTCONF"
  Stopped,        // the worker was told to end
  ArchiveFailed,  // the archives could not be prepared, or the camera's did not arrive or was not kept
  TftpNotListening,  // the program's own server does not hold the camera's TFTP port: nothing sent
};

// Why no session may start with the camera at address: the program's own TFTP server does not
// hold the port the camera fetches and delivers its archive through, on the address by which the
// camera reaches this computer. Otherwise whoever holds that port would get or give the archive.
// Waits for the server's first start a while. Empty when a session may start.
std::optional<std::string> tftp_not_listening(Context ctx, const std::string& address);

// The Base64 form of "id:password", or nullopt when that text is longer than 93 bytes.
std::optional<Secret> encode_login(std::string_view id, std::string_view password);

struct SessionRequest {
  bool import = false;  // "INCONF" first
  bool export_ = false;  // then "OUTCONF"
  Secret login_id;
  Secret login_password;  // never logged
};

struct SessionLimits {
  int login_reply_ms = 10000;
  int command_reply_ms = 60000;
  int command_pause_ms = 20;
};

// The conversation on a connected stream socket, up to the first failure. Every wait ends on
// the stop flag or its limit, whatever the camera sends.
SessionOutcome converse(int fd, const SessionRequest& request, const SessionLimits& limits, const net::StopFlag* stop);

// A whole session with address:port: socket, connect (bounded), conversation, close.
SessionOutcome run_session(const std::string& address, int port, int connect_limit_ms, const SessionRequest& request,
                           const SessionLimits& limits, const net::StopFlag* stop);

// The message box a session outcome shows, if any.
std::optional<app::MessageBoxRequest> session_message(SessionOutcome outcome);

// Archives hold a camera's whole configuration, credentials included: only the user may read them.
inline constexpr mode_t kArchiveMode = 0600;

// Copies a file to target through a temporary file beside it and a rename, so that whoever has
// target open (a TFTP transfer in flight) keeps reading the file it opened. The target is 0600.
bool copy_through_rename(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::error_code& error);

// Before "OUTCONF": an archive left from before must not pass for the camera's. False when it is
// there and could not be removed; the message says so.
bool remove_stale_export(const std::filesystem::path& directory, std::optional<app::MessageBoxRequest>& message);

struct PlacedArchive {
  bool ok = true;  // the camera's archive arrived and "tmp_import_gz" holds it
  std::optional<app::MessageBoxRequest> message;
};

// After a successful export: "tmp_export_gz" is copied to "tmp_import_gz", then moved to the
// destination when there is one, never over an existing file, or else removed. The message tells of an archive
// that did not arrive, a failed copy, or a failed move (the archive then stays where it is).
// delivered: the server took the archive whole within the session; what else lies there under
// that name (an upload cut short, another host's) is removed, never placed.
PlacedArchive place_exported_archive(const std::filesystem::path& directory, const std::filesystem::path& destination,
                                     bool delivered = true);

// The worker's body (MainState::worker_bodies.config_session); ends with the receiver stop flag.
void run_session_worker(Context ctx);

}  // namespace brenvik::config
