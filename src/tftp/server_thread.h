#pragma once
#include <functional>
#include <string_view>

#include "tftp/context.h"
#include "tftp/log.h"
#include "tftp/root_guard.h"

namespace brenvik::tftp {

inline constexpr const char* kNotListeningText =
    "The TFTP server could not listen on any address (is UDP port 69 in use by another program, or is the "
    "program missing the right to bind it?). Camera configuration import and export will not work.";

struct ServerThreadOptions {
  ServerLog::Sink log_sink;  // default: standard output
  int pass_wait_ms = 1000;
  // Told when a start could bind nothing and the thread ended, once per body. Default: a message
  // box through the front end. A start refused for the folders it would serve is told by a box,
  // once per body, with the reason.
  std::function<void(Context ctx)> on_not_listening;
};

// What the server may never serve: the home folder, the documents folder (where exports go) and
// the folders of both settings files.
std::vector<GuardedFolder> guarded_folders(const app::PathOverrides& paths);

// The body of the TFTP server worker. Each call is one start of the server: it
// reads the settings file again, binds afresh and serves until the TFTP stop request. Transfers
// left running and the negotiable limits carry over from one start to the next.
std::function<void(Context)> make_server_body(ServerThreadOptions options = {});

}  // namespace brenvik::tftp
