#include "tftp/log.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/printable.h"

namespace brenvik::tftp {

std::string dotted_address_text(in_addr address) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address.s_addr, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

void ServerLog::write_raw(std::string_view text) {
  std::lock_guard hold(lock_);
  if (sink_) {
    sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // stdout is usually a pipe or file here: flush so each line is seen when it happens
  std::fflush(stdout);
}

void ServerLog::message(std::string_view text) {
  std::string line = printable(text);
  line += '\n';
  write_raw(line);
}

void ServerLog::client_message(const sockaddr_in& client, std::string_view path, std::string_view text) {
  // names and error texts come from the network: a line feed in them must not forge a log line
  const std::string message_text = text.empty() ? std::string(std::strerror(errno)) : printable(text);
  std::string line = "Client " + dotted_address_text(client.sin_addr) + ":" + std::to_string(ntohs(client.sin_port));
  if (!path.empty()) {
    line += ' ';
    line += printable(path);
  }
  line += ", ";
  line += message_text;
  line += '\n';
  write_raw(line);
}

}  // namespace brenvik::tftp
