#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::camsim {

struct MacAddress {
  std::array<std::uint8_t, 6> bytes{};

  // "02b75c-010101", as the program's device list shows it
  std::string text() const;
  // Twelve hex digits, optionally split by ":" or "-" ("00:a1:b2:c3:d4:e5", "00a1b2-c3d4e5").
  static std::optional<MacAddress> parse(std::string_view text);
  bool operator==(const MacAddress&) const = default;
};

// Reply forms: the basic one carries address, port and MAC only; the full one adds the tagged values.
enum class ReplyForm { Basic = 1, Full = 2 };
// Where a camera sends its replies: the discovery group, or straight back to the searcher.
enum class ReplyMode { Group, Unicast };

std::string_view reply_mode_name(ReplyMode mode);
std::optional<ReplyMode> parse_reply_mode(std::string_view name);

// How the configuration service (port 21) misbehaves, for the program's failure paths.
enum class ConfigFault {
  None,
  RefuseLogin,     // "LOGIN FAIL" whatever the login
  LoginAlone,      // "LOGIN" without " OK"
  CloseAtLogin,    // closes instead of answering the login
  CloseAtCommand,  // closes instead of answering INCONF or OUTCONF
  NoOk,            // answers "FAIL" to INCONF and OUTCONF without a transfer
};

std::string_view config_fault_name(ConfigFault fault);
std::optional<ConfigFault> parse_config_fault(std::string_view name);

// How a camera takes a reset or reboot request it is allowed to make.
enum class RestartMode {
  Restart,    // answers 200, restarts
  HttpError,  // answers restart_status with an error page, does not restart
  Drop,       // closes the connection without a word, then restarts (reboots at once)
  Hang,       // takes the request and never answers, does not restart
  NoRestart,  // answers 200, does not restart
  Move,       // answers 200, restarts and comes back at restart_move_to
};

std::string_view restart_mode_name(RestartMode mode);
std::optional<RestartMode> parse_restart_mode(std::string_view name);

// CGI commands other than the restart that a camera file can make answer with an error page.
inline constexpr std::string_view kErrorCommands[] = {"validation", "dhcp", "factory_default"};

// Ports a camera listens on; a camera file may close any of them.
inline constexpr int kConfigPort = 21;
inline constexpr int kWebPort = 80;
inline constexpr int kStreamPort = 554;

// One simulated camera's settings. Texts go into replies exactly as they stand.
struct Camera {
  MacAddress mac;
  in_addr ip{};
  ReplyForm form = ReplyForm::Full;
  ReplyMode reply_mode = ReplyMode::Group;
  int http_port = 80;
  std::string dns1;
  std::string dns2;
  std::string mask;
  std::string gateway;
  std::string host_name;
  std::string firmware;
  bool dhcp = false;

  // Web server (Basic) and configuration service (Base64 login) credentials; never logged.
  std::string http_user = "admin";
  std::string http_password = "vireo";
  std::string login_id = "admin";
  std::string login_password = "vireo";

  // Faults for tests
  std::vector<std::string> refused_images;  // firmware validation answers without "l_SetOK"
  int http_delay_ms = 0;                    // every web answer waits this long
  int config_delay_ms = 0;                  // INCONF and OUTCONF start their transfer this much later
  long long http_drop_after_bytes = -1;     // closes a request once its body has this many bytes
  long long upload_rate_bytes_per_s = 0;    // a request body is taken no faster than this (0: no limit)
  int receive_buffer_bytes = 0;             // the web server's socket receive buffer (0: the system's)
  int validation_delay_ms = 0;              // the image check answers this much later again
  std::vector<int> closed_ports;            // of 21, 80, 554: no listener at all
  ConfigFault config_fault = ConfigFault::None;
  int silent_after_ms = -1;                 // answers no search or settings from this long after the start on
  // After a reset or reboot: silent in discovery this long (else the simulator's --restart-ms),
  // or for good; and back with this firmware text (else, after an image upload, the image's name).
  std::optional<int> restart_silent_ms;
  bool never_returns = false;
  std::optional<std::string> firmware_after;
  bool refuse_restart = false;  // reset and reboot requests get 401 and change nothing
  RestartMode restart_mode = RestartMode::Restart;
  int restart_status = 500;                     // the answer of RestartMode::HttpError
  std::optional<in_addr> restart_move_to;       // where RestartMode::Move comes back
  std::vector<std::pair<std::string, int>> http_errors;  // command of kErrorCommands, status
  std::optional<std::string> http_error_text;   // the body of error pages (else "Error <status>")

  // Runtime state: after a reset or reboot the camera is silent in discovery for a while; an
  // imported configuration archive is what the camera exports from then on.
  bool restarting = false;
  bool silenced = false;  // silent_after_ms has passed: for good
  std::optional<std::string> imported_configuration;
  std::optional<std::string> image_taken;  // name of the last image uploaded since the last restart

  bool port_open(int port) const;
  bool answers_discovery() const { return !restarting && !silenced; }
};

std::string address_text(in_addr address);
// Strict dotted decimal: four fields 0-255, no leading zeros, nothing else.
std::optional<in_addr> parse_address(std::string_view text);
// Whether an interface can carry it as a camera's own unicast address.
bool usable_camera_address(in_addr address);

std::string hex_text(std::span<const std::uint8_t> bytes);

// The camera's answer to a search: "IP:HTTPport,MAC" and the six MAC bytes, then in the full form
// the tagged values, each ended by ",".
std::vector<std::uint8_t> build_reply(const Camera& camera);

}  // namespace brenvik::camsim
