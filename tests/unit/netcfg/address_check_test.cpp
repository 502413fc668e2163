// Never hand out an address in use: Set and auto-assign against listed cameras and a stand-in probe.
#include <gtest/gtest.h>

#include <mutex>

#include "discovery/discovery.h"
#include "netcfg/address_check.h"
#include "netcfg/auto_assign.h"
#include "netcfg/set_command.h"
#include "responder.h"
#include "support/recording_frontend.h"
#include "support/replies.h"

namespace brenvik::netcfg {
namespace {

using namespace std::chrono_literals;

// Test MACs that differ only in the last byte; address_in_use_message shows mac_of(2) as
// 020000-000002.
discovery::MacAddress mac_of(int n) { return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(n)}; }
// The MAC the fake segment answers with, which Set's refusal names as 001b2c-3d4e5f when a host
// holds the address.
const discovery::MacAddress kHost = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};

// Stands in for the segment: the addresses a host answers for; every question is kept.
struct FakeSegment {
  std::set<std::string> hosts;
  std::mutex lock;
  // Every asked address in call order, repeats kept, since auto-assign may ask the same candidate
  // again for a later camera.
  std::vector<std::string> asked;
  // The adapter and wait of the latest call; wait_ms stays -1 until something is asked.
  std::string adapter;
  int wait_ms = -1;

  // The probe keeps this pointer, so the segment must outlive the state it is given to; it locks
  // because the auto-assign worker calls it from its own thread.
  netcfg::AddressProbe probe() {
    return [this](const std::string& address, const std::string& from, int wait) -> std::optional<discovery::MacAddress> {
      std::lock_guard guard(lock);
      asked.push_back(address);
      adapter = from;
      wait_ms = wait;
      if (hosts.count(address) != 0) return kHost;
      return std::nullopt;
    };
  }
  // Returns a copy taken under the lock, so a test can read while a worker may still ask.
  std::vector<std::string> questions() {
    std::lock_guard guard(lock);
    return asked;
  }
};

class AddressInUse : public ::testing::Test {
 protected:
  // Short polls keep the confirm and idle loops fast; the 250 ms probe wait is checked later as
  // the value the probe received.
  AddressInUse() {
    timing.settings_confirm_poll_ms = 5;
    timing.settings_confirm_polls = 40;
    timing.auto_assign_idle_poll_ms = 5;
    timing.address_probe_wait_ms = 250;
    fresh_state();
  }
  // A new MainState per case keeps devices, settings and the change buffer from carrying over; the
  // probe is attached again and the question log emptied.
  void fresh_state() {
    state = std::make_unique<session::MainState>(frontend, timing);
    state->address_probe = segment.probe();
    state->selected_adapter = "10.77.0.1";
    segment.asked.clear();
  }
  // apply_reply changes the device table, so it runs under device_table_lock, like every read of
  // the table here.
  void add(const std::string& ip, int n) {
    std::lock_guard lock(state->device_table_lock);
    discovery::apply_reply(*state, test::basic_reply(ip, mac_of(n)));
  }
  void mark(int row) {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.set_marked_row(row);
  }
  std::string ip_of(int index) {
    std::lock_guard lock(state->device_table_lock);
    return state->devices[static_cast<std::size_t>(index)].ip.str();
  }

  app::Timing timing;
  test::RecordingFrontend frontend;
  FakeSegment segment;
  std::unique_ptr<session::MainState> state;
};

