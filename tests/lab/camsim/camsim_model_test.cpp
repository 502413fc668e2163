// The simulator's camera model without any network: replies as the program parses them, the
// settings datagram's field rules, address bookkeeping on moves, camera files.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/camera_file.h"
#include "camsim/camera_set.h"
#include "camsim/datagrams.h"
#include "discovery/datagrams.h"

namespace brenvik::camsim {
namespace {

// Takes the parsed value without checking it, so it is only called with addresses the test knows
// are well formed.
in_addr ip(const char* text) { return *parse_address(text); }

// Every field a full reply carries is set here, so each reply and settings case changes only the
// one or two values it is about.
Camera full_camera() {
  Camera camera;
  camera.ip = ip("10.77.1.10");
  camera.mac = *MacAddress::parse("02:a1:b2:c3:d4:e5");
  camera.http_port = 8080;
  camera.dns1 = "10.77.0.1";
  camera.dns2 = "10.77.0.2";
  camera.mask = "255.255.0.0";
  camera.gateway = "10.77.0.254";
  camera.host_name = "gate-east";
  camera.firmware = "V2.6.14";
  return camera;
}

// --- replies, read back with the program's own parser

struct ReplyCase {
  const char* name;
  Camera camera;
};

// The simulator's bytes are read back with discovery::parse_reply, the program's own parser, so a
// layout mismatch between the two sides fails here.
TEST(CamsimReply, ProgramParsesEveryFieldBack) {
  Camera basic = full_camera();
  basic.form = ReplyForm::Basic;
  Camera no_dns = full_camera();
  // An empty first DNS field and port 0 must still parse back: port 0 has to come back as the text
  // "0", because the port text is compared with std::to_string.
  no_dns.dns1 = "";
  no_dns.http_port = 0;
  Camera widest = full_camera();
  // The widest case uses large address octets, port 65535 and 31-character host name and firmware
  // texts.
  widest.ip = ip("255.254.253.252");
  widest.http_port = 65535;
  widest.host_name = std::string(31, 'h');
  widest.firmware = std::string(31, 'f');
  const ReplyCase cases[] = {{"full", full_camera()}, {"basic", basic}, {"empty dns1", no_dns}, {"widest", widest}};
  for (const auto& [name, camera] : cases) {
    SCOPED_TRACE(name);
    const auto bytes = build_reply(camera);
    const auto parsed = discovery::parse_reply(bytes);
    // Stops the case when no MAC was found, since the field comparisons after it would mean
    // nothing.
    ASSERT_TRUE(parsed.has_mac);
    EXPECT_EQ(parsed.ip.str(), address_text(camera.ip));
    EXPECT_EQ(parsed.port, camera.http_port);
    EXPECT_EQ(parsed.port_text.str(), std::to_string(camera.http_port));
    EXPECT_EQ(parsed.mac, camera.mac.bytes);
    // The parser's full_form flag must follow the camera's form; the DNS, mask, gateway, host name
    // and firmware fields are compared only for the full form.
    EXPECT_EQ(parsed.full_form, camera.form == ReplyForm::Full);
    if (camera.form == ReplyForm::Full) {
      EXPECT_EQ(parsed.dns1.str(), camera.dns1);
      EXPECT_EQ(parsed.dns2.str(), camera.dns2);
      EXPECT_EQ(parsed.subnet_mask.str(), camera.mask);
      EXPECT_EQ(parsed.gateway.str(), camera.gateway);
      EXPECT_EQ(parsed.host_name.str(), camera.host_name);
      EXPECT_EQ(parsed.firmware_version.str(), camera.firmware);
    }
  }
}

// --- classifying what arrives

TEST(CamsimDatagrams, OnlyTheExactSearchIsASearch) {
  // A search is exactly this word followed by a single zero byte.
  const std::string word = "QK_SearchNetDevice";
  struct Case {
    const char* name;
    std::string bytes;
    DatagramKind kind;
  };
  // A missing zero, a second zero or a non-zero last byte all make Other. The settings word is
  // classified Settings with 127 zeros and with 1 zero, so the 144-byte length rule is left to
  // parse_settings.
  const Case cases[] = {
      {"search", word + std::string(1, '\0'), DatagramKind::Search},
      {"no zero", word, DatagramKind::Other},
      {"one byte more", word + std::string(2, '\0'), DatagramKind::Other},
      {"last byte not zero", word + "x", DatagramKind::Other},
      {"settings word", std::string("QK_ChangeDeviceIp") + std::string(127, '\0'), DatagramKind::Settings},
      {"settings word, short", std::string("QK_ChangeDeviceIp") + std::string(1, '\0'), DatagramKind::Settings},
      {"empty", "", DatagramKind::Other},
      {"other text", "hello", DatagramKind::Other},
  };
  for (const auto& [name, bytes, kind] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> datagram(bytes.begin(), bytes.end());
    const auto classified = classify(datagram);
    EXPECT_EQ(classified.kind, kind);
    // classify leaves the problem text empty exactly when it recognizes the datagram, and fills it
    // for Other.
    EXPECT_EQ(classified.problem.empty(), kind != DatagramKind::Other);
  }
}

// A settings datagram laid out by hand, offset by offset.
struct SettingsBytes {
  // 144 zero bytes, the only length parse_settings accepts: 143 and 145 are refused below.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(144, 0);
  // Layout: the word at 0, the form byte at 18, the six MAC bytes at 19 to 24, and the new IP text
  // in a 16-byte field at 25. Form 2 adds dns1 at 41, dns2 at 57, gateway at 73, mask at 89, the
  // host name at 105, and the port at 140 to 143.
  SettingsBytes(int form, const char* new_ip) {
    put(0, "QK_ChangeDeviceIp");
    bytes[18] = static_cast<std::uint8_t>(form);
    const std::uint8_t mac[] = {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5};
    std::copy(std::begin(mac), std::end(mac), bytes.begin() + 19);
    put(25, new_ip);
    // Only form 2 fills these fields. In form 1 they stay zero, and a non-zero byte there is noted
    // (see StrayBytesAreNotedButTaken).
    if (form == 2) {
      put(41, "10.77.0.11");
      put(57, "10.77.0.12");
      put(73, "10.77.0.13");
      put(89, "255.255.255.0");
      put(105, "yard");
      port(81);
    }
  }
  // Clears the whole field, then copies the text without adding a terminator, so a text as long as
  // the field leaves no zero byte; the "no terminating zero" cases depend on this.
  void put(std::size_t offset, std::string_view text, std::size_t field = 16) {
    std::fill_n(bytes.begin() + static_cast<long>(offset), field, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(offset));
  }
  // Writes the port as four little-endian bytes. Going through uint32 keeps the bit pattern of
  // negative values: -80 becomes 0xFFFFFFB0, written as b0 ff ff ff.
  void port(std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[140 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
  }
};

// Form 1 yields the form, the target MAC and the IP. The MAC prints as six hex pairs with a dash
// after the third.
TEST(CamsimSettings, WellFormedDatagramsGiveEveryValue) {
  const auto form1 = parse_settings(SettingsBytes(1, "10.77.9.9").bytes);
  ASSERT_TRUE(form1.request) << form1.problem;
  EXPECT_EQ(form1.request->form, 1);
  EXPECT_EQ(form1.request->target.text(), "02a1b2-c3d4e5");
  ASSERT_TRUE(form1.request->ip.value);
  EXPECT_EQ(address_text(*form1.request->ip.value), "10.77.9.9");
  // No notes, because every byte outside the filled fields is zero.
  EXPECT_TRUE(form1.request->notes.empty());

  // Form 2 also carries both DNS servers, the gateway, the mask, the host name and port 81, each
  // read from its own offset.
  const auto form2 = parse_settings(SettingsBytes(2, "192.168.0.20").bytes);
  ASSERT_TRUE(form2.request) << form2.problem;
  const auto& request = *form2.request;
  EXPECT_EQ(request.dns1.value, "10.77.0.11");
  EXPECT_EQ(request.dns2.value, "10.77.0.12");
  EXPECT_EQ(request.gateway.value, "10.77.0.13");
  EXPECT_EQ(request.mask.value, "255.255.255.0");
  EXPECT_EQ(request.host_name.value, "yard");
  EXPECT_EQ(request.http_port.value, 81);
  EXPECT_TRUE(request.notes.empty());
}

// Only a wrong length or a form other than 1 or 2 refuses the whole datagram: no request is
// returned, and the problem names the cause.
TEST(CamsimSettings, WholeDatagramRefusals) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* problem;
  };
  // One byte short and one byte long, built from an otherwise valid form-1 datagram.
  auto shorter = SettingsBytes(1, "10.77.9.9").bytes;
  shorter.pop_back();
  auto longer = SettingsBytes(1, "10.77.9.9").bytes;
  longer.push_back(0);
  const Case cases[] = {{"143 bytes", shorter, "143 bytes, not 144"},
                        {"145 bytes", longer, "145 bytes, not 144"},
                        {"form 0", SettingsBytes(0, "10.77.9.9").bytes, "form 0"},
                        {"form 3", SettingsBytes(3, "10.77.9.9").bytes, "form 3"}};
  for (const auto& [name, bytes, problem] : cases) {
    SCOPED_TRACE(name);
    const auto parse = parse_settings(bytes);
    EXPECT_FALSE(parse.request);
    // Matches a substring, so the problem text may carry more wording than the case names.
    EXPECT_NE(parse.problem.find(problem), std::string::npos) << parse.problem;
  }
}

// A bad field does not refuse the datagram. The request is still returned, only the named field
// gets a problem, and the other fields stay clean.
TEST(CamsimSettings, OddFieldsAreRefusedOneByOne) {
  struct Case {
    const char* name;
    SettingsBytes datagram;
    const char* field;
    const char* problem;
  };
  auto make = [](int form, const char* new_ip) { return SettingsBytes(form, new_ip); };
  std::vector<Case> cases = {
      {"three fields", make(1, "10.77.1"), "ip", "not dotted IPv4"},
      {"leading zero", make(1, "10.77.01.1"), "ip", "not dotted IPv4"},
      {"field over 255", make(1, "10.77.256.1"), "ip", "not dotted IPv4"},
      {"trailing dot", make(1, "10.77.1.1."), "ip", "not dotted IPv4"},
      {"this network", make(1, "0.0.0.0"), "ip", "can't be a camera's own"},
      {"loopback", make(1, "127.0.0.1"), "ip", "can't be a camera's own"},
      {"multicast", make(1, "235.5.6.7"), "ip", "can't be a camera's own"},
      {"broadcast", make(1, "255.255.255.255"), "ip", "can't be a camera's own"},
      {"empty", make(1, ""), "ip", "not dotted IPv4"},
      {"dns1 text", make(2, "10.77.9.9"), "dns1", "not dotted IPv4"},
      {"mask no zero", make(2, "10.77.9.9"), "mask", "no terminating zero"},
      {"host comma", make(2, "10.77.9.9"), "host_name", "can't carry"},
      {"host control byte", make(2, "10.77.9.9"), "host_name", "can't carry"},
      {"host no zero", make(2, "10.77.9.9"), "host_name", "no terminating zero"},
      {"port 0", make(2, "10.77.9.9"), "http_port", "outside"},
      {"port 65536", make(2, "10.77.9.9"), "http_port", "outside"},
      {"port negative", make(2, "10.77.9.9"), "http_port", "outside"},
  };
  // dns1 gets a name instead of dotted digits.
  cases[9].datagram.put(41, "dns.example");
  // Sixteen '5' characters fill the whole mask field, leaving no zero byte.
  cases[10].datagram.put(89, std::string(16, '5'));
  // The host name field is 32 bytes wide, from 105 to 136. A comma, a tab or a text filling all 32
  // bytes are each refused.
  cases[11].datagram.put(105, "yard,east", 32);
  cases[12].datagram.put(105, "yard\teast", 32);
  cases[13].datagram.put(105, std::string(32, 'y'), 32);
  // Ports 0, 65536 and -80 all fall outside the range parse_settings accepts.
  cases[14].datagram.port(0);
  cases[15].datagram.port(65536);
  cases[16].datagram.port(-80);
  // Sixteen '1' characters fill the IP field with no terminator. This case is appended only after
  // the index patches, so those indexes still point at the right entries.
  auto ip_text_without_zero = make(1, "");
  ip_text_without_zero.put(25, "1111111111111111");
  cases.push_back({"ip no zero", ip_text_without_zero, "ip", "no terminating zero"});

  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto parse = parse_settings(test.datagram.bytes);
    ASSERT_TRUE(parse.request) << parse.problem;
    const auto& request = *parse.request;
    const std::pair<const char*, const std::string*> problems[] = {
        {"ip", &request.ip.problem},           {"dns1", &request.dns1.problem},
        {"dns2", &request.dns2.problem},       {"gateway", &request.gateway.problem},
        {"mask", &request.mask.problem},       {"host_name", &request.host_name.problem},
        {"http_port", &request.http_port.problem}};
    // Form-1 datagrams leave the form-2 fields unread, so for them only the IP field is required
    // to be clean, besides the field under test.
    for (const auto& [field, problem] : problems) {
      if (std::string_view(field) == test.field)
        EXPECT_NE(problem->find(test.problem), std::string::npos) << field << ": " << *problem;
      else if (request.form == 2 || std::string_view(field) == "ip")
        EXPECT_EQ(*problem, "") << field;  // the others still count
    }
  }
}

