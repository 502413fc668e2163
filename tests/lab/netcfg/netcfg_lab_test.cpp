// Set, automatic assignment and the port probe against the camera simulator and listeners in the lab.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <set>
#include <thread>

#include "app/camera_access.h"
#include "session/lifecycle.h"
#include "discovery/discovery.h"
#include "netcfg/auto_assign.h"
#include "netcfg/camera_commands.h"
#include "netcfg/port_probe.h"
#include "netcfg/set_command.h"
#include "support/lab.h"
#include "support/wait.h"
#include "support/simulator_events.h"
#include "support/lab_frontend.h"
#include "support/netns.h"
#include "update/update_job.h"

namespace brenvik::netcfg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests the network settings commands, automatic address assignment, camera HTTP commands and the
// port probe against the camera simulator in the lab network. The NetcfgLab fixture reads the lab
// environment in SetUp, and start() writes the camera list, launches the simulator, builds a
// MainState over the loop frontend, initialises it and waits until discovery has counted every
// camera. TearDown stops the session, but only for tests that called start(). Helpers read the
// device table and list under device_table_lock, and results are checked against the simulator's
// logged events and the frontend's message boxes. hex spells each byte of a settings datagram as
// two lowercase hex digits, the form in which the simulator log carries a received datagram.
std::string hex(const SettingsDatagram& datagram) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : datagram) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

class NetcfgLab : public ::testing::Test {
 protected:
  // A missing lab environment fails the test here, before any socket or simulator is touched.
  void SetUp() override {
    auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    timing.first_search_timer_ms = 100;
    // NothingChangedEndsWithSetIpFail measures this give-up (at least 3900 ms), so changing the
    // poll count means changing that bound too.
    timing.settings_confirm_polls = 40;  // 4-second give-up
  }
  // state is only set by start(), so tests that never start the simulator, such as the first port
  // probe test, skip the stop sequence.
  void TearDown() override {
    if (state) frontend.call([&] { session::stop_sequence(*state); });
  }
  // The simulator must be ready before MainState exists, and the auto-assign worker body must be
  // set before initialise, or auto_assign_button would have no worker to run.
  void start(const std::string& cameras_json, int cameras) {
    const auto file = dir.path() / "cameras.json";
    std::ofstream(file) << cameras_json;
    simulator = std::make_unique<test::CameraSimulator>(lab, std::vector<std::string>{"--cameras", file.string()});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
    state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
    state->worker_bodies.auto_assign = run_auto_assign_worker;
    frontend.attach(*state);
    frontend.call([&] { session::initialise(*state); });
    ASSERT_TRUE(wait_until([&] { return state->device_count.load() == cameras; }, 5s));
  }
  // Polls every 10 ms and checks once more after the deadline, so a condition that comes true
  // during the last sleep still counts.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }
  // Gives -1 when no discovered camera has the address; callers guard with ASSERT_GE before using
  // the index.
  int index_of(const std::string& ip) {
    std::lock_guard lock(state->device_table_lock);
    for (int i = 0; i < state->device_count.load(); ++i)
      if (state->devices[static_cast<std::size_t>(i)].ip == ip) return i;
    return -1;
  }
  // Returns the record by value so callers can read it after the lock is released while discovery
  // keeps updating the table.
  discovery::DeviceRecord record(int index) {
    std::lock_guard lock(state->device_table_lock);
    return state->devices[static_cast<std::size_t>(index)];
  }
  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }
  // Address texts of the list's rows, top to bottom.
  std::vector<std::string> row_addresses() {
    std::lock_guard lock(state->device_table_lock);
    std::vector<std::string> addresses;
    for (const auto& row : state->device_list.rows()) addresses.push_back(row.cells[1]);
    return addresses;
  }
  // The mark is stored by row, so the device index is turned into its current row; after a sort
  // the same index maps to a different row.
  void mark_device(int index) {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.set_marked_row(state->device_list.row_of_device(index));
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  app::Timing timing;
  test::LoopFrontend frontend;
  std::unique_ptr<test::CameraSimulator> simulator;
  std::unique_ptr<session::MainState> state;
};

const char* kTwoCameras = R"({"cameras": [
  {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:01", "form": 1},
  {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:02", "form": 2, "dns1": "10.77.0.1", "dns2": "10.77.0.2",
   "mask": "255.255.0.0", "gateway": "10.77.0.254", "host_name": "gate-east", "firmware": "V2.6.14"}
]})";

