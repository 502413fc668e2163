#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/camera_http.h"
#include "netcfg/context.h"

namespace brenvik::netcfg {

enum class CameraCommand { FactoryDefault, EnableDhcp, DisableDhcp };

// The CGI path of each command, exactly as sent.
const char* cgi_path(CameraCommand command);

struct CameraCommandSent {
  std::string address;
  int result = 0;       // the executor's request result code (only a 2xx answer is 0); the commands go on
  int http_status = 0;  // the camera's answer status, 0 when none came
  std::string reason;   // why it failed, in words (http::cgi_outcome_reason); empty on success
};

// A camera a command goes to: a listed record (device), or an address and MAC named by the
// command line (device -1; an empty MAC: the site's credentials).
struct CameraTarget {
  int device = -1;
  std::string address;
  std::string mac;
};

// The records of the ticked rows, in row order; ticks are looked up by the row's address text.
std::vector<CameraTarget> ticked_cameras(Context ctx);

// One CGI request per target, in order, on the caller's thread. A listed record gets it at its
// address of the moment, and when marked moved only once its new address is taken
// (discovery::go_ahead_with_moved). Each request carries the credentials credentials_of gives for
// the camera's MAC.
std::vector<CameraCommandSent> camera_command(Context ctx, CameraCommand command, const std::vector<CameraTarget>& targets,
                                              const http::CredentialsOf& credentials_of);
// Buttons 1045, 12 and 13: the same for the ticked rows.
std::vector<CameraCommandSent> camera_command(Context ctx, CameraCommand command,
                                              const http::CredentialsOf& credentials_of);

// "http://%s:%d/", only for a dotted IPv4 address and a port of 1 to 65535: both come from the network.
std::optional<std::string> web_page_url(std::string_view address, int http_port);

// Empties the neighbour (ARP) table without a shell, without waiting; the outcome is ignored.
// The `ip` it starts is reparented (spawn_reparented): no thread of ours waits for it.
void flush_neighbour_table();

// Button 5 "Open WEB": for the marked camera, flushes the neighbour table and hands the URL to the
// front end's opener. Does nothing without a marked row, for an address or port that can't be a
// URL, or for a camera marked moved whose new address is not taken. Returns the URL it opened.
std::optional<std::string> open_web_page(Context ctx,
                                         const std::function<void()>& flush_neighbours = flush_neighbour_table);

}  // namespace brenvik::netcfg
