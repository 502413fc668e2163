/*
 * Provides the discover and check subcommands. Both run a timed discovery session through
 * discover() and then use its listed cameras and the count of cameras that answered but could not
 * be listed. discover formats the list as a fixed-width table, JSON or CSV and writes it to
 * stdout, or to a file through replace_file. check prints each camera's warnings and a table-full
 * line, and fails when there is any or when fewer cameras answered than --expect. The option
 * structs are shared with the CLI11 callbacks, which store the exit code in globals.
 */
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_frontend.h"
#include "cli/commands.h"
#include "common/printable.h"
#include "common/replace_file.h"
#include "discovery/device.h"
#include "discovery/listing.h"
#include "session/session.h"

namespace brenvik::cli {

namespace {
// Defaults match the help texts; json and csv exclude each other at registration.
struct DiscoverOptions {
  double seconds = 5;
  int search_cycle_ms = 1200;
  bool json = false;
  bool csv = false;
  std::string output;
};

struct CheckOptions {
  double seconds = 5;
  int search_cycle_ms = 1200;
  int expect = 0;
};

// Each column is left-aligned to a fixed width. A longer value widens its row instead of being
// cut, and snprintf truncates a row beyond the 512-byte buffer.
std::string table_text(const std::vector<discovery::ListedCamera>& cameras) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "%-5s %-15s %-13s %-8s %-15s %-15s %-15s %-31s %s\n", "Item", "IP", "MAC", "Port",
                "DDNS1", "DDNS2", "GateWay", "Host Name", "Firmware");
  text += line;
  for (const auto& camera : cameras) {
    const auto& record = camera.record;
    // every text but the MAC came from the camera
    std::snprintf(line, sizeof line, "%-5d %-15s %-13s %-8d %-15s %-15s %-15s %-31s %s\n", camera.item,
                  printable(record.ip.view()).c_str(), discovery::mac_list_text(record.mac).c_str(), record.http_port,
                  printable(record.dns1.view()).c_str(), printable(record.dns2.view()).c_str(),
                  printable(record.gateway.view()).c_str(), printable(record.host_name.view()).c_str(),
                  printable(record.firmware_version.view()).c_str());
    text += line;
  }
  return text;
}

struct Discovered {
  std::vector<discovery::ListedCamera> cameras;
  discovery::TableFull table_full;  // cameras that answered but could not be listed
};

// Runs discovery for the given time and returns what it listed.
Discovered discover(const GlobalOptions& globals, double seconds, int search_cycle_ms) {
  EventLoop loop;
  CliFrontend frontend(loop);
  app::Timing timing;
  // a camera counts as silent after five cycles: a short cycle finds it sooner
  timing.search_step_ms = search_cycle_ms / timing.search_steps;
  session::Session session(frontend, timing, globals.paths());
  session::MainState& state = session.state();
  frontend.attach(session);
  state.selected_adapter = globals.adapter;
  session.start({});
  // Blocks for the whole search: 0.5 seconds gives 500 ms, and any fraction of a millisecond is
  // cut by the cast.
  loop.run_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  session.stop();
  // The lock is held while both the listing and the table-full count are read, so they come from
  // the same state of the device table.
  std::lock_guard lock(state.device_table_lock);
  return {discovery::listed_cameras(state), discovery::table_full(state)};
}

int run_discover(const GlobalOptions& globals, const DiscoverOptions& options) {
  const auto discovered = discover(globals, options.seconds, options.search_cycle_ms);
  const auto& cameras = discovered.cameras;
  tell_table_full(discovered.table_full);
  // Only the JSON form carries the table-full count in its output; the table and CSV forms leave
  // it out.
  const std::string text =
      options.json  ? discovery::listing_json(cameras, discovered.table_full.count).dump(2, ' ', false) + "\n"
      : options.csv ? discovery::listing_csv(cameras)
                    : table_text(cameras);
  if (!options.output.empty()) {
    // whole or not at all, and never through a name someone else left in the folder
    std::string error;
    if (!replace_file(options.output, text, error)) {
      std::fprintf(stderr, "Error: could not write %s (%s)\n", printable(options.output).c_str(), printable(error).c_str());
      return kExitFailed;
    }
    return kExitOk;
  }
  // fwrite writes the text as is, with no format string interpreting its contents.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

// Prints one line per warning as address, MAC, code and sentence. Fails when any warning or
// table-full line was printed or when fewer than --expect cameras answered.
int run_check(const GlobalOptions& globals, const CheckOptions& options) {
  const auto discovered = discover(globals, options.seconds, options.search_cycle_ms);
  const auto& cameras = discovered.cameras;
  int warnings = 0;
  for (const auto& camera : cameras) {
    for (const auto& warning : camera.warnings) {
      std::printf("%s %s %s: %s\n", printable(camera.record.ip.view()).c_str(),
                  discovery::mac_list_text(camera.record.mac).c_str(), warning.code.c_str(),
                  printable(warning.sentence).c_str());
      ++warnings;
    }
  }
  // not a camera's fault: the segment has more cameras than the list holds
  if (discovered.table_full.count > 0) {
    std::printf("table_full: %s\n", discovery::table_full_sentence(discovered.table_full).c_str());
    ++warnings;
  }
  // With the default expect of 0 this is never true.
  const bool too_few = static_cast<int>(cameras.size()) < options.expect;
  if (too_few) std::printf("%zu cameras answered, %d expected\n", cameras.size(), options.expect);
  return warnings > 0 || too_few ? kExitFailed : kExitOk;
}
}  // namespace

void register_discover_command(CLI::App& app, GlobalOptions& globals) {
  auto options = std::make_shared<DiscoverOptions>();
  auto* command = app.add_subcommand("discover", "search for cameras and list them");
  // --seconds is bounded to one day. 0 is accepted and gives the loop no time to run.
  command->add_option("--seconds", options->seconds, "how long to search (default 5)")->check(CLI::Range(0.0, 86400.0));
  auto* json = command->add_flag("--json", options->json, "print one JSON array, with each camera's warnings");
  auto* csv = command->add_flag("--csv", options->csv, "print CSV (RFC 4180, UTF-8, a header row)");
  json->excludes(csv);
  command->add_option("--output", options->output, "write the list to this file instead (with --json or --csv)");
  command->add_option("--search-cycle-ms", options->search_cycle_ms, "time between searches (default 1200)")
      ->check(CLI::Range(60, 60000));
  command->callback([&globals, options] {
    // Without a format the file would get the screen table. The combination is refused as a usage
    // error before any search starts.
    if (!options->output.empty() && !options->json && !options->csv) {
      std::fprintf(stderr, "Error: --output needs --json or --csv\n");
      globals.exit_code = kExitUsage;
      return;
    }
    globals.exit_code = run_discover(globals, *options);
  });

  auto check_options = std::make_shared<CheckOptions>();
  auto* check = app.add_subcommand("check", "search for cameras and print every warning: exit 1 when there is any");
  check->add_option("--seconds", check_options->seconds, "how long to search (default 5)")->check(CLI::Range(0.0, 86400.0));
  check->add_option("--expect", check_options->expect, "also exit 1 when fewer cameras answer")->check(CLI::Range(0, 256));
  check->add_option("--search-cycle-ms", check_options->search_cycle_ms,
                    "time between searches (default 1200); silent is five cycles without an answer")
      ->check(CLI::Range(60, 60000));
  check->callback([&globals, check_options] { globals.exit_code = run_check(globals, *check_options); });
}

}  // namespace brenvik::cli