TEST_F(NetcfgLab, BasicCameraGetsForm1AndIsListedAtItsNewAddress) {
  start(kTwoCameras, 2);
  const int basic = index_of("10.77.1.10");
  ASSERT_GE(basic, 0);
  {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.sort_by_column(0);  // the mark must still name the camera after a sort
  }
  mark_device(basic);
  SetValues values;
  values.ip = {10, 77, 1, 40};
  values.dns1 = {1, 1, 1, 1};  // not sent in form 1
  values.host_name = "ignored";
  const auto result = set_command(*state, values);
  EXPECT_TRUE(result.confirmed);
  EXPECT_EQ(record(basic).ip.str(), "10.77.1.40");
  // Built from the record after the set, overlaid with the requested values, so it must equal the
  // datagram the camera received byte for byte.
  const auto expected = encode_settings(set_fields(record(basic), values));
  EXPECT_EQ(expected[18], 1);
  // The whole datagram is looked for as one hex string in the simulator log; any difference in any
  // byte makes the search fail.
  EXPECT_NE(simulator->log_text().find("\"hex\":\"" + hex(expected) + "\""), std::string::npos);
  EXPECT_TRUE(frontend.messages().empty());
}

TEST_F(NetcfgLab, FullCameraGetsEveryFieldAndTakesThem) {
  start(kTwoCameras, 2);
  const int full = index_of("10.77.1.11");
  ASSERT_GE(full, 0);
  mark_device(full);
  SetValues values;
  values.ip = {10, 77, 1, 41};
  values.subnet_mask = {255, 255, 0, 0};
  values.gateway = {10, 77, 0, 253};
  values.dns1 = {10, 77, 0, 5};
  values.dns2 = ip_fields_from_text("10.77.0.");  // blank last field: 0
  values.http_port = 8080;
  // 34 characters are sent; the wait below expects the camera to report back only 31 of them.
  values.host_name = std::string(34, 'h');
  EXPECT_TRUE(set_command(*state, values).confirmed);
  const auto expected = encode_settings(set_fields(record(full), values));
  EXPECT_NE(simulator->log_text().find("\"hex\":\"" + hex(expected) + "\""), std::string::npos);
  // later replies show what the camera took
  ASSERT_TRUE(wait_until([&] { return record(full).http_port == 8080 && record(full).host_name == std::string(31, 'h'); }, 3s));
  const auto now = record(full);
  EXPECT_EQ(now.ip.str(), "10.77.1.41");
  EXPECT_EQ(now.dns1.str(), "10.77.0.5");
  EXPECT_EQ(now.dns2.str(), "10.77.0.0");
  EXPECT_EQ(now.gateway.str(), "10.77.0.253");
}

TEST_F(NetcfgLab, NothingChangedEndsWithSetIpFail) {
  start(kTwoCameras, 2);
  const int full = index_of("10.77.1.11");
  mark_device(full);
  const auto current = record(full);
  SetValues values;
  // Each field is copied from what the camera reports now, so the camera sees no change and never
  // confirms.
  values.ip = ip_fields_from_text(current.ip.str());
  values.subnet_mask = ip_fields_from_text(current.subnet_mask.str());
  values.gateway = ip_fields_from_text(current.gateway.str());
  values.dns1 = ip_fields_from_text(current.dns1.str());
  values.dns2 = ip_fields_from_text(current.dns2.str());
  values.http_port = current.http_port;
  values.host_name = current.host_name.str();
  const auto begin = Clock::now();
  const auto result = set_command(*state, values);
  // 40 confirmation polls give about 4 s; 3900 ms leaves 100 ms of slack for timer jitter.
  EXPECT_GE(Clock::now() - begin, 3900ms);
  EXPECT_FALSE(result.confirmed);
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].text, "Set IP fail!");
  // A failed set must also clear the pending-change counter, or later sets would see one still
  // waiting.
  EXPECT_EQ(state->settings_change_pending.load(), 0);
}

