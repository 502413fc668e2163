/*
 * Lab tests of the discovery session: a MainState driven through a LoopFrontend, against fake
 * cameras in the lab's camera namespace that hear the multicast search and send replies. SetUp
 * builds the state with a 200 ms first-search timer and a 500 ms restart timer and attaches the
 * frontend. start runs initialise and TearDown runs stop_sequence, both through frontend.call.
 * Tests that need other timers rebuild the state and reattach it before start. Device rows are
 * read under device_table_lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/adapters.h"
#include "session/lifecycle.h"
#include "common/diagnostics.h"
#include "discovery/datagrams.h"
#include "discovery/discovery.h"
#include "net/socket.h"
#include "support/lab.h"
#include "support/lab_frontend.h"
#include "support/wait.h"
#include "support/netns.h"
#include "support/quiet.h"
#include "support/replies.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::wait_until;

using test::DiagnosticsCapture;

class DiscoveryLab : public ::testing::Test {
 protected:
  void SetUp() override {
    auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    timing.first_search_timer_ms = 200;
    timing.restart_timer_ms = 500;
    state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
    frontend.attach(*state);
  }
  void TearDown() override {
    if (state) frontend.call([&] { session::stop_sequence(*state); });
  }
  void start() {
    frontend.call([&] { session::initialise(*state); });
  }
  int device_count() { return state->device_count.load(); }
  // The searches a camera hears within the window, skipping anything else.
  std::vector<test::ReceivedDatagram> searches(test::FakeCamera& camera, std::chrono::milliseconds window) {
    std::vector<test::ReceivedDatagram> heard;
    const auto deadline = Clock::now() + window;
    while (Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (auto datagram = camera.receive(static_cast<int>(std::max<long>(left, 1)))) heard.push_back(*datagram);
    }
    return heard;
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  app::Timing timing;
  test::LoopFrontend frontend;
  std::unique_ptr<session::MainState> state;
};

TEST_F(DiscoveryLab, SearchIsTheNineteenByteWordEveryCycleWithTtlTenFromPort5556) {
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  ASSERT_TRUE(camera.ok());
  start();
  // 4200 ms with the first search at 200 ms must catch at least three searches. The 1150 to 1450
  // ms bounds on the gaps between consecutive ones pin the search period.
  const auto heard = searches(camera, 4200ms);
  ASSERT_GE(heard.size(), 3u);
  const auto& word = discovery::search_datagram();
  for (const auto& datagram : heard) {
    EXPECT_EQ(datagram.bytes, std::vector<std::uint8_t>(word.begin(), word.end()));
    EXPECT_EQ(datagram.ttl, 10);
    EXPECT_EQ(ntohs(datagram.from.sin_port), 5556);
    EXPECT_EQ(net::format_ipv4(datagram.to), "235.5.6.7");
  }
  for (std::size_t i = 1; i < heard.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(heard[i].when - heard[i - 1].when).count();
    EXPECT_GE(gap, 1150);
    EXPECT_LE(gap, 1450);
  }
}

TEST_F(DiscoveryLab, RepliesToTheGroupAndUnicastAreListed) {
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  start();
  // One reply is sent without a destination argument and one is unicast to the PC's lab address.
  // Both must be listed in arrival order, keeping their basic and full reply forms.
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5})));
  ASSERT_TRUE(camera.send_from("10.77.1.2", test::full_reply("10.77.1.2", {0, 1, 2, 3, 4, 6}), lab.pc_address));
  ASSERT_TRUE(wait_until([&] { return device_count() == 2; }, 2s));
  std::lock_guard lock(state->device_table_lock);
  EXPECT_EQ(state->devices[0].reply_form, discovery::kFormBasic);
  EXPECT_EQ(state->devices[1].reply_form, discovery::kFormFull);
}

// With a 20 s receive wait, stop_sequence must interrupt the receiver rather than wait it out:
// within 500 ms both threads are gone and both sockets are closed.
TEST_F(DiscoveryLab, StopWithNoCameraPresentEndsWellUnderASecond) {
  timing.receive_wait_ms = 20000;
  start();
  std::this_thread::sleep_for(500ms);  // sender running, receiver deep in its 20-second wait
  ASSERT_TRUE(state->sender_thread.exists());
  const auto begin = Clock::now();
  frontend.call([&] { session::stop_sequence(*state); });
  EXPECT_LT(Clock::now() - begin, 500ms);
  EXPECT_FALSE(state->receiver_thread.exists());
  EXPECT_FALSE(state->sender_thread.exists());
  EXPECT_FALSE(state->receive_socket.valid());
  EXPECT_FALSE(state->send_socket.valid());
}

TEST_F(DiscoveryLab, StopBeforeTheFirstSearchHasNoSenderToWaitFor) {
  // With the first search 60 s away no sender thread exists yet, and stop must still return within
  // 500 ms.
  timing.first_search_timer_ms = 60000;
  state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
  frontend.attach(*state);
  start();
  EXPECT_FALSE(state->sender_thread.exists());
  const auto begin = Clock::now();
  frontend.call([&] { session::stop_sequence(*state); });
  EXPECT_LT(Clock::now() - begin, 500ms);
}

TEST_F(DiscoveryLab, ReceiverLogsItsTimeoutLineAfterEachEmptyWait) {
  DiagnosticsCapture capture;
  // Each empty cycle is a 150 ms wait plus a 50 ms pause, about 200 ms, so 1000 ms allows up to
  // five timeout lines; requiring three leaves slack.
  timing.receive_wait_ms = 150;
  timing.receiver_pause_ms = 50;
  state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
  frontend.attach(*state);
  start();
  std::this_thread::sleep_for(1000ms);
  EXPECT_GE(capture.count("No Live Server Found , time out!\n"), 3);
}

TEST_F(DiscoveryLab, AnotherSearcherDeclinedMeansNoSearchesButTheListStillFills) {
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  // Queues No as the answer to the next message box before start, so the prompt raised by the
  // early reply is declined.
  frontend.answer_next(app::MessageResult::No);
  start();
  // another program's search provoked this reply before our first search
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5})));
  ASSERT_TRUE(wait_until([&] { return !frontend.messages().empty(); }, 2s));
  const auto question = frontend.messages().front();
  EXPECT_EQ(question.text, "Find another broadcaster on the network!! Continue?");
  EXPECT_EQ(question.caption, "IP");
  EXPECT_EQ(question.buttons, app::MessageButtons::YesNo);
  EXPECT_EQ(question.icon, app::MessageIcon::Error);
  // the receiver takes the answer once the box has returned, which is after it was recorded
  EXPECT_TRUE(wait_until([&] { return state->search_declined.load() == 1; }, 2s));
  // Declined means no sender thread and no searches heard for 1500 ms. Replies are still listed,
  // yet ticking a row leaves tick_map empty.
  EXPECT_FALSE(state->sender_thread.exists());
  EXPECT_TRUE(searches(camera, 1500ms).empty());
  ASSERT_TRUE(camera.send_from("10.77.1.2", test::basic_reply("10.77.1.2", {0, 1, 2, 3, 4, 6})));
  EXPECT_TRUE(wait_until([&] { return device_count() == 2; }, 2s));
  frontend.call([&] { discovery::set_row_checked(*state, 0, true); });
  EXPECT_TRUE(state->tick_map.empty());
}

TEST_F(DiscoveryLab, AnotherSearcherAcceptedStartsTheSearch) {
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  // The reply must land before the 500 ms first search. With no answer queued, the prompt is shown
  // once and the sender still starts.
  timing.first_search_timer_ms = 500;
  state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
  frontend.attach(*state);
  start();
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5})));
  ASSERT_TRUE(wait_until([&] { return state->sender_thread.exists(); }, 2s));
  EXPECT_EQ(frontend.messages().size(), 1u);
  EXPECT_FALSE(searches(camera, 1500ms).empty());
}

TEST_F(DiscoveryLab, AdapterChangeToTheLabAddressAndBackToDefault) {
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  start();
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5})));
  ASSERT_TRUE(wait_until([&] { return device_count() == 1; }, 2s));

  // The adapter choices begin with Default, include the lab address and leave out loopback.
  const auto choices = app::adapter_choices();
  ASSERT_EQ(choices.front(), "Default");
  ASSERT_NE(std::find(choices.begin(), choices.end(), lab.pc_address), choices.end());
  EXPECT_EQ(std::find(choices.begin(), choices.end(), "127.0.0.1"), choices.end());

  // Switching to the lab address empties the list, stops the receiver and disables the adapter
  // choice at once. After the restart timer, searches come from that address and the choice is
  // enabled again.
  frontend.call([&] { session::adapter_change(*state, lab.pc_address); });
  EXPECT_EQ(device_count(), 0);  // the list empties at once
  EXPECT_FALSE(state->receiver_thread.exists());
  auto controls = frontend.control_changes();
  EXPECT_NE(std::find(controls.begin(), controls.end(), std::make_pair(app::ControlGroup::AdapterChoice, false)),
            controls.end());
  // after the restart timer the search runs again from the chosen address
  auto heard = searches(camera, 3000ms);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(net::format_ipv4(heard.back().from.sin_addr), lab.pc_address);
  controls = frontend.control_changes();
  EXPECT_EQ(controls.back(), std::make_pair(app::ControlGroup::AdapterChoice, true));
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5})));
  ASSERT_TRUE(wait_until([&] { return device_count() == 1; }, 2s));

  // Disables are counted before the switch back so that the switch to Default can be compared
  // against this count.
  const auto disabled_before = std::count(controls.begin(), controls.end(),
                                          std::make_pair(app::ControlGroup::AdapterChoice, false));
  frontend.call([&] { session::adapter_change(*state, "Default"); });
  controls = frontend.control_changes();
  EXPECT_EQ(std::count(controls.begin(), controls.end(), std::make_pair(app::ControlGroup::AdapterChoice, false)),
            disabled_before);  // "Default" leaves the choice enabled
  heard = searches(camera, 3000ms);
  ASSERT_FALSE(heard.empty());
  // After Default, a reply unicast to the lab address is listed again.
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5}), lab.pc_address));
  EXPECT_TRUE(wait_until([&] { return device_count() == 1; }, 2s));
}

// The adapter changes before the 300 ms first search is due. At 700 ms there is still no sender,
// and one appears only after the 1500 ms restart.
TEST_F(DiscoveryLab, AdapterChangeBeforeTheFirstSearchStartsNoSenderWhileRestarting) {
  timing.first_search_timer_ms = 300;
  timing.restart_timer_ms = 1500;
  state = std::make_unique<session::MainState>(frontend, timing, app::PathOverrides{dir.path() / "data"});
  frontend.attach(*state);
  start();
  frontend.call([&] { session::adapter_change(*state, lab.pc_address); });
  std::this_thread::sleep_for(700ms);  // the first search would have been due by now
  EXPECT_FALSE(state->sender_thread.exists());
  EXPECT_TRUE(wait_until([&] { return state->sender_thread.exists(); }, 3000ms));  // after the restart
}

// A reply sent to this PC's loopback address, as a program on another interface would see it.
void send_to_loopback(const std::vector<std::uint8_t>& datagram) {
  net::Socket socket(::socket(AF_INET, SOCK_DGRAM, 0));
  net::send_datagram(socket, datagram.data(), datagram.size(), net::make_endpoint(*net::parse_ipv4("127.0.0.1"), 5555));
}

TEST_F(DiscoveryLab, ReceiverOnAnAdapterHearsOnlyThatInterface) {
  start();
  // Default hears loopback. Once the receiver is bound to the lab address, the loopback reply sent
  // first must be ignored and only the camera's reply listed, and this must still hold 200 ms
  // later.
  send_to_loopback(test::basic_reply("127.0.0.1", {0, 1, 2, 3, 4, 1}));
  ASSERT_TRUE(wait_until([&] { return device_count() == 1; }, 2s)) << "Default hears every interface";

  frontend.call([&] { session::adapter_change(*state, lab.pc_address); });
  ASSERT_TRUE(wait_until([&] { return state->receiver_thread.exists(); }, 3s));
  send_to_loopback(test::basic_reply("127.0.0.1", {0, 1, 2, 3, 4, 2}));
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  ASSERT_TRUE(camera.send_from("10.77.1.1", test::basic_reply("10.77.1.1", {0, 1, 2, 3, 4, 5})));
  ASSERT_TRUE(wait_until([&] { return device_count() == 1; }, 2s));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(state->device_table_lock);
  EXPECT_EQ(device_count(), 1);
  EXPECT_EQ(state->devices[0].ip, "10.77.1.1");
}

TEST_F(DiscoveryLab, SettingsChangeBufferReplacesTheSearchWhilePending) {
  test::FakeCamera camera(lab.cams_namespace, lab.cams_interface);
  start();
  ASSERT_FALSE(searches(camera, 1500ms).empty());
  // The buffer is zeroed, the 17 name bytes are written and the pending flag is set. While the
  // flag is set the last datagram heard is 144 bytes long, and once it is cleared it returns to
  // the 19-byte search.
  state->settings_change_buffer.fill(0);
  std::memcpy(state->settings_change_buffer.data(), "QK_ChangeDeviceIp", 17);
  state->settings_change_pending = 1;
  // Sleeps about one search period so that the last datagram heard in the next window was sent
  // after the flag changed.
  std::this_thread::sleep_for(1300ms);
  const auto heard = searches(camera, 1300ms);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().bytes.size(), 144u);
  state->settings_change_pending = 0;
  std::this_thread::sleep_for(1300ms);
  const auto after = searches(camera, 1300ms);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().bytes.size(), 19u);
}

}  // namespace
}  // namespace brenvik
