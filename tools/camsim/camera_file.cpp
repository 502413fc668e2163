/*
 * Turns a JSON camera file into the simulator's camera list, and also makes numbered or fixed demo
 * cameras. load_camera_file reads the bytes and hands them to parse_camera_file, which checks the
 * top level and passes each entry to read_camera. read_camera starts from generated_camera for
 * that index and overwrites each field the entry names. Every key is checked through a
 * CameraReader, which keeps only the first problem found. The first bad entry, or a MAC used
 * twice, ends parsing with that message and no cameras.
 */
#include "camsim/camera_file.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace brenvik::camsim {

namespace {

// long enough for odd-value tests (a reply past the 512 bytes a searcher reads), still one datagram
constexpr std::size_t kMaxText = 255;

// The ip literal must parse, as the parse result is dereferenced unchecked. The DNS, mask and
// gateway texts are the same fixed values generated_camera uses.
Camera camera_at(const char* ip, std::array<std::uint8_t, 6> mac, ReplyForm form, ReplyMode mode, int http_port,
                 const char* host_name, const char* firmware) {
  Camera camera;
  camera.ip = *parse_address(ip);
  camera.mac.bytes = mac;
  camera.form = form;
  camera.reply_mode = mode;
  camera.http_port = http_port;
  camera.dns1 = "10.77.0.1";
  camera.dns2 = "10.77.0.2";
  camera.mask = "255.255.0.0";
  camera.gateway = "10.77.0.254";
  camera.host_name = host_name;
  camera.firmware = firmware;
  return camera;
}

// Reads keys from one entry and prefixes every message with the entry's place, e.g. "cameras[3]".
// It holds a reference to the JSON entry, which must outlive it.
class CameraReader {
 public:
  CameraReader(const nlohmann::json& object, std::size_t index) : object_(object), where_("cameras[" + std::to_string(index) + "]") {}

  const std::string& error() const { return error_; }

  void fail(const std::string& key, const std::string& why) {
    // Only the first failure is kept, so the message names the earliest problem in reading order.
    // On entry 3, fail("ip", "missing") gives "cameras[3].ip: missing", and an empty key gives
    // "cameras[3]: ...".
    if (error_.empty()) error_ = where_ + (key.empty() ? "" : "." + key) + ": " + why;
  }

