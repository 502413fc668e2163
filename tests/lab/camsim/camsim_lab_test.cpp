// The camera simulator seen from the PC namespace: what a searcher gets back, how settings
// datagrams move cameras and their addresses, what the log records, and how it starts and stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "discovery/datagrams.h"
#include "lab_searcher.h"
#include "support/lab.h"
#include "support/simulator_events.h"

namespace brenvik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends a string's characters as bytes; the left vector is taken by value, so chains like
// bytes_of(...) + mac + text build a new vector step by step.
Bytes operator+(Bytes a, const std::string& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A raw six-byte MAC as it appears inside a reply: the five leading bytes that the test cameras
// share (02:a1:b2:c3:d4) plus the given last one; the explicit length copies exactly five bytes.
std::string mac_bytes(std::uint8_t last) { return std::string("\x02\xa1\xb2\xc3\xd4", 5) + static_cast<char>(last); }

// Each test starts its own simulator through start and searches or sends settings with a
// LabSearcher from the PC side.
class CamsimLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab: this test multicasts";
    lab_ = *environment;
  }

  // Numbers the file names through files_, so several camera files in one test never overwrite
  // each other.
  std::string camera_file(const std::string& json) {
    const auto path = dir_.path() / ("cameras" + std::to_string(files_++) + ".json");
    std::ofstream(path) << json;
    return path.string();
  }

  std::unique_ptr<CameraSimulator> start(std::vector<std::string> arguments) {
    auto simulator = std::make_unique<CameraSimulator>(lab_, std::move(arguments));
    // A simulator that is not ready is still returned, and the test's later checks fail on it.
    EXPECT_TRUE(simulator->ready()) << "the simulator did not get ready";
    return simulator;
  }

  static std::vector<nlohmann::json> events(const CameraSimulator& simulator, const std::string& event = "") {
    return simulator_events(simulator, event);
  }

  // Keys replies by source address; a second reply from the same address replaces the first, so
  // tests compare sizes as well and use the map only where every source is distinct.
  std::map<std::string, Bytes> by_source(const std::vector<ReceivedReply>& replies) {
    std::map<std::string, Bytes> map;
    for (const auto& reply : replies) map[reply.from] = reply.bytes;
    return map;
  }

  LabEnvironment lab_;
  TempDir dir_;
  int files_ = 0;
};

// A reply starts with ip:HTTPport,MAC and the six raw MAC bytes; form 2 adds the DNS, mask,
// gateway, firmware and host fields, and form 1 stops after the MAC. The third camera, given no
// form or port, gets the full fields with empty values and HTTP80.
TEST_F(CamsimLab, EachCameraAnswersEachSearchOnceWithItsExactBytes) {
  auto simulator = start({"--cameras", camera_file(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "form": 2, "http_port": 80, "dns1": "10.77.0.1",
     "dns2": "10.77.0.2", "mask": "255.255.0.0", "gateway": "10.77.0.254", "host_name": "gate-east",
     "firmware": "V2.6.14"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e6", "form": 1, "http_port": 8080},
    {"ip": "192.168.0.20", "mac": "02:a1:b2:c3:d4:e7", "dns1": "", "dns2": "", "mask": "", "gateway": "",
     "host_name": "", "firmware": ""}]})")});
  LabSearcher searcher(lab_);
  ASSERT_TRUE(searcher.ok());

  const std::map<std::string, Bytes> expected = {
      {"10.77.1.10", bytes_of("10.77.1.10:HTTP80,MAC") + mac_bytes(0xe5) +
                         "DNS1:10.77.0.1,DNS2:10.77.0.2,SubMask:255.255.0.0,GateWay:10.77.0.254,"
                         "FWVersion:V2.6.14,HostName:gate-east,"},
      {"10.77.1.11", bytes_of("10.77.1.11:HTTP8080,MAC") + mac_bytes(0xe6)},
      {"192.168.0.20", bytes_of("192.168.0.20:HTTP80,MAC") + mac_bytes(0xe7) +
                           "DNS1:,DNS2:,SubMask:,GateWay:,FWVersion:,HostName:,"},
  };
  // Two rounds show that the answers repeat unchanged and that no camera answers one search twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("search " + std::to_string(round + 1));
    searcher.search();
    const auto replies = searcher.collect(3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(by_source(replies), expected);
    for (const auto& reply : replies) {
      // In the default reply mode the cameras answer from port 5556 to the group 235.5.6.7.
      EXPECT_EQ(reply.from_port, 5556);
      EXPECT_EQ(reply.to, "235.5.6.7");
    }
  }
  // the program reads the full camera as full and the one with the empty DNS1 as full too
  const auto full = discovery::parse_reply(expected.at("10.77.1.10"));
  EXPECT_TRUE(full.full_form);
  EXPECT_EQ(full.host_name.str(), "gate-east");
  EXPECT_FALSE(discovery::parse_reply(expected.at("10.77.1.11")).full_form);
  EXPECT_TRUE(discovery::parse_reply(expected.at("192.168.0.20")).full_form);
}

