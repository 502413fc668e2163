/*
 * Builds discovery reply datagrams for tests, in the shape the header's comment gives for camera
 * replies. reply_bytes puts the text before the address, then the literal "MAC" marker, then the
 * address bytes as they are with no escaping, then any text after. basic_reply fills only the
 * "ip:HTTPport," prefix, and full_reply also appends the comma-ended fields taken from FullValues.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/device.h"

namespace brenvik::test {

// Reply datagrams as cameras send them: text, "MAC" and six raw bytes, more text.
inline std::vector<std::uint8_t> reply_bytes(const std::string& before_mac, const discovery::MacAddress& mac,
                                             const std::string& after_mac = "") {
  std::vector<std::uint8_t> bytes(before_mac.begin(), before_mac.end());
  bytes.insert(bytes.end(), {'M', 'A', 'C'});
  bytes.insert(bytes.end(), mac.begin(), mac.end());
  bytes.insert(bytes.end(), after_mac.begin(), after_mac.end());
  return bytes;
}

inline std::vector<std::uint8_t> basic_reply(const std::string& ip, const discovery::MacAddress& mac, int port = 80) {
  return reply_bytes(ip + ":HTTP" + std::to_string(port) + ",", mac);
}

// Defaults for full_reply; each value ends up between its key (such as "SubMask:") and a trailing
// comma, so a value that holds a comma would split its field.
struct FullValues {
  std::string dns1 = "8.8.8.8";
  std::string dns2 = "8.8.4.4";
  std::string mask = "255.255.255.0";
  std::string gateway = "192.168.0.1";
  std::string firmware = "V2.1.0";
  std::string host = "cam";
  int port = 80;
};

inline std::vector<std::uint8_t> full_reply(const std::string& ip, const discovery::MacAddress& mac,
                                            const FullValues& v = {}) {
  return reply_bytes(ip + ":HTTP" + std::to_string(v.port) + ",", mac,
                     "DNS1:" + v.dns1 + ",DNS2:" + v.dns2 + ",SubMask:" + v.mask + ",GateWay:" + v.gateway +
                         ",FWVersion:" + v.firmware + ",HostName:" + v.host + ",");
}

}  // namespace brenvik::test