TEST(CamsimSettings, StrayBytesAreNotedButTaken) {
  auto form1 = SettingsBytes(1, "10.77.9.9");
  form1.bytes[100] = 1;
  auto after_zero = SettingsBytes(1, "10.77.9.9");
  after_zero.bytes[25 + 12] = 'x';
  auto reserved = SettingsBytes(2, "10.77.9.9");
  reserved.bytes[138] = 7;
  const std::pair<SettingsBytes, const char*> cases[] = {
      {form1, "form 1 with non-zero bytes"}, {after_zero, "ip: bytes after"}, {reserved, "reserved bytes"}};
  for (const auto& [datagram, note] : cases) {
    SCOPED_TRACE(note);
    const auto parse = parse_settings(datagram.bytes);
    ASSERT_TRUE(parse.request);
    EXPECT_TRUE(parse.request->ip.value);
    ASSERT_EQ(parse.request->notes.size(), 1u);
    EXPECT_NE(parse.request->notes[0].find(note), std::string::npos) << parse.request->notes[0];
  }
}

// --- address bookkeeping when cameras move

class FakeAddresses : public InterfaceAddresses {
 public:
  // Address texts currently on the fake interface; ensure skips any already here.
  std::set<std::string> present;
  // Every add and remove, in call order, as "add" or "remove" followed by the address text.
  std::vector<std::string> calls;
  bool refuse_adds = false;