// listed_holder returns the MAC of the first record other than the given camera's whose address
// equals the text exactly; the camera's own record never counts.
TEST(ListedHolder, AnotherMacOnTheAddressHoldsItTheCameraItselfDoesNot) {
  std::vector<discovery::DeviceRecord> records(3);
  records[0].mac = mac_of(1);
  records[0].ip = "10.77.1.10";
  records[1].mac = mac_of(2);
  records[1].ip = "10.77.1.20";
  records[2].mac = mac_of(3);
  records[2].ip = "10.77.1.20";
  struct Case {
    int own;
    const char* address;
    std::optional<discovery::MacAddress> holder;
  };
  const Case cases[] = {
      {1, "10.77.1.20", mac_of(2)},      // the first other camera on it
      {2, "10.77.1.20", mac_of(3)},      // its twin on the same address
      {1, "10.77.1.10", std::nullopt},   // its own address
      {1, "10.77.1.2", std::nullopt},    // not by prefix
      {1, "10.77.1.200", std::nullopt},  // nor the other way round
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(listed_holder(records, mac_of(c.own), c.address), c.holder);
  }
  // The MAC shows as two groups of three lowercase hex bytes joined by a dash.
  const auto box = address_in_use_message(mac_of(2));
  EXPECT_EQ(box.text, "IP address already used by 020000-000002");
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, app::MessageIcon::Error);
  EXPECT_EQ(box.buttons, app::MessageButtons::Ok);
}

TEST_F(AddressInUse, SetRefusesAnAddressInUseAndSendsNothing) {
  struct Case {
    const char* name;
    const char* new_ip;
    bool probe_free;
    const char* refused_by;  // nullptr: sent
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"another listed camera holds it", "10.77.1.2", true, "020000-000002", {}},
      {"a host answers for it", "10.77.2.7", true, "001b2c-3d4e5f", {"10.77.2.7"}},
      {"a host answers but the probe is off", "10.77.2.7", false, nullptr, {}},
      {"nobody answers", "10.77.2.8", true, nullptr, {"10.77.2.8"}},
      // the camera's own address again (a host name change): not a move, nobody asked
      {"its own address", "10.77.1.1", true, nullptr, {}},
  };
  segment.hosts = {"10.77.2.7", "10.77.1.1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_state();
    state->settings.probe_free = c.probe_free;
    add("10.77.1.1", 1);
    add("10.77.1.2", 2);
    mark(0);
    test::SettingsResponder responder(*state);
    // Counts taken before Set, so a refusal must add exactly one message and open no wait dialog.
    const auto messages = frontend.messages().size();
    const auto dialogs = frontend.wait_dialogs();
    SetValues values;
    values.ip = ip_fields_from_text(c.new_ip);
    const auto result = set_command(*state, values);
    EXPECT_EQ(segment.questions(), c.asked);
    if (c.refused_by != nullptr) {
      EXPECT_TRUE(result.refused);
      EXPECT_FALSE(result.started);
      ASSERT_EQ(frontend.messages().size(), messages + 1);
      EXPECT_EQ(frontend.messages().back().text, std::string("IP address already used by ") + c.refused_by);
      EXPECT_EQ(frontend.wait_dialogs(), dialogs);
      EXPECT_TRUE(responder.seen().empty());
      // The 144-byte change buffer stays value-initialized, so no settings packet was built.
      EXPECT_EQ(state->settings_change_buffer, (std::array<std::uint8_t, 144>{}));
      EXPECT_EQ(ip_of(0), "10.77.1.1");
    } else {
      EXPECT_FALSE(result.refused);
      EXPECT_TRUE(result.started);
      ASSERT_FALSE(responder.seen().empty());
      // The sent packet holds the new address as NUL-terminated text at offsets::kIp.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(responder.seen().front().data() + offsets::kIp)), c.new_ip);
    }
  }
  // After the loop these hold the last call, which comes from the nobody-answers case.
  EXPECT_EQ(segment.adapter, "10.77.0.1");  // asked from the chosen adapter
  EXPECT_EQ(segment.wait_ms, 250);
}

