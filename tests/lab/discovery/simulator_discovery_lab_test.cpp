// Discovery against the camera simulator: many cameras, a full table, Search, cameras that move.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/lifecycle.h"
#include "discovery/datagrams.h"
#include "discovery/discovery.h"
#include "support/foreign_move.h"
#include "support/lab.h"
#include "support/lab_frontend.h"
#include "support/wait.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::wait_until;

class SimulatorDiscovery : public ::testing::Test {
 protected:
  // Only the first-search timer is set here. start builds the state, so a test adjusts timing and
  // starts its simulator before calling start.
  void SetUp() override {
    auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    timing.first_search_timer_ms = 100;
  }
  // Stops the session, through the frontend, only if start ran.
  void TearDown() override {
    if (state) frontend.call([&] { session::stop_sequence(*state); });
  }
  void start() {
    state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
    frontend.attach(*state);
    frontend.call([&] { session::initialise(*state); });
  }
  int device_count() { return state->device_count.load(); }
  // Reads one cell of the displayed list under device_table_lock.
  std::string cell(int row, int column) {
    std::lock_guard lock(state->device_table_lock);
    return state->device_list.row(row).cells[static_cast<std::size_t>(column)];
  }
  // Writes the JSON to cameras.json in the temporary directory, replacing any earlier file, and
  // returns its path for --cameras.
  std::filesystem::path camera_file(const std::string& json) {
    const auto file = dir.path() / "cameras.json";
    std::ofstream(file) << json;
    return file;
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  app::Timing timing;
  test::LoopFrontend frontend;
  std::unique_ptr<session::MainState> state;
};

TEST_F(SimulatorDiscovery, AllOf256CamerasWithinThreeSearchCyclesAndThe257thNever) {
  // 257 cameras against a 256-row table: 256 are listed within 3600 ms of the first search. The
  // 257th is turned away, counted once and never listed, even two cycles later.
  test::CameraSimulator simulator(lab, {"--count", "257"});
  ASSERT_TRUE(simulator.ready()) << simulator.log_text();
  start();
  // The first search is estimated as now plus the 100 ms timer, since initialise has already
  // returned. The wait adds 100 ms of slack beyond 3600.
  const auto first_search = Clock::now() + std::chrono::milliseconds(timing.first_search_timer_ms);
  ASSERT_TRUE(wait_until([&] { return device_count() == 256; }, 3600ms + 100ms));
  EXPECT_LT(Clock::now() - first_search, 3600ms);
  const std::int64_t full_at_ms = app::steady_now_ms();
  std::this_thread::sleep_for(2500ms);  // two more cycles: the 257th is still dropped
  EXPECT_EQ(device_count(), 256);
  std::lock_guard lock(state->device_table_lock);
  EXPECT_EQ(state->device_list.row_count(), 256);
  // but counted, and the listed cameras are still heard
  EXPECT_EQ(state->turned_away_count, 1);
  // Every listed camera being heard again after the table filled shows that a full table still
  // refreshes its existing rows.
  for (int i = 0; i < 256; ++i) EXPECT_GT(state->device_last_heard_ms[static_cast<std::size_t>(i)], full_at_ms) << i;
  std::set<discovery::MacAddress> macs;
  for (int i = 0; i < 256; ++i) macs.insert(state->devices[static_cast<std::size_t>(i)].mac);
  EXPECT_EQ(macs.size(), 256u);
  EXPECT_EQ(state->devices[256 - 1].reply_form, discovery::kFormFull);
}

// Whether every listed camera was heard after the given moment.
bool all_heard_since(session::MainState& state, std::int64_t since_ms) {
  std::lock_guard lock(state.device_table_lock);
  for (int i = 0; i < state.device_count.load(); ++i)
    if (state.device_last_heard_ms[static_cast<std::size_t>(i)] <= since_ms) return false;
  return state.device_count.load() > 0;
}

TEST_F(SimulatorDiscovery, At256SearchAndAnAdapterChangeRefillTheListThatKeepsHearingItsCameras) {
  timing.restart_timer_ms = 300;
  test::CameraSimulator simulator(lab, {"--count", "257"});
  ASSERT_TRUE(simulator.ready()) << simulator.log_text();
  start();
  ASSERT_TRUE(wait_until([&] { return device_count() == 256; }, 10s));

  // Search clears turned_away_count at once. The refill brings it back to 1 with 256 rows, and
  // every row is heard afresh.
  frontend.call([&] { discovery::search_command(*state); });
  EXPECT_EQ(state->turned_away_count, 0);
  ASSERT_TRUE(wait_until([&] { return device_count() == 256 && state->turned_away_count.load() == 1; }, 10s));
  std::int64_t since = app::steady_now_ms();
  EXPECT_TRUE(wait_until([&] { return all_heard_since(*state, since); }, 10s));

  // An adapter change with a 300 ms restart refills the table the same way, ending with its last
  // row numbered 256.
  frontend.call([&] { session::adapter_change(*state, lab.pc_address); });
  ASSERT_TRUE(wait_until([&] { return device_count() == 256 && state->turned_away_count.load() == 1; }, 15s));
  since = app::steady_now_ms();
  EXPECT_TRUE(wait_until([&] { return all_heard_since(*state, since); }, 10s));
  std::lock_guard lock(state->device_table_lock);
  EXPECT_EQ(state->device_list.row_count(), 256);
  EXPECT_EQ(state->device_list.row(255).cells[0], "256");
}

// A camera back from a restart with new firmware: the list shows it without a Search, and so does
// discover --json running beside it.
TEST_F(SimulatorDiscovery, ARestartedCamerasNewFirmwareIsListedWithoutASearch) {
  // Camera .20 has firmware_after and restarts take 1000 ms. Camera .21 has no new firmware and
  // serves as the control.
  test::CameraSimulator simulator(lab, {"--restart-ms", "1000", "--cameras", camera_file(R"({"cameras": [
      {"ip": "10.77.1.20", "mac": "02:00:00:00:00:21", "host_name": "gate", "firmware": "V2.6.14", "firmware_after": "V3.1.0"},
      {"ip": "10.77.1.21", "mac": "02:00:00:00:00:22", "host_name": "yard", "firmware": "V2.6.14"}]})")
                                                                               .string()});
  ASSERT_TRUE(simulator.ready()) << simulator.log_text();
  start();
  ASSERT_TRUE(wait_until([&] { return device_count() == 2; }, 5s));
  const auto out = dir.path() / "discover.json";
  // A discover run of 8 s with 300 ms search cycles runs beside the session, writing its JSON to
  // discover.json and its stderr to discover.err.
  test::ChildProcess cli({BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "cli").string(), "discover", "--seconds", "8",
                          "--search-cycle-ms", "300", "--json"},
                         out, dir.path() / "discover.err");
  // let the command list the camera first, with its old firmware
  std::this_thread::sleep_for(2500ms);
  // Triggers the restart of .20 over HTTP with curl, so .21 keeps its old firmware.
  const auto reboot = test::run_program({"curl", "-s", "-u", "admin:vireo", "http://10.77.1.20/cgi-bin/rebootset.cgi?n=1"},
                                        dir.path(), 10000);
  ASSERT_EQ(reboot.status, 0) << reboot.err;
  // Finds the row whose column 1 holds the address and returns its column 8; returns an empty
  // string if no row matches.
  const auto firmware_cell = [&](const std::string& address) {
    std::lock_guard lock(state->device_table_lock);
    for (const auto& row : state->device_list.rows())
      if (row.cells[1] == address) return row.cells[8];
    return std::string();
  };
  EXPECT_TRUE(wait_until([&] { return firmware_cell("10.77.1.20") == "V3.1.0"; }, 10s)) << simulator.log_text();
  EXPECT_EQ(firmware_cell("10.77.1.21"), "V2.6.14");
  {
    std::lock_guard lock(state->device_table_lock);
    for (int i = 0; i < 2; ++i) {
      const auto& record = state->devices[static_cast<std::size_t>(i)];
      EXPECT_EQ(record.firmware_version, record.ip == "10.77.1.20" ? "V3.1.0" : "V2.6.14");
      // device_moved_from stays empty for both cameras, since the restarted camera kept its
      // address.
      EXPECT_TRUE(state->device_moved_from[static_cast<std::size_t>(i)].empty());
    }
  }
  // The command must exit 0 within 20000, and its JSON must hold both cameras, with .20 showing
  // the new firmware.
  ASSERT_EQ(cli.wait_for_exit(20000), 0) << test::read_file(dir.path() / "discover.err");
  const auto list = nlohmann::json::parse(test::read_file(out));
  ASSERT_EQ(list.size(), 2u);
  for (const auto& camera : list)
    EXPECT_EQ(camera["firmware"], camera["ip"] == "10.77.1.20" ? "V3.1.0" : "V2.6.14") << camera.dump();
}