  // Addresses already present make no call. Each new one is logged; when refusing, it stops at the
  // first new address with an error and returns only what was added before it.
  Added ensure(std::span<const in_addr> addresses) override {
    Added added;
    for (const in_addr address : addresses) {
      const auto text = address_text(address);
      if (present.count(text)) continue;
      calls.push_back("add " + text);
      if (refuse_adds) {
        added.error = "refused";
        return added;
      }
      present.insert(text);
      added.addresses.push_back(address);
    }
    return added;
  }
  // Logs the removal, forgets the address and always returns an empty string.
  std::string release(in_addr address) override {
    calls.push_back("remove " + address_text(address));
    present.erase(address_text(address));
    return {};
  }
};

// Builds a request aimed at the camera's MAC with only the IP value set, so every other field
// stays at its default.
SettingsRequest move_to(const Camera& camera, const char* new_ip, int form = 1) {
  SettingsRequest request;
  request.form = form;
  request.target = camera.mac;
  request.ip.value = ip(new_ip);
  return request;
}

// Generated cameras keep distinct MACs; only the IP is overridden, so several cameras can share
// one address.
std::vector<Camera> cameras_at(std::initializer_list<const char*> addresses) {
  std::vector<Camera> cameras;
  for (const char* address : addresses) {
    Camera camera = generated_camera(cameras.size());
    camera.ip = ip(address);
    cameras.push_back(camera);
  }
  return cameras;
}