// pending_probe gives an address and a target only for a marked camera, with the probe switched on
// and a new address that no listed camera holds; it asks nothing itself.
TEST_F(AddressInUse, PendingProbeIsWhatSetWouldAsk) {
  add("10.77.1.1", 1);
  add("10.77.1.2", 2);
  SetValues values;
  values.ip = {10, 77, 2, 9};
  EXPECT_FALSE(pending_probe(*state, values));  // nothing marked
  mark(0);
  const auto probe = pending_probe(*state, values);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->address, "10.77.2.9");
  EXPECT_EQ(probe->target, mac_of(1));
  values.ip = {10, 77, 1, 2};
  EXPECT_FALSE(pending_probe(*state, values));  // a listed camera's: Set refuses it without asking
  values.ip = {10, 77, 1, 1};
  EXPECT_FALSE(pending_probe(*state, values));  // its own
  values.ip = {10, 77, 2, 9};
  state->settings.probe_free = false;
  EXPECT_FALSE(pending_probe(*state, values));
  EXPECT_TRUE(segment.questions().empty());

  // after the probe, Set goes only to the camera it was asked for
  state->settings.probe_free = true;
  test::SettingsResponder responder(*state);
  mark(1);
  // The probe is off and the target is camera 1 while camera 2 is marked, so Set does not start:
  // it goes only to the camera the probe was asked for, and asks nobody again.
  SetChecks checks;
  checks.probe = false;
  checks.target = mac_of(1);
  EXPECT_FALSE(set_command(*state, values, checks).started);
  EXPECT_TRUE(responder.seen().empty());
  EXPECT_TRUE(segment.questions().empty());
}

class AutoAssignProbe : public AddressInUse {
 protected:
  // Runs one auto-assign pass on a worker thread, waits up to 10 s for the request to be cleared,
  // then stops the worker through receiver_stop.
  void run_pass(const IpFields& device, const IpFields& start) {
    app::Worker worker;
    worker.start("auto-assign", [this] { run_auto_assign_worker(*state); });
    auto_assign_button(*state, device, start);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (state->auto_assign_request.load() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(state->auto_assign_request.load(), 0);
    state->receiver_stop.set();
    EXPECT_TRUE(worker.stop_wait(1s));
  }
};

// Cameras 1 and 3 sit on .100: camera 1 skips listed .101, finds .102 answered and takes .103;
// camera 3 skips .101, asks .102 again, skips the now listed .103 and takes .104; with the probe
// off they take .102 and .103 unasked.
TEST_F(AutoAssignProbe, ACandidateAHostAnswersForIsSkipped) {
  struct Case {
    bool probe_free;
    std::vector<std::string> addresses;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      // .101 a listed camera's (never asked), .102 a host's, then .103 and .104
      {true, {"192.168.0.103", "192.168.0.101", "192.168.0.104"}, {"192.168.0.102", "192.168.0.103", "192.168.0.102", "192.168.0.104"}},
      {false, {"192.168.0.102", "192.168.0.101", "192.168.0.103"}, {}},
  };
  segment.hosts = {"192.168.0.102"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe_free);
    fresh_state();
    state->settings.probe_free = c.probe_free;
    add("192.168.0.100", 1);
    add("192.168.0.101", 2);
    add("192.168.0.100", 3);
    test::SettingsResponder responder(*state);
    run_pass({192, 168, 0, 100}, {192, 168, 0, 101});
    EXPECT_EQ((std::vector<std::string>{ip_of(0), ip_of(1), ip_of(2)}), c.addresses);
    EXPECT_EQ(segment.questions(), c.asked);
    // Zero unserved means each camera on the device address got a new one.
    EXPECT_EQ(state->auto_assign_unserved.load(), 0);
  }
  EXPECT_EQ(segment.adapter, "10.77.0.1");
}

// Both candidates from .253 answer, so the camera keeps .100, one message is shown and the pass
// counts one camera unserved.
TEST_F(AutoAssignProbe, EveryCandidateAnsweredGivesNoAvailableIp) {
  segment.hosts = {"192.168.0.253", "192.168.0.254"};
  add("192.168.0.100", 1);
  run_pass({192, 168, 0, 100}, {192, 168, 0, 253});
  EXPECT_EQ(ip_of(0), "192.168.0.100");
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].text, "No available IP !");
  EXPECT_EQ(state->auto_assign_unserved.load(), 1);
}

}  // namespace
}  // namespace brenvik::netcfg