// The camera set to reply unicast sends to the searcher's own address; the other one keeps using
// the group.
TEST_F(CamsimLab, UnicastCamerasAnswerTheSearcherDirectly) {
  auto simulator = start({"--cameras", camera_file(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e6", "reply": "unicast"}]})")});
  LabSearcher searcher(lab_);
  searcher.search();
  const auto replies = searcher.collect(2);
  ASSERT_EQ(replies.size(), 2u);
  std::map<std::string, std::string> destinations;
  for (const auto& reply : replies) destinations[reply.from] = reply.to;
  EXPECT_EQ(destinations, (std::map<std::string, std::string>{{"10.77.1.10", "235.5.6.7"},
                                                                {"10.77.1.11", lab_.pc_address}}));
}

TEST_F(CamsimLab, SearchToOneAddressReachesTheCamerasOnIt) {
  auto simulator = start({"--cameras", camera_file(R"({"cameras": [
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:e5"},
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:e6"},
    {"ip": "10.77.1.40", "mac": "02:a1:b2:c3:d4:e7"}]})")});
  LabSearcher searcher(lab_);
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"10.77.1.30", {"02a1b2-c3d4e5", "02a1b2-c3d4e6"}}, {"10.77.1.40", {"02a1b2-c3d4e7"}}, {"10.77.1.99", {}}};
  for (const auto& [address, macs] : cases) {
    SCOPED_TRACE(address);
    searcher.search(address);
    const auto replies = searcher.collect(macs.size(), 2000);
    std::set<std::string> answered;
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.from, address);
      const auto parsed = discovery::parse_reply(reply.bytes);
      // mac_list_text gives the dashed form, e.g. 02a1b2-c3d4e5, which the expected sets use.
      answered.insert(discovery::mac_list_text(parsed.mac));
    }
    EXPECT_EQ(replies.size(), macs.size());
    EXPECT_EQ(answered, macs);
  }
}

