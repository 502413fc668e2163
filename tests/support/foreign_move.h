#pragma once
// Moves a camera the way another tool on the segment would: a form-1 settings datagram to the
// discovery group from a socket of its own. Lab namespaces only.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/datagrams.h"
#include "discovery/device.h"
#include "net/socket.h"

namespace brenvik::test {

inline void move_camera_from_outside(const discovery::MacAddress& mac, const std::string& new_ip) {
  std::array<std::uint8_t, 144> datagram{};
  std::memcpy(datagram.data(), "QK_ChangeDeviceIp", 17);
  datagram[18] = 1;
  std::memcpy(datagram.data() + 19, mac.data(), mac.size());
  std::memcpy(datagram.data() + 25, new_ip.data(), std::min<std::size_t>(new_ip.size(), 15));
  net::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  net::set_int_option(socket, IPPROTO_IP, IP_MULTICAST_TTL, 10);
  net::send_datagram(socket, datagram.data(), datagram.size(),
                     net::make_endpoint(*net::parse_ipv4(discovery::kGroupAddress), discovery::kSearchPort));
}

}  // namespace brenvik::test