TEST(CamsimCameraSet, OldAddressGoesOnlyWhenNoCameraStandsOnIt) {
  struct Case {
    const char* name;
    const char* new_ip;
    std::vector<std::string> calls;
    bool added;
    bool removed;
  };
  // cameras 0 and 1 share 10.77.1.30; camera 2 stands alone on 10.77.1.40
  const Case cases[] = {
      {"to a free address", "10.77.7.7", {"add 10.77.7.7"}, true, false},
      {"to another camera's address", "10.77.1.40", {}, false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAddresses addresses;
    // Three cameras on two distinct addresses, so bringing them up adds exactly two.
    CameraSet cameras(cameras_at({"10.77.1.30", "10.77.1.30", "10.77.1.40"}), addresses);
    ASSERT_EQ(cameras.ensure_addresses().addresses.size(), 2u);
    // Cleared so that only the calls made by apply are compared.
    addresses.calls.clear();
    const auto outcome = cameras.apply(0, move_to(cameras[0], test.new_ip));
    EXPECT_EQ(addresses.calls, test.calls);
    EXPECT_EQ(outcome.address_added.has_value(), test.added);
    EXPECT_FALSE(outcome.address_removed);
    EXPECT_EQ(address_text(cameras[0].ip), test.new_ip);
    EXPECT_EQ(addresses.present.count("10.77.1.30"), 1u);
  }

  // Second phase: camera 0 leaves the shared address first, which keeps it because camera 1 is
  // still there; then camera 1 leaves.
  FakeAddresses addresses;
  CameraSet cameras(cameras_at({"10.77.1.30", "10.77.1.30", "10.77.1.40"}), addresses);
  cameras.ensure_addresses();
  std::vector<std::pair<std::size_t, std::string>> moved;
  // Called once for each camera that actually moves, with its index and the address it left.
  cameras.on_moved = [&](std::size_t index, in_addr old) { moved.emplace_back(index, address_text(old)); };
  cameras.apply(0, move_to(cameras[0], "10.77.1.31"));
  addresses.calls.clear();
  // the last one off the shared address takes it with it, and may land on a shared one
  const auto outcome = cameras.apply(1, move_to(cameras[1], "10.77.1.40"));
  EXPECT_EQ(addresses.calls, std::vector<std::string>{"remove 10.77.1.30"});
  ASSERT_TRUE(outcome.address_removed);
  EXPECT_EQ(address_text(*outcome.address_removed), "10.77.1.30");
  // Camera indexes on an address come back in ascending order, here 1 and 2.
  EXPECT_EQ(cameras.at_address(ip("10.77.1.40")), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(moved, (std::vector<std::pair<std::size_t, std::string>>{{0, "10.77.1.30"}, {1, "10.77.1.30"}}));
}

// When the new address can't be added, the camera stays where it is. The IP goes into kept,
// nothing is applied, and on_moved is not called.
TEST(CamsimCameraSet, CameraKeepsItsAddressWhenTheNewOneCantGoOn) {
  FakeAddresses addresses;
  CameraSet cameras(cameras_at({"10.77.1.30"}), addresses);
  cameras.ensure_addresses();
  addresses.refuse_adds = true;
  bool moved = false;
  cameras.on_moved = [&](std::size_t, in_addr) { moved = true; };
  const auto outcome = cameras.apply(0, move_to(cameras[0], "10.77.7.7"));
  EXPECT_EQ(address_text(cameras[0].ip), "10.77.1.30");
  EXPECT_TRUE(addresses.present.count("10.77.1.30"));
  ASSERT_EQ(outcome.kept.size(), 1u);
  // Kept entries pair a field name with the reason it was not applied.
  EXPECT_EQ(outcome.kept[0].first, "ip");
  EXPECT_TRUE(outcome.applied.empty());
  EXPECT_FALSE(moved);
}

// The form decides which fields apply: form 1 changes only the IP, even when other values are set.
TEST(CamsimCameraSet, FormDecidesWhichValuesChange) {
  FakeAddresses addresses;
  CameraSet cameras({full_camera()}, addresses);
  cameras.ensure_addresses();

  SettingsRequest form1 = move_to(cameras[0], "10.77.1.11", 1);
  form1.host_name.value = "ignored in form 1";
  form1.http_port.value = 81;
  auto outcome = cameras.apply(0, form1);
  // Applied entries pair a field name with its new value as text.
  EXPECT_EQ(outcome.applied, (std::vector<std::pair<std::string, std::string>>{{"ip", "10.77.1.11"}}));
  EXPECT_EQ(cameras[0].host_name, "gate-east");
  EXPECT_EQ(cameras[0].http_port, 8080);

  // Form 2 at the camera's current address makes no address calls. Applied lists only the values
  // that differ from the camera's, in field order, with port 81 written as "81". A field with a
  // problem goes into kept with its problem text, and the camera keeps its old value.
  SettingsRequest form2 = move_to(cameras[0], "10.77.1.11", 2);  // same address: no move
  form2.dns1.value = "10.77.0.1";                                 // unchanged: not listed
  form2.dns2.value = "10.77.0.9";
  form2.gateway.value = "10.77.0.8";
  form2.mask.problem = "bad";
  form2.host_name.value = "yard";
  form2.http_port.value = 81;
  addresses.calls.clear();
  outcome = cameras.apply(0, form2);
  EXPECT_TRUE(addresses.calls.empty());
  EXPECT_EQ(outcome.applied, (std::vector<std::pair<std::string, std::string>>{
                                 {"dns2", "10.77.0.9"}, {"gateway", "10.77.0.8"}, {"host_name", "yard"},
                                 {"http_port", "81"}}));
  EXPECT_EQ(outcome.kept, (std::vector<std::pair<std::string, std::string>>{{"mask", "bad"}}));
  EXPECT_EQ(cameras[0].mask, "255.255.0.0");
  EXPECT_EQ(cameras[0].http_port, 81);
}

// --- camera files and generated cameras

TEST(CamsimCameraFile, ReadsEveryKeyAndFillsDefaults) {
  // The first camera sets every key. The second gives only ip and mac, so it shows the defaults.
  const auto list = parse_camera_file(R"({"cameras": [
    {"ip": "192.168.0.20", "mac": "00-a1-b2-c3-d4-e5", "form": 1, "http_port": 8080, "dns1": "1.1.1.1",
     "dns2": "", "mask": "255.255.255.0", "gateway": "192.168.0.1", "host_name": "door",
     "firmware": "V9", "reply": "unicast", "silent_after_ms": 2500, "restart_silent_ms": 250, "never_returns": true,
     "firmware_after": "V10"},
    {"ip": "10.77.1.2", "mac": "00a1b2c3d4e6"}]})");
  ASSERT_TRUE(list.ok()) << list.error;
  ASSERT_EQ(list.cameras.size(), 2u);
  const Camera& first = list.cameras[0];
  EXPECT_EQ(address_text(first.ip), "192.168.0.20");
  // MACs are accepted dashed or bare and printed as six lowercase hex pairs with a dash after the
  // third.
  EXPECT_EQ(first.mac.text(), "00a1b2-c3d4e5");
  // Form 1 in the file means the basic reply; without the key the camera gets the full form.
  EXPECT_EQ(first.form, ReplyForm::Basic);
  EXPECT_EQ(first.http_port, 8080);
  EXPECT_EQ(first.dns1, "1.1.1.1");
  EXPECT_EQ(first.dns2, "");
  EXPECT_EQ(first.mask, "255.255.255.0");
  EXPECT_EQ(first.gateway, "192.168.0.1");
  EXPECT_EQ(first.host_name, "door");
  EXPECT_EQ(first.firmware, "V9");
  EXPECT_EQ(first.reply_mode, ReplyMode::Unicast);
  EXPECT_EQ(first.silent_after_ms, 2500);
  EXPECT_EQ(first.restart_silent_ms, 250);
  EXPECT_TRUE(first.never_returns);
  EXPECT_EQ(first.firmware_after, "V10");
  const Camera& second = list.cameras[1];
  EXPECT_EQ(second.silent_after_ms, -1);  // never falls silent
  EXPECT_EQ(second.form, ReplyForm::Full);
  EXPECT_EQ(second.reply_mode, ReplyMode::Group);
  // A camera without these keys gets port 80, group replies, a generated host name and a non-empty
  // dns1.
  EXPECT_EQ(second.http_port, 80);
  EXPECT_EQ(second.host_name, "cam-002");
  EXPECT_FALSE(second.dns1.empty());
  EXPECT_FALSE(second.restart_silent_ms);
  EXPECT_FALSE(second.never_returns);
  EXPECT_FALSE(second.firmware_after);
}