// Each block sends one settings datagram and checks the reply, its source and the interface's
// addresses; the logged events and the restore on stop are checked at the end.
TEST_F(CamsimLab, SettingsMoveCamerasAndTheirAddresses) {
  const auto addresses_before = camera_addresses(lab_);
  ASSERT_TRUE(addresses_before.count("10.77.1.20")) << "the lab puts 10.77.1.1-254 on cam0";
  auto simulator = start({"--cameras", camera_file(R"({"cameras": [
    {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "firmware": "V2.6.14"},
    {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21", "form": 1},
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30"},
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:31"},
    {"ip": "10.77.1.1", "mac": "02:a1:b2:c3:d4:01"}]})")});
  LabSearcher searcher(lab_);

  {
    SCOPED_TRACE("off the subnet's first address: the subnet's others stay");
    searcher.send(SettingsDatagram{1, {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x01}, "10.77.8.1"}.bytes());
    ASSERT_EQ(searcher.collect(1).size(), 1u);
    auto expected = addresses_before;
    expected.erase("10.77.1.1");
    expected.insert("10.77.8.1");
    EXPECT_EQ(camera_addresses(lab_), expected);
  }
  {
    SCOPED_TRACE("form 2: every value, to a new address");
    // The values go in the order address, DNS1, DNS2, gateway, mask, host name, HTTP port, as the
    // reply and the applied event below show.
    SettingsDatagram settings{2, {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x20}, "10.77.7.7", "10.77.0.11", "10.77.0.12",
                              "10.77.0.13", "255.255.255.0", "yard", 81};
    searcher.send(settings.bytes());
    const auto replies = searcher.collect(1);
    ASSERT_EQ(replies.size(), 1u);
    // The reply comes from the camera's new address.
    EXPECT_EQ(replies[0].from, "10.77.7.7");
    EXPECT_EQ(replies[0].bytes, bytes_of("10.77.7.7:HTTP81,MAC") + mac_bytes(0x20) +
                                    "DNS1:10.77.0.11,DNS2:10.77.0.12,SubMask:255.255.255.0,GateWay:10.77.0.13,"
                                    "FWVersion:V2.6.14,HostName:yard,");
    const auto addresses = camera_addresses(lab_);
    EXPECT_TRUE(addresses.count("10.77.7.7"));
    EXPECT_FALSE(addresses.count("10.77.1.20"));
    // A search sent straight to the new address finds the camera there and gets the same bytes.
    searcher.search("10.77.7.7");
    const auto direct = searcher.collect(1);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].bytes, replies[0].bytes);
  }
  {
    SCOPED_TRACE("form 1 to a basic camera, out of the lab's range");
    SettingsDatagram settings{1, {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x21}, "192.168.0.20"};
    searcher.send(settings.bytes());
    const auto replies = searcher.collect(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].from, "192.168.0.20");
    EXPECT_EQ(replies[0].bytes, bytes_of("192.168.0.20:HTTP80,MAC") + mac_bytes(0x21));
    const auto addresses = camera_addresses(lab_);
    EXPECT_TRUE(addresses.count("192.168.0.20"));
    EXPECT_FALSE(addresses.count("10.77.1.21"));
  }
  {
    SCOPED_TRACE("off a shared address");
    SettingsDatagram settings{1, {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x30}, "10.77.1.31"};
    searcher.send(settings.bytes());
    const auto replies = searcher.collect(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].from, "10.77.1.31");
    EXPECT_TRUE(camera_addresses(lab_).count("10.77.1.30"));  // the other camera still stands on it
  }
  {
    SCOPED_TRACE("later searches show the new values");
    searcher.search();
    auto replies = by_source(searcher.collect(5));
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(discovery::parse_reply(replies["10.77.7.7"]).host_name.str(), "yard");
    EXPECT_EQ(discovery::mac_list_text(discovery::parse_reply(replies["192.168.0.20"]).mac), "02a1b2-c3d421");
    EXPECT_EQ(discovery::mac_list_text(discovery::parse_reply(replies["10.77.1.31"]).mac), "02a1b2-c3d430");
    EXPECT_EQ(discovery::mac_list_text(discovery::parse_reply(replies["10.77.1.30"]).mac), "02a1b2-c3d431");
  }

  // There is one settings event per block; dropping the first leaves the form-2 move at index 0
  // and the shared-address move at index 2.
  auto settings = events(*simulator, "settings");
  ASSERT_EQ(settings.size(), 4u);
  settings.erase(settings.begin());
  // http_port is logged as a string, like the other applied values.
  EXPECT_EQ(settings[0]["applied"], (nlohmann::json{{"ip", "10.77.7.7"},
                                                    {"dns1", "10.77.0.11"},
                                                    {"dns2", "10.77.0.12"},
                                                    {"gateway", "10.77.0.13"},
                                                    {"mask", "255.255.255.0"},
                                                    {"host_name", "yard"},
                                                    {"http_port", "81"}}));
  EXPECT_EQ(settings[0]["address_added"], "10.77.7.7");
  EXPECT_EQ(settings[0]["address_removed"], "10.77.1.20");
  EXPECT_FALSE(settings[2].contains("address_added"));  // 10.77.1.31 was the lab's already
  EXPECT_FALSE(settings[2].contains("address_removed"));

  // The comparison requires both kinds of change undone: the added addresses gone and the removed
  // lab addresses back.
  simulator->stop();
  EXPECT_EQ(camera_addresses(lab_), addresses_before) << "the interface is left as the simulator found it";
}