  const nlohmann::json* find(const char* key) {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // An absent optional key returns nothing and records no error, so the caller keeps its default.
  // A present key must be a string of at most kMaxText bytes with no zero byte.
  std::optional<std::string> text(const char* key, bool required) {
    const auto* value = find(key);
    if (!value) {
      if (required) fail(key, "missing");
      return std::nullopt;
    }
    if (!value->is_string()) {
      fail(key, "must be a string, not " + value->dump());
      return std::nullopt;
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > kMaxText) {
      fail(key, "longer than " + std::to_string(kMaxText) + " bytes");
      return std::nullopt;
    }
    // As with MAC bytes, a zero inside a text would end the reply's text early.
    if (text.find('\0') != std::string::npos) {
      fail(key, "contains a zero byte");
      return std::nullopt;
    }
    return text;
  }

  // An absent key is not an error. The bounds are compared as long long before narrowing to int,
  // so values beyond int such as 3000000000 are refused rather than truncated. Fractions, strings
  // and booleans fail too. http_port 70000 gives "must be a whole number from 0 to 65535, not
  // 70000".
  std::optional<int> integer(const char* key, int low, int high) {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_number_integer() || value->get<long long>() < low || value->get<long long>() > high) {
      fail(key, "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                    value->dump());
      return std::nullopt;
    }
    return value->get<int>();
  }

 private:
  const nlohmann::json& object_;
  std::string where_;
  std::string error_;
};

// Any key outside this set fails the entry as "unknown key". "refuse_firmware" fills
// Camera::refused_images.
const std::set<std::string> kCameraKeys = {
    "ip",        "mac",           "form",           "http_port",     "dns1",          "dns2",
    "mask",      "gateway",       "host_name",      "firmware",      "reply",         "dhcp",
    "http_user", "http_password", "login_id",       "login_password", "refuse_firmware", "http_delay_ms",
    "http_drop_after_bytes",      "closed_ports",   "config_fault",   "config_delay_ms",
    "upload_rate_bytes_per_s",    "validation_delay_ms", "silent_after_ms", "restart_silent_ms", "never_returns", "refuse_restart",
    "firmware_after",             "receive_buffer_bytes", "restart_mode", "restart_status", "restart_move_to",
    "http_errors",                "http_error_text"};

// Returns an empty string on success, otherwise the first error. The camera may then be half
// filled, and the caller must discard it.
std::string read_camera(const nlohmann::json& entry, std::size_t index, Camera& camera) {
  CameraReader reader(entry, index);
  if (!entry.is_object()) return "cameras[" + std::to_string(index) + "]: must be an object";
  for (const auto& [key, value] : entry.items())
    if (!kCameraKeys.count(key)) reader.fail(key, "unknown key");

  // Keys the entry leaves out keep the values generated for this index. ip and mac are required,
  // so a successful read always replaces both.
  camera = generated_camera(index);
  if (const auto ip = reader.text("ip", true)) {
    const auto address = parse_address(*ip);
    if (!address)
      reader.fail("ip", "\"" + *ip + "\" is not a dotted IPv4 address");
    else if (!usable_camera_address(*address))
      reader.fail("ip", *ip + " can't be a camera's own address");
    else
      camera.ip = *address;
  }
  if (const auto mac = reader.text("mac", true)) {
    if (const auto parsed = MacAddress::parse(*mac))
      camera.mac = *parsed;
    else
      reader.fail("mac", "\"" + *mac + "\" is not a MAC address (twelve hex digits, \":\" or \"-\" between)");
  }
  // 1 and 2 match ReplyForm's Basic and Full values, so the cast gives a named value.
  if (const auto form = reader.integer("form", 1, 2)) camera.form = static_cast<ReplyForm>(*form);
  // Port 0 passes the range check.
  if (const auto port = reader.integer("http_port", 0, 65535)) camera.http_port = *port;
  const std::pair<const char*, std::string*> texts[] = {{"dns1", &camera.dns1},       {"dns2", &camera.dns2},
                                                        {"mask", &camera.mask},       {"gateway", &camera.gateway},
                                                        {"host_name", &camera.host_name}, {"firmware", &camera.firmware}};
  // A present empty string does overwrite the generated text, e.g. an empty host_name.
  for (const auto& [key, field] : texts)
    if (const auto value = reader.text(key, false)) *field = *value;
  if (const auto reply = reader.text("reply", false)) {
    if (const auto mode = parse_reply_mode(*reply))
      camera.reply_mode = *mode;
    else
      reader.fail("reply", "\"" + *reply + "\" is neither \"group\" nor \"unicast\"");
  }
  // Only JSON true or false is taken; 0 or 1 is refused.
  if (const auto* dhcp = reader.find("dhcp")) {
    if (dhcp->is_boolean())
      camera.dhcp = dhcp->get<bool>();
    else
      reader.fail("dhcp", "must be true or false, not " + dhcp->dump());
  }
  const std::pair<const char*, std::string*> credentials[] = {{"http_user", &camera.http_user},
                                                              {"http_password", &camera.http_password},
                                                              {"login_id", &camera.login_id},
                                                              {"login_password", &camera.login_password}};
  for (const auto& [key, field] : credentials)
    if (const auto value = reader.text(key, false)) *field = *value;
  if (const auto* names = reader.find("refuse_firmware")) {
    if (!names->is_array()) reader.fail("refuse_firmware", "must be an array of file names");
    // If the value is not an array the failure is recorded and the loop walks an empty array. Each
    // non-string element fails, and only the first is reported.
    for (const auto& name : names->is_array() ? *names : nlohmann::json::array()) {
      if (name.is_string())
        camera.refused_images.push_back(name.get<std::string>());
      else
        reader.fail("refuse_firmware", "must hold strings, not " + name.dump());
    }
  }
  if (const auto delay = reader.integer("http_delay_ms", 0, 3'600'000)) camera.http_delay_ms = *delay;
  if (const auto delay = reader.integer("config_delay_ms", 0, 3'600'000)) camera.config_delay_ms = *delay;
  // Left out, the field stays -1, which is outside the 0-2000000000 range the file may give.
  if (const auto drop = reader.integer("http_drop_after_bytes", 0, 2'000'000'000)) camera.http_drop_after_bytes = *drop;
  if (const auto rate = reader.integer("upload_rate_bytes_per_s", 0, 2'000'000'000)) camera.upload_rate_bytes_per_s = *rate;
  if (const auto delay = reader.integer("validation_delay_ms", 0, 3'600'000)) camera.validation_delay_ms = *delay;
  // 16 << 20 is 16777216 bytes, 16 MiB.
  if (const auto size = reader.integer("receive_buffer_bytes", 0, 16 << 20)) camera.receive_buffer_bytes = *size;
  if (const auto delay = reader.integer("silent_after_ms", 0, 86'400'000)) camera.silent_after_ms = *delay;
  // Left out, restart_silent_ms stays empty rather than 0, which is what separates "no value" from
  // a zero-length silence.
  if (const auto silent = reader.integer("restart_silent_ms", 0, 3'600'000)) camera.restart_silent_ms = *silent;
  if (const auto* never = reader.find("never_returns")) {
    if (never->is_boolean())
      camera.never_returns = never->get<bool>();
    else
      reader.fail("never_returns", "must be true or false, not " + never->dump());
  }
  if (const auto* refuse = reader.find("refuse_restart")) {
    if (refuse->is_boolean())
      camera.refuse_restart = refuse->get<bool>();
    else
      reader.fail("refuse_restart", "must be true or false, not " + refuse->dump());
  }
  if (const auto after = reader.text("firmware_after", false)) camera.firmware_after = *after;
  if (const auto mode = reader.text("restart_mode", false)) {
    if (const auto parsed = parse_restart_mode(*mode))
      camera.restart_mode = *parsed;
    else
      reader.fail("restart_mode", "\"" + *mode + "\" is none of restart, http_error, drop, hang, no_restart, move");
  }
  if (const auto status = reader.integer("restart_status", 100, 599)) camera.restart_status = *status;
  if (const auto to = reader.text("restart_move_to", false)) {
    const auto address = parse_address(*to);
    if (!address)
      reader.fail("restart_move_to", "\"" + *to + "\" is not a dotted IPv4 address");
    else if (!usable_camera_address(*address))
      reader.fail("restart_move_to", *to + " can't be a camera's own address");
    else
      camera.restart_move_to = *address;
  }
  // This runs after both restart_mode and restart_move_to are read. If restart_move_to was present
  // but invalid, its own error was recorded first and this one is dropped.
  if (camera.restart_mode == RestartMode::Move && !camera.restart_move_to)
    reader.fail("restart_move_to", "missing: restart_mode move needs it");
  if (const auto* errors = reader.find("http_errors")) {
    if (!errors->is_object()) reader.fail("http_errors", "must be an object of command: status");
    // The static empty object lets the loop run harmlessly when http_errors is not an object.
    static const nlohmann::json kNone = nlohmann::json::object();
    for (const auto& [command, status] : (errors->is_object() ? *errors : kNone).items()) {
      // The command must be one of kErrorCommands and the status 100-599, compared as long long.
      // Valid pairs are kept in file order.
      if (std::find(std::begin(kErrorCommands), std::end(kErrorCommands), command) == std::end(kErrorCommands))
        reader.fail("http_errors", "\"" + command + "\" is none of validation, dhcp, factory_default");
      else if (!status.is_number_integer() || status.get<long long>() < 100 || status.get<long long>() > 599)
        reader.fail("http_errors", command + " must be a status from 100 to 599, not " + status.dump());
      else
        camera.http_errors.emplace_back(command, status.get<int>());
    }
  }
  if (const auto text = reader.text("http_error_text", false)) camera.http_error_text = *text;
  if (const auto* ports = reader.find("closed_ports")) {
    if (!ports->is_array()) reader.fail("closed_ports", "must be an array of 21, 80 and 554");
    for (const auto& port : ports->is_array() ? *ports : nlohmann::json::array()) {
      // Only 21, 80 and 554 pass. A port listed twice is stored twice, which port_open tolerates.
      if (port.is_number_integer() &&
          (port.get<int>() == kConfigPort || port.get<int>() == kWebPort || port.get<int>() == kStreamPort))
        camera.closed_ports.push_back(port.get<int>());
      else
        reader.fail("closed_ports", "may hold 21, 80 and 554 only, not " + port.dump());
    }
  }
  if (const auto fault = reader.text("config_fault", false)) {
    if (const auto parsed = parse_config_fault(*fault))
      camera.config_fault = *parsed;
    else
      reader.fail("config_fault", "\"" + *fault +
                                      "\" is none of none, refuse_login, login_alone, close_at_login, "
                                      "close_at_command, no_ok");
  }
  // Empty when every key read cleanly.
  return reader.error();
}

}  // namespace

Camera generated_camera(std::size_t index) {
  Camera camera;
  const auto i = static_cast<unsigned>(index);
  const std::string ip = "10.77." + std::to_string(1 + i / 254) + "." + std::to_string(1 + i % 254);
  camera.ip = *parse_address(ip);
  // locally administered, and no zero byte: a zero among the MAC bytes would end the reply's text
  camera.mac.bytes = {0x02, 0xb7, 0x5c, static_cast<std::uint8_t>(1 + i / (255 * 255)),
                      static_cast<std::uint8_t>(1 + (i / 255) % 255), static_cast<std::uint8_t>(1 + i % 255)};
  camera.dns1 = "10.77.0.1";
  camera.dns2 = "10.77.0.2";
  camera.mask = "255.255.0.0";
  camera.gateway = "10.77.0.254";
  char host_name[16];
  // %03u pads to three digits; larger numbers simply grow, well within the 16-byte buffer.
  std::snprintf(host_name, sizeof host_name, "cam-%03u", i + 1);
  camera.host_name = host_name;
  camera.firmware = "V2.6.14";
  return camera;
}

// With basic_every 3, indexes 2, 5, 8 ... get the Basic form. A value of 0 or below leaves every
// camera in the default Full form. The same reply mode is applied to all.
std::vector<Camera> generate_cameras(int count, int basic_every, ReplyMode mode) {
  std::vector<Camera> cameras;
  for (int i = 0; i < count; ++i) {
    Camera camera = generated_camera(static_cast<std::size_t>(i));
    if (basic_every > 0 && (i + 1) % basic_every == 0) camera.form = ReplyForm::Basic;
    camera.reply_mode = mode;
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

std::vector<Camera> demo_cameras() {
  const auto full = ReplyForm::Full;
  const auto basic = ReplyForm::Basic;
  const auto group = ReplyMode::Group;
  return {
      camera_at("10.77.1.1", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5}, full, group, 80, "lobby", "V2.6.14"),
      camera_at("10.77.1.2", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe6}, full, group, 8080, "car-park", "V2.6.14"),
      camera_at("10.77.1.3", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe7}, full, ReplyMode::Unicast, 80, "loading-bay",
                "V2.5.3"),
      camera_at("10.77.1.4", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe8}, basic, group, 80, "", ""),
      camera_at("10.77.1.5", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xe9}, full, group, 80, "stairs-north", "V3.0.1"),
      camera_at("192.168.0.100", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xea}, full, group, 80, "new-1", "V3.0.1"),
      camera_at("192.168.0.100", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xeb}, full, group, 80, "new-2", "V3.0.1"),
      camera_at("192.168.0.100", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0xec}, basic, group, 80, "", ""),
  };
}