// Restart behaviour: an HTTP error with its own status and page, and a move to a given address.
TEST(CamsimCameraFile, RestartModesAndErrorPages) {
  const auto list = parse_camera_file(R"({"cameras": [
    {"ip": "10.77.1.1", "mac": "02b75c010101", "restart_mode": "http_error", "restart_status": 403,
     "http_error_text": "<h1>401 Unauthorized</h1>", "http_errors": {"validation": 500, "dhcp": 503, "factory_default": 404}},
    {"ip": "10.77.1.2", "mac": "02b75c010102", "restart_mode": "move", "restart_move_to": "10.77.9.2"},
    {"ip": "10.77.1.3", "mac": "02b75c010103"}]})");
  ASSERT_TRUE(list.ok()) << list.error;
  const Camera& first = list.cameras[0];
  EXPECT_EQ(first.restart_mode, RestartMode::HttpError);
  EXPECT_EQ(first.restart_status, 403);
  EXPECT_EQ(first.http_error_text, "<h1>401 Unauthorized</h1>");
  // The http_errors pairs come back sorted by name, not in file order.
  EXPECT_EQ(first.http_errors, (std::vector<std::pair<std::string, int>>{{"dhcp", 503}, {"factory_default", 404},
                                                                         {"validation", 500}}));
  EXPECT_EQ(list.cameras[1].restart_mode, RestartMode::Move);
  ASSERT_TRUE(list.cameras[1].restart_move_to);
  EXPECT_EQ(address_text(*list.cameras[1].restart_move_to), "10.77.9.2");
  const Camera& plain = list.cameras[2];
  // Defaults without restart keys: the Restart mode, status 500, no per-step errors and no error
  // page.
  EXPECT_EQ(plain.restart_mode, RestartMode::Restart);
  EXPECT_EQ(plain.restart_status, 500);
  EXPECT_TRUE(plain.http_errors.empty());
  EXPECT_FALSE(plain.http_error_text);
  // Each of the six modes survives turning into its name and back.
  for (const auto mode : {RestartMode::Restart, RestartMode::HttpError, RestartMode::Drop, RestartMode::Hang,
                          RestartMode::NoRestart, RestartMode::Move})
    EXPECT_EQ(parse_restart_mode(restart_mode_name(mode)), mode);
}