// Each malformed or unfit datagram must be logged and must leave both the interface and the
// camera's reply unchanged.
TEST_F(CamsimLab, RefusedDatagramsChangeNothing) {
  const auto addresses_before = camera_addresses(lab_);
  auto simulator = start({"--cameras", camera_file(R"({"cameras": [
    {"ip": "10.77.1.50", "mac": "02:a1:b2:c3:d4:50", "http_port": 80, "host_name": "north"}]})")});
  LabSearcher searcher(lab_);
  searcher.search();
  const auto original = searcher.collect(1);
  ASSERT_EQ(original.size(), 1u);

  const std::array<std::uint8_t, 6> known = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x50};
  const std::array<std::uint8_t, 6> unknown = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x51};
  // A settings datagram is 144 bytes, so dropping the last byte gives the 143-byte case.
  auto short_datagram = SettingsDatagram{1, known, "10.77.7.8"}.bytes();
  short_datagram.pop_back();
  auto bad_form = SettingsDatagram{1, known, "10.77.7.8"}.bytes();
  // Overwriting byte 18 gives the form 3 that this case expects to find in the log.
  bad_form[18] = 3;
  // A search is 19 bytes, so one more byte makes the 20-byte case.
  auto long_search = search_datagram();
  long_search.push_back(0);
  struct Case {
    const char* name;
    Bytes datagram;
    std::size_t replies;  // a known camera answers even when it keeps its values
    const char* logged;
  };
  // An unknown MAC or a malformed datagram gets no reply, while the known camera answers unfit
  // values with its unchanged reply. The last case pairs port 0 with a host name that holds a
  // comma, the reply's field separator.
  const Case cases[] = {
      {"unknown MAC", SettingsDatagram{1, unknown, "10.77.7.8"}.bytes(), 0, "unknown MAC"},
      {"143 bytes", short_datagram, 0, "143 bytes, not 144"},
      {"form 3", bad_form, 0, "form 3"},
      {"20-byte search", long_search, 0, "20 bytes"},
      {"address not dotted", SettingsDatagram{1, known, "10.77.7"}.bytes(), 1, "not dotted IPv4"},
      {"port and host unfit", SettingsDatagram{2, known, "10.77.1.50", "10.77.0.1", "10.77.0.2", "10.77.0.254",
                                               "255.255.0.0", "no,rth", 0}.bytes(),
       1, "outside 1-65535"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    searcher.send(test.datagram);
    const auto replies = searcher.collect(test.replies, 1500);
    ASSERT_EQ(replies.size(), test.replies);
    // The camera's answer still matches the one it gave before any of these datagrams.
    if (test.replies) EXPECT_EQ(replies[0].bytes, original[0].bytes);
    EXPECT_NE(simulator->log_text().find(test.logged), std::string::npos);
  }
  EXPECT_EQ(camera_addresses(lab_), addresses_before);
  searcher.search();
  const auto after = searcher.collect(1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].bytes, original[0].bytes);
}

// Runs once per reply mode, each time with a fresh 256-camera simulator; after 254 cameras the
// addresses continue in 10.77.2.x.
TEST_F(CamsimLab, All256CamerasAnswerOneSearch) {
  for (const char* mode : {"group", "unicast"}) {
    SCOPED_TRACE(mode);
    auto simulator = start({"--count", "256", "--basic-every", "4", "--reply", mode});
    const auto addresses = camera_addresses(lab_);
    EXPECT_TRUE(addresses.count("10.77.2.1") && addresses.count("10.77.2.2")) << "past the lab's 254";
    LabSearcher searcher(lab_);
    searcher.search();
    // 5000 ms leaves time for 256 replies to one search.
    const auto replies = searcher.collect(256, 5000);
    ASSERT_EQ(replies.size(), 256u);
    std::set<std::string> macs;
    std::set<std::string> sources;
    for (const auto& reply : replies) {
      const auto parsed = discovery::parse_reply(reply.bytes);
      macs.insert(discovery::mac_list_text(parsed.mac));
      sources.insert(reply.from);
      EXPECT_EQ(parsed.ip.str(), reply.from);
      EXPECT_EQ(reply.to, std::string(mode) == "group" ? "235.5.6.7" : lab_.pc_address);
      // 10.77.a.b is camera (a - 1) * 254 + b - 1; every fourth (counted from 1) is basic
      int a = 0, b = 0;
      ASSERT_EQ(std::sscanf(reply.from.c_str(), "10.77.%d.%d", &a, &b), 2);
      const int number = (a - 1) * 254 + b;
      EXPECT_EQ(parsed.full_form, number % 4 != 0) << reply.from;
    }
    EXPECT_EQ(macs.size(), 256u);
    EXPECT_EQ(sources.size(), 256u);
    simulator->stop();
    EXPECT_FALSE(camera_addresses(lab_).count("10.77.2.1"));
  }
}