TEST_F(NetcfgLab, ThreeCamerasOnOneAddressGetThreeConsecutiveFreeAddresses) {
  start(R"({"cameras": [
    {"ip": "192.168.0.100", "mac": "02:00:00:00:00:01", "form": 2},
    {"ip": "192.168.0.101", "mac": "02:00:00:00:00:02", "form": 2},
    {"ip": "192.168.0.100", "mac": "02:00:00:00:00:03", "form": 1},
    {"ip": "192.168.0.100", "mac": "02:00:00:00:00:04", "form": 2}
  ]})",
        4);
  auto_assign_button(*state, {192, 168, 0, 100}, {192, 168, 0, 101});
  // auto_assign_request drops back to 0 when the worker has finished; 20 s covers the confirmation
  // waits of all three cameras.
  ASSERT_TRUE(wait_until([&] { return state->auto_assign_request.load() == 0; }, 20s));
  std::set<std::string> addresses;
  // A set collapses duplicates, so equality with four distinct addresses proves no two cameras
  // ended up sharing one.
  for (int i = 0; i < 4; ++i) addresses.insert(record(i).ip.str());
  EXPECT_EQ(addresses, (std::set<std::string>{"192.168.0.101", "192.168.0.102", "192.168.0.103", "192.168.0.104"}));
  // The camera whose MAC ends in 02 is the one that already held .101.
  EXPECT_EQ(record(index_of("192.168.0.101")).mac[5], 2);  // the holder kept its address
  EXPECT_TRUE(frontend.messages().empty());
  // the basic-form camera was sent form 1: its settings datagram has zeros from offset 41 on
  const auto log = simulator->log_text();
  EXPECT_NE(log.find("\"form\":1"), std::string::npos);
}

// A camera with its web server and streaming server running and nothing on port 21.
TEST_F(NetcfgLab, PortProbeOfAClosedFtpAndOpenHttpAndRtsp) {
  // No simulator runs in this test: the two sockets stand for the camera's open ports and stay
  // open until the vector goes out of scope.
  std::vector<net::Socket> listeners;
  test::run_in_namespace(lab.cams_namespace, [&] {
    for (const int port : {80, 554}) {
      net::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      net::set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, 1);
      const auto endpoint = net::make_endpoint(*net::parse_ipv4("10.77.1.30"), static_cast<std::uint16_t>(port));
      // An ASSERT inside the lambda returns only from the lambda, not from the test.
      ASSERT_EQ(::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint), 0);
      ASSERT_EQ(::listen(socket.fd(), 4), 0);
      listeners.push_back(std::move(socket));
    }
  });
  std::vector<std::string> statuses;
  // Statuses follow kProbePorts order; with 80 and 554 listening, the one closed entry is the
  // first.
  for (const auto& entry : kProbePorts) statuses.push_back(status_text(probe_port("10.77.1.30", entry.port, 5000)));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Closed!!!", "Connect OK", "Connect OK"}));

  // an address on the link where nothing answers
  const std::string silent = status_text(probe_port("10.77.250.250", 80, 4000));
  // Either text is accepted, since an address that never answers can end the probe in either way.
  EXPECT_TRUE(silent == "** Unable to scan **" || silent == "** Unknown Error **") << silent;
}

const char* kThreeCameras = R"({"cameras": [
  {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:01", "host_name": "b-cam"},
  {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:02", "host_name": "c-cam"},
  {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:03", "host_name": "a-cam"}
]})";