// Every bad file gives no cameras and an error naming the path of the fault, such as
// cameras[0].ip. The lambda one builds a file with a single valid camera plus extra keys.
TEST(CamsimCameraFile, BadFilesSayWhatIsWrong) {
  const char* good = R"("ip": "10.77.1.1", "mac": "02b75c010101")";
  auto one = [&](const std::string& extra) { return std::string(R"({"cameras": [{)") + good + extra + "}]}"; };
  struct Case {
    std::string text;
    const char* error;
  };
  // Two of the cases deserve a note. restart_move_to is checked even without the move mode.
  // Duplicate MACs are found across spellings, and the error shows the MAC in its printed form.
  const Case cases[] = {
      {"{\"cameras\": [", "not valid JSON"},
      {"[]", "object with a \"cameras\" array"},
      {R"({"cameras": []})", "non-empty array"},
      {R"({"cameras": {}})", "non-empty array"},
      {R"({"cameras": [{"ip": "10.77.1.1", "mac": "02b75c010101"}], "extra": 1})", "extra: unknown key"},
      {R"({"cameras": [7]})", "cameras[0]: must be an object"},
      {R"({"cameras": [{"mac": "02b75c010101"}]})", "cameras[0].ip: missing"},
      {R"({"cameras": [{"ip": "10.77.1.1"}]})", "cameras[0].mac: missing"},
      {R"({"cameras": [{"ip": "10.77.1", "mac": "02b75c010101"}]})", "cameras[0].ip: \"10.77.1\" is not"},
      {R"({"cameras": [{"ip": "224.0.0.1", "mac": "02b75c010101"}]})", "can't be a camera's own"},
      {R"({"cameras": [{"ip": 10, "mac": "02b75c010101"}]})", "cameras[0].ip: must be a string"},
      {R"({"cameras": [{"ip": "10.77.1.1", "mac": "02b75c01010"}]})", "cameras[0].mac: \"02b75c01010\" is not"},
      {R"({"cameras": [{"ip": "10.77.1.1", "mac": "02b75c01010g"}]})", "is not a MAC address"},
      {one(R"(, "form": 3)"), "cameras[0].form: must be a whole number from 1 to 2"},
      {one(R"(, "form": "2")"), "cameras[0].form: must be a whole number"},
      {one(R"(, "http_port": 65536)"), "cameras[0].http_port: must be a whole number from 0 to 65535"},
      {one(R"(, "http_port": 80.5)"), "cameras[0].http_port"},
      {one(R"(, "reply": "broadcast")"), "cameras[0].reply: \"broadcast\" is neither"},
      {one(R"(, "host_name": ")" + std::string(256, 'h') + "\""), "cameras[0].host_name: longer than 255"},
      {one(R"(, "firmware": "a\u0000b")"), "cameras[0].firmware: contains a zero byte"},
      {one(R"(, "dsn1": "1.1.1.1")"), "cameras[0].dsn1: unknown key"},
      {one(R"(, "silent_after_ms": -5)"), "cameras[0].silent_after_ms: must be a whole number from 0"},
      {one(R"(, "restart_silent_ms": -1)"), "cameras[0].restart_silent_ms: must be a whole number from 0"},
      {one(R"(, "never_returns": 1)"), "cameras[0].never_returns: must be true or false"},
      {one(R"(, "firmware_after": 2)"), "cameras[0].firmware_after: must be a string"},
      {one(R"(, "restart_mode": "reboot")"), "cameras[0].restart_mode: \"reboot\" is none of"},
      {one(R"(, "restart_status": 600)"), "cameras[0].restart_status: must be a whole number from 100 to 599"},
      {one(R"(, "restart_mode": "move")"), "cameras[0].restart_move_to: missing"},
      {one(R"(, "restart_mode": "move", "restart_move_to": "127.0.0.5")"), "cameras[0].restart_move_to: 127.0.0.5 can't"},
      {one(R"(, "restart_move_to": "10.77.1")"), "cameras[0].restart_move_to: \"10.77.1\" is not"},
      {one(R"(, "http_errors": [500])"), "cameras[0].http_errors: must be an object"},
      {one(R"(, "http_errors": {"upload": 500})"), "cameras[0].http_errors: \"upload\" is none of"},
      {one(R"(, "http_errors": {"dhcp": 99})"), "cameras[0].http_errors: dhcp must be a status from 100 to 599"},
      {one(R"(, "http_errors": {"dhcp": "500"})"), "cameras[0].http_errors: dhcp must be a status"},
      {R"({"cameras": [{"ip": "10.77.1.1", "mac": "02b75c010101"}, {"ip": "10.77.1.2", "mac": "02:b7:5c:01:01:01"}]})",
       "cameras[1].mac: 02b75c-010101 is already cameras[0]'s"},
  };
  for (const auto& [text, error] : cases) {
    // Trimmed to 120 characters because one case carries a 256-character host name.
    SCOPED_TRACE(text.substr(0, 120));
    const auto list = parse_camera_file(text);
    EXPECT_FALSE(list.ok());
    EXPECT_TRUE(list.cameras.empty());
    EXPECT_NE(list.error.find(error), std::string::npos) << list.error;
  }
}

