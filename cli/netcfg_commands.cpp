/*
 * Provides the set, auto-assign, dhcp, factory-default, web-url and port-scan subcommands. They
 * drive the session and netcfg code through a CliFrontend on a private event loop. set,
 * auto-assign and web-url build a Discovery, which starts a session with the address probe,
 * settings handshake and auto-assign worker installed, searches for a set time and stops the
 * session when it goes out of scope. They then work on the shared MainState under
 * device_table_lock, for example marking a device's row before set_command or open_web_page. dhcp
 * and factory-default run their own session with a CredentialLookup MAC search, and port-scan only
 * probes ports.
 */
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/camera_access.h"
#include "discovery/moved_camera.h"
#include "cli/cli_frontend.h"
#include "cli/camera_arguments.h"
#include "cli/credential_lookup.h"
#include "discovery/discovery.h"
#include "netcfg/address_check.h"
#include "netcfg/auto_assign.h"
#include "netcfg/camera_commands.h"
#include "netcfg/port_probe.h"
#include "netcfg/set_command.h"
#include "session/session.h"
#include "update/update_job.h"

namespace brenvik::cli {

// Strips every '-' and ':' wherever it stands, then needs exactly 12 hex digits. Example:
// aa:bb:cc:dd:ee:ff, aa-bb-cc-dd-ee-ff and aabbccddeeff all give the bytes 0xaa to 0xff; separator
// positions are not checked.
std::optional<discovery::MacAddress> parse_mac(const std::string& text) {
  std::string digits;
  for (const char c : text)
    if (c != '-' && c != ':') digits += c;
  if (digits.size() != 12) return std::nullopt;
  discovery::MacAddress mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string pair = digits.substr(i * 2, 2);
    // Each pair is checked before strtoul, which would otherwise accept a sign or stop early
    // without failing.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16));
  }
  return mac;
}

namespace {
// An unset optional means set_values keeps the camera's current value; only mac is required.
struct SetOptions {
  std::string mac;
  std::optional<std::string> ip, mask, gateway, dns1, dns2, host_name;
  std::optional<int> http_port;
  double seconds = 3;
  bool no_probe = false;
};

struct AutoAssignOptions {
  std::string device;
  std::string start;
  double seconds = 3;
  bool no_probe = false;
};

struct WebUrlOptions {
  std::string camera;
  double seconds = 3;
  bool follow_moved = false;
};

// Runs discovery for the given time; the search sender keeps running afterwards.
struct Discovery {
  // loop and frontend are declared before session, so they are constructed before it and destroyed
  // after it.
  EventLoop loop;
  CliFrontend frontend{loop};
  session::Session session;
  // A reference into session, declared after it so session exists when state is bound.
  session::MainState& state;

