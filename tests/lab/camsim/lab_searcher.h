#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/lab.h"

namespace brenvik::test {

// What a PC on the lab sees of one camera reply.
struct ReceivedReply {
  std::vector<std::uint8_t> bytes;
  std::string from;     // source address
  int from_port = 0;
  std::string to;       // destination address in the IP header: the group, or ours
};

// The PC end of discovery, from raw sockets: searches go to the group with TTL 10 out of the
// PC interface from port 5556; replies arrive on port 5555, to the group or straight to us.
class LabSearcher {
 public:
  explicit LabSearcher(const LabEnvironment& lab);
  ~LabSearcher();
  LabSearcher(const LabSearcher&) = delete;
  LabSearcher& operator=(const LabSearcher&) = delete;

  bool ok() const { return receive_ >= 0 && send_ >= 0; }
  void search(const std::string& to = "235.5.6.7");
  void send(const std::vector<std::uint8_t>& datagram, const std::string& to = "235.5.6.7");
  // Replies until expected arrived and then settle_ms went by without one (so that extra replies
  // show), or until timeout_ms in all.
  std::vector<ReceivedReply> collect(std::size_t expected, int timeout_ms = 3000, int settle_ms = 300);

 private:
  int receive_ = -1;
  int send_ = -1;
};

std::vector<std::uint8_t> bytes_of(const std::string& text);
std::vector<std::uint8_t> search_datagram();

// The settings datagram laid out field by field; texts are zero-filled to their field.
struct SettingsDatagram {
  int form = 1;
  std::array<std::uint8_t, 6> mac{};
  std::string ip, dns1, dns2, gateway, mask, host_name;
  std::int32_t http_port = 0;
  std::vector<std::uint8_t> bytes() const;
};

// The IPv4 addresses on the camera namespace's interface, from `ip -o -4 addr show`.
std::set<std::string> camera_addresses(const LabEnvironment& lab);

// The simulator run in the camera namespace, its stderr kept, for start-up failures.
struct SimulatorExit {
  int status = -1;
  std::string stderr_text;
};
SimulatorExit run_simulator_to_exit(const LabEnvironment& lab, const std::vector<std::string>& arguments);

}  // namespace brenvik::test
