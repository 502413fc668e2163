/*
 * Drives the Set command and the auto-assign pass against a MainState built with short
 * confirmation timings, while a SettingsResponder thread plays the cameras and the receiver. Each
 * test fills the device table through apply_reply under device_table_lock, marks a display row,
 * and then calls set_command or starts run_auto_assign_worker and presses auto_assign_button. It
 * then checks the device records, the list cells, the datagrams the responder saw, and the
 * messages and control changes the RecordingFrontend recorded. settings_change_pending and
 * settings_change_buffer are shared by every writer and by the responder. Several tests check that
 * only one writer takes them and that an abandoned change leaves the flag down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/socket.h>

#include "discovery/discovery.h"
#include "netcfg/auto_assign.h"
#include "netcfg/port_probe.h"
#include "netcfg/set_command.h"
#include "responder.h"
#include "session/lifecycle.h"
#include "support/recording_frontend.h"
#include "support/replies.h"

namespace brenvik::netcfg {
namespace {

using namespace std::chrono_literals;

// Only the last byte varies, so mac_of(1) to mac_of(5) are distinct cameras that a test can name
// by number. The same number also shows in the list's first column.
discovery::MacAddress mac_of(int n) { return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(n)}; }

// The values a full-form test reply shows (test::FullValues), with this address.
SetValues values_of_test_replies(const IpFields& ip) {
  SetValues values;
  values.ip = ip;
  values.subnet_mask = {255, 255, 255, 0};
  values.gateway = {192, 168, 0, 1};
  values.dns1 = {8, 8, 8, 8};
  values.dns2 = {8, 8, 4, 4};
  values.http_port = 80;
  values.host_name = "cam";
  return values;
}

class NetworkSettings : public ::testing::Test {
 protected:
  NetworkSettings() {
    timing.settings_confirm_poll_ms = 5;
    timing.settings_confirm_polls = 40;  // 200 ms give-up
    timing.auto_assign_idle_poll_ms = 5;
    // The state copies its timing when it is built. So tests that change timing later either
    // rebuild state or write state->timing directly.
    state = std::make_unique<session::MainState>(frontend, timing);
  }
  // Feeds a reply through the same apply_reply path the responder uses, holding device_table_lock
  // as it does. full picks the full reply form, and with it a datagram whose byte 18 is 2 rather
  // than 1.
  void add(const std::string& ip, int n, bool full = false) {
    std::lock_guard lock(state->device_table_lock);
    discovery::apply_reply(*state, full ? test::full_reply(ip, mac_of(n)) : test::basic_reply(ip, mac_of(n)));
  }
  // Marks a display row, which after a sort need not match the index in state->devices.
  void mark(int row) {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.set_marked_row(row);
  }
  // Reads by index in state->devices, not by display row.
  std::string ip_of(int index) {
    std::lock_guard lock(state->device_table_lock);
    return state->devices[static_cast<std::size_t>(index)].ip.str();
  }
  // Counts exact matches among every message recorded so far. Tests that loop therefore subtract a
  // count taken before each case.
  int messages_with(const std::string& text) {
    int count = 0;
    for (const auto& message : frontend.messages()) count += message.text == text;
    return count;
  }

  app::Timing timing;
  test::RecordingFrontend frontend;
  std::unique_ptr<session::MainState> state;
};

// Two cameras are listed and row 1 is marked. Only that record and its list cell take the new
// address, and a confirmed Set leaves the pending flag down.
TEST_F(NetworkSettings, SetIsConfirmedByTheReceiverAndTheNewAddressListed) {
  add("10.77.1.1", 1);
  add("10.77.1.2", 2);
  mark(1);
  test::SettingsResponder responder(*state);
  SetValues values;
  values.ip = {10, 77, 1, 50};
  const auto result = set_command(*state, values);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.confirmed);
  EXPECT_EQ(ip_of(1), "10.77.1.50");
  EXPECT_EQ(ip_of(0), "10.77.1.1");
  EXPECT_EQ(state->settings_change_pending.load(), 0);
  EXPECT_EQ(messages_with("Set IP fail!"), 0);
  std::lock_guard lock(state->device_table_lock);
  // cells[1] is the address column of the list row.
  EXPECT_EQ(state->device_list.row(1).cells[1], "10.77.1.50");
}

TEST_F(NetworkSettings, NothingChangedEndsWithSetIpFailAndTheFlagDown) {
  add("10.77.1.1", 1);
  mark(0);
  test::SettingsResponder responder(*state);
  SetValues values;
  values.ip = {10, 77, 1, 1};  // the camera answers, but nothing the receiver compares differs
  const auto started = std::chrono::steady_clock::now();
  const auto result = set_command(*state, values);
  // 5 ms × 40 polls is a 200 ms give-up. 190 ms leaves room for timer granularity while still
  // proving that Set waited it out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(state->settings_change_pending.load(), 0);
  // ASSERT rather than EXPECT, so that back() below is read only once the failure message exists.
  ASSERT_EQ(messages_with("Set IP fail!"), 1);
  const auto message = frontend.messages().back();
  EXPECT_EQ(message.caption, "Error");
  EXPECT_EQ(message.icon, app::MessageIcon::Error);
  EXPECT_EQ(message.owner, app::MessageOwner::None);
}

// Default SetValues with no marked row: nothing is raised and nothing is shown.
TEST_F(NetworkSettings, NoMarkedRowSendsNothing) {
  add("10.77.1.1", 1);
  const auto result = set_command(*state, {});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(state->settings_change_pending.load(), 0);
  EXPECT_TRUE(frontend.messages().empty());
}

TEST_F(NetworkSettings, AfterASortTheMarkedCameraIsTheTarget) {
  add("10.77.1.1", 1, true);
  add("10.77.1.2", 2);
  add("10.77.1.3", 3, true);
  {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.sort_by_column(0);  // highest numbers first: rows 3, 2, 1
    ASSERT_EQ(state->device_list.row(0).cells[0], "3");
    state->device_list.set_marked_row(2);  // the row showing camera 1
    state->device_list.sort_by_column(0);  // back to 1, 2, 3: the mark follows its camera
  }
  test::SettingsResponder responder(*state);
  SetValues values;
  values.ip = {10, 77, 1, 60};
  // Longer than the 31 characters the datagram holds. The host_name check below expects the first
  // 31.
  values.host_name = std::string(35, 'n');
  values.http_port = 81;
  EXPECT_TRUE(set_command(*state, values).confirmed);
  const auto seen = responder.seen();
  ASSERT_FALSE(seen.empty());
  // The target MAC sits at bytes 19 to 24. Byte 18 is 2 because camera 1 was added in the full
  // form.
  EXPECT_EQ(0, std::memcmp(seen.front().data() + 19, mac_of(1).data(), 6));
  EXPECT_EQ(seen.front()[18], 2);
  EXPECT_EQ(state->host_name.str(), std::string(31, 'n'));
  EXPECT_EQ(ip_of(0), "10.77.1.60");
}

// A name longer than the datagram's 31 characters is never cut without a yes.
TEST_F(NetworkSettings, AHostNameThatDoesNotFitIsSentCutOnlyAfterAYes) {
  struct Case {
    const char* name;
    std::size_t length;
    std::optional<app::MessageResult> answer;  // none: no question expected
    bool sent;
  };
  const Case cases[] = {
      {"31 characters fit: no question", 31, std::nullopt, true},
      {"40 characters, no", 40, app::MessageResult::No, false},
      {"40 characters, yes", 40, app::MessageResult::Yes, true},
  };
  add("10.77.1.1", 1, true);
  int last = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Remembered so that only this case's messages are searched for the question.
    const auto earlier = frontend.messages().size();
    // Primes the frontend's reply to the next yes/no question.
    if (c.answer) frontend.answer_next(*c.answer);
    // Marks again and starts a fresh responder each case, so seen() holds only this case's
    // datagrams.
    mark(0);
    test::SettingsResponder responder(*state);
    SetValues values;
    values.ip = {10, 77, 1, ++last};
    values.host_name = std::string(c.length, 'w');
    const auto result = set_command(*state, values);
    EXPECT_EQ(result.started, c.sent);
    // In these cases a No answer declines the Set and every other case starts it.
    EXPECT_EQ(result.declined, !c.sent);
    const auto all = frontend.messages();
    const std::vector<app::MessageBoxRequest> messages(all.begin() + static_cast<long>(earlier), all.end());
    const auto question = std::find_if(messages.begin(), messages.end(),
                                       [](const auto& m) { return m.buttons == app::MessageButtons::YesNo; });
    ASSERT_EQ(question != messages.end(), c.answer.has_value());
    if (question != messages.end()) {
      EXPECT_EQ(question->text, host_name_cut_question(values.host_name).text);
      // The question quotes the name as it would be sent, cut to 31 characters.
      EXPECT_NE(question->text.find("\"" + std::string(31, 'w') + "\""), std::string::npos) << question->text;
    }
    const auto seen = responder.seen();
    EXPECT_EQ(!seen.empty(), c.sent);
    if (!seen.empty())
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen.front().data() + 105)), std::string(std::min<std::size_t>(c.length, 31), 'w'));
  }
}

// After a search, the camera added later at row 0 is not a target, so the old mark does not carry
// over.
TEST_F(NetworkSettings, SearchDropsTheMark) {
  add("10.77.1.1", 1);
  mark(0);
  discovery::search_command(*state);
  add("10.77.1.9", 9);
  EXPECT_FALSE(set_command(*state, {}).started);
}

// The buffer is taken either by a pending change or by a running pass (auto_assign_request 1). Set
// must return at once, show no wait dialog and leave the buffer as it was.
TEST_F(NetworkSettings, SetNeitherWaitsNorWritesWhileTheBufferIsTaken) {
  struct Case {
    const char* name;
    bool change_pending;
    bool pass_running;
  };
  for (const Case c : {Case{"another change pending", true, false}, Case{"a pass running", false, true}}) {
    SCOPED_TRACE(c.name);
    state = std::make_unique<session::MainState>(frontend, timing);
    add("10.77.1.1", 1);
    mark(0);
    SettingsDatagram other{};
    // A marker byte, so that any overwrite of the buffer would show at byte 0.
    other[0] = 'X';
    if (c.change_pending) ASSERT_TRUE(raise_settings_change(*state, other));
    state->auto_assign_request.store(c.pass_running ? 1 : 0);
    // Taken before the Set, so that any wait dialog it opened would change the count.
    const auto dialogs = frontend.wait_dialogs();
    // the other change ends on its own a little later: Set must not have been waiting for it
    std::thread other_ends([this] {
      std::this_thread::sleep_for(300ms);
      state->settings_change_pending.store(0);
    });
    SetValues values;
    values.ip = {10, 77, 1, 50};
    const auto result = set_command(*state, values);
    other_ends.join();
    EXPECT_FALSE(result.started);
    EXPECT_EQ(frontend.wait_dialogs(), dialogs);
    // 'X' stays when the other change holds the buffer. When only a pass is running, nothing was
    // written and byte 0 stays 0.
    EXPECT_EQ(state->settings_change_buffer[0], c.change_pending ? 'X' : 0);
  }
}

// Five rounds of two threads racing raise_settings_change. Exactly one may raise the flag and
// write the buffer.
TEST_F(NetworkSettings, TwoWritersNeverBothTakeTheBuffer) {
  for (int round = 0; round < 5; ++round) {
    // Each round's winner leaves the flag raised, so it is lowered before the next race.
    state->settings_change_pending.store(0);
    // Once set, it lets the writer that found the flag already raised stop waiting, so both
    // threads can be joined.
    net::StopFlag give_up;
    std::atomic<int> raised{0};
    std::atomic<std::uint8_t> winner{0};
    const auto writer = [&](std::uint8_t mark) {
      SettingsDatagram datagram{};
      datagram[0] = mark;
      if (raise_settings_change(*state, datagram, &give_up)) {
        raised.fetch_add(1);
        winner.store(mark);
      }
    };
    // Holding device_table_lock keeps both writers from writing the buffer until it is released
    // below.
    std::unique_lock hold(state->device_table_lock);
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    // both writers come as far as they can while the buffer's lock is held, then race
    std::this_thread::sleep_for(50ms);
    hold.unlock();
    while (state->settings_change_pending.load() == 0) std::this_thread::yield();
    give_up.set();
    a.join();
    b.join();
    ASSERT_EQ(raised.load(), 1) << "round " << round;
    // The buffer holds the winner's marker, so the losing writer never wrote over it.
    ASSERT_EQ(state->settings_change_buffer[0], winner.load()) << "round " << round;
  }
}

TEST_F(NetworkSettings, OnlyTheReceiversConfirmationCountsNotAChangedRecord) {
  add("10.77.1.1", 1, true);  // the full form's defaults of the test replies
  mark(0);
  test::SettingsResponder responder(*state);
  test::FullValues taken;
  taken.mask = "255.255.0.0";  // the camera takes the mask, which the receiver does not compare
  responder.answer_full(taken);
  SetValues values = values_of_test_replies({10, 77, 1, 1});
  values.subnet_mask = {255, 255, 0, 0};
  const auto result = set_command(*state, values);
  EXPECT_TRUE(result.started);
  // The reply alone does not confirm the Set. It still ends with one failure message, even though
  // the record takes the new mask.
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(messages_with("Set IP fail!"), 1);
  std::lock_guard lock(state->device_table_lock);
  EXPECT_EQ(state->devices[0].subnet_mask.str(), "255.255.0.0");  // the record did change
}

// With a handshake installed the camera's reply only names where to connect; the connection decides.
TEST_F(NetworkSettings, AReplyConfirmsASetOnlyAfterTheHandshakeAtItsAddress) {
  struct Case {
    const char* label;
    bool connects;
    bool full;
  };
  for (const Case c : {Case{"connects", true, false}, Case{"connects, full form", true, true},
                       Case{"no connection: a forged reply", false, false}}) {
    SCOPED_TRACE(c.label);
    const int failures_before = messages_with("Set IP fail!");
    // A fresh state per case, while the frontend keeps its messages across cases, hence
    // failures_before.
    state = std::make_unique<session::MainState>(frontend, timing);
    add("10.77.1.1", 1, c.full);
    mark(0);
    std::mutex lock;
    std::vector<std::string> asked;
    // Replaces the real connection: it records each address:port asked for and answers with
    // c.connects.
    state->set_handshake = [&](const std::string& address, int port, int, const net::StopFlag&) {
      std::lock_guard guard(lock);
      asked.push_back(address + ":" + std::to_string(port));
      return c.connects;
    };
    test::SettingsResponder responder(*state);
    if (c.full) responder.answer_full({});
    const auto result = set_command(*state, values_of_test_replies({10, 77, 1, 50}));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.confirmed, c.connects);
    EXPECT_EQ(messages_with("Set IP fail!") - failures_before, c.connects ? 0 : 1);
    // the record takes the reply's values only once the camera was reached there
    EXPECT_EQ(ip_of(0), c.connects ? "10.77.1.50" : "10.77.1.1");
    std::lock_guard guard(lock);
    ASSERT_FALSE(asked.empty());
    // The handshake is aimed at the new address and at the http_port of the values sent.
    EXPECT_EQ(asked.front(), "10.77.1.50:80");
    EXPECT_EQ(state->settings_change_pending.load(), 0);
  }
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back.
TEST(SetHandshake, ConnectsOnlyWhereAServerListens) {
  net::Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local = net::make_endpoint(*net::parse_ipv4("127.0.0.1"), 0);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(listener.fd(), 4), 0);
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  const int open_port = ntohs(local.sin_port);
  const net::StopFlag stop;
  EXPECT_TRUE(connect_handshake("127.0.0.1", open_port, 2000, stop));
  listener = net::Socket();  // closed: the port refuses
  EXPECT_FALSE(connect_handshake("127.0.0.1", open_port, 2000, stop));
  // Text that does not parse as an address fails without any connection.
  EXPECT_FALSE(connect_handshake("not an address", 80, 2000, stop));
}

class AutoAssign : public NetworkSettings {
 protected:
  // Starts the worker and presses the button. It then waits up to 10 s for auto_assign_request to
  // drop to 0, which marks the pass's end. receiver_stop then ends the worker.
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

// Cameras 1, 3 and 5 share the device address. The start, .101, is held by camera 4, so they get
// .102, .103 and .104 in table order. Camera 2, on another address, is left alone.
TEST_F(AutoAssign, ThreeCamerasOnTheDeviceAddressGetThreeConsecutiveFreeAddresses) {
  add("192.168.0.100", 1, true);
  add("192.168.0.5", 2);
  add("192.168.0.100", 3);
  add("192.168.0.101", 4);  // already held: skipped
  add("192.168.0.100", 5);
  test::SettingsResponder responder(*state);
  run_pass({192, 168, 0, 100}, {192, 168, 0, 101});
  EXPECT_EQ(ip_of(0), "192.168.0.102");
  EXPECT_EQ(ip_of(1), "192.168.0.5");
  EXPECT_EQ(ip_of(2), "192.168.0.103");
  EXPECT_EQ(ip_of(4), "192.168.0.104");
  EXPECT_EQ(state->auto_assign_unserved.load(), 0);
  EXPECT_TRUE(frontend.messages().empty());
  const auto seen = responder.seen();
  // Three datagrams, one for each served camera. The responder records a datagram only when it
  // differs from the last one it saw.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0][18], 2);  // the full-form camera keeps its other settings
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen[0].data() + 105)), "cam");
  EXPECT_EQ(seen[1][18], 1);  // basic form: only the address
  for (std::size_t i = 41; i < 144; ++i) EXPECT_EQ(seen[1][i], 0);
  const auto controls = frontend.control_changes();
  // The auto-assign controls are disabled when the pass starts and enabled when it ends.
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0], std::make_pair(app::ControlGroup::AutoAssign, false));
  EXPECT_EQ(controls[1], std::make_pair(app::ControlGroup::AutoAssign, true));
}

TEST_F(AutoAssign, StartEndingIn254OrIn255) {
  struct Case {
    int start_last;
    int free_messages;
    const char* first;
  };
  // Starting at .254, the first camera takes .254 and the second gets one "No available IP !"
  // message. Starting at .255 there is no candidate at all, so both cameras stay unserved and two
  // messages appear.
  for (const Case c : {Case{254, 1, "192.168.0.254"}, Case{255, 2, "192.168.0.100"}}) {
    SCOPED_TRACE(c.start_last);
    state = std::make_unique<session::MainState>(frontend, timing);
    const auto before = messages_with("No available IP !");
    add("192.168.0.100", 1);
    add("192.168.0.100", 2);
    test::SettingsResponder responder(*state);
    run_pass({192, 168, 0, 100}, {192, 168, 0, c.start_last});
    EXPECT_EQ(messages_with("No available IP !") - before, c.free_messages);
    EXPECT_EQ(state->auto_assign_unserved.load(), c.free_messages);
    EXPECT_EQ(ip_of(0), c.first);
    EXPECT_EQ(ip_of(1), "192.168.0.100");
  }
  // The last message of the last case: no icon and no owner.
  const auto message = frontend.messages().back();
  EXPECT_EQ(message.caption, "Pirvane");
  EXPECT_EQ(message.icon, app::MessageIcon::None);
  EXPECT_EQ(message.owner, app::MessageOwner::None);
}

// Camera 1 is silent and times out after 200 ms, keeping .100. The unconfirmed .101 is not held by
// anyone, so camera 2 is offered it.
TEST_F(AutoAssign, AnUnconfirmedCameraTimesOutAndTheNextIsOfferedTheSameAddress) {
  add("192.168.0.100", 1);
  add("192.168.0.100", 2);
  test::SettingsResponder responder(*state);
  responder.silence(mac_of(1));
  run_pass({192, 168, 0, 100}, {192, 168, 0, 101});
  EXPECT_EQ(ip_of(0), "192.168.0.100");
  EXPECT_EQ(ip_of(1), "192.168.0.101");
  EXPECT_EQ(state->settings_change_pending.load(), 0);
  EXPECT_EQ(state->auto_assign_unserved.load(), 1);
  EXPECT_TRUE(frontend.messages().empty());
}

// No record holds .100, so the pass ends without raising a change.
TEST_F(AutoAssign, NoCameraOnTheDeviceAddressEndsThePassAtOnce) {
  add("192.168.0.7", 1);
  run_pass({192, 168, 0, 100}, {192, 168, 0, 101});
  EXPECT_EQ(state->settings_change_pending.load(), 0);
  EXPECT_EQ(ip_of(0), "192.168.0.7");
}

TEST_F(AutoAssign, StopDuringAConfirmationWaitEndsTheWorkerPromptly) {
  // 100 ms × 150 polls is a 15 s wait. stop_wait(500ms) succeeding shows that receiver_stop cuts
  // the confirmation wait short.
  timing.settings_confirm_poll_ms = 100;
  timing.settings_confirm_polls = 150;
  state = std::make_unique<session::MainState>(frontend, timing);
  add("192.168.0.100", 1);
  app::Worker worker;
  worker.start("auto-assign", [this] { run_auto_assign_worker(*state); });
  auto_assign_button(*state, {192, 168, 0, 100}, {192, 168, 0, 101});
  while (state->settings_change_pending.load() == 0) std::this_thread::sleep_for(1ms);
  state->receiver_stop.set();
  EXPECT_TRUE(worker.stop_wait(500ms));
}

TEST_F(AutoAssign, AnAbandonedChangeDoesNotStayPending) {
  timing.settings_confirm_poll_ms = 100;
  timing.settings_confirm_polls = 150;  // no give-up during the test
  struct Case {
    const char* name;
    bool worker;  // a pass's change, or one whose waiter is gone (a Set's)
  };
  for (const Case c : {Case{"the worker is stopped during its wait", true}, Case{"an adapter change", false}}) {
    SCOPED_TRACE(c.name);
    state = std::make_unique<session::MainState>(frontend, timing);
    add("192.168.0.100", 1);  // nobody answers
    if (c.worker) {
      state->auto_assign_worker.start("auto-assign", [this] { run_auto_assign_worker(*state); });
      auto_assign_button(*state, {192, 168, 0, 100}, {192, 168, 0, 101});
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (state->settings_change_pending.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      // Exactly one change is pending when the worker is stopped.
      ASSERT_EQ(state->settings_change_pending.load(), 1);
      state->receiver_stop.set();
      EXPECT_TRUE(state->auto_assign_worker.stop_wait(2s));
    } else {
      // This change has no waiter. adapter_change must still lower the flag.
      ASSERT_TRUE(raise_settings_change(*state, SettingsDatagram{}));
      session::adapter_change(*state, app::kDefaultAdapter);
    }
    EXPECT_EQ(state->settings_change_pending.load(), 0);
  }
  ASSERT_EQ(state->settings_change_pending.load(), 0);
  // after the restart the next Set goes through
  add("10.77.1.1", 2);
  mark(0);
  // Restores the 200 ms give-up for this last Set, writing state->timing because state is already
  // built.
  state->timing.settings_confirm_polls = 40;
  test::SettingsResponder responder(*state);
  SetValues values;
  values.ip = {10, 77, 1, 70};
  // A confirmed Set proves that the buffer and the flag are free again.
  EXPECT_TRUE(set_command(*state, values).confirmed);
}

}  // namespace
}  // namespace brenvik::netcfg