// Three searches 300 ms apart and one settings datagram, then SIGTERM; the log is then read back
// as events and each kind is checked.
TEST_F(CamsimLab, LogRecordsWhatArrivedAndWhatWasDone) {
  auto simulator = start({"--count", "2"});
  LabSearcher searcher(lab_);
  for (int i = 0; i < 3; ++i) {
    searcher.search();
    ASSERT_EQ(searcher.collect(2, 2000, 0).size(), 2u);
    // These pauses are what the gap check on the mono times measures.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  searcher.send(SettingsDatagram{1, {0x02, 0xb7, 0x5c, 0x01, 0x01, 0x01}, "10.77.5.5"}.bytes());
  ASSERT_EQ(searcher.collect(1).size(), 1u);
  simulator->process().signal(SIGTERM);
  // A clean exit with status 0 within 2 s of SIGTERM.
  ASSERT_EQ(simulator->process().wait_for_exit(2000), 0);

  const auto all = events(*simulator);
  ASSERT_GE(all.size(), 2u);
  // Every log line carries a wall-clock time string and a monotonic mono number.
  for (const auto& line : all) {
    EXPECT_TRUE(line["time"].is_string());
    EXPECT_TRUE(line["mono"].is_number());
  }
  EXPECT_EQ(all.front()["event"], "start");
  EXPECT_EQ(all.front()["cameras"], 2);
  EXPECT_EQ(all.back()["event"], "stop");
  EXPECT_EQ(all.back()["signal"], "SIGTERM");

  const auto received = events(*simulator, "received");
  // Three searches plus one settings datagram; this event kind counts only what arrived, not the
  // replies.
  ASSERT_EQ(received.size(), 4u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    const bool search = i < 3;
    EXPECT_EQ(received[i]["from"], lab_.pc_address + ":5556");
    EXPECT_EQ(received[i]["to"], "235.5.6.7");
    EXPECT_EQ(received[i]["ttl"], 10);
    EXPECT_EQ(received[i]["length"], search ? 19 : 144);
    EXPECT_EQ(received[i]["kind"], search ? "search" : "settings");
  }
  // The first search's bytes in lowercase hex, two digits per byte, which makes 38 digits for its
  // 19 bytes.
  EXPECT_EQ(received[0]["hex"], "514b5f5365617263684e657444657669636500");
  for (int i = 1; i < 3; ++i) {
    // Each gap between consecutive searches must lie above the 300 ms pause and below 600 ms.
    const double gap = received[i]["mono"].get<double>() - received[i - 1]["mono"].get<double>();
    EXPECT_GT(gap, 0.29);
    EXPECT_LT(gap, 0.6);
  }

  const auto replies = events(*simulator, "reply");
  // Three searches times two cameras, plus the one settings reply.
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(replies[0]["camera"], 0);
  EXPECT_EQ(replies[0]["cause"], "search");
  EXPECT_EQ(replies[0]["mac"], "02b75c-010101");
  EXPECT_EQ(replies[0]["from"], "10.77.1.1");
  // Replies go to the group on port 5555, while the searches came from port 5556.
  EXPECT_EQ(replies[0]["to"], "235.5.6.7:5555");
  EXPECT_EQ(replies[1]["from"], "10.77.1.2");
  EXPECT_EQ(replies[6]["cause"], "settings");
  EXPECT_EQ(replies[6]["from"], "10.77.5.5");
  // Two hex digits per byte, so the length is half the hex string's size.
  EXPECT_EQ(replies[6]["length"], replies[6]["hex"].get<std::string>().size() / 2);

  const auto settings = events(*simulator, "settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["old_ip"], "10.77.1.1");
  // A form-1 datagram applies only the address.
  EXPECT_EQ(settings[0]["applied"], (nlohmann::json{{"ip", "10.77.5.5"}}));
}

TEST_F(CamsimLab, StopSignalsEndItPromptly) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    auto simulator = start({"--count", "300"});  // with addresses of its own to take off again
    ASSERT_TRUE(camera_addresses(lab_).count("10.77.2.46"));
    const auto sent = std::chrono::steady_clock::now();
    simulator->process().signal(signal_number);
    // a stop that waited on something would take seconds; the bound leaves room for a loaded machine
    EXPECT_EQ(simulator->process().wait_for_exit(2000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2000));
    // The simulator's own addresses are gone once it has exited.
    EXPECT_FALSE(camera_addresses(lab_).count("10.77.2.46"));
  }
}

