/*
 * Drives apply_reply, which takes one discovery reply, optionally with its sender address, into a
 * session::MainState. It adds a record and a list row for a new MAC and refreshes a known camera's
 * fields and cells. It can confirm a pending settings change, follow and mark a camera that moved,
 * and cap the table at kMaxDevices while counting cameras it turns away. The fixture builds
 * replies with the test::basic_reply, full_reply and reply_bytes helpers, then reads records, rows
 * and the RecordingFrontend change log. changes_since isolates what one call changed.
 * search_command's reset and the tick map keyed by address text are covered too.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "session/main_state.h"
#include "discovery/discovery.h"
#include "support/recording_frontend.h"
#include "support/replies.h"

namespace brenvik::discovery {
namespace {

using app::ListChange;

// Only the last byte varies, so n from 0 to 255 gives distinct addresses.
MacAddress mac_of(int n) { return {0x00, 0x1b, 0x2c, 0x00, 0x00, static_cast<std::uint8_t>(n)}; }

class ApplyReply : public ::testing::Test {
 protected:
  // Holds device_table_lock around the call, the lock that guards the device table.
  void apply(const std::vector<std::uint8_t>& datagram) {
    std::lock_guard lock(state.device_table_lock);
    apply_reply(state, datagram);
  }
  // An unparsable source text fails the ASSERT, which leaves only this helper, not the test.
  void apply_from(const std::vector<std::uint8_t>& datagram, const char* source) {
    in_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET, source, &address), 1);
    std::lock_guard lock(state.device_table_lock);
    apply_reply(state, datagram, address);
  }
  const DeviceListModel::Row& row(int index) { return state.device_list.row(index); }
  const DeviceRecord& record(int index) { return state.devices[static_cast<std::size_t>(index)]; }
  // Marks a settings change for a camera as Set would.
  void pending_for(const MacAddress& mac, const std::string& requested_ip = "") {
    // Zeroing first means a requested address shorter than the space after byte 25 is followed by
    // zero bytes. The MAC goes at byte 19.
    state.settings_change_buffer.fill(0);
    std::memcpy(state.settings_change_buffer.data() + 19, mac.data(), mac.size());
    std::memcpy(state.settings_change_buffer.data() + 25, requested_ip.data(), requested_ip.size());
    state.settings_change_pending = 1;
  }
  // Copies the log from index start onward. start must not exceed the log's current size.
  std::vector<ListChange> changes_since(std::size_t start) {
    auto all = frontend.list_changes();
    return {all.begin() + static_cast<long>(start), all.end()};
  }

  test::RecordingFrontend frontend;
  session::MainState state{frontend};
};

// A basic reply gets port 80 and leaves cells 4 to 8 empty. Its MAC is shown as six-dash-six
// lower-case hex. It also sets another_searcher.
TEST_F(ApplyReply, NewBasicCameraGetsARecordAndARow) {
  apply(test::basic_reply("192.168.0.20", mac_of(1)));
  ASSERT_EQ(state.device_count, 1);
  EXPECT_EQ(record(0).ip, "192.168.0.20");
  EXPECT_EQ(record(0).http_port, 80);
  EXPECT_EQ(record(0).reply_form, kFormBasic);
  EXPECT_TRUE(record(0).host_name.empty());
  // Cells in order: number, ip, mac, port, dns1, dns2, gateway, host name, firmware. The subnet
  // mask has no cell.
  const DeviceListModel::Cells expected = {"1", "192.168.0.20", "001b2c-000001", "80", "", "", "", "", ""};
  EXPECT_EQ(row(0).cells, expected);
  EXPECT_FALSE(row(0).checked);
  EXPECT_EQ(state.another_searcher, 1);
}

TEST_F(ApplyReply, NewFullCameraFillsColumnsFourToEight) {
  test::FullValues values;
  values.host = "lobby";
  values.port = 8080;
  apply(test::full_reply("192.168.0.21", mac_of(2), values));
  EXPECT_EQ(record(0).reply_form, kFormFull);
  EXPECT_EQ(record(0).subnet_mask, "255.255.255.0");
  const DeviceListModel::Cells expected = {"1",       "192.168.0.21", "001b2c-000002", "8080", "8.8.8.8",
                                           "8.8.4.4", "192.168.0.1",  "lobby",         "V2.1.0"};
  EXPECT_EQ(row(0).cells, expected);
}

TEST_F(ApplyReply, EmptyDns1GivesFullFormWithEmptyExtendedFields) {
  // With DNS1 empty the reply still counts as full, but DNS2 and HostName after it are not taken,
  // so their fields and cell 7 stay empty.
  apply(test::reply_bytes("10.0.0.3:HTTP80,", mac_of(3), "DNS1:,DNS2:x,HostName:h,"));
  EXPECT_EQ(record(0).reply_form, kFormFull);
  EXPECT_TRUE(record(0).dns2.empty());
  EXPECT_TRUE(record(0).host_name.empty());
  EXPECT_EQ(row(0).cells[7], "");
}

// No record is made without a MAC, but the reply still counts as one from another searcher.
TEST_F(ApplyReply, ReplyWithoutMacIsIgnoredButSeenAsAnotherSearcher) {
  const std::string text = "10.0.0.3:HTTP80,";
  apply({text.begin(), text.end()});
  EXPECT_EQ(state.device_count, 0);
  EXPECT_EQ(state.another_searcher, 1);
}

TEST_F(ApplyReply, KnownCameraWithNewAddressChangesOnlyItsIpCellAlsoAfterASort) {
  for (int n = 1; n <= 3; ++n) apply(test::full_reply("10.0.0." + std::to_string(n), mac_of(n)));
  // The first sort of column 0 orders by number, highest first: rows become 3, 2, 1.
  state.device_list.sort_by_column(0);  // highest numbers first: camera 2 stays in the middle, 1 moves last
  ASSERT_EQ(row(2).cells[0], "1");
  const auto before = frontend.list_changes().size();
  // The update finds camera 1's row through its number rather than its record index, so the one
  // SetCell lands on row 2, column 1. The record's other fields, such as host_name, are kept.
  apply(test::full_reply("10.0.0.99", mac_of(1)));
  const auto changes = changes_since(before);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ListChange::Kind::SetCell);
  EXPECT_EQ(changes[0].row, 2);
  EXPECT_EQ(changes[0].column, 1);
  EXPECT_EQ(row(2).cells[1], "10.0.0.99");
  EXPECT_EQ(record(0).ip, "10.0.0.99");
  EXPECT_EQ(record(0).host_name, "cam");
  EXPECT_EQ(state.device_count, 3);
}

// With nothing pending, a full reply for a full-form camera refreshes mask and firmware. A basic
// reply refreshes only the address: its port 8080 is not taken.
TEST_F(ApplyReply, WithNothingPendingAReplyRefreshesTheMaskAndABasicOneNothingButTheAddress) {
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  apply(test::basic_reply("10.0.0.2", mac_of(2)));
  test::FullValues values;
  values.mask = "255.255.0.0";
  values.firmware = "V3.1.0";
  const auto before = frontend.list_changes().size();
  apply(test::full_reply("10.0.0.1", mac_of(1), values));
  EXPECT_EQ(record(0).subnet_mask, "255.255.0.0");
  EXPECT_EQ(row(0).cells[8], "V3.1.0");
  // One change, for the firmware cell, since the mask lives only in the record.
  EXPECT_EQ(changes_since(before).size(), 1u);  // the mask has no cell
  apply(test::basic_reply("10.0.0.2", mac_of(2), 8080));
  EXPECT_EQ(record(1).http_port, 80);
  EXPECT_EQ(row(1).cells[3], "80");
  // a full reply of a camera listed in the basic form leaves it in that form
  apply(test::full_reply("10.0.0.2", mac_of(2), values));
  EXPECT_EQ(record(1).reply_form, kFormBasic);
  EXPECT_TRUE(record(1).firmware_version.empty());
  // The full reply for the basic-form camera added no change to the log, and its firmware stays
  // empty.
  EXPECT_EQ(changes_since(before).size(), 1u);
}

TEST_F(ApplyReply, AHostNameLongerThanThirtyOneIsKeptWholeInTheRecordAndItsCell) {
  test::FullValues values;
  // Both lengths, 38 and 200, are kept whole in the record and in cell 7.
  values.host = "warehouse-loading-dock-east-0017-north";  // 38
  apply(test::full_reply("10.0.0.1", mac_of(1), values));
  EXPECT_EQ(record(0).host_name, values.host);
  EXPECT_EQ(row(0).cells[7], values.host);
  values.host = std::string(200, 'h');
  apply(test::full_reply("10.0.0.1", mac_of(1), values));
  EXPECT_EQ(record(0).host_name, values.host);
  EXPECT_EQ(row(0).cells[7], values.host);
}

// While camera 1's change is pending, a known camera's new address is not taken, yet a new camera
// is still listed. The flag stays set, since only the target can clear it.
TEST_F(ApplyReply, WhilePendingOtherKnownCamerasStayAndNewOnesAreAdded) {
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  apply(test::full_reply("10.0.0.2", mac_of(2)));
  pending_for(mac_of(1));
  // Camera 2 answers from a new address, but its record keeps 10.0.0.2.
  apply(test::full_reply("10.0.0.50", mac_of(2)));
  EXPECT_EQ(record(1).ip, "10.0.0.2");
  apply(test::basic_reply("10.0.0.3", mac_of(3)));
  EXPECT_EQ(state.device_count, 3);
  EXPECT_EQ(state.settings_change_pending, 1);
}

// The requested address equals the current one, so a reply repeating every old value confirms
// nothing.
TEST_F(ApplyReply, TargetRepeatingItsOldValuesLeavesTheFlagSet) {
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  pending_for(mac_of(1), "10.0.0.1");
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  EXPECT_EQ(state.settings_change_pending, 1);
  // the port is compared as a number: "080" is still 80
  apply(test::reply_bytes("10.0.0.1:HTTP080,", mac_of(1),
                          "DNS1:8.8.8.8,DNS2:8.8.4.4,SubMask:255.255.255.0,GateWay:192.168.0.1,FWVersion:V2.1.0,"
                          "HostName:cam,"));
  EXPECT_EQ(state.settings_change_pending, 1);
}

// One confirming change. values is sent from ip, which is also the requested address. column and
// cell are the single cell expected to change and its new text.
struct TargetChange {
  const char* name;
  test::FullValues values;
  std::string ip;
  int column;
  std::string cell;
};

// gtest prints a parameter through this, so failures show the case name instead of raw bytes.
void PrintTo(const TargetChange& c, std::ostream* os) { *os << c.name; }

class ApplyReplyConfirms : public ApplyReply, public ::testing::WithParamInterface<TargetChange> {};

// For each field that takes part in the comparison, one differing value clears the flag and
// produces exactly one SetCell for that field's cell.
TEST_P(ApplyReplyConfirms, AnyComparedDifferenceClearsTheFlagAndUpdatesItsCell) {
  const TargetChange& c = GetParam();
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  pending_for(mac_of(1), c.ip);
  const auto before = frontend.list_changes().size();
  apply(test::full_reply(c.ip, mac_of(1), c.values));
  EXPECT_EQ(state.settings_change_pending, 0);
  const auto changes = changes_since(before);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].column, c.column);
  EXPECT_EQ(changes[0].text, c.cell);
  EXPECT_EQ(row(0).cells[static_cast<std::size_t>(c.column)], c.cell);
}

// Starts from the FullValues defaults and applies one edit, so each case differs from the stored
// camera in one field only.
test::FullValues with(void (*edit)(test::FullValues&)) {
  test::FullValues values;
  edit(values);
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ApplyReplyConfirms,
    ::testing::Values(TargetChange{"ip", {}, "10.0.0.7", 1, "10.0.0.7"},
                      TargetChange{"dns1", with([](test::FullValues& v) { v.dns1 = "1.1.1.1"; }), "10.0.0.1", 4, "1.1.1.1"},
                      TargetChange{"dns2", with([](test::FullValues& v) { v.dns2 = "1.0.0.1"; }), "10.0.0.1", 5, "1.0.0.1"},
                      TargetChange{"gateway", with([](test::FullValues& v) { v.gateway = "10.0.0.254"; }), "10.0.0.1", 6,
                                   "10.0.0.254"},
                      TargetChange{"host", with([](test::FullValues& v) { v.host = "gate"; }), "10.0.0.1", 7, "gate"},
                      TargetChange{"port", with([](test::FullValues& v) { v.port = 8081; }), "10.0.0.1", 3, "8081"},
                      TargetChange{"firmware", with([](test::FullValues& v) { v.firmware = "V3"; }), "10.0.0.1", 8,
                                   "V3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a pending change, the same reply only refreshes the row. After the sort (2, 1) camera 1
// sits in row 1, and no confirmation is counted.
TEST_P(ApplyReplyConfirms, WithNothingPendingTheSameDifferenceRefreshesTheRowAlone) {
  const TargetChange& c = GetParam();
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  apply(test::full_reply("10.0.0.2", mac_of(2)));
  state.device_list.sort_by_column(0);  // camera 1 in row 1
  const auto before = frontend.list_changes().size();
  apply(test::full_reply(c.ip, mac_of(1), c.values));
  EXPECT_EQ(state.settings_change_pending, 0);
  EXPECT_EQ(state.settings_change_confirmations, 0u);
  const auto changes = changes_since(before);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].row, 1);
  EXPECT_EQ(changes[0].column, c.column);
  EXPECT_EQ(row(1).cells[static_cast<std::size_t>(c.column)], c.cell);
  // only a new address is a move
  EXPECT_EQ(state.device_moved_from[0].empty(), c.column != 1);
  EXPECT_EQ(row(0).cells[1], "10.0.0.2");
}

// The mask is not among the compared fields: the flag stays set, though the record takes the new
// mask.
TEST_F(ApplyReply, MaskChangeAloneDoesNotConfirmButRefreshesTheRecord) {
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  pending_for(mac_of(1), "10.0.0.1");
  test::FullValues values;
  values.mask = "255.255.0.0";
  apply(test::full_reply("10.0.0.1", mac_of(1), values));
  EXPECT_EQ(state.settings_change_pending, 1);
  EXPECT_EQ(record(0).subnet_mask, "255.255.0.0");
}

// A basic reply from the target at the requested address does not confirm, and its port 9999 is
// not taken.
TEST_F(ApplyReply, BasicReplyOfTheTargetComparesOnlyTheAddress) {
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  pending_for(mac_of(1), "10.0.0.1");
  apply(test::basic_reply("10.0.0.1", mac_of(1), 9999));
  EXPECT_EQ(state.settings_change_pending, 1);
  EXPECT_EQ(record(0).http_port, 80);
}

TEST_F(ApplyReply, OnlyAReplyShowingTheRequestedAddressConfirmsAChange) {
  apply(test::full_reply("10.0.0.1", mac_of(1)));
  pending_for(mac_of(1), "10.0.0.7");
  test::FullValues renamed;
  renamed.host = "fake";
  apply(test::full_reply("10.0.0.1", mac_of(1), renamed));
  EXPECT_EQ(state.settings_change_pending, 1);
  EXPECT_EQ(row(0).cells[7], "cam");
  apply(test::full_reply("10.0.0.7", mac_of(1), renamed));
  EXPECT_EQ(state.settings_change_pending, 0);
  EXPECT_EQ(row(0).cells[1], "10.0.0.7");
}

// With a sender given, the address inside a reply must equal that sender. Otherwise the reply
// neither lists a new camera, nor moves a known one, nor confirms a change.
TEST_F(ApplyReply, ARepliesAddressMustBeItsSendersAndAKnownCameraThatMovesIsMarked) {
  apply_from(test::full_reply("10.0.0.9", mac_of(9)), "10.0.0.66");
  EXPECT_EQ(state.device_count, 0);  // a camera claiming another host's address is not listed
  apply_from(test::full_reply("10.0.0.1", mac_of(1)), "10.0.0.1");
  ASSERT_EQ(state.device_count, 1);
  EXPECT_TRUE(state.device_moved_from[0].empty());

  apply_from(test::full_reply("10.0.0.66", mac_of(1)), "10.0.0.1");  // forged: not its sender
  EXPECT_EQ(record(0).ip, "10.0.0.1");
  EXPECT_TRUE(state.device_moved_from[0].empty());

  apply_from(test::full_reply("10.0.0.66", mac_of(1)), "10.0.0.66");  // answers from elsewhere: followed and marked
  EXPECT_EQ(record(0).ip, "10.0.0.66");
  EXPECT_EQ(state.device_moved_from[0], "10.0.0.1");
  apply_from(test::full_reply("10.0.0.67", mac_of(1)), "10.0.0.67");
  // Later moves keep the first address in device_moved_from. The record itself follows to
  // 10.0.0.67.
  EXPECT_EQ(state.device_moved_from[0], "10.0.0.1");  // where it was first seen

  pending_for(mac_of(1), "10.0.0.5");
  apply_from(test::full_reply("10.0.0.5", mac_of(1)), "10.0.0.66");  // a forged confirmation
  EXPECT_EQ(state.settings_change_pending, 1);
  apply_from(test::full_reply("10.0.0.5", mac_of(1)), "10.0.0.5");
  EXPECT_EQ(state.settings_change_pending, 0);
}

// search_command clears the count, the rows, the tick map and the records, so record 0 equals a
// default DeviceRecord. The next camera is numbered 1 again and starts unticked. The last control
// change turns the SelectionDependent group off.
TEST_F(ApplyReply, SearchEmptiesEverythingAndNumbersRestartAtOne) {
  apply(test::basic_reply("10.0.0.1", mac_of(1)));
  apply(test::basic_reply("10.0.0.2", mac_of(2)));
  set_row_checked(state, 0, true);
  search_command(state);
  EXPECT_EQ(state.device_count, 0);
  EXPECT_EQ(state.device_list.row_count(), 0);
  EXPECT_TRUE(state.tick_map.empty());
  EXPECT_EQ(record(0), DeviceRecord{});
  apply(test::basic_reply("10.0.0.2", mac_of(2)));
  EXPECT_EQ(row(0).cells[0], "1");
  EXPECT_FALSE(row_is_ticked(state, 0));
  const auto controls = frontend.control_changes();
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(controls.back(), std::make_pair(app::ControlGroup::SelectionDependent, false));
}

// n is spread over the last three bytes, so every n below 2^24 gives a distinct MAC.
MacAddress fleet_mac(int n) {
  return {0x02, 0, 0, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
std::string fleet_ip(int n) { return "10.1." + std::to_string(1 + n / 254) + "." + std::to_string(1 + n % 254); }

// 300 cameras answer twice. The first 256 get records and rows; the other 44 are counted once
// each, though each answered twice. With no sender given, all may share 10.1.0.1.
TEST_F(ApplyReply, TableStopsAt256CamerasAndCountsTheOthersOnceEach) {
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < 300; ++n) apply(test::basic_reply("10.1.0.1", fleet_mac(n)));
  EXPECT_EQ(state.device_count, kMaxDevices);
  EXPECT_EQ(state.device_list.row_count(), kMaxDevices);
  EXPECT_EQ(row(255).cells[0], "256");
  EXPECT_EQ(record(255).mac, fleet_mac(255));
  EXPECT_EQ(state.turned_away.count(), 300 - kMaxDevices);
  EXPECT_EQ(state.turned_away_count, 300 - kMaxDevices);
  EXPECT_FALSE(state.turned_away.saturated());
  // Search forgets them with the table; the refill takes the first 256 to answer
  search_command(state);
  EXPECT_EQ(state.turned_away_count, 0);
  // Reversed order: camera 299 answers first, so after the reset it takes record 0.
  for (int n = 299; n >= 0; --n) apply(test::basic_reply("10.1.0.1", fleet_mac(n)));
  EXPECT_EQ(record(0).mac, fleet_mac(299));
  EXPECT_EQ(state.turned_away_count, 300 - kMaxDevices);
}

// Past kLimit the turned-away count stops growing and saturated() reports it.
TEST_F(ApplyReply, TheTurnedAwayCountIsBounded) {
  const int limit = static_cast<int>(TurnedAwayCameras::kLimit);
  for (int n = 0; n < kMaxDevices + limit + 50; ++n) apply(test::basic_reply("10.1.0.1", fleet_mac(n)));
  EXPECT_EQ(state.turned_away_count, limit);
  EXPECT_TRUE(state.turned_away.saturated());
}

// With all 256 records in use, a listed camera's reply does all it does below 256.
TEST_F(ApplyReply, AFullTableStillTakesTheRepliesOfListedCameras) {
  for (int n = 0; n < kMaxDevices; ++n) apply(test::full_reply(fleet_ip(n), fleet_mac(n)));
  ASSERT_EQ(state.device_count, kMaxDevices);
  state.device_last_heard_ms[10] = 1;
  apply(test::full_reply(fleet_ip(10), fleet_mac(10)));
  EXPECT_GT(state.device_last_heard_ms[10], 1);  // heard: not silent

  apply(test::full_reply("10.1.9.9", fleet_mac(20)));  // moved by itself: followed and marked
  EXPECT_EQ(record(20).ip, "10.1.9.9");
  EXPECT_EQ(state.device_moved_from[20], fleet_ip(20));

  test::FullValues updated;
  updated.firmware = "V3.1.0";
  apply(test::full_reply(fleet_ip(30), fleet_mac(30), updated));
  EXPECT_EQ(row(30).cells[8], "V3.1.0");

  pending_for(fleet_mac(255), "10.1.8.8");  // the last camera listed confirms its change
  apply(test::full_reply("10.1.8.8", fleet_mac(255)));
  EXPECT_EQ(state.settings_change_pending, 0);
  EXPECT_EQ(record(255).ip, "10.1.8.8");

  std::vector<MacAddress> sightings;
  // reply_heard fires for a listed camera and for an unlisted one alike. The unlisted camera is
  // only counted as turned away, and the table stays at kMaxDevices.
  state.reply_heard = [&sightings](const DeviceRecord& heard) { sightings.push_back(heard.mac); };
  apply(test::full_reply(fleet_ip(40), fleet_mac(40)));
  apply(test::full_reply(fleet_ip(300), fleet_mac(300)));
  EXPECT_EQ(sightings, (std::vector<MacAddress>{fleet_mac(40), fleet_mac(300)}));
  EXPECT_EQ(state.device_count, kMaxDevices);
  EXPECT_EQ(state.turned_away_count, 1);
}

// A tick is kept per address text, so every row showing that text reads as ticked.
TEST_F(ApplyReply, TicksFollowTheAddressTextNotTheRow) {
  apply(test::basic_reply("10.0.0.1", mac_of(1)));
  apply(test::basic_reply("10.0.0.1", mac_of(2)));  // two cameras, one address: one tick entry
  apply(test::basic_reply("10.0.0.3", mac_of(3)));
  set_row_checked(state, 0, true);
  EXPECT_TRUE(row_is_ticked(state, 1));
  EXPECT_FALSE(row_is_ticked(state, 2));
  // the camera moves: the tick stays with the old address text
  apply(test::basic_reply("10.0.0.9", mac_of(1)));
  EXPECT_FALSE(row_is_ticked(state, 0));
  EXPECT_EQ(state.tick_map.at("10.0.0.1"), 1);
  set_row_checked(state, 1, false);  // was never ticked itself: no transition, no change
  EXPECT_EQ(state.tick_map.at("10.0.0.1"), 1);
  // Row 1 checked and then unchecked is a real transition, and its untick clears the shared entry
  // to 0.
  set_row_checked(state, 1, true);
  set_row_checked(state, 1, false);
  EXPECT_EQ(state.tick_map.at("10.0.0.1"), 0);
}

// With search_declined set, the tick map is left alone, though the row's box still changes.
TEST_F(ApplyReply, DeclinedSearchLeavesTheTickMapAlone) {
  apply(test::basic_reply("10.0.0.1", mac_of(1)));
  state.search_declined = 1;
  set_row_checked(state, 0, true);
  EXPECT_TRUE(state.tick_map.empty());
  EXPECT_TRUE(row(0).checked);  // the box itself still toggles
}

}  // namespace
}  // namespace brenvik::discovery
