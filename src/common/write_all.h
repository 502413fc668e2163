#pragma once
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace brenvik {

// Writes every byte, going on after short writes and signals; false on an error or a disk that
// takes nothing more (errno then says why, when the kernel gave a reason).
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace brenvik