// Each bad start must exit with the given status and a stderr message naming the problem: 2 for
// bad arguments or camera files, 1 for an interface that does not exist.
TEST_F(CamsimLab, BadStartsExitWithAClearError) {
  const auto bad_json = camera_file("{\"cameras\": [");
  // The two MACs are written differently but name the same address, so the second camera is
  // rejected as a duplicate, reported in dashed form.
  const auto twice = camera_file(R"({"cameras": [{"ip": "10.77.1.1", "mac": "02a1b2c3d4e5"},
                                                 {"ip": "10.77.1.2", "mac": "02:a1:b2:c3:d4:e5"}]})");
  const auto bad_mac = camera_file(R"({"cameras": [{"ip": "10.77.1.1", "mac": "02a1b2c3d4"}]})");
  const std::string iface = lab_.cams_interface;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--iface", iface, "--cameras", bad_json}, 2, "not valid JSON"},
      {{"--iface", iface, "--cameras", twice}, 2, "cameras[1].mac: 02a1b2-c3d4e5 is already cameras[0]'s"},
      {{"--iface", iface, "--cameras", bad_mac}, 2, "cameras[0].mac: \"02a1b2c3d4\" is not a MAC address"},
      {{"--iface", iface, "--cameras", (dir_.path() / "missing.json").string()}, 2, "can't read it"},
      {{"--iface", iface}, 2, "give --count N, --cameras FILE or --demo"},
      {{"--iface", iface, "--count", "0"}, 2, "--count"},
      {{"--iface", iface, "--count", "64517"}, 2, "--count"},
      {{"--iface", iface, "--count", "3", "--demo"}, 2, "excludes"},
      {{"--iface", iface, "--basic-every", "2"}, 2, "requires --count"},
      {{"--iface", iface, "--count", "3", "--reply", "broadcast"}, 2, "--reply"},
      {{"--count", "3"}, 2, "--iface is required"},
      {{"--iface", "nosuch0", "--count", "1"}, 1, "no interface nosuch0"},
  };
  for (const auto& test : cases) {
    // The trace labels each case by its last argument.
    SCOPED_TRACE(test.arguments.back());
    const auto result = run_simulator_to_exit(lab_, test.arguments);
    EXPECT_EQ(result.status, test.status);
    EXPECT_NE(result.stderr_text.find(test.message), std::string::npos) << result.stderr_text;
  }
}

// With --demo, a search must get eight replies, mixing both reply forms, with three of them from
// 192.168.0.100.
TEST_F(CamsimLab, DemoHasCamerasOfBothForms) {
  auto simulator = start({"--demo"});
  LabSearcher searcher(lab_);
  searcher.search();
  const auto replies = searcher.collect(8);
  ASSERT_EQ(replies.size(), 8u);
  int full = 0;
  int shared = 0;
  for (const auto& reply : replies) {
    full += discovery::parse_reply(reply.bytes).full_form ? 1 : 0;
    shared += reply.from == "192.168.0.100" ? 1 : 0;
  }
  EXPECT_GT(full, 0);
  EXPECT_LT(full, 8);
  EXPECT_EQ(shared, 3);
}

}  // namespace
}  // namespace brenvik::test