CameraList parse_camera_file(std::string_view json_text) {
  CameraList list;
  nlohmann::json document;
  try {
    // Only JSON syntax errors are caught and turned into a message.
    document = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::parse_error& error) {
    list.error = std::string("not valid JSON: ") + error.what();
    return list;
  }
  if (!document.is_object() || !document.contains("cameras")) {
    list.error = "expected an object with a \"cameras\" array";
    return list;
  }
  // The top level may hold "cameras" and nothing else; any other key fails at once.
  for (const auto& [key, value] : document.items()) {
    if (key != "cameras") {
      list.error = key + ": unknown key";
      return list;
    }
  }
  const auto& entries = document["cameras"];
  // An empty array is refused, so a successful result always has at least one camera.
  if (!entries.is_array() || entries.empty()) {
    list.error = "cameras: must be a non-empty array";
    return list;
  }
  // Maps each MAC's text to the first entry that used it, for the duplicate message.
  std::map<std::string, std::size_t> first_with_mac;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Camera camera;
    // The first failing entry returns an empty camera list with that entry's error, so no partial
    // list escapes.
    if (auto error = read_camera(entries[i], i, camera); !error.empty()) return {{}, std::move(error)};
    // settings datagrams pick their camera by MAC, so each MAC names one camera
    const auto [it, added] = first_with_mac.emplace(camera.mac.text(), i);
    if (!added) {
      // Example: "cameras[4].mac: 02a1b2-c3d4e5 is already cameras[1]'s".
      return {{}, "cameras[" + std::to_string(i) + "].mac: " + camera.mac.text() + " is already cameras[" +
                      std::to_string(it->second) + "]'s"};
    }
    list.cameras.push_back(std::move(camera));
  }
  return list;
}

CameraList load_camera_file(const std::filesystem::path& file) {
  // Binary mode hands the bytes to the JSON parser unchanged. A file that can't be opened gives
  // only "can't read it", with no cameras.
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return {{}, "can't read it"};
  std::ostringstream text;
  text << stream.rdbuf();
  return parse_camera_file(text.str());
}

}  // namespace brenvik::camsim
