#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/lifecycle.h"
#include "cli/cli_frontend.h"
#include "cli/commands.h"
#include "common/printable.h"
#include "discovery/device.h"

namespace brenvik::cli {

namespace {
struct DiscoverOptions {
  double seconds = 5;
  bool json = false;
};

void print_table(const app::MainState& state, int count) {
  std::printf("%-5s %-15s %-13s %-8s %-15s %-15s %-15s %-31s %s\n", "Item", "IP", "MAC", "Port", "DDNS1", "DDNS2",
              "GateWay", "Host Name", "Firmware");
  for (int i = 0; i < count; ++i) {
    const auto& record = state.devices[static_cast<std::size_t>(i)];
    // every text but the MAC came from the camera
    std::printf("%-5d %-15s %-13s %-8d %-15s %-15s %-15s %-31s %s\n", i + 1, printable(record.ip.view()).c_str(),
                discovery::mac_list_text(record.mac).c_str(), record.http_port, printable(record.dns1.view()).c_str(),
                printable(record.dns2.view()).c_str(), printable(record.gateway.view()).c_str(),
                printable(record.host_name.view()).c_str(), printable(record.firmware_version.view()).c_str());
  }
}

void print_json(const app::MainState& state, int count) {
  nlohmann::json devices = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const auto& record = state.devices[static_cast<std::size_t>(i)];
    const int row = state.device_list.row_of_device(i);
    const std::string port_text = row < state.device_list.row_count() ? state.device_list.row(row).cells[3] : "";
    // camera texts are arbitrary bytes: replace what is not UTF-8 rather than fail
    devices.push_back({{"item", i + 1},
                       {"ip", record.ip.str()},
                       {"mac", discovery::mac_list_text(record.mac)},
                       {"port", port_text},
                       {"http_port", record.http_port},
                       {"dns1", record.dns1.str()},
                       {"dns2", record.dns2.str()},
                       {"mask", record.subnet_mask.str()},
                       {"gateway", record.gateway.str()},
                       {"host_name", record.host_name.str()},
                       {"firmware", record.firmware_version.str()},
                       {"form", record.reply_form},
                       {"warnings", state.device_moved_from[static_cast<std::size_t>(i)].empty()
                                        ? nlohmann::json::array()
                                        : nlohmann::json::array({"moved"})}});
  }
  std::printf("%s\n", devices.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int run_discover(const GlobalOptions& globals, const DiscoverOptions& options) {
  EventLoop loop;
  CliFrontend frontend(loop);
  app::MainState state(frontend, app::Timing{}, globals.paths());
  frontend.attach(state);
  state.selected_adapter = globals.adapter;
  app::initialise(state);
  loop.run_for(std::chrono::milliseconds(static_cast<long>(options.seconds * 1000)));
  app::stop_sequence(state);
  std::lock_guard lock(state.device_table_lock);
  const int count = state.device_count.load();
  if (options.json)
    print_json(state, count);
  else
    print_table(state, count);
  return kExitOk;
}
}  // namespace

void register_discover_command(CLI::App& app, GlobalOptions& globals) {
  auto options = std::make_shared<DiscoverOptions>();
  auto* command = app.add_subcommand("discover", "search for cameras and list them");
  command->add_option("--seconds", options->seconds, "how long to search (default 5)")->check(CLI::Range(0.0, 86400.0));
  command->add_flag("--json", options->json, "print one JSON array");
  command->callback([&globals, options] { globals.exit_code = run_discover(globals, *options); });
}

}  // namespace brenvik::cli
