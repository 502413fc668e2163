/*
 * Sends CGI commands to cameras and opens a camera's web page. ticked_cameras turns ticked rows
 * into device indexes. camera_command reads each listed target's address and MAC under the table
 * lock, takes its credentials, and issues one blocking request per target, collecting every
 * outcome in order. open_web_page takes the marked device, checks a moved camera, reads its
 * address and port under the lock, builds the URL, flushes the neighbour table and hands the URL
 * to the front end.
 */
#include "netcfg/camera_commands.h"

#include <mutex>

#include "discovery/moved_camera.h"
#include "common/diagnostics.h"
#include "common/spawn.h"
#include "discovery/discovery.h"
#include "http/camera_http.h"
#include "net/socket.h"
#include "app/camera_access.h"

namespace brenvik::netcfg {

const char* cgi_path(CameraCommand command) {
  switch (command) {
    case CameraCommand::FactoryDefault:
      return "cgi-bin/reset.cgi?&RESETNAME=FactoryDefault";
    case CameraCommand::EnableDhcp:
      return "cgi-bin/netset.cgi?EDHCP=1";
    case CameraCommand::DisableDhcp:
      return "cgi-bin/netset.cgi?EDHCP=0";
  }
  // None of the three listed commands reaches this return; an enum value outside them gets an
  // empty path.
  return "";
}

std::vector<CameraTarget> ticked_cameras(Context ctx) {
  std::vector<CameraTarget> targets;
  for (int row = 0; row < discovery::kMaxDevices; ++row) {
    if (!discovery::row_is_ticked(ctx.discovery(), row)) continue;
    // The lock is taken once per row, so the table may change between rows.
    std::lock_guard lock(ctx.directory.device_table_lock);
    const int index = ctx.directory.device_list.device_of_row(row);
    // An index outside 0 to kMaxDevices means the row maps to no record and is skipped.
    if (index >= 0 && index < discovery::kMaxDevices) targets.push_back({index, {}, {}});
  }
  return targets;
}

std::vector<CameraCommandSent> camera_command(Context ctx, CameraCommand command, const std::vector<CameraTarget>& targets,
                                              const http::CredentialsOf& credentials_of) {
  std::vector<CameraCommandSent> sent;
  auto config = app::camera_http_config(ctx.settings, ctx.timing);
  for (CameraTarget target : targets) {
    if (target.device >= 0) {
      // a camera that moved by itself may be another host now: asked per camera, the others go on
      if (!discovery::go_ahead_with_moved(ctx.directory, ctx.frontend, target.device,
                                          command == CameraCommand::FactoryDefault ? "FactoryDefault" : "DHCP"))
        continue;
      // Taken only after the moved-camera check, and held just while the address and MAC are
      // copied out.
      std::lock_guard lock(ctx.directory.device_table_lock);
      const discovery::DeviceRecord& record = ctx.directory.devices[static_cast<std::size_t>(target.device)];
      target.address = record.ip.str();
      target.mac = record.mac == discovery::MacAddress{} ? std::string() : discovery::mac_list_text(record.mac);
    }
    // config is reused across targets, and user and password are overwritten for each one, so no
    // target is sent another's credentials.
    auto own = credentials_of(target.mac);
    config.user = std::move(own.user);
    config.password = std::move(own.password);
    // A failed request is recorded and the loop goes on to the next target.
    const http::CgiOutcome outcome = http::execute_cgi_outcome(config, target.address, cgi_path(command));
    sent.push_back({target.address, outcome.result, outcome.http_status, http::cgi_outcome_reason(outcome)});
  }
  return sent;
}

std::vector<CameraCommandSent> camera_command(Context ctx, CameraCommand command,
                                              const http::CredentialsOf& credentials_of) {
  return camera_command(ctx, command, ticked_cameras(ctx), credentials_of);
}

std::optional<std::string> web_page_url(std::string_view address, int http_port) {
  if (!net::is_ipv4_text(address) || http_port < 1 || http_port > 65535) return std::nullopt;
  return "http://" + std::string(address) + ":" + std::to_string(http_port) + "/";
}

void flush_neighbour_table() { spawn_reparented({"ip", "-4", "neigh", "flush", "all"}); }

std::optional<std::string> open_web_page(Context ctx, const std::function<void()>& flush_neighbours) {
  int index = -1;
  {
    // The marked index and the record are read in two separate locked blocks, because
    // go_ahead_with_moved runs between them without the lock.
    std::lock_guard lock(ctx.directory.device_table_lock);
    index = ctx.directory.marked_device();
    if (index < 0) return std::nullopt;
  }
  if (!discovery::go_ahead_with_moved(ctx.directory, ctx.frontend, index, "Open WEB")) return std::nullopt;
  std::string address;
  int port = 0;
  {
    std::lock_guard lock(ctx.directory.device_table_lock);
    address = ctx.directory.devices[static_cast<std::size_t>(index)].ip.str();
    port = ctx.directory.devices[static_cast<std::size_t>(index)].http_port;
  }
  auto url = web_page_url(address, port);
  if (!url) {
    Diagnostics::write("Open WEB: the camera's address or port can't make a URL\n");
    return std::nullopt;
  }
  // An empty function skips the flush. The flush runs only once a URL was built, so a refused
  // camera leaves the table alone.
  if (flush_neighbours) flush_neighbours();
  ctx.frontend.open_url(*url);
  return url;
}

}  // namespace brenvik::netcfg
