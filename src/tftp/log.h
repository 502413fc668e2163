#pragma once
#include <netinet/in.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace brenvik::tftp {

// "%u.%u.%u.%u" of the address's bytes in the order they are stored (network byte order).
std::string dotted_address_text(in_addr address);

// The server's log: each message is one line on standard output, unless a sink is injected
// (tests, the front end). The server's threads share it: each line is written whole.
class ServerLog {
 public:
  // Receives text exactly as it would be written, line feeds included.
  using Sink = std::function<void(std::string_view text)>;

  explicit ServerLog(Sink sink = {}) : sink_(std::move(sink)) {}

  // Text written as it stands (the banner, "starting TFTP...\n", "\nAccepting requests..\n").
  void write_raw(std::string_view text);
  // The text and a line feed.
  void message(std::string_view text);
  // "Client %s:%u %s, %s" or, with no path yet, "Client %s:%u, %s"; an empty text stands for
  // the system's description of the current errno.
  void client_message(const sockaddr_in& client, std::string_view path, std::string_view text);

 private:
  Sink sink_;
  std::mutex lock_;
};

}  // namespace brenvik::tftp
