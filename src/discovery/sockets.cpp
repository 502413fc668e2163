/*
 * Opens the discovery sockets on the chosen adapter: a multicast receiver for camera replies and a
 * multicast sender for searches. Each setup closes the old socket first and writes a diagnostics
 * line on the outcome. The new socket is stored only on success, so a failed setup leaves that
 * socket closed. Only a receiver failure is shown to the user, in a box naming the step that
 * failed.
 */
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "app/frontend.h"
#include "common/diagnostics.h"
#include "discovery/datagrams.h"
#include "discovery/discovery.h"
#include "net/multicast.h"

namespace brenvik::discovery {

namespace {
constexpr int kReceiveBufferBytes = 1 << 20;  // 256 cameras answer one search in a burst

// The parse of kGroupAddress is dereferenced directly, so that constant must stay a valid IPv4
// text.
in_addr group_address() { return *net::parse_ipv4(kGroupAddress); }

// nullopt for "Default"; a text that is not an address reads as 255.255.255.255, which binds nowhere.
std::optional<in_addr> interface_address(Context ctx) {
  if (ctx.search.selected_adapter == app::kDefaultAdapter) return std::nullopt;
  if (auto address = net::parse_ipv4(ctx.search.selected_adapter)) return address;
  in_addr none{};
  none.s_addr = INADDR_NONE;
  return none;
}

void report(Context ctx, const char* text) {
  app::MessageBoxRequest box;
  box.text = text;
  box.caption = "Error";
  box.icon = app::MessageIcon::Error;
  box.owner = app::MessageOwner::MainWindow;
  ctx.frontend.show_message(box);
}

// The start-up lines that support asks for: which adapter discovery ended up on, or why not.
void trace_setup(Context ctx, const char* socket_role, const net::SetupResult& result) {
  // A line reads, for example, "Discovery send (port 5556) socket on adapter Default: ready", or
  // ends with the strerror text of the failure instead.
  std::string line = std::string("Discovery ") + socket_role + " socket on adapter " + ctx.search.selected_adapter;
  if (result.ok())
    line += ": ready\n";
  else
    line += ": failed, " + std::string(std::strerror(result.error)) + "\n";
  Diagnostics::write(line);
}
}  // namespace

bool setup_receive_socket(Context ctx) {
  ctx.search.receive_socket.close();
  // A 1 MiB receive buffer is requested so that a burst of replies can wait until the receiver
  // reads it.
  auto result = net::open_multicast_receiver(group_address(), kReplyPort, interface_address(ctx), kReceiveBufferBytes);
  trace_setup(ctx, "receive (port 5555, group 235.5.6.7)", result);
  switch (result.failed_step) {
    case net::SetupStep::None:
      ctx.search.receive_socket = std::move(result.socket);
      return true;
    case net::SetupStep::Create:
      report(ctx, "ConnectMulticastReceive: WSASocket error!");
      break;
    case net::SetupStep::Options:
      report(ctx, "ConnectMulticastReceive: setsockopt error!");
      break;
    case net::SetupStep::Bind:
      report(ctx, "ConnectMulticastReceive: bind error!");
      break;
    case net::SetupStep::Join:
      report(ctx, "ConnectMulticastReceive: WSAJoinLeaf error!");
      break;
  }
  return false;
}

bool setup_send_socket(Context ctx) {
  ctx.search.send_socket.close();
  net::MulticastSenderOptions options;
  options.ttl = kMulticastTtl;
  // With loop off, this host's own searches are not delivered back to its multicast sockets.
  options.loop = false;
  auto result = net::open_multicast_sender(group_address(), kSearchPort, interface_address(ctx), options);
  trace_setup(ctx, "send (port 5556)", result);
  // A failed sender is only traced; no box is shown.
  if (!result.ok()) return false;
  ctx.search.send_socket = std::move(result.socket);
  return true;
}

}  // namespace brenvik::discovery