  // The hooks and worker bodies are set before start() hands them to the session. Camera options
  // and their warnings come after, and no_probe is applied last, overriding probe_free from the
  // settings.
  Discovery(const GlobalOptions& globals, double seconds, bool no_probe = false)
      : session(frontend, app::Timing{}, globals.paths()), state(session.state()) {
    frontend.attach(session);
    state.selected_adapter = globals.adapter;
    state.address_probe = netcfg::segment_probe;
    state.set_handshake = netcfg::connect_handshake;
    session::WorkerBodies workers;
    workers.auto_assign = netcfg::run_auto_assign_worker;
    session.start(std::move(workers));
    apply_camera_options(state.settings, globals);
    for (const auto& warning : state.settings.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    if (no_probe) state.settings.probe_free = false;
    loop.run_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  // The session stops when the runner's scope ends, and only then is a full device table reported.
  ~Discovery() {
    session.stop();
    tell_table_full(state);
  }
};

// The record of the camera with this MAC, marked in the list as a click would; none if it did not answer.
std::optional<discovery::DeviceRecord> mark_camera(session::MainState& state, const discovery::MacAddress& mac) {
  // Scans every device under the lock; if a MAC appears twice, the last row wins.
  std::lock_guard lock(state.device_table_lock);
  int found = -1;
  for (int i = 0; i < state.device_count.load(); ++i)
    if (state.devices[static_cast<std::size_t>(i)].mac == mac) found = i;
  if (found < 0) return std::nullopt;
  state.device_list.set_marked_row(state.device_list.row_of_device(found));
  // Returns a copy, so the record stays usable after the lock is released.
  return state.devices[static_cast<std::size_t>(found)];
}

// What the selection would have put into the controls, then what was given.
netcfg::SetValues set_values(const SetOptions& options, const discovery::DeviceRecord& current) {
  // Each address field takes the option when given, otherwise the camera's current text, and both
  // go through ip_fields_from_text.
  const auto field = [](const std::optional<std::string>& given, const AddressText& now) {
    return netcfg::ip_fields_from_text(given ? *given : now.str());
  };
  netcfg::SetValues values;
  values.ip = field(options.ip, current.ip);
  values.subnet_mask = field(options.mask, current.subnet_mask);
  values.gateway = field(options.gateway, current.gateway);
  values.dns1 = field(options.dns1, current.dns1);
  values.dns2 = field(options.dns2, current.dns2);
  // value_or keeps the camera's current port and host name when no option was given.
  values.http_port = options.http_port.value_or(current.http_port);
  values.host_name = options.host_name.value_or(current.host_name.str());
  return values;
}

// The datagram holds 31 characters of a name: never cut one without being told to.
std::optional<int> refuse_long_host_name(const SetOptions& options, const discovery::DeviceRecord& current,
                                         const netcfg::SetValues& values) {
  // Only full-form replies with a name that does not fit reach the checks below. A typed
  // --host-name is a usage error, while a too-long name kept from the camera fails with advice to
  // pass one.
  if (current.reply_form != discovery::kFormFull || netcfg::host_name_fits(values.host_name)) return std::nullopt;
  if (options.host_name) {
    std::fprintf(stderr, "Error: --host-name takes at most %zu characters, not %zu\n", NameText::max_length,
                 values.host_name.size());
    return kExitUsage;
  }
  std::fprintf(stderr,
               "Error: the camera's host name has %zu characters and the settings datagram holds %zu: give "
               "--host-name with a name that fits, nothing was sent\n",
               values.host_name.size(), NameText::max_length);
  return kExitFailed;
}

int run_set(const GlobalOptions& globals, const SetOptions& options) {
  const auto mac = parse_mac(options.mac);
  if (!mac) {
    std::fprintf(stderr, "Error: not a MAC address: %s\n", options.mac.c_str());
    return kExitUsage;
  }
  // Searches for options.seconds; the Discovery destructor stops the session on every return path
  // below.
  Discovery discovery(globals, options.seconds, options.no_probe);
  session::MainState& state = discovery.state;
  const auto current = mark_camera(state, *mac);
  if (!current) {
    std::fprintf(stderr, "Error: no camera with MAC %s answered\n", options.mac.c_str());
    return kExitFailed;
  }
  const netcfg::SetValues values = set_values(options, *current);
  // Checked before set_command, so nothing is sent when the name would be cut.
  if (const auto refused = refuse_long_host_name(options, *current, values)) return *refused;
  const auto result = netcfg::set_command(state, values);
  // the front end has printed "IP address already used by ..." and nothing was sent
  if (result.refused) return kExitFailed;
  // started false with refused false means an earlier settings change has not finished.
  if (!result.started) {
    std::fprintf(stderr, "Error: another settings change is still pending\n");
    return kExitFailed;
  }
  // the front end has printed "Set IP fail!" when the camera did not confirm
  if (!result.confirmed) return kExitFailed;
  // Prints the address the device table holds for this MAC after set_command reported it
  // confirmed.
  std::lock_guard lock(state.device_table_lock);
  for (int i = 0; i < state.device_count.load(); ++i)
    if (state.devices[static_cast<std::size_t>(i)].mac == *mac)
      std::printf("%s %s\n", discovery::mac_list_text(*mac).c_str(), state.devices[static_cast<std::size_t>(i)].ip.c_str());
  return kExitOk;
}

int run_auto_assign(const GlobalOptions& globals, const AutoAssignOptions& options) {
  // Both addresses are checked before any search, so a typo costs no search time.
  if (!is_address(options.device) || !is_address(options.start)) {
    std::fprintf(stderr, "Error: --device and --start take IPv4 addresses\n");
    return kExitUsage;
  }
  Discovery discovery(globals, options.seconds, options.no_probe);
  session::MainState& state = discovery.state;
  // The button call only posts the request; the loop after it polls every 50 ms until
  // auto_assign_request reads 0 again.
  netcfg::auto_assign_button(state, netcfg::ip_fields_from_text(options.device), netcfg::ip_fields_from_text(options.start));
  while (state.auto_assign_request.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(state.device_table_lock);
    // Lists every device with its current address, not only those that got a new one.
    for (int i = 0; i < state.device_count.load(); ++i) {
      const auto& record = state.devices[static_cast<std::size_t>(i)];
      std::printf("%s %s\n", discovery::mac_list_text(record.mac).c_str(), record.ip.c_str());
    }
  }
  // A nonzero count means that many cameras on --device got no new address, and the command fails.
  const int unserved = state.auto_assign_unserved.load();
  if (unserved == 0) return kExitOk;
  std::fprintf(stderr, "Error: %d camera(s) on %s got no new address\n", unserved, options.device.c_str());
  return kExitFailed;
}

// Discovery searches only once the first-search timer has fired: a shorter run can't find a camera.
CLI::Validator search_seconds() {
  // The floor is first_search_timer_ms in seconds (a 1500 ms timer would give 1.5 s); the ceiling
  // is fixed at 600 s.
  const double lowest = app::Timing{}.first_search_timer_ms / 1000.0;
  const double highest = 600.0;
  return CLI::Validator(
      [lowest, highest](std::string& text) -> std::string {
        double value = 0;
        // A CLI11 validator reports an error by returning a non-empty message; returning an empty
        // string accepts the value.
        if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
        char bounds[160];
        if (value < lowest) {
          std::snprintf(bounds, sizeof bounds, "%s is less than %g, the delay before the first search: no camera could answer",
                        text.c_str(), lowest);
          return bounds;
        }
        if (value > highest) {
          std::snprintf(bounds, sizeof bounds, "%s is more than %g", text.c_str(), highest);
          return bounds;
        }
        return {};
      },
      "SECONDS");
}

// Addresses are checked first. The keyring lookup then maps each address to the single MAC that
// answered from it, and targets are built in the given order with -1 as the row. Each result
// camera_command returns is printed as address and code, and any nonzero code fails the command.
int run_camera_command(const GlobalOptions& globals, netcfg::CameraCommand command, const std::vector<std::string>& cameras) {
  if (!check_camera_addresses(cameras)) return kExitUsage;
  EventLoop loop;
  CliFrontend frontend(loop);
  session::Session session(frontend, app::Timing{}, globals.paths());
  session::MainState& state = session.state();
  frontend.attach(session);
  apply_camera_options(state.settings, globals);
  CredentialLookup lookup;
  state.own_credentials = lookup.own_credentials();
  // macs has one entry per camera address, empty where no MAC or several answered, so macs[i]
  // below stays in range.
  const std::vector<std::string> macs = lookup.macs_at(cameras, state.settings, globals);
  std::vector<netcfg::CameraTarget> targets;
  for (std::size_t i = 0; i < cameras.size(); ++i) targets.push_back({-1, cameras[i], macs[i]});
  int exit_code = kExitOk;
  for (const auto& sent :
       netcfg::camera_command(state, command, targets, app::camera_credentials(state.settings, state.own_credentials))) {
    std::printf("%s %d\n", sent.address.c_str(), sent.result);
    if (sent.result != 0) exit_code = kExitFailed;
  }
  return exit_code;
}

int run_web_url(const GlobalOptions& globals, const WebUrlOptions& options) {
  const std::string& camera = options.camera;
  if (!is_address(camera)) {
    std::fprintf(stderr, "Error: not an IPv4 address: %s\n", camera.c_str());
    return kExitUsage;
  }
  Discovery discovery(globals, options.seconds);
  session::MainState& state = discovery.state;
  int device = -1;
  {
    std::lock_guard lock(state.device_table_lock);
    // A match on the current address is taken first; only when none matches is the address looked
    // up among the addresses cameras were first seen at. In both scans the last match wins.
    for (int i = 0; i < state.device_count.load(); ++i)
      if (state.devices[static_cast<std::size_t>(i)].ip == camera) device = i;
    // the address named may be where a camera was first seen before it moved
    for (int i = 0; i < state.device_count.load() && device < 0; ++i)
      if (state.device_moved_from[static_cast<std::size_t>(i)] == camera) device = i;
    // With no match device stays -1 and no row is marked, but moved_camera and open_web_page are
    // still called.
    if (device >= 0) state.device_list.set_marked_row(state.device_list.row_of_device(device));
  }
  if (options.follow_moved) state.moved_camera_policy = discovery::Directory::MovedCameraPolicy::Follow;
  // Without --follow-moved, a camera that answered from a new address during the search ends the
  // command with kExitFailed.
  if (const auto moved = discovery::moved_camera(state, device); moved && !options.follow_moved) {
    std::fprintf(stderr, "Error: %s Not followed without --follow-moved.\n", discovery::moved_camera_text(*moved).c_str());
    return kExitFailed;
  }
  // the command line prints the URL instead of opening it, and leaves the neighbour table alone
  const auto url = netcfg::open_web_page(state, {});
  if (!url) {
    std::fprintf(stderr, "Error: no camera at %s answered with a usable address and port\n", camera.c_str());
    return kExitFailed;
  }
  std::printf("%s\n", url->c_str());
  return kExitOk;
}

int run_port_scan(const std::string& camera) {
  if (!is_address(camera)) {
    std::fprintf(stderr, "Error: not an IPv4 address: %s\n", camera.c_str());
    return kExitUsage;
  }
  const app::Timing timing;
  // Probes each kProbePorts entry in turn, each limited by port_probe_limit_ms. Flushing after
  // every line shows progress while later probes wait, and the exit code is success whatever the
  // outcomes.
  for (const auto& entry : netcfg::kProbePorts) {
    const auto outcome = netcfg::probe_port(camera, entry.port, timing.port_probe_limit_ms);
    std::printf("%s  %s\n", entry.text, netcfg::status_text(outcome));
    std::fflush(stdout);
  }
  return kExitOk;
}
}  // namespace

void register_netcfg_commands(CLI::App& app, GlobalOptions& globals) {
  // Each option struct is shared with its callback, so CLI11 can fill it during parsing and the
  // callback can read it after this function returns.
  auto set = std::make_shared<SetOptions>();
  auto* command = app.add_subcommand("set", "discover, then change one camera's network settings");
  command->add_option("--mac", set->mac, "the camera's MAC address")->required();
  command->add_option("--ip", set->ip, "new address");
  command->add_option("--mask", set->mask, "subnet mask");
  command->add_option("--gateway", set->gateway, "gateway");
  command->add_option("--dns1", set->dns1, "first DNS server");
  command->add_option("--dns2", set->dns2, "second DNS server");
  command->add_option("--http-port", set->http_port, "HTTP port")->check(CLI::Range(1, 65535));
  command->add_option("--host-name", set->host_name, "host name (at most 31 characters)");
  command->add_option("--seconds", set->seconds, "how long to search first (default 3)")->check(search_seconds());
  command->add_flag("--no-probe", set->no_probe, "don't ask the segment whether a host already answers for the new address");
  command->callback([&globals, set] { globals.exit_code = run_set(globals, *set); });

  auto assign = std::make_shared<AutoAssignOptions>();
  command = app.add_subcommand("auto-assign", "discover, then give every camera on --device a free address from --start");
  command->add_option("--device", assign->device, "the shared address")->required();
  command->add_option("--start", assign->start, "the first address to hand out")->required();
  command->add_option("--seconds", assign->seconds, "how long to search first (default 3)")->check(search_seconds());
  command->add_flag("--no-probe", assign->no_probe, "don't ask the segment whether a host answers for a candidate");
  command->callback([&globals, assign] { globals.exit_code = run_auto_assign(globals, *assign); });

  // One pair holds the state word and the camera list; IsMember limits the word to on and off.
  auto dhcp = std::make_shared<std::pair<std::string, std::vector<std::string>>>();
  command = app.add_subcommand("dhcp", "switch DHCP on or off on the given cameras");
  command->add_option("state", dhcp->first, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  // --camera may repeat, and run_camera_command builds its targets in the order given.
  command->add_option("--camera", dhcp->second, "camera address, in row order")->required();
  command->callback([&globals, dhcp] {
    globals.exit_code = run_camera_command(
        globals, dhcp->first == "on" ? netcfg::CameraCommand::EnableDhcp : netcfg::CameraCommand::DisableDhcp, dhcp->second);
  });

  auto factory = std::make_shared<std::vector<std::string>>();
  command = app.add_subcommand("factory-default", "reset the given cameras to their factory settings");
  command->add_option("--camera", *factory, "camera address, in row order")->required();
  command->callback([&globals, factory] {
    globals.exit_code = run_camera_command(globals, netcfg::CameraCommand::FactoryDefault, *factory);
  });

  auto web = std::make_shared<WebUrlOptions>();
  command = app.add_subcommand("web-url", "discover, then print the camera's web page URL");
  command->add_option("--camera", web->camera, "camera address")->required();
  command->add_option("--seconds", web->seconds, "how long to search first (default 3)")->check(search_seconds());
  command->add_flag("--follow-moved", web->follow_moved,
                    "a camera that answered from a new address during the search: take the new one");
  command->callback([&globals, web] { globals.exit_code = run_web_url(globals, *web); });

  auto scan = std::make_shared<std::string>();
  command = app.add_subcommand("port-scan", "try ports 21, 80 and 554 of a camera");
  command->add_option("--camera", *scan, "camera address")->required();
  command->callback([&globals, scan] { globals.exit_code = run_port_scan(*scan); });
}

}  // namespace brenvik::cli
