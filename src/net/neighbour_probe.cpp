/*
 * Finds a neighbour's hardware address by reading the kernel's ARP table text from /proc/net/arp,
 * and provokes an ARP exchange with one datagram when no complete entry exists yet.
 * neighbour_hardware_address only parses text. answering_host calls it on a fresh read of the
 * table once before sending, then every 20 ms until its deadline.
 */
#include "net/neighbour_probe.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "net/socket.h"

namespace brenvik::net {

namespace {
constexpr unsigned kArpComplete = 0x2;  // ATF_COM
constexpr std::uint16_t kDiscardPort = 9;

std::string read_arp_table() {
  std::ifstream file("/proc/net/arp");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
}  // namespace

// The address is turned into inet_ntop text and compared exactly with the first column. Flags are
// parsed as hex, as the table prints them: 0x2 passes, while 0x0 (an incomplete entry) is skipped.
std::optional<HardwareAddress> neighbour_hardware_address(std::string_view arp_table, in_addr address) {
  char wanted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, wanted, sizeof wanted);
  std::istringstream lines{std::string(arp_table)};
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ip, type, flags, hardware;
    // A line with fewer than three fields, or another address, is passed over rather than ending
    // the search.
    if (!(fields >> ip >> type >> flags) || ip != wanted) continue;
    fields >> hardware;
    try {
      if ((std::stoul(flags, nullptr, 16) & kArpComplete) == 0) continue;
    } catch (...) {
      continue;
    }
    HardwareAddress bytes{};
    unsigned value[6] = {};
    char end = 0;
    // Each %2x reads at most two hex digits. A character after the sixth byte makes the count 7,
    // so only an exact six-byte form fills bytes.
    if (std::sscanf(hardware.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &value[0], &value[1], &value[2], &value[3],
                    &value[4], &value[5], &end) == 6)
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value[i]);
    return bytes;
  }
  return std::nullopt;
}

std::optional<HardwareAddress> answering_host(in_addr address, std::optional<in_addr> adapter, int wait_ms) {
  // An entry that is already complete needs no datagram and no wait.
  if (auto known = neighbour_hardware_address(read_arp_table(), address)) return known;
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  if (adapter) {
    const sockaddr_in local = make_endpoint(*adapter, 0);
    ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  }
  // any datagram makes the kernel ask who has the address; the discard port takes it if it lands
  const sockaddr_in target = make_endpoint(address, kDiscardPort);
  const char probe = 0;
  ::sendto(socket.fd(), &probe, 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // A wait_ms of 0 or less sends the datagram but never rereads the table. Otherwise the last
  // check can fall up to 20 ms after the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (auto answered = neighbour_hardware_address(read_arp_table(), address)) return answered;
  }
  return std::nullopt;
}

}  // namespace brenvik::net