// Each command reaches the ticked cameras only, in the list's row order, also after a sort.
TEST_F(NetcfgLab, CameraCommandsSendTheirPathToEachTickedCameraInRowOrder) {
  start(kThreeCameras, 3);
  const std::set<std::string> ticked = {"10.77.1.10", "10.77.1.12"};
  frontend.call([&] {
    const auto rows = row_addresses();
    for (int row = 0; row < static_cast<int>(rows.size()); ++row)
      if (ticked.count(rows[static_cast<std::size_t>(row)]) != 0) discovery::set_row_checked(*state, row, true);
  });
  struct Step {
    CameraCommand command;
    const char* target;
    bool sort_first;
  };
  const Step steps[] = {{CameraCommand::DisableDhcp, "/cgi-bin/netset.cgi?EDHCP=0", false},
                        {CameraCommand::EnableDhcp, "/cgi-bin/netset.cgi?EDHCP=1", true},
                        {CameraCommand::FactoryDefault, "/cgi-bin/reset.cgi?&RESETNAME=FactoryDefault", true}};
  std::size_t seen = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.target);
    if (step.sort_first) {
      const auto before = row_addresses();
      // a column click flips the direction: click until the order has changed
      for (int click = 0; click < 2 && row_addresses() == before; ++click)
        frontend.call([&] {
          std::lock_guard lock(state->device_table_lock);
          state->device_list.sort_by_column(1);
        });
      ASSERT_NE(row_addresses(), before);
    }
    std::vector<std::string> expected;
    // The expected order is the list's row order at this moment, filtered to the ticked addresses,
    // so it changes after each sort.
    for (const auto& address : row_addresses())
      if (ticked.count(address) != 0) expected.push_back(address);
    std::vector<CameraCommandSent> sent;
    frontend.call([&] { sent = camera_command(*state, step.command, app::camera_credentials(state->settings, state->own_credentials)); });
    std::vector<std::string> sent_to;
    for (const auto& one : sent) {
      sent_to.push_back(one.address);
      EXPECT_EQ(one.result, 0) << one.address;
    }
    EXPECT_EQ(sent_to, expected);
    // the simulator logs a request a moment after it answered it
    test::wait_until([&] { return events("http_request").size() >= seen + expected.size(); }, std::chrono::seconds(5));
    const auto requests = events("http_request");
    // seen holds the requests of earlier steps, so only this step's requests are checked below,
    // and any extra request fails the count.
    ASSERT_EQ(requests.size(), seen + expected.size());
    std::vector<std::string> arrived;
    for (std::size_t i = seen; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i]["target"], step.target);
      EXPECT_EQ(requests[i]["method"], "GET");
      EXPECT_EQ(requests[i]["login"], "accepted");
      arrived.push_back(requests[i]["to"]);
    }
    EXPECT_EQ(arrived, expected);
    // Carried into the next step so its requests are counted from here.
    seen = requests.size();
  }
  // Four dhcp events are two ticked cameras times the two DHCP steps; two factory resets are one
  // per ticked camera.
  test::wait_until([&] { return events("dhcp").size() >= 4 && events("factory_default").size() >= 2; },
                   std::chrono::seconds(5));
  std::vector<std::pair<int, bool>> dhcp;
  for (const auto& event : events("dhcp")) dhcp.emplace_back(event["camera"], event["enabled"]);
  EXPECT_EQ(dhcp.size(), 4u);
  // Camera 1 is the second entry of the list, 10.77.1.11.
  for (const auto& [camera, enabled] : dhcp) EXPECT_NE(camera, 1);  // the unticked one
  const auto resets = events("factory_default");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_TRUE(frontend.messages().empty());
}

// The simulator's own listeners: the port probe sees what each camera has open.
TEST_F(NetcfgLab, PortProbeOfTheSimulatorsListeners) {
  start(R"({"cameras": [
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30", "closed_ports": [21]},
    {"ip": "10.77.1.31", "mac": "02:a1:b2:c3:d4:31"},
    {"ip": "10.77.1.32", "mac": "02:a1:b2:c3:d4:32", "closed_ports": [80, 554]}
  ]})",
        3);
  struct Case {
    const char* address;
    std::vector<std::string> statuses;
  };
  // Each status list is in kProbePorts order and matches the closed_ports given to that camera
  // above.
  const Case cases[] = {{"10.77.1.30", {"Closed!!!", "Connect OK", "Connect OK"}},
                        {"10.77.1.31", {"Connect OK", "Connect OK", "Connect OK"}},
                        {"10.77.1.32", {"Connect OK", "Closed!!!", "Closed!!!"}}};
  for (const auto& row : cases) {
    std::vector<std::string> statuses;
    for (const auto& entry : kProbePorts) statuses.push_back(status_text(probe_port(row.address, entry.port, 5000)));
    EXPECT_EQ(statuses, row.statuses) << row.address;
  }
  // the simulator logs an accepted connection once its loop gets to it
  std::vector<int> streams;
  // The event list is read again on each poll, because the simulator may log a connection after
  // the probe has already returned.
  EXPECT_TRUE(wait_until(
      [&] {
        streams.clear();
        for (const auto& event : events("stream_connection")) streams.push_back(event["camera"]);
        return streams.size() >= 2;
      },
      3s));
  // Cameras 0 and 1 keep port 554 open; camera 2 closes it, so it logs no stream connection.
  EXPECT_EQ(streams, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace brenvik::netcfg