TEST(CamsimCameraFile, MacTexts) {
  // Colons, dashes, upper case and bare hex all give the same MAC. A wrong hex-digit count, spaces
  // or an empty text are refused.
  const std::pair<const char*, bool> cases[] = {
      {"00a1b2-c3d4e5", true}, {"00a1b2c3d4e5", true},   {"00-a1-b2-c3-d4-e5", true}, {"00:A1:B2:C3:D4:E5", true},
      {"00a1b2c3d4e", false},  {"00a1b2c3d4e5f", false}, {"00 a1 b2 c3 d4 e5", false}, {"", false}};
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    const auto mac = MacAddress::parse(text);
    ASSERT_EQ(mac.has_value(), valid);
    if (valid) EXPECT_EQ(mac->text(), "00a1b2-c3d4e5");
  }
}

TEST(CamsimGenerated, AddressesMacsAndForms) {
  const std::pair<std::size_t, const char*> addresses[] = {
      {0, "10.77.1.1"}, {253, "10.77.1.254"}, {254, "10.77.2.1"}, {255, "10.77.2.2"}, {64515, "10.77.254.254"}};
  for (const auto& [index, address] : addresses) EXPECT_EQ(address_text(generated_camera(index).ip), address);

  // Across the largest generated set, MACs must be unique and contain no zero byte.
  const auto all = generate_cameras(kMaxGeneratedCameras, 0, ReplyMode::Group);
  std::set<std::string> macs;
  for (const auto& camera : all) {
    macs.insert(camera.mac.text());
    for (const auto byte : camera.mac.bytes) ASSERT_NE(byte, 0) << camera.mac.text();  // would cut the reply text
  }
  EXPECT_EQ(macs.size(), all.size());

  // With 3 as the second argument, cameras 2, 5 and 8 use the basic form and the others the full
  // form; all use the given reply mode.
  const auto mixed = generate_cameras(9, 3, ReplyMode::Unicast);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    EXPECT_EQ(mixed[i].form, (i + 1) % 3 == 0 ? ReplyForm::Basic : ReplyForm::Full) << i;
    EXPECT_EQ(mixed[i].reply_mode, ReplyMode::Unicast);
  }
}

TEST(CamsimGenerated, DemoHasBothFormsAndASharedAddress) {
  const auto demo = demo_cameras();
  ASSERT_EQ(demo.size(), 8u);
  std::set<ReplyForm> forms;
  std::set<std::string> macs;
  for (const auto& camera : demo) {
    forms.insert(camera.form);
    macs.insert(camera.mac.text());
  }
  EXPECT_EQ(forms.size(), 2u);
  EXPECT_EQ(macs.size(), 8u);
  FakeAddresses addresses;
  // No ensure_addresses call: at_address works from the camera list alone, leaving the fake
  // interface untouched.
  CameraSet cameras(demo, addresses);
  EXPECT_EQ(cameras.at_address(ip("192.168.0.100")).size(), 3u);
}

}  // namespace
}  // namespace brenvik::camsim
