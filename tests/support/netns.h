#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/socket.h"

namespace brenvik::test {

// Runs fn on a thread that has entered the named network namespace; sockets made there stay in it.
void run_in_namespace(const std::string& name, const std::function<void()>& fn);

struct ReceivedDatagram {
  std::vector<std::uint8_t> bytes;
  sockaddr_in from{};
  in_addr to{};
  int ttl = -1;
  std::chrono::steady_clock::time_point when;
};

// A camera made by hand in the lab's camera namespace: it hears the searches on 5556 and can
// answer from any of the camera addresses. For tests that need exact control of one peer.
class FakeCamera {
 public:
  FakeCamera(const std::string& cams_namespace, const std::string& interface_name);
  bool ok() const { return socket_.valid(); }
  std::optional<ReceivedDatagram> receive(int timeout_ms);
  // Sends datagram from source address (port 5556) to destination (group or a PC address) port 5555.
  bool send_from(const std::string& source, const std::vector<std::uint8_t>& datagram,
                 const std::string& destination = "235.5.6.7");
  // From now on send_from also forges sources that no interface holds (IP_TRANSPARENT; root).
  bool allow_any_source();

 private:
  net::Socket socket_;
};

}  // namespace brenvik::test