TEST_F(SimulatorDiscovery, SearchEmptiesTheListWhichRefillsWithNumbersFromOne) {
  // 20 cameras with every third one answering in basic form: 20 / 3 rounded down gives the 6 basic
  // replies expected at the end.
  test::CameraSimulator simulator(lab, {"--count", "20", "--basic-every", "3"});
  ASSERT_TRUE(simulator.ready());
  start();
  ASSERT_TRUE(wait_until([&] { return device_count() == 20; }, 3s));
  // Ticking a row fills tick_map, and Search must clear it at once, before the list refills.
  frontend.call([&] { discovery::set_row_checked(*state, 0, true); });
  EXPECT_FALSE(state->tick_map.empty());
  frontend.call([&] { discovery::search_command(*state); });
  EXPECT_TRUE(state->tick_map.empty());
  // empty for at most one search cycle
  ASSERT_TRUE(wait_until([&] { return device_count() == 20; }, 1500ms));
  std::lock_guard lock(state->device_table_lock);
  // The refilled rows are numbered 1 to 20 in order, and none of them is ticked.
  for (int row = 0; row < 20; ++row) {
    EXPECT_EQ(state->device_list.row(row).cells[0], std::to_string(row + 1));
    EXPECT_FALSE(state->device_list.row(row).checked);
  }
  int basic = 0;
  for (int i = 0; i < 20; ++i) basic += state->devices[static_cast<std::size_t>(i)].reply_form == discovery::kFormBasic;
  EXPECT_EQ(basic, 6);
}

TEST_F(SimulatorDiscovery, AKnownCameraThatMovesChangesOnlyItsIpCellAlsoAfterASort) {
  // Three cameras, with the third answering in form 1. After sorting on column 0, row 1 holds item
  // 2, the camera with MAC 02:00:00:00:00:02.
  test::CameraSimulator simulator(lab, {"--cameras", camera_file(R"({"cameras": [
      {"ip": "10.77.1.10", "mac": "02:00:00:00:00:01", "host_name": "one"},
      {"ip": "10.77.1.11", "mac": "02:00:00:00:00:02", "host_name": "two"},
      {"ip": "10.77.1.12", "mac": "02:00:00:00:00:03", "host_name": "three", "form": 1}]})")
                                                   .string()});
  ASSERT_TRUE(simulator.ready()) << simulator.log_text();
  start();
  ASSERT_TRUE(wait_until([&] { return device_count() == 3; }, 3s));
  frontend.call([&] {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.sort_by_column(0);  // 3, 2, 1
  });
  std::array<std::string, 9> before_row1;
  {
    std::lock_guard lock(state->device_table_lock);
    before_row1 = state->device_list.row(1).cells;
    ASSERT_EQ(before_row1[0], "2");
  }
  const auto changes_before = frontend.list_changes().size();
  // The camera's address is changed from outside the session. The list must change exactly one
  // cell, row 1 column 1, and nothing more in the cycles that follow.
  test::move_camera_from_outside({0x02, 0, 0, 0, 0, 0x02}, "10.77.1.77");
  ASSERT_TRUE(wait_until([&] { return cell(1, 1) == "10.77.1.77"; }, 3s));
  std::this_thread::sleep_for(1300ms);  // and the cycles after it change nothing more
  const auto changes = frontend.list_changes();
  ASSERT_EQ(changes.size(), changes_before + 1);
  EXPECT_EQ(changes.back().row, 1);
  EXPECT_EQ(changes.back().column, 1);
  auto expected = before_row1;
  expected[1] = "10.77.1.77";
  std::lock_guard lock(state->device_table_lock);
  EXPECT_EQ(state->device_list.row(1).cells, expected);
  // devices[1] holds the moved camera with its new address and unchanged host name, and the count
  // stays at 3.
  EXPECT_EQ(state->devices[1].ip, "10.77.1.77");
  EXPECT_EQ(state->devices[1].host_name, "two");
  EXPECT_EQ(state->device_count, 3);
}

TEST_F(SimulatorDiscovery, CommandLineDiscoverListsTheCamerasAsJson) {
  // The demo cameras are listed by a 2.5 s discover run. The check looks for each key and value in
  // the JSON text, including both form 2 and form 1 replies.
  test::CameraSimulator simulator(lab, {"--demo"});
  ASSERT_TRUE(simulator.ready());
  const auto out = dir.path() / "out.json";
  test::ChildProcess cli({BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "cli").string(), "discover", "--seconds",
                          "2.5", "--json"},
                         out, dir.path() / "err");
  ASSERT_EQ(cli.wait_for_exit(10000), 0) << test::read_file(dir.path() / "err");
  const std::string json = test::read_file(out);
  for (const char* key : {"\"item\": 1", "\"ip\": \"10.77.1.1\"", "\"mac\": \"02a1b2-c3d4e5\"", "\"port\": \"80\"",
                          "\"http_port\": 80", "\"host_name\": \"lobby\"", "\"form\": 2", "\"form\": 1", "\"mask\":"})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in\n" << json;
}

}  // namespace
}  // namespace brenvik
